#include "filters/SceneChange.h"

#include "base/Rounding.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane {

namespace {
constexpr int64_t MaxScore = std::numeric_limits<int32_t>::max();

// Sum over n bytes of max(|p - q| - 16, 0)^2. The measure runs twice per source
// picture of every encode with scene detection, so the bulk goes 16 bytes at a
// time: saturating differences both ways give |p - q|, a saturating subtraction
// the threshold, and madd the squares in 32-bit lanes.
int64_t RowScore(const uint8_t* p, const uint8_t* q, int32_t n) {
    int64_t sum = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i threshold = _mm_set1_epi8(16), zero = _mm_setzero_si128();
    while (i + 16 <= n) {
        // A lane gains at most 4 x 239^2 per step: flush well before 2^31.
        __m128i acc = _mm_setzero_si128();
        for (int32_t steps = 0; steps < 2048 && i + 16 <= n; ++steps, i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i));
            const __m128i d =
                _mm_subs_epu8(_mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a)), threshold);
            const __m128i lo = _mm_unpacklo_epi8(d, zero), hi = _mm_unpackhi_epi8(d, zero);
            acc = _mm_add_epi32(acc, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
        }
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), acc);
        sum += int64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
    }
#endif
    for (; i < n; ++i) {
        const int32_t e = std::max(std::abs(p[i] - q[i]) - 16, 0);
        sum += e * e;
    }
    return sum;
}
} // namespace

namespace {
// The smallest score of the 4 x 4 blocks of a picture: rowScore(y, x0, n) scores
// n samples of row y from sample x0.
template <class F> TPictureDifference BlockDifference(int32_t width, int32_t height, const F& rowScore) {
    TPictureDifference d;
    const int32_t bw = width / 4, bh = height / 4;
    d.BlockArea = int64_t(bw) * bh;
    int64_t best = MaxScore;
    if (bw >= 8) {
        for (int32_t by = 0; by < 4; ++by)
            for (int32_t bx = 0; bx < 4; ++bx) {
                const int64_t x0 = (int64_t(bx) * bw) & ~int64_t(7);
                int64_t sum = 0;
                for (int32_t y = by * bh; y < (by + 1) * bh && sum < MaxScore * 128; ++y)
                    sum += rowScore(y, x0, bw);
                best = std::min(best, std::min(sum / 128, MaxScore));
            }
    }
    d.Value = static_cast<int32_t>(best);
    return d;
}
} // namespace

TPictureDifference MeasureDifference(const TDIB& a, const TDIB& b) {
    if (a.Empty() || b.Empty() || a.Width() != b.Width() || a.Height() != b.Height())
        return TPictureDifference();
    return BlockDifference(a.Width(), a.Height(), [&](int32_t y, int64_t x0, int32_t n) {
        return RowScore(a.ScanLine(y) + x0 * 3, b.ScanLine(y) + x0 * 3, n * 3);
    });
}

TPictureDifference MeasurePlaneDifference(const uint8_t* a, int32_t aStride, const uint8_t* b,
                                          int32_t bStride, int32_t width, int32_t height) {
    if (!a || !b || width <= 0 || height <= 0) return TPictureDifference();
    // Luma alone, weighted as the three samples of a 24-bit pixel.
    return BlockDifference(width, height, [&](int32_t y, int64_t x0, int32_t n) {
        return 3 * RowScore(a + int64_t(y) * aStride + x0, b + int64_t(y) * bStride + x0, n);
    });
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
