#include "filters/PictureFilters.h"
#include "filters/RowBands.h"
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <vector>

namespace korvane {

namespace {

// The strength's weight S: 10 x n within 0..1000.
int32_t Weight(int32_t strength) {
    return std::clamp<int64_t>(int64_t(strength) * 10, 0, 1000);
}

} // namespace

void SpatialNoiseReduction(TDIB& image, int32_t strength, int32_t range, bool interlaced,
                           const TPictureProgress& progress) {
    if (image.Empty()) return;
    const int32_t S = Weight(strength);
    if (S == 0) return; // no weight at all: 0 / 0
    const int32_t r = std::clamp(range, 1, 10);
    const int32_t w = image.Width(), h = image.Height();
    const int32_t step = interlaced ? 2 : 1;
    const TPictureKernels& kernels = PictureKernels();
    // The unmodified picture as B, G and R planes per row (the kernels weigh planes).
    const int32_t cs = (w + 31) & ~31;
    const size_t rowBytes = size_t(cs) * 3;
    // Kept between pictures: no picture-sized allocation (and clearing) per picture.
    thread_local std::vector<uint8_t> kept;
    if (kept.size() < rowBytes * size_t(h)) kept.resize(rowBytes * size_t(h));
    // The bands on other threads use this thread's buffer (a thread_local name in the
    // band would be the worker's own).
    uint8_t* const planes = kept.data();
    const bool parallel = !progress;
    ForEachRowBand(
        h,
        [&](int32_t y0, int32_t y1) {
            for (int32_t y = y0; y < y1; ++y)
                kernels.ToPlanes(&planes[rowBytes * size_t(y)], RowOf(image, y), w, cs);
        },
        parallel);
    ForEachRowBand(
        h,
        [&](int32_t y0, int32_t y1) {
            // One output row per thread.
            thread_local std::vector<uint8_t> out;
            if (out.size() < rowBytes) out.resize(rowBytes);
            const uint8_t* rows[21];
            for (int32_t y = y0; y < y1; ++y) {
                int32_t count = 0;
                for (int32_t k = -r; k <= r; ++k) {
                    const int32_t yy = y + k * step;
                    if (yy >= 0 && yy < h) rows[count++] = &planes[rowBytes * size_t(yy)];
                }
                kernels.SpatialRow(out.data(), &planes[rowBytes * size_t(y)], rows, count, w, cs, r, S);
                kernels.FromPlanes(RowOf(image, y), out.data(), w, cs);
                if (progress && (y + 1) % 16 == 0) progress(y + 1);
            }
        },
        parallel);
}

void TemporalNoiseReduction(TDIB& image, const TDIB* previous, const TDIB* next, int32_t strength,
                            bool highQuality, bool interlaced, const TPictureProgress& progress) {
    if (image.Empty()) return;
    const int32_t S = Weight(strength);
    if (S == 0) return;
    const TDIB* p = SameSize(image, previous) ? previous : nullptr;
    const TDIB* q = SameSize(image, next) ? next : nullptr;
    if (!p && !q) return;
    const int32_t w = image.Width(), h = image.Height();
    const TPictureKernels& kernels = PictureKernels();

    // High quality: each neighbour's distance is the largest over a 5 x 5 block (of
    // one field when interlaced), found as a horizontal then a vertical maximum.
    // Distances are kept saturated to 16 bits: only those below S <= 1000 give weight.
    std::vector<uint16_t> maxP, maxQ;
    auto blockMax = [&](const TDIB& other, std::vector<uint16_t>& out) {
        std::vector<uint16_t> e(static_cast<size_t>(w)), hm(size_t(w) * h);
        for (int32_t y = 0; y < h; ++y) {
            kernels.DistanceRow(e.data(), RowOf(image, y), RowOf(other, y), w);
            kernels.MaxRow5(&hm[size_t(y) * w], e.data(), w);
        }
        out.assign(size_t(w) * h, 0);
        const int32_t step = interlaced ? 2 : 1;
        const uint16_t* rows[5];
        for (int32_t y = 0; y < h; ++y) {
            int32_t count = 0;
            for (int32_t k = -2; k <= 2; ++k) {
                const int32_t yy = y + k * step;
                if (yy >= 0 && yy < h) rows[count++] = &hm[size_t(yy) * w];
            }
            kernels.MaxRows(&out[size_t(y) * w], rows, count, w);
        }
    };
    if (highQuality) {
        if (p) blockMax(*p, maxP);
        if (q) blockMax(*q, maxQ);
    }
    ForEachRowBand(
        h,
        [&](int32_t y0, int32_t y1) {
            for (int32_t y = y0; y < y1; ++y) {
                uint8_t* c = RowOf(image, y);
                const uint8_t* pr = p ? RowOf(*p, y) : nullptr;
                const uint8_t* qr = q ? RowOf(*q, y) : nullptr;
                if (!highQuality)
                    kernels.TemporalRow(c, pr, qr, w, S);
                else
                    kernels.WeightedRow(c, pr, qr, p ? &maxP[size_t(y) * w] : nullptr,
                                        q ? &maxQ[size_t(y) * w] : nullptr, w, S);
                if (progress && (y + 1) % 16 == 0) progress(y + 1);
            }
        },
        !progress);
}

} // namespace korvane
