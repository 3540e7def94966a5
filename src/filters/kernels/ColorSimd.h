#pragma once
// BGR to planar YCbCr loops shared by the SSE4.1 and AVX2 files, included after
// SimdOps.h inside the file's anonymous namespace.
//
// With fitted tables (see ColorKernels.h) the table entry of channel value v is
//   Base + P v + Sign floor(v M / 65536),   P = Sign K.
// P is written as W 2^a + R with W a signed 16-bit weight, a in 0..3 and R in
// 0..2^a - 1, so one output sums, per pixel,
//   W_r (r << a_r) + W_g (g << a_g) + W_b (b << a_b) + F + Base,
// F = sum of Sign floor(v M / 65536) + R v, small enough for 16 bits. Two
// multiply-adds per eight pixels give the sum: (r, g) by (W_r, W_g) and (b, F)
// by (W_b, 1).
//
// One pass per line pair: each line is split into B, G and R once and gives its
// luma and, with its partner line, the chroma. Rows of at least one register of
// pixels have no scalar tail: the last step is moved back to end at the row's end
// (its outputs are written twice with the same values).

// 128 bits.
inline __m128i VUnpackLo32(__m128i a, __m128i b) {
    return _mm_unpacklo_epi32(a, b);
}
inline __m128i VUnpackHi32(__m128i a, __m128i b) {
    return _mm_unpackhi_epi32(a, b);
}
inline __m128i VUnpackLo64(__m128i a, __m128i b) {
    return _mm_unpacklo_epi64(a, b);
}
inline __m128i VUnpackHi64(__m128i a, __m128i b) {
    return _mm_unpackhi_epi64(a, b);
}
inline __m128i VSll16(__m128i a, int32_t n) {
    return _mm_sll_epi16(a, _mm_cvtsi32_si128(n));
}
// 16 bytes of every group of 16 pixels (groupBytes each), starting at byte offset.
inline __m128i VLoadPiece(__m128i, const uint8_t* p, int32_t offset, int32_t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + offset));
}
// Bytes of two outputs, a's in the low half of every 128 bits and b's in the high
// half (as a byte pack of a's and b's words leaves them), to their rows.
inline void VStoreBytePair(uint8_t* a, uint8_t* b, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a), v);
    _mm_storeh_pd(reinterpret_cast<double*>(b), _mm_castsi128_pd(v));
}

#ifdef __AVX2__
inline __m256i VUnpackLo32(__m256i a, __m256i b) {
    return _mm256_unpacklo_epi32(a, b);
}
inline __m256i VUnpackHi32(__m256i a, __m256i b) {
    return _mm256_unpackhi_epi32(a, b);
}
inline __m256i VUnpackLo64(__m256i a, __m256i b) {
    return _mm256_unpacklo_epi64(a, b);
}
inline __m256i VUnpackHi64(__m256i a, __m256i b) {
    return _mm256_unpackhi_epi64(a, b);
}
inline __m256i VSll16(__m256i a, int32_t n) {
    return _mm256_sll_epi16(a, _mm_cvtsi32_si128(n));
}
inline __m256i VLoadPiece(__m256i, const uint8_t* p, int32_t offset, int32_t groupBytes) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + groupBytes + offset),
                               reinterpret_cast<const __m128i*>(p + offset));
}
inline void VStoreBytePair(uint8_t* a, uint8_t* b, __m256i v) {
    const __m256i q = _mm256_permute4x64_epi64(v, 0xD8); // a0 a1 | b0 b1
    _mm_storeu_si128(reinterpret_cast<__m128i*>(a), _mm256_castsi256_si128(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(b), _mm256_extracti128_si256(q, 1));
}
#endif

// Each group of 16 pixels is read as four 16-byte pieces of four pixels; a byte
// shuffle gathers each piece into B B B B G G G G R R R R . . . . and a 4 x 4
// transpose of 32-bit lanes gives the channels in pixel order. 3-byte pixels:
// pieces at 0, 12, 24 and 32 (the last one's pixels start at its byte 4, so no
// piece reads past the group).
struct TPieceMasks {
    int32_t offset[4];
    uint8_t m[4][16];
};
constexpr TPieceMasks MakePieceMasks(int32_t bpp) {
    TPieceMasks s{};
    for (int32_t k = 0; k < 4; ++k) {
        s.offset[k] = bpp == 3 && k == 3 ? 32 : 4 * bpp * k;
        const int32_t start = 4 * bpp * k - s.offset[k];
        for (int32_t i = 0; i < 16; ++i)
            s.m[k][i] = i < 12 ? uint8_t(start + bpp * (i % 4) + i / 4) : uint8_t(0x80);
    }
    return s;
}
inline constexpr TPieceMasks kPieces3 = MakePieceMasks(3);
inline constexpr TPieceMasks kPieces4 = MakePieceMasks(4);

template <class V, int32_t Bpp> inline void SplitPixels(const uint8_t* p, V& b, V& g, V& r) {
    const TPieceMasks& m = Bpp == 3 ? kPieces3 : kPieces4;
    const V z{};
    V q[4];
    for (int32_t k = 0; k < 4; ++k)
        q[k] = VShuf(VLoadPiece(z, p, m.offset[k], 16 * Bpp), VMask(z, m.m[k]));
    const V t0 = VUnpackLo32(q[0], q[1]), t1 = VUnpackLo32(q[2], q[3]);
    const V t2 = VUnpackHi32(q[0], q[1]), t3 = VUnpackHi32(q[2], q[3]);
    b = VUnpackLo64(t0, t1);
    g = VUnpackHi64(t0, t1);
    r = VUnpackLo64(t2, t3);
}

// Byte 2 of every 32-bit sum (the luma byte) of four registers of sums, register j
// to bytes 4j..4j+3 of each 128 bits: with the unpack order of the sums that is
// pixel order.
struct TPickMasks {
    uint8_t m[4][16];
};
constexpr TPickMasks MakePickMasks() {
    TPickMasks s{};
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 16; ++i)
            s.m[j][i] = i / 4 == j ? uint8_t(4 * (i % 4) + 2) : uint8_t(0x80);
    return s;
}
inline constexpr TPickMasks kLumaPick = MakePickMasks();

template <class V> struct TOutCoef {
    V wRG, wB1, base;
    V m[3], k[3]; // fraction multipliers M and remainders, per channel R, G, B
    int32_t shift[3] = {0, 0, 0};
    uint32_t flags[3] = {0, 0, 0};
};

inline int32_t Pair16(int32_t low, int32_t high) {
    return int32_t((uint32_t(uint16_t(high)) << 16) | uint16_t(low));
}

template <class V> TOutCoef<V> MakeCoef(const korvane::TColorLanePlan& plan, int32_t o) {
    const V z{};
    const korvane::TColorLane* lane = plan.Lane + 3 * o;
    const korvane::TColorFit* fit = plan.Fits.Fit + 3 * o;
    TOutCoef<V> c;
    c.wRG = VSet32(z, Pair16(lane[0].W, lane[1].W));
    c.wB1 = VSet32(z, Pair16(lane[2].W, 1));
    for (int32_t ch = 0; ch < 3; ++ch) {
        c.m[ch] = VSet16(z, int16_t(uint16_t(lane[ch].M)));
        c.k[ch] = VSet16(z, int16_t(lane[ch].Rem));
        c.shift[ch] = lane[ch].Shift;
        c.flags[ch] = uint32_t(plan.Shape >> (12 * o + 4 * ch)) & 15;
    }
    c.base = VSet32(z, fit[0].Base + fit[1].Base + fit[2].Base);
    return c;
}

// An output's shape (12 bits, see TColorLanePlan), or kAnyShape for the loop that
// reads the flags from the coefficients as it goes.
constexpr uint32_t kAnyShape = ~0u;

template <uint32_t S, int32_t Ch, class V> inline uint32_t LaneFlags(const TOutCoef<V>& c) {
    if constexpr (S == kAnyShape)
        return c.flags[Ch];
    else
        return (S >> (4 * Ch)) & 15;
}

// Adds channel Ch's fraction and remainder terms to f and returns its lane value.
template <uint32_t S, int32_t Ch, class V> inline V Channel(V v, const TOutCoef<V>& c, V& f) {
    const uint32_t flags = LaneFlags<S, Ch>(c);
    const V t = VMulhiU16(v, c.m[Ch]);
    f = (flags & korvane::ColorLane_Negative) ? VSub16(f, t) : VAdd16(f, t);
    if (flags & korvane::ColorLane_RemOne) f = VAdd16(f, v);
    if (S == kAnyShape && (flags & korvane::ColorLane_RemMany)) f = VAdd16(f, VMullo16(v, c.k[Ch]));
    return (flags & korvane::ColorLane_Shift) ? VSll16(v, c.shift[Ch]) : v;
}

// 16-bit lanes of channel values (0..255) to the 32-bit sums of the low and high
// halves of the lanes (unpack order), base included.
template <uint32_t S, class V> inline void Sums(V r, V g, V b, const TOutCoef<V>& c, V& lo, V& hi) {
    V f = VZero(r);
    r = Channel<S, 0>(r, c, f);
    g = Channel<S, 1>(g, c, f);
    b = Channel<S, 2>(b, c, f);
    lo = VAdd32(VAdd32(VMadd(VUnpackLo16(r, g), c.wRG), VMadd(VUnpackLo16(b, f), c.wB1)), c.base);
    hi = VAdd32(VAdd32(VMadd(VUnpackHi16(r, g), c.wRG), VMadd(VUnpackHi16(b, f), c.wB1)), c.base);
}

inline uint8_t ClampChroma(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <class V> struct TColorState {
    const korvane::TMPEGVideoEncoder_ColorTables* t;
    bool fitted;
    TOutCoef<V> y, cb, cr;
};

template <class V>
TColorState<V> MakeState(const korvane::TMPEGVideoEncoder_ColorTables* t, uint64_t& shape) {
    TColorState<V> st{t, false, {}, {}, {}};
    korvane::TColorLanePlan plan;
    st.fitted = korvane::PlanColorLanes(*t, plan);
    shape = plan.Shape;
    if (st.fitted) st.y = MakeCoef<V>(plan, 0), st.cb = MakeCoef<V>(plan, 1), st.cr = MakeCoef<V>(plan, 2);
    return st;
}

// The tables' own loops, for rows narrower than one register and unfitted tables.
template <int32_t Bpp>
void LumaPixels(const korvane::TMPEGVideoEncoder_ColorTables* t, const uint8_t* s, int32_t from, int32_t to,
                uint8_t* y) {
    for (int32_t x = from; x < to; ++x) {
        const uint8_t* p = s + x * Bpp;
        y[x] = uint8_t((t->RY[p[2]] + t->GY[p[1]] + t->BY[p[0]]) >> 16);
    }
}

// Chroma of the 2 x 2 (b not null) or 2 x 1 blocks: the channel means, rounded down.
template <int32_t Bpp>
void ChromaPixels(const korvane::TMPEGVideoEncoder_ColorTables* t, const uint8_t* a, const uint8_t* b,
                  int32_t cw, uint8_t* cb, uint8_t* cr) {
    for (int32_t x = 0; x < cw; ++x) {
        const uint8_t* p0 = a + 2 * x * Bpp;
        int32_t bl, gr, rd;
        if (b) {
            const uint8_t* p1 = b + 2 * x * Bpp;
            bl = (p0[0] + p0[Bpp] + p1[0] + p1[Bpp]) >> 2;
            gr = (p0[1] + p0[Bpp + 1] + p1[1] + p1[Bpp + 1]) >> 2;
            rd = (p0[2] + p0[Bpp + 2] + p1[2] + p1[Bpp + 2]) >> 2;
        } else {
            bl = (p0[0] + p0[Bpp]) >> 1;
            gr = (p0[1] + p0[Bpp + 1]) >> 1;
            rd = (p0[2] + p0[Bpp + 2]) >> 1;
        }
        cb[x] = ClampChroma((t->RCb[rd] + t->GCb[gr] + t->BCb[bl]) / 65536);
        cr[x] = ClampChroma((t->RCr[rd] + t->GCr[gr] + t->BCr[bl]) / 65536);
    }
}

// The shape of output o (0 Y, 1 Cb, 2 Cr) within a loop shape; kAnyLoopShape: the
// loop that reads the flags.
constexpr uint64_t kAnyLoopShape = ~uint64_t(0);
constexpr uint32_t OutShape(uint64_t shape, int32_t o) {
    return shape == kAnyLoopShape ? kAnyShape : uint32_t(shape >> (12 * o)) & 0xFFF;
}

// One register of pixels of one line: split, and the luma stored when y is set.
template <uint64_t Shape, class V, int32_t Bpp>
inline void LineStep(const TColorState<V>& st, const uint8_t* s, uint8_t* y, V& b, V& g, V& r) {
    SplitPixels<V, Bpp>(s, b, g, r);
    if (!y) return;
    const V z{};
    V q0, q1, q2, q3;
    Sums<OutShape(Shape, 0)>(VLo8(r), VLo8(g), VLo8(b), st.y, q0, q1);
    Sums<OutShape(Shape, 0)>(VHi8(r), VHi8(g), VHi8(b), st.y, q2, q3);
    const V out = VOr(VOr(VShuf(q0, VMask(z, kLumaPick.m[0])), VShuf(q1, VMask(z, kLumaPick.m[1]))),
                      VOr(VShuf(q2, VMask(z, kLumaPick.m[2])), VShuf(q3, VMask(z, kLumaPick.m[3]))));
    VStore(y, out);
}

// The chroma of the register's pixel pairs: channel means in 16-bit lanes, both
// outputs packed together.
template <uint64_t Shape, class V>
inline void ChromaStep(const TColorState<V>& st, V bs, V gs, V rs, uint8_t* cb, uint8_t* cr) {
    V bl, bh, rl, rh;
    Sums<OutShape(Shape, 1)>(rs, gs, bs, st.cb, bl, bh);
    Sums<OutShape(Shape, 2)>(rs, gs, bs, st.cr, rl, rh);
    const V cbw = VPacks32(VSrai32(bl, 16), VSrai32(bh, 16));
    const V crw = VPacks32(VSrai32(rl, 16), VSrai32(rh, 16));
    VStoreBytePair(cb, cr, VPackus16(cbw, crw));
}

// Luma of line a (ya) and of its partner line b (yb, when Two), and the chroma of
// the pair (4:2:0, Two) or of the line (4:2:2). A null luma row is written
// elsewhere. Rows of at least one register of pixels with fitted tables.
template <uint64_t Shape, class V, int32_t Bpp, bool Two>
void Lines(const TColorState<V>& st, const uint8_t* a, const uint8_t* b, int32_t width, uint8_t* ya,
           uint8_t* yb, uint8_t* cb, uint8_t* cr) {
    constexpr int32_t N = sizeof(V);
    const int32_t last = (width - N) & ~1; // chroma pairs start at even pixels
    for (int32_t x = 0;;) {
        V ba, ga, ra;
        LineStep<Shape, V, Bpp>(st, a + x * Bpp, ya ? ya + x : nullptr, ba, ga, ra);
        V bs = VSumPairs8(ba), gs = VSumPairs8(ga), rs = VSumPairs8(ra);
        if constexpr (Two) {
            V bb, gb, rb;
            LineStep<Shape, V, Bpp>(st, b + x * Bpp, yb ? yb + x : nullptr, bb, gb, rb);
            bs = VSrai16(VAdd16(bs, VSumPairs8(bb)), 2);
            gs = VSrai16(VAdd16(gs, VSumPairs8(gb)), 2);
            rs = VSrai16(VAdd16(rs, VSumPairs8(rb)), 2);
        } else {
            bs = VSrai16(bs, 1), gs = VSrai16(gs, 1), rs = VSrai16(rs, 1);
        }
        ChromaStep<Shape>(st, bs, gs, rs, cb + x / 2, cr + x / 2);
        if (x >= last) break;
        x = std::min(x + N, last);
    }
    // An odd width leaves the last pixel's luma (it has no chroma pair).
    if (width & 1) {
        if (ya) LumaPixels<Bpp>(st.t, a, width - 1, width, ya);
        if (Two && yb) LumaPixels<Bpp>(st.t, b, width - 1, width, yb);
    }
}

// Luma of a line that belongs to no chroma row.
template <uint64_t Shape, class V, int32_t Bpp>
void LumaLine(const TColorState<V>& st, const uint8_t* s, int32_t width, uint8_t* y) {
    constexpr int32_t N = sizeof(V);
    for (int32_t x = 0;;) {
        V b, g, r;
        LineStep<Shape, V, Bpp>(st, s + x * Bpp, y + x, b, g, r);
        if (x >= width - N) break;
        x = std::min(x + N, width - N);
    }
}

// The picture with the loops of one shape; narrow rows and unfitted tables go
// through the tables (Shape is then irrelevant).
template <uint64_t Shape, class V, int32_t Bpp, bool Is420>
void Convert(const TColorState<V>& st, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
             bool interlaced, uint8_t* y, int32_t yStride, uint8_t* cb, uint8_t* cr, int32_t cStride) {
    const bool simd = st.fitted && width >= int32_t(sizeof(V));
    auto line = [&](int32_t l) { return src + int64_t(l) * srcStride; };
    auto yRow = [&](int32_t l) { return y + int64_t(l) * yStride; };
    auto lines = [&](const uint8_t* a, const uint8_t* b, uint8_t* ya, uint8_t* yb, uint8_t* cbRow,
                     uint8_t* crRow) {
        if (simd) {
            if (b)
                Lines<Shape, V, Bpp, true>(st, a, b, width, ya, yb, cbRow, crRow);
            else
                Lines<Shape, V, Bpp, false>(st, a, nullptr, width, ya, nullptr, cbRow, crRow);
            return;
        }
        if (ya) LumaPixels<Bpp>(st.t, a, 0, width, ya);
        if (b && yb) LumaPixels<Bpp>(st.t, b, 0, width, yb);
        ChromaPixels<Bpp>(st.t, a, b, width / 2, cbRow, crRow);
    };
    if constexpr (Is420) {
        // Each line's luma goes with the first chroma row that reads it.
        std::vector<uint8_t> done(size_t(height), 0);
        for (int32_t i = 0; i < height / 2; ++i) {
            int32_t l0 = interlaced ? 4 * (i / 2) + (i % 2) : 2 * i;
            int32_t l1 = l0 + (interlaced ? 2 : 1);
            if (l0 >= height) l0 = height - 1;
            if (l1 >= height) l1 = l0;
            uint8_t* ya = done[size_t(l0)] ? nullptr : yRow(l0);
            done[size_t(l0)] = 1;
            uint8_t* yb = done[size_t(l1)] ? nullptr : yRow(l1);
            done[size_t(l1)] = 1;
            lines(line(l0), line(l1), ya, yb, cb + int64_t(i) * cStride, cr + int64_t(i) * cStride);
        }
        for (int32_t l = 0; l < height; ++l) {
            if (done[size_t(l)]) continue;
            if (simd)
                LumaLine<Shape, V, Bpp>(st, line(l), width, yRow(l));
            else
                LumaPixels<Bpp>(st.t, line(l), 0, width, yRow(l));
        }
    } else {
        for (int32_t l = 0; l < height; ++l)
            lines(line(l), nullptr, yRow(l), nullptr, cb + int64_t(l) * cStride, cr + int64_t(l) * cStride);
    }
}

// The encoder's converter signature; 4:2:0 chroma rows pair frame lines, or lines
// of one field for interlaced coding, the last line standing in below the picture.
// The encoder's two coefficient sets have loops compiled for their shapes.
template <class V, int32_t Bpp, bool Is420>
void RGBToYUV(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, bool interlaced,
              const korvane::TMPEGVideoEncoder_ColorTables* t, uint8_t* y, int32_t yStride, uint8_t* cb,
              uint8_t* cr, int32_t cStride) {
    if (width <= 0 || height <= 0) return;
    uint64_t shape = 0;
    const TColorState<V> st = MakeState<V>(t, shape);
    if (st.fitted && shape == korvane::kColorShapeDefault)
        Convert<korvane::kColorShapeDefault, V, Bpp, Is420>(st, src, srcStride, width, height, interlaced, y,
                                                            yStride, cb, cr, cStride);
    else if (st.fitted && shape == korvane::kColorShapeBasic)
        Convert<korvane::kColorShapeBasic, V, Bpp, Is420>(st, src, srcStride, width, height, interlaced, y,
                                                          yStride, cb, cr, cStride);
    else
        Convert<kAnyLoopShape, V, Bpp, Is420>(st, src, srcStride, width, height, interlaced, y, yStride, cb,
                                              cr, cStride);
}

template <class V> void FillColorLoops(korvane::TColorLoops& loops) {
    loops[0][0] = RGBToYUV<V, 3, true>;
    loops[0][1] = RGBToYUV<V, 3, false>;
    loops[1][0] = RGBToYUV<V, 4, true>;
    loops[1][1] = RGBToYUV<V, 4, false>;
}
