// Plain colour converters between source pictures (24/32-bit BGR, packed 4:2:2)
// and planar YCbCr 4:2:0 / 4:2:2.
#include "video/kernels/ColorTables.h"
#include "video/kernels/KernelSets.h"

namespace korvane {
namespace {

// Chroma and inverse RGB sums can fall outside 0..255 after rounding, so those paths clamp here.
inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The two source lines whose chroma forms chroma row i of a 4:2:0 picture: a
// frame line pair, or two lines of the same field for interlaced coding.
inline void ChromaLinePair(int i, bool interlaced, int height, int& l0, int& l1) {
    if (interlaced) {
        l0 = 4 * (i / 2) + (i % 2);
        l1 = l0 + 2;
    } else {
        l0 = 2 * i;
        l1 = l0 + 1;
    }
    if (l0 >= height) l0 = height - 1;
    if (l1 >= height) l1 = l0;
}
// Chroma row that serves line y of a 4:2:0 picture (inverse of the pairing).
inline int ChromaRowOfLine(int y, bool interlaced) { return interlaced ? 2 * (y / 4) + (y & 1) : y / 2; }

// Source bytes are B, G, R at offsets 0, 1, 2, and a 4-byte pixel's last byte is skipped. BY
// carries offset and rounding, so the sum is shifted right by 16.
template <int Bpp>
void RGBLuma(const uint8_t* s, int width, const TMPEGVideoEncoder_ColorTables* t, uint8_t* y) {
    for (int x = 0; x < width; ++x, s += Bpp) y[x] = static_cast<uint8_t>((t->RY[s[2]] + t->GY[s[1]] + t->BY[s[0]]) >> 16);
}

// Divides rather than shifts, truncating toward zero. BCb and BCr carry the +128 centre and the
// rounding term.
inline void RGBChroma(int r, int g, int b, const TMPEGVideoEncoder_ColorTables* t, uint8_t* cb, uint8_t* cr) {
    *cb = Clamp255((t->RCb[r] + t->GCb[g] + t->BCb[b]) / 65536);
    *cr = Clamp255((t->RCr[r] + t->GCr[g] + t->BCr[b]) / 65536);
}

// Luma is converted at full resolution. Chroma comes from RGB averaged over a 2 × 2 group first:
// two neighbouring pixels on each line of the ChromaLinePair, then converted once. An odd last
// column and an odd last line add no chroma of their own.
template <int Bpp>
void RGBTo420(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, bool interlaced,
              const TMPEGVideoEncoder_ColorTables* t, uint8_t* y, int32_t yStride, uint8_t* cb, uint8_t* cr,
              int32_t cStride) {
    for (int l = 0; l < height; ++l) RGBLuma<Bpp>(src + l * srcStride, width, t, y + l * yStride);
    for (int i = 0; i < height / 2; ++i) {
        int l0, l1;
        ChromaLinePair(i, interlaced, height, l0, l1);
        const uint8_t* a = src + l0 * srcStride;
        const uint8_t* b = src + l1 * srcStride;
        for (int x = 0; x < width / 2; ++x) {
            const uint8_t* p0 = a + 2 * x * Bpp;
            const uint8_t* p1 = b + 2 * x * Bpp;
            // Averages truncate: blues 10, 11, 12, 13 sum to 46, and 46 >> 2 gives 11.
            const int bl = (p0[0] + p0[Bpp] + p1[0] + p1[Bpp]) >> 2;
            const int gr = (p0[1] + p0[Bpp + 1] + p1[1] + p1[Bpp + 1]) >> 2;
            const int rd = (p0[2] + p0[Bpp + 2] + p1[2] + p1[Bpp + 2]) >> 2;
            RGBChroma(rd, gr, bl, t, cb + i * cStride + x, cr + i * cStride + x);
        }
    }
}

// Each line keeps its own chroma row and only horizontal pairs are averaged, so the interlace flag
// has no effect.
template <int Bpp>
void RGBTo422(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, bool,
              const TMPEGVideoEncoder_ColorTables* t, uint8_t* y, int32_t yStride, uint8_t* cb, uint8_t* cr,
              int32_t cStride) {
    for (int l = 0; l < height; ++l) {
        const uint8_t* s = src + l * srcStride;
        RGBLuma<Bpp>(s, width, t, y + l * yStride);
        for (int x = 0; x < width / 2; ++x) {
            const uint8_t* p = s + 2 * x * Bpp;
            RGBChroma((p[2] + p[Bpp + 2]) >> 1, (p[1] + p[Bpp + 1]) >> 1, (p[0] + p[Bpp]) >> 1, t,
                      cb + l * cStride + x, cr + l * cStride + x);
        }
    }
}

// Byte offsets of Y0, Y1, Cb, Cr in a packed 4-byte group.
template <bool CbFirst>
struct Packed {
    // CbFirst means byte order Cb Y0 Cr Y1; otherwise it is Y0 Cb Y1 Cr.
    static constexpr int Y0 = CbFirst ? 1 : 0, Y1 = CbFirst ? 3 : 2, Cb = CbFirst ? 0 : 1, Cr = CbFirst ? 2 : 3;
};

// The source is already YCbCr, so no tables are used. Luma is de-interleaved as is, and chroma is
// the truncated mean of the same column on the two paired lines.
template <bool CbFirst>
void PackedTo420(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, bool interlaced,
                 const TMPEGVideoEncoder_ColorTables*, uint8_t* y, int32_t yStride, uint8_t* cb, uint8_t* cr,
                 int32_t cStride) {
    using P = Packed<CbFirst>;
    for (int l = 0; l < height; ++l) {
        const uint8_t* s = src + l * srcStride;
        uint8_t* d = y + l * yStride;
        for (int x = 0; x < width / 2; ++x) {
            d[2 * x] = s[4 * x + P::Y0];
            d[2 * x + 1] = s[4 * x + P::Y1];
        }
    }
    for (int i = 0; i < height / 2; ++i) {
        int l0, l1;
        ChromaLinePair(i, interlaced, height, l0, l1);
        const uint8_t* a = src + l0 * srcStride;
        const uint8_t* b = src + l1 * srcStride;
        for (int x = 0; x < width / 2; ++x) {
            // For example, 100 and 101 give 100.
            cb[i * cStride + x] = static_cast<uint8_t>((a[4 * x + P::Cb] + b[4 * x + P::Cb]) >> 1);
            cr[i * cStride + x] = static_cast<uint8_t>((a[4 * x + P::Cr] + b[4 * x + P::Cr]) >> 1);
        }
    }
}

// A straight de-interleave: each 4-byte group yields two luma samples and one Cb/Cr pair, with no
// arithmetic.
template <bool CbFirst>
void PackedTo422(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, bool,
                 const TMPEGVideoEncoder_ColorTables*, uint8_t* y, int32_t yStride, uint8_t* cb, uint8_t* cr,
                 int32_t cStride) {
    using P = Packed<CbFirst>;
    for (int l = 0; l < height; ++l) {
        const uint8_t* s = src + l * srcStride;
        for (int x = 0; x < width / 2; ++x) {
            y[l * yStride + 2 * x] = s[4 * x + P::Y0];
            y[l * yStride + 2 * x + 1] = s[4 * x + P::Y1];
            cb[l * cStride + x] = s[4 * x + P::Cb];
            cr[l * cStride + x] = s[4 * x + P::Cr];
        }
    }
}

// Chroma is upsampled by repetition: column x uses sample x / 2, and for 4:2:0 line l uses the row
// ChromaRowOfLine maps it to, which mirrors the pairing of the forward converters. Output is
// written as B, G, R.
template <int Bpp, bool Is420>
void FromYUVToRGB(uint8_t* dst, int32_t dstStride, int32_t width, int32_t height, bool interlaced,
                  const TMPEGVideoEncoder_ColorTables* t, const uint8_t* y, int32_t yStride, const uint8_t* cb,
                  const uint8_t* cr, int32_t cStride) {
    for (int l = 0; l < height; ++l) {
        const int crow = Is420 ? ChromaRowOfLine(l, interlaced) : l;
        const uint8_t* yl = y + l * yStride;
        const uint8_t* cbl = cb + crow * cStride;
        const uint8_t* crl = cr + crow * cStride;
        uint8_t* d = dst + l * dstStride;
        for (int x = 0; x < width; ++x, d += Bpp) {
            const int32_t yy = t->YInv[yl[x]];
            const int u = cbl[x / 2], v = crl[x / 2];
            d[0] = Clamp255((yy + t->CbB[u]) / 65536);
            d[1] = Clamp255((yy + t->CbG[u] + t->CrG[v]) / 65536);
            d[2] = Clamp255((yy + t->CrR[v]) / 65536);
            // The fourth byte of a 32-bit pixel is written as zero.
            if constexpr (Bpp == 4) d[3] = 0;
        }
    }
}

// Rebuilds the packed groups. For 4:2:0, two source lines share one chroma row, so that row is
// written into both.
template <bool CbFirst, bool Is420>
void FromYUVToPacked(uint8_t* dst, int32_t dstStride, int32_t width, int32_t height, bool interlaced,
                     const TMPEGVideoEncoder_ColorTables*, const uint8_t* y, int32_t yStride, const uint8_t* cb,
                     const uint8_t* cr, int32_t cStride) {
    using P = Packed<CbFirst>;
    for (int l = 0; l < height; ++l) {
        const int crow = Is420 ? ChromaRowOfLine(l, interlaced) : l;
        uint8_t* d = dst + l * dstStride;
        for (int x = 0; x < width / 2; ++x) {
            d[4 * x + P::Y0] = y[l * yStride + 2 * x];
            d[4 * x + P::Y1] = y[l * yStride + 2 * x + 1];
            d[4 * x + P::Cb] = cb[crow * cStride + x];
            d[4 * x + P::Cr] = cr[crow * cStride + x];
        }
    }
}

} // namespace

// Index 0 of each table is the 4:2:0 converter and index 1 the 4:2:2 one. Each source format gets
// a ToYUV and a matching FromYUV entry, and the FromYUV 4:2:0 entries use the line-to-row mapping.
void InstallColor_C(TMPEGVideoEncodeFuncSet& fs) {
    fs.ToYUV[ColorSource_RGB24][0] = RGBTo420<3>;
    fs.ToYUV[ColorSource_RGB24][1] = RGBTo422<3>;
    fs.ToYUV[ColorSource_RGB32][0] = RGBTo420<4>;
    fs.ToYUV[ColorSource_RGB32][1] = RGBTo422<4>;
    fs.ToYUV[ColorSource_CbYCrY][0] = PackedTo420<true>;
    fs.ToYUV[ColorSource_CbYCrY][1] = PackedTo422<true>;
    fs.ToYUV[ColorSource_YCbYCr][0] = PackedTo420<false>;
    fs.ToYUV[ColorSource_YCbYCr][1] = PackedTo422<false>;
    fs.FromYUV[ColorSource_RGB24][0] = FromYUVToRGB<3, true>;
    fs.FromYUV[ColorSource_RGB24][1] = FromYUVToRGB<3, false>;
    fs.FromYUV[ColorSource_RGB32][0] = FromYUVToRGB<4, true>;
    fs.FromYUV[ColorSource_RGB32][1] = FromYUVToRGB<4, false>;
    fs.FromYUV[ColorSource_CbYCrY][0] = FromYUVToPacked<true, true>;
    fs.FromYUV[ColorSource_CbYCrY][1] = FromYUVToPacked<true, false>;
    fs.FromYUV[ColorSource_YCbYCr][0] = FromYUVToPacked<false, true>;
    fs.FromYUV[ColorSource_YCbYCr][1] = FromYUVToPacked<false, false>;
}

} // namespace korvane
