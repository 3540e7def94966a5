#pragma once
// BGR to planar YCbCr loops shared by the SSE4.1 and AVX2 files, included after
// SimdOps.h and BgrSimd.h inside the file's anonymous namespace. With fitted tables
// (see ColorKernels.h) one output of 16-bit channel values is
//   Base + sum over channels of v (256 Kh + Kl) + Sign floor(v M / 65536),
// the v Kh and v Kl products summed in 32 bits by multiply-adds; the remainder
// pixels and unfitted tables use the tables themselves.

template <class V> struct TOutCoef { V khRG, khB0, klRG, klB1, mR, mG, mB, sR, sG, sB, base; };

inline int32_t Pair16(int32_t low, int32_t high) {
    return int32_t((uint32_t(uint16_t(high)) << 16) | uint16_t(low));
}

template <class V> TOutCoef<V> MakeCoef(const korvane::TColorFitSet& f, int32_t o) {
    const V z{};
    const korvane::TColorFit &R = f.Fit[3 * o], &G = f.Fit[3 * o + 1], &B = f.Fit[3 * o + 2];
    const int32_t kr = R.Sign * R.K, kg = G.Sign * G.K, kb = B.Sign * B.K;
    TOutCoef<V> c;
    c.khRG = VSet32(z, Pair16(kr >> 8, kg >> 8));
    c.khB0 = VSet32(z, Pair16(kb >> 8, 0));
    c.klRG = VSet32(z, Pair16(kr & 255, kg & 255));
    c.klB1 = VSet32(z, Pair16(kb & 255, 1));
    c.mR = VSet16(z, int16_t(uint16_t(R.M)));
    c.mG = VSet16(z, int16_t(uint16_t(G.M)));
    c.mB = VSet16(z, int16_t(uint16_t(B.M)));
    c.sR = VSet16(z, int16_t(R.Sign));
    c.sG = VSet16(z, int16_t(G.Sign));
    c.sB = VSet16(z, int16_t(B.Sign));
    c.base = VSet32(z, R.Base + G.Base + B.Base);
    return c;
}

// 16-bit lanes of channel values (0..255) to 16-bit outputs: the sum >> 16, kept to
// its low byte (luma: the tables' sum is cut to a byte) or left for the byte pack to
// clamp (chroma).
template <class V> inline V Output16(V r, V g, V b, const TOutCoef<V>& c, bool lowByte) {
    const V f = VAdd16(VAdd16(VSign16(VMulhiU16(r, c.mR), c.sR), VSign16(VMulhiU16(g, c.mG), c.sG)),
                       VSign16(VMulhiU16(b, c.mB), c.sB));
    const V rgLo = VUnpackLo16(r, g), rgHi = VUnpackHi16(r, g);
    const V bfLo = VUnpackLo16(b, f), bfHi = VUnpackHi16(b, f);
    V lo = VAdd32(VSlli32(VAdd32(VMadd(rgLo, c.khRG), VMadd(bfLo, c.khB0)), 8),
                  VAdd32(VMadd(rgLo, c.klRG), VMadd(bfLo, c.klB1)));
    V hi = VAdd32(VSlli32(VAdd32(VMadd(rgHi, c.khRG), VMadd(bfHi, c.khB0)), 8),
                  VAdd32(VMadd(rgHi, c.klRG), VMadd(bfHi, c.klB1)));
    lo = VSrai32(VAdd32(lo, c.base), 16);
    hi = VSrai32(VAdd32(hi, c.base), 16);
    if (lowByte) {
        const V mask = VSet32(c.base, 255);
        lo = VAnd(lo, mask);
        hi = VAnd(hi, mask);
    }
    return VPacks32(lo, hi);
}

inline uint8_t ClampChroma(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

template <class V> struct TColorState {
    const korvane::TMPEGVideoEncoder_ColorTables* t;
    bool fitted;
    TOutCoef<V> y, cb, cr;
};

template <class V, int32_t Bpp>
void LumaRow(const TColorState<V>& st, const uint8_t* s, int32_t width, uint8_t* y) {
    constexpr int32_t N = sizeof(V);
    int32_t x = 0;
    if (st.fitted)
        for (; x + N <= width; x += N) {
            V b, g, r;
            Split<V, Bpp>(s + x * Bpp, b, g, r);
            const V lo = Output16(VLo8(r), VLo8(g), VLo8(b), st.y, true);
            const V hi = Output16(VHi8(r), VHi8(g), VHi8(b), st.y, true);
            VStore(y + x, VPackus16(lo, hi));
        }
    const auto* t = st.t;
    for (; x < width; ++x) {
        const uint8_t* p = s + x * Bpp;
        y[x] = uint8_t((t->RY[p[2]] + t->GY[p[1]] + t->BY[p[0]]) >> 16);
    }
}

// Chroma of width / 2 samples from line a (and line b for 4:2:0): the channel means
// of each 2 x 2 (or 2 x 1) block, rounded down.
template <class V, int32_t Bpp, bool Two>
void ChromaRow(const TColorState<V>& st, const uint8_t* a, const uint8_t* b, int32_t width, uint8_t* cb,
               uint8_t* cr) {
    constexpr int32_t N = sizeof(V) / 2;
    const int32_t cw = width / 2;
    int32_t x = 0;
    if (st.fitted)
        for (; x + N <= cw; x += N) {
            V ba, ga, ra;
            Split<V, Bpp>(a + 2 * x * Bpp, ba, ga, ra);
            V bs = VSumPairs8(ba), gs = VSumPairs8(ga), rs = VSumPairs8(ra);
            if constexpr (Two) {
                V bb, gb, rb;
                Split<V, Bpp>(b + 2 * x * Bpp, bb, gb, rb);
                bs = VSrai16(VAdd16(bs, VSumPairs8(bb)), 2);
                gs = VSrai16(VAdd16(gs, VSumPairs8(gb)), 2);
                rs = VSrai16(VAdd16(rs, VSumPairs8(rb)), 2);
            } else {
                bs = VSrai16(bs, 1), gs = VSrai16(gs, 1), rs = VSrai16(rs, 1);
            }
            VStoreNarrow(cb + x, Output16(rs, gs, bs, st.cb, false));
            VStoreNarrow(cr + x, Output16(rs, gs, bs, st.cr, false));
        }
    const auto* t = st.t;
    for (; x < cw; ++x) {
        const uint8_t* p0 = a + 2 * x * Bpp;
        int32_t bl, gr, rd;
        if constexpr (Two) {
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

template <class V> TColorState<V> MakeState(const korvane::TMPEGVideoEncoder_ColorTables* t) {
    TColorState<V> st{t, false, {}, {}, {}};
    korvane::TColorFitSet fits;
    st.fitted = korvane::FitColorTables(*t, fits);
    if (st.fitted) st.y = MakeCoef<V>(fits, 0), st.cb = MakeCoef<V>(fits, 1), st.cr = MakeCoef<V>(fits, 2);
    return st;
}

// The encoder's converter signature; 4:2:0 chroma rows pair frame lines, or lines
// of one field for interlaced coding, the last line standing in below the picture.
template <class V, int32_t Bpp, bool Is420>
void RGBToYUV(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, bool interlaced,
              const korvane::TMPEGVideoEncoder_ColorTables* t, uint8_t* y, int32_t yStride, uint8_t* cb,
              uint8_t* cr, int32_t cStride) {
    const TColorState<V> st = MakeState<V>(t);
    auto line = [&](int32_t l) { return src + int64_t(l) * srcStride; };
    for (int32_t l = 0; l < height; ++l)
        LumaRow<V, Bpp>(st, line(l), width, y + int64_t(l) * yStride);
    if constexpr (Is420) {
        for (int32_t i = 0; i < height / 2; ++i) {
            int32_t l0 = interlaced ? 4 * (i / 2) + (i % 2) : 2 * i;
            int32_t l1 = l0 + (interlaced ? 2 : 1);
            if (l0 >= height) l0 = height - 1;
            if (l1 >= height) l1 = l0;
            ChromaRow<V, Bpp, true>(st, line(l0), line(l1), width, cb + int64_t(i) * cStride,
                                    cr + int64_t(i) * cStride);
        }
    } else {
        for (int32_t l = 0; l < height; ++l)
            ChromaRow<V, Bpp, false>(st, line(l), nullptr, width, cb + int64_t(l) * cStride,
                                     cr + int64_t(l) * cStride);
    }
}

template <class V> void FillColorLoops(korvane::TColorLoops& loops) {
    loops[0][0] = RGBToYUV<V, 3, true>;
    loops[0][1] = RGBToYUV<V, 3, false>;
    loops[1][0] = RGBToYUV<V, 4, true>;
    loops[1][1] = RGBToYUV<V, 4, false>;
}
