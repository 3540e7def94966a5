/*
 * Pixel measures for field matching: squared differences between rows of one parity in two
 * pictures, a combing measure on a frame woven from two pictures, and field copying. Each measure
 * sums over the Y plane and both chroma planes, ignores per-pixel amounts of 16 or less, weights
 * chroma by the number of luma samples per chroma sample and divides by 128, so that results can
 * be compared with the luma area from LumaArea.
 */
#include "video/planning/PictureMeasures.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvane {

namespace {

// Luma samples per chroma sample, e.g. 4 for 720×480 luma with 360×240 chroma; 0 for a
// non-positive chroma size, which drops chroma from the measures.
int32_t ChromaProduct(const TMPEGVideoEncoder_YUVImage& image) {
    const auto& f = image.Format();
    if (f.ChromaWidth <= 0 || f.ChromaHeight <= 0) return 0;
    return (f.Width / f.ChromaWidth) * (f.Height / f.ChromaHeight);
}

int64_t PlaneFieldDifference(const TMPEGVideoEncoder_YUVImage& x, const TMPEGVideoEncoder_YUVImage& y,
                             int plane, int parity) {
    const int32_t rows = x.Rows(plane);
    const int32_t width = x.Stride(plane);
    int64_t sum = 0;
    // Only rows of one parity, starting at row parity and stepping by two.
    for (int32_t r = parity; r < rows; r += 2) {
        const uint8_t* a = x.Plane(plane) + static_cast<ptrdiff_t>(r) * x.Stride(plane);
        const uint8_t* b = y.Plane(plane) + static_cast<ptrdiff_t>(r) * y.Stride(plane);
        int64_t line = 0;
        for (int32_t i = 0; i < width; ++i) {
            // Differences up to 16 count as noise; a difference of 20 adds 16.
            const int32_t d = std::abs(a[i] - b[i]) - 16;
            if (d > 0) line += d * d;
        }
        sum += line;
    }
    return sum;
}

int64_t PlaneComb(const TMPEGVideoEncoder_YUVImage& even, const TMPEGVideoEncoder_YUVImage& odd, int plane) {
    const int32_t rows = even.Rows(plane);
    const int32_t width = even.Stride(plane);
    const int32_t stride = even.Stride(plane);
    auto row = [&](int32_t r) {
        // Odd rows come from one picture and even rows from the other, so the two are measured as
        // one woven frame.
        const TMPEGVideoEncoder_YUVImage& img = (r & 1) ? odd : even;
        return img.Plane(plane) + static_cast<ptrdiff_t>(r) * stride;
    };
    int64_t sum = 0;
    // The first and last rows are skipped because each lacks a neighbour on one side.
    for (int32_t r = 1; r + 1 < rows; ++r) {
        const uint8_t* x = row(r);
        const uint8_t* u = row(r - 1);
        const uint8_t* d = row(r + 1);
        int64_t line = 0;
        for (int32_t i = 0; i < width; ++i) {
            // Large when the middle row differs from both neighbours while they agree with each
            // other; x=200 with u=d=100 gives 200−0−16=184, adding 33856.
            const int32_t c =
                std::min(255, std::abs(x[i] - u[i]) + std::abs(x[i] - d[i])) - std::abs(u[i] - d[i]) - 16;
            if (c > 0) line += c * c;
        }
        sum += line;
    }
    return sum;
}

} // namespace

double FieldDifference(const TMPEGVideoEncoder_YUVImage& x, const TMPEGVideoEncoder_YUVImage& y, int parity) {
    const int64_t luma = PlaneFieldDifference(x, y, 0, parity);
    const int64_t chroma = PlaneFieldDifference(x, y, 1, parity) + PlaneFieldDifference(x, y, 2, parity);
    return static_cast<double>(luma + chroma * ChromaProduct(x)) / 128.0;
}

double PictureDifference(const TMPEGVideoEncoder_YUVImage& x, const TMPEGVideoEncoder_YUVImage& y) {
    // Both parities together, covering every row.
    return FieldDifference(x, y, 0) + FieldDifference(x, y, 1);
}

double CombMeasure(const TMPEGVideoEncoder_YUVImage& even, const TMPEGVideoEncoder_YUVImage& odd) {
    const int64_t luma = PlaneComb(even, odd, 0);
    const int64_t chroma = PlaneComb(even, odd, 1) + PlaneComb(even, odd, 2);
    return static_cast<double>(luma + chroma * ChromaProduct(even)) / 128.0;
}

double LumaArea(const TMPEGVideoEncoder_YUVImage& image) {
    return static_cast<double>(image.Format().Width) * image.Format().Height;
}

void CopyField(const TMPEGVideoEncoder_YUVImage& src, TMPEGVideoEncoder_YUVImage& dst, int parity) {
    for (int plane = 0; plane < 3; ++plane) {
        const size_t bytes = static_cast<size_t>(src.Stride(plane));
        // Whole rows of src's stride are copied, so dst must have at least as many rows and as
        // wide a stride in every plane.
        for (int32_t r = parity; r < src.Rows(plane); r += 2)
            std::memcpy(dst.Plane(plane) + static_cast<ptrdiff_t>(r) * dst.Stride(plane),
                        src.Plane(plane) + static_cast<ptrdiff_t>(r) * src.Stride(plane), bytes);
    }
}

} // namespace korvane
