#include "filters/SceneChange.h"

#include "base/Rounding.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace korvane {

namespace {
constexpr int64_t MaxScore = std::numeric_limits<int32_t>::max();
}

TPictureDifference MeasureDifference(const TDIB& a, const TDIB& b) {
    TPictureDifference d;
    if (a.Empty() || b.Empty() || a.Width() != b.Width() || a.Height() != b.Height()) return d;
    const int32_t bw = a.Width() / 4, bh = a.Height() / 4;
    d.BlockArea = int64_t(bw) * bh;
    int64_t best = MaxScore;
    if (bw >= 8) {
        for (int32_t by = 0; by < 4; ++by)
            for (int32_t bx = 0; bx < 4; ++bx) {
                const int64_t x0 = (int64_t(bx) * bw) & ~int64_t(7);
                int64_t sum = 0;
                for (int32_t y = by * bh; y < (by + 1) * bh && sum < MaxScore * 128; ++y) {
                    const uint8_t* p = a.ScanLine(y) + x0 * 3;
                    const uint8_t* q = b.ScanLine(y) + x0 * 3;
                    for (int32_t i = 0; i < bw * 3; ++i) {
                        const int32_t e = std::max(std::abs(p[i] - q[i]) - 16, 0);
                        sum += e * e;
                    }
                }
                best = std::min(best, std::min(sum / 128, MaxScore));
            }
    }
    d.Value = static_cast<int32_t>(best);
    return d;
}

bool TSceneChangeDetector::Test(int64_t frame, int32_t previous, int32_t next, int64_t area,
                                int32_t sensitivity) {
    const int64_t s = std::clamp(sensitivity, 0, 150);
    const int64_t P = previous, X = next;
    if (lastFrame_ == 0 || frame <= lastFrame_) level_ = 8 * P;
    lastFrame_ = frame;
    const long double R = static_cast<long double>(level_);
    const bool change = P >= 0 && X >= 0 && P > 5.5L * R &&
                        static_cast<long double>(2 * P - X) > (6 - s / 100.0L * 4) * area && P > 3.4L * X;
    level_ = std::max<int64_t>(Trunc(0.8L * R), P);
    level_ = std::min<int64_t>(level_, int64_t(1) << 40);
    return change;
}

} // namespace korvane
