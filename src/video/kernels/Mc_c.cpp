// Plain motion-compensation and work-buffer kernels.
#include "video/kernels/KernelSets.h"

#include <cstring>

namespace korvane {
namespace {

// V picks the sample for each output: 0 takes s[x], 1 averages it with its right neighbour, 2 with
// the sample one row below, 3 averages all four. Every average rounds half up; for example, 10 and
// 11 give (21 + 1) >> 1 = 11. For V 1 and 3 the source must have one readable column past Width,
// and for V 2 and 3 one readable row past height.
template <int V>
inline int Interp(const uint8_t* s, int x, int32_t stride) {
    if constexpr (V == 0) return s[x];
    else if constexpr (V == 1) return (s[x] + s[x + 1] + 1) >> 1;
    else if constexpr (V == 2) return (s[x] + s[x + stride] + 1) >> 1;
    else return (s[x] + s[x + 1] + s[x + stride] + s[x + stride + 1] + 2) >> 2;
}

// Writes height rows of Width bytes; the installer uses Width 16 for luma and 8 for chroma.
template <int V, int Width, bool Average>
void Mc(uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const int p = Interp<V>(src, x, srcStride);
            // With Average set, the prediction is blended into what dst already holds, again
            // rounding half up.
            dst[x] = static_cast<uint8_t>(Average ? (dst[x] + p + 1) >> 1 : p);
        }
        dst += dstStride;
        src += srcStride;
    }
}

// The work buffer has a fixed 16-byte row pitch whatever the source stride is.
void CopyToWork16x16(uint8_t* work, const uint8_t* src, int32_t stride) {
    for (int y = 0; y < 16; ++y) std::memcpy(work + y * 16, src + y * stride, 16);
}

// Copies only 8 rows but keeps the 16-byte pitch, so it fills the first 128 bytes of the work
// buffer.
void CopyToWork16x8(uint8_t* work, const uint8_t* src, int32_t stride) {
    for (int y = 0; y < 8; ++y) std::memcpy(work + y * 16, src + y * stride, 16);
}

// 256 bytes is one full 16 × 16 work buffer.
void AverageWork(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < 256; ++i) dst[i] = static_cast<uint8_t>((a[i] + b[i] + 1) >> 1);
}

} // namespace

// Fills every motion-compensation slot; each array is indexed by the same V as Interp.
void InstallMc_C(TMPEGVideoEncodeFuncSet& fs) {
    fs.PutLuma[0] = Mc<0, 16, false>;
    fs.PutLuma[1] = Mc<1, 16, false>;
    fs.PutLuma[2] = Mc<2, 16, false>;
    fs.PutLuma[3] = Mc<3, 16, false>;
    fs.PutChroma[0] = Mc<0, 8, false>;
    fs.PutChroma[1] = Mc<1, 8, false>;
    fs.PutChroma[2] = Mc<2, 8, false>;
    fs.PutChroma[3] = Mc<3, 8, false>;
    fs.AvgLuma[0] = Mc<0, 16, true>;
    fs.AvgLuma[1] = Mc<1, 16, true>;
    fs.AvgLuma[2] = Mc<2, 16, true>;
    fs.AvgLuma[3] = Mc<3, 16, true>;
    fs.AvgChroma[0] = Mc<0, 8, true>;
    fs.AvgChroma[1] = Mc<1, 8, true>;
    fs.AvgChroma[2] = Mc<2, 8, true>;
    fs.AvgChroma[3] = Mc<3, 8, true>;
    fs.CopyToWork16x16 = CopyToWork16x16;
    fs.CopyToWork16x8 = CopyToWork16x8;
    fs.AverageWork = AverageWork;
}

} // namespace korvane
