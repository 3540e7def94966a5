// Plain block statistics, fetch/store, distortion and copy helpers.
#include "video/kernels/KernelSets.h"
#include "video/kernels/Tables.h"

#include <cmath>
#include <cstring>

namespace korvane {
namespace {

// LineStep 2 skips every other row, so the 8 rows span 16 rows of the picture and cover one field.
template <int LineStep>
void Stats(const uint8_t* p, int32_t stride, int32_t* sum, int32_t* sumSq) {
    int32_t s = 0, ss = 0;
    for (int y = 0; y < 8; ++y, p += stride * LineStep)
        for (int x = 0; x < 8; ++x) {
            s += p[x];
            // At most 64 × 255² = 4,161,600, which fits in int32_t.
            ss += p[x] * p[x];
        }
    *sum = s;
    *sumSq = ss;
}

// Differences range from −255 to 255, so the sum lies within ±16,320 and the squares stay far
// below the int32_t limit.
template <int LineStep>
void ResidualStats(const uint8_t* cur, int32_t curStride, const uint8_t* pred, int32_t predStride, int32_t* sum,
                   int32_t* sumSq) {
    int32_t s = 0, ss = 0;
    for (int y = 0; y < 8; ++y, cur += curStride * LineStep, pred += predStride * LineStep)
        for (int x = 0; x < 8; ++x) {
            const int d = cur[x] - pred[x];
            s += d;
            ss += d * d;
        }
    *sum = s;
    *sumSq = ss;
}

void Fetch8x8(int16_t* blk, const uint8_t* p, int32_t stride) {
    for (int y = 0; y < 8; ++y, p += stride)
        for (int x = 0; x < 8; ++x) blk[y * 8 + x] = p[x];
}

// Each entry holds cur − pred in −255..255, kept as a signed 16-bit value.
void FetchResidual8x8(int16_t* blk, const uint8_t* p, int32_t stride, const uint8_t* pred, int32_t predStride) {
    for (int y = 0; y < 8; ++y, p += stride, pred += predStride)
        for (int x = 0; x < 8; ++x) blk[y * 8 + x] = static_cast<int16_t>(p[x] - pred[x]);
}

// Shared by the store and add kernels, so the bytes they write are always in 0..255.
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

void Store8x8(uint8_t* dst, int32_t stride, const int16_t* blk) {
    for (int y = 0; y < 8; ++y, dst += stride)
        for (int x = 0; x < 8; ++x) dst[x] = Clamp255(blk[y * 8 + x]);
}

void Fill8x8(uint8_t* dst, int32_t stride, int32_t value) {
    // The value is clamped once, before memset, which writes the same byte to all 8 columns.
    for (int y = 0; y < 8; ++y, dst += stride) std::memset(dst, Clamp255(value), 8);
}

void AddResidual8x8(uint8_t* dst, int32_t dstStride, const uint8_t* pred, int32_t predStride, const int16_t* blk) {
    for (int y = 0; y < 8; ++y, dst += dstStride, pred += predStride)
        for (int x = 0; x < 8; ++x) dst[x] = Clamp255(pred[x] + blk[y * 8 + x]);
}

void AddConst8x8(uint8_t* dst, int32_t dstStride, const uint8_t* pred, int32_t predStride, int32_t value) {
    for (int y = 0; y < 8; ++y, dst += dstStride, pred += predStride)
        for (int x = 0; x < 8; ++x) dst[x] = Clamp255(pred[x] + value);
}

// Σ over 8 × 8 blocks of (Σ|s − r| + 1)² / (Σ s² + 2), to the power 1/4.
double Distortion(const uint8_t* src, const uint8_t* rec, int32_t stride, int32_t width, int32_t height) {
    double total = 0;
    // src and rec share one stride. Only whole 8 × 8 blocks are counted, so right and bottom
    // strips narrower than 8 pixels are skipped.
    for (int by = 0; by + 8 <= height; by += 8)
        for (int bx = 0; bx + 8 <= width; bx += 8) {
            int64_t sad = 0, ss = 0;
            for (int y = 0; y < 8; ++y) {
                const uint8_t* s = src + (by + y) * stride + bx;
                const uint8_t* r = rec + (by + y) * stride + bx;
                for (int x = 0; x < 8; ++x) {
                    sad += s[x] > r[x] ? s[x] - r[x] : r[x] - s[x];
                    ss += s[x] * s[x];
                }
            }
            const double a = static_cast<double>(sad + 1);
            // The +2 keeps the divisor above zero for an all-black block. For example, sad 63 with
            // ss 0 gives 64 × 64 / 2 = 2048.
            total += a * a / static_cast<double>(ss + 2);
        }
    // When no whole block fits, total stays 0 and the result is 0.
    return std::pow(total, 0.25);
}

// memmove, so dst and src may overlap.
void Copy(void* dst, const void* src, size_t bytes) { std::memmove(dst, src, bytes); }

void AverageRows(uint8_t* dst, const uint8_t* a, const uint8_t* b, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

// Copies width bytes from each of height rows; the two strides may differ.
void CopyPlane(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width,
               int32_t height) {
    for (int y = 0; y < height; ++y) std::memcpy(dst + y * dstStride, src + y * srcStride, width);
}

// Does nothing in the plain set, so callers can invoke it whatever set is installed.
void LeaveSIMD() {}

} // namespace

// Fills every pixel slot. The field variants are the same templates with LineStep 2.
void InstallPixel_C(TMPEGVideoEncodeFuncSet& fs) {
    fs.LeaveSIMD = LeaveSIMD;
    fs.BlockStats = Stats<1>;
    fs.ResidualStats = ResidualStats<1>;
    fs.FieldBlockStats = Stats<2>;
    fs.FieldResidualStats = ResidualStats<2>;
    fs.Fetch8x8 = Fetch8x8;
    fs.FetchResidual8x8 = FetchResidual8x8;
    fs.Store8x8 = Store8x8;
    fs.Fill8x8 = Fill8x8;
    fs.AddResidual8x8 = AddResidual8x8;
    fs.AddConst8x8 = AddConst8x8;
    fs.Distortion = Distortion;
    fs.Copy = Copy;
    fs.AverageRows = AverageRows;
    fs.CopyPlane = CopyPlane;
}

} // namespace korvane
