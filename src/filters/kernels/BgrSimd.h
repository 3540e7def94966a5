#pragma once
// Loops over 3- and 4-byte pixels shared by the SSE4.1 and AVX2 files: pixels are
// split into B, G and R registers with byte shuffles (16 pixels per 128-bit half),
// worked on in 16- and 32-bit lanes and merged back. Included after SimdOps.h inside
// the file's anonymous namespace.
// The including file includes PictureKernels.h and <algorithm> first.

// Shuffle masks for 16 pixels of Bpp bytes (Bpp chunks of 16 bytes): channel c of
// chunk k gathered into pixel order, and the inverse for Bpp = 3.
struct TSplitMasks {
    uint8_t m[4][4][16]; // [channel][chunk][byte]
};
constexpr TSplitMasks MakeSplitMasks(int32_t bpp) {
    TSplitMasks s{};
    for (int32_t c = 0; c < 4; ++c)
        for (int32_t k = 0; k < 4; ++k)
            for (int32_t i = 0; i < 16; ++i) {
                const int32_t byte = bpp * i + c;
                s.m[c][k][i] = uint8_t(c < bpp && byte / 16 == k ? byte % 16 : 0x80);
            }
    return s;
}
constexpr TSplitMasks MakeMergeMasks() {
    TSplitMasks s{};
    for (int32_t c = 0; c < 3; ++c)
        for (int32_t k = 0; k < 3; ++k)
            for (int32_t j = 0; j < 16; ++j) {
                const int32_t g = 16 * k + j;
                s.m[c][k][j] = uint8_t(g % 3 == c ? g / 3 : 0x80);
            }
    return s;
}
inline constexpr TSplitMasks kSplit3 = MakeSplitMasks(3);
inline constexpr TSplitMasks kSplit4 = MakeSplitMasks(4);
inline constexpr TSplitMasks kMerge3 = MakeMergeMasks();

// The B, G, R bytes of sizeof(V) pixels at p.
template <class V, int32_t Bpp> inline void Split(const uint8_t* p, V& b, V& g, V& r) {
    const TSplitMasks& m = Bpp == 3 ? kSplit3 : kSplit4;
    const V z{};
    V chunk[Bpp];
    for (int32_t k = 0; k < Bpp; ++k)
        chunk[k] = VLoadChunk(z, p, k, 16 * Bpp);
    V* out[3] = {&b, &g, &r};
    for (int32_t c = 0; c < 3; ++c) {
        V v = VShuf(chunk[0], VMask(z, m.m[c][0]));
        for (int32_t k = 1; k < Bpp; ++k)
            v = VOr(v, VShuf(chunk[k], VMask(z, m.m[c][k])));
        *out[c] = v;
    }
}

template <class V> inline void Merge3(uint8_t* p, V b, V g, V r) {
    const V z{};
    for (int32_t k = 0; k < 3; ++k) {
        const V v = VOr(VOr(VShuf(b, VMask(z, kMerge3.m[0][k])), VShuf(g, VMask(z, kMerge3.m[1][k]))),
                        VShuf(r, VMask(z, kMerge3.m[2][k])));
        VStoreChunk(p, k, 48, v);
    }
}

template <class V> void ToPlanesSimd(uint8_t* planes, const uint8_t* bgr, int32_t w, int32_t cs) {
    constexpr int32_t N = sizeof(V);
    int32_t x = 0;
    for (; x + N <= w; x += N) {
        V b, g, r;
        Split<V, 3>(bgr + 3 * x, b, g, r);
        VStore(planes + x, b);
        VStore(planes + cs + x, g);
        VStore(planes + 2 * cs + x, r);
    }
    korvane::ToPlanes_C(planes, bgr, x, w, cs);
}

template <class V> void FromPlanesSimd(uint8_t* bgr, const uint8_t* planes, int32_t w, int32_t cs) {
    constexpr int32_t N = sizeof(V);
    const V z{};
    int32_t x = 0;
    for (; x + N <= w; x += N)
        Merge3(bgr + 3 * x, VLoad(z, planes + x), VLoad(z, planes + cs + x), VLoad(z, planes + 2 * cs + x));
    korvane::FromPlanes_C(bgr, planes, x, w, cs);
}

// max(S - |a - b|^2, 0) per 16-bit lane: squares of byte differences fit 16 bits
// unsigned, the saturated sum only matters when it is below S <= 1000.
template <class V> inline V Weight(const V (&a)[3], const V (&b)[3], V s) {
    V dist = VZero(s);
    for (int32_t c = 0; c < 3; ++c) {
        const V d = VSub16(a[c], b[c]);
        dist = VAddsU16(dist, VMullo16(d, d));
    }
    return VSubsU16(s, dist);
}

// One half (16-bit lanes) of the temporal reduction with weights wp, wq: per
// channel (S c + wp p + wq q) / (S + wp + wq).
template <class V> inline void WeighHalf(V (&c)[3], const V (&p)[3], const V (&q)[3], V wp, V wq, V s) {
    const V zero = VZero(s);
    const V total = VAdd16(VAdd16(s, wp), wq);
    const V totalLo = VUnpackLo16(total, zero), totalHi = VUnpackHi16(total, zero);
    const V wLo = VUnpackLo16(s, wp), wHi = VUnpackHi16(s, wp);
    const V qwLo = VUnpackLo16(wq, zero), qwHi = VUnpackHi16(wq, zero);
    for (int32_t k = 0; k < 3; ++k) {
        const V lo = VAdd32(VMadd(VUnpackLo16(c[k], p[k]), wLo), VMadd(VUnpackLo16(q[k], zero), qwLo));
        const V hi = VAdd32(VMadd(VUnpackHi16(c[k], p[k]), wHi), VMadd(VUnpackHi16(q[k], zero), qwHi));
        // Numerators below 3000 x 255 < 2^24, divisors below 3001: single precision is exact.
        c[k] = VPacks32(VDivSmall32(lo, totalLo), VDivSmall32(hi, totalHi));
    }
}

// Both temporal rows: weights from the pixel distances (mp, mq null) or from the
// block maxima mp, mq.
template <class V>
void TemporalLoop(uint8_t* c, const uint8_t* p, const uint8_t* q, const uint16_t* mp, const uint16_t* mq,
                  int32_t w, int32_t S) {
    constexpr int32_t N = sizeof(V);
    const V z{};
    const V zero = VZero(z);
    const V s = VSet16(z, int16_t(S));
    const bool blocks = mp || mq;
    int32_t x = 0;
    for (; x + N <= w; x += N) {
        V cb[3], pb[3], qb[3];
        Split<V, 3>(c + 3 * x, cb[0], cb[1], cb[2]);
        if (p)
            Split<V, 3>(p + 3 * x, pb[0], pb[1], pb[2]);
        else
            pb[0] = pb[1] = pb[2] = z;
        if (q)
            Split<V, 3>(q + 3 * x, qb[0], qb[1], qb[2]);
        else
            qb[0] = qb[1] = qb[2] = z;
        V cl[3], pl[3], ql[3], ch[3], ph[3], qh[3];
        for (int32_t k = 0; k < 3; ++k) {
            cl[k] = VLo8(cb[k]), ch[k] = VHi8(cb[k]);
            pl[k] = VLo8(pb[k]), ph[k] = VHi8(pb[k]);
            ql[k] = VLo8(qb[k]), qh[k] = VHi8(qb[k]);
        }
        V wpl = zero, wph = zero, wql = zero, wqh = zero;
        if (blocks) {
            V lo, hi;
            if (p) VLoadU16Halves(mp + x, lo, hi), wpl = VSubsU16(s, lo), wph = VSubsU16(s, hi);
            if (q) VLoadU16Halves(mq + x, lo, hi), wql = VSubsU16(s, lo), wqh = VSubsU16(s, hi);
        } else {
            if (p) wpl = Weight(cl, pl, s), wph = Weight(ch, ph, s);
            if (q) wql = Weight(cl, ql, s), wqh = Weight(ch, qh, s);
        }
        WeighHalf(cl, pl, ql, wpl, wql, s);
        WeighHalf(ch, ph, qh, wph, wqh, s);
        Merge3(c + 3 * x, VPackus16(cl[0], ch[0]), VPackus16(cl[1], ch[1]), VPackus16(cl[2], ch[2]));
    }
    if (x == w) return;
    if (w >= N) {
        // The last pixels through one more whole step on copies (the row is changed
        // in place, so a step overlapping the one before cannot run on it).
        const int32_t n = w - x;
        alignas(32) uint8_t ct[3 * N] = {}, pt[3 * N] = {}, qt[3 * N] = {};
        alignas(32) uint16_t mpt[N] = {}, mqt[N] = {};
        std::copy(c + 3 * x, c + 3 * w, ct);
        if (p) std::copy(p + 3 * x, p + 3 * w, pt);
        if (q) std::copy(q + 3 * x, q + 3 * w, qt);
        if (mp) std::copy(mp + x, mp + w, mpt);
        if (mq) std::copy(mq + x, mq + w, mqt);
        // Unused lanes: copies of the last pixel.
        for (int32_t i = n; i < N; ++i) {
            std::copy(ct + 3 * (n - 1), ct + 3 * n, ct + 3 * i);
            std::copy(pt + 3 * (n - 1), pt + 3 * n, pt + 3 * i);
            std::copy(qt + 3 * (n - 1), qt + 3 * n, qt + 3 * i);
            mpt[i] = mpt[n - 1], mqt[i] = mqt[n - 1];
        }
        TemporalLoop<V>(ct, p ? pt : nullptr, q ? qt : nullptr, mp ? mpt : nullptr, mq ? mqt : nullptr, N, S);
        std::copy(ct, ct + 3 * n, c + 3 * x);
        return;
    }
    const uint8_t* pt = p ? p + 3 * x : nullptr;
    const uint8_t* qt = q ? q + 3 * x : nullptr;
    if (blocks)
        korvane::WeightedRow_C(c + 3 * x, pt, qt, mp ? mp + x : nullptr, mq ? mq + x : nullptr, w - x, S);
    else
        korvane::TemporalRow_C(c + 3 * x, pt, qt, w - x, S);
}

template <class V>
void TemporalRowSimd(uint8_t* c, const uint8_t* p, const uint8_t* q, int32_t w, int32_t S) {
    TemporalLoop<V>(c, p, q, nullptr, nullptr, w, S);
}

template <class V>
void WeightedRowSimd(uint8_t* c, const uint8_t* p, const uint8_t* q, const uint16_t* mp, const uint16_t* mq,
                     int32_t w, int32_t S) {
    if (!p && !q) return; // S c / S
    TemporalLoop<V>(c, p, q, p ? mp : nullptr, q ? mq : nullptr, w, S);
}

template <class V> void DistanceRowSimd(uint16_t* e, const uint8_t* a, const uint8_t* b, int32_t w) {
    constexpr int32_t N = sizeof(V);
    const V z{};
    const V big = VSet16(z, int16_t(-1)); // 65535 - distance saturates to the distance
    int32_t x = 0;
    for (; x + N <= w; x += N) {
        V ab[3], bb[3];
        Split<V, 3>(a + 3 * x, ab[0], ab[1], ab[2]);
        Split<V, 3>(b + 3 * x, bb[0], bb[1], bb[2]);
        V al[3], ah[3], bl[3], bh[3];
        for (int32_t k = 0; k < 3; ++k)
            al[k] = VLo8(ab[k]), ah[k] = VHi8(ab[k]), bl[k] = VLo8(bb[k]), bh[k] = VHi8(bb[k]);
        // 65535 - (65535 - d saturated at 0) = d saturated at 65535.
        VStoreU16Halves(e + x, VSub16(big, Weight(al, bl, big)), VSub16(big, Weight(ah, bh, big)));
    }
    korvane::DistanceRow_C(e, a, b, x, w);
}

template <class V> void MaxRow5Simd(uint16_t* out, const uint16_t* in, int32_t w) {
    constexpr int32_t N = sizeof(V) / 2;
    const V z{};
    const int32_t first = std::min(2, w);
    int32_t x = first;
    for (; x + N + 2 <= w; x += N) {
        V m = VLoadU16(z, in + x - 2);
        for (int32_t d = -1; d <= 2; ++d)
            m = VMaxU16(m, VLoadU16(z, in + x + d));
        VStoreU16(out + x, m);
    }
    korvane::MaxRow5_C(out, in, 0, first, w);
    korvane::MaxRow5_C(out, in, x, w, w);
}

template <class V> void MaxRowsSimd(uint16_t* out, const uint16_t* const* rows, int32_t count, int32_t w) {
    constexpr int32_t N = sizeof(V) / 2;
    const V z{};
    int32_t x = 0;
    for (; x + N <= w; x += N) {
        V m = VZero(z);
        for (int32_t k = 0; k < count; ++k)
            m = VMaxU16(m, VLoadU16(z, rows[k] + x));
        VStoreU16(out + x, m);
    }
    korvane::MaxRows_C(out, rows, count, x, w);
}

// Spatial reduction, sizeof(V) / 2 pixels per step in 16-bit lanes.
// Wide: the window's neighbours go in pairs so one multiply-add weighs two of them,
// sums in 32 bits. Short (the caller proved it exact): the centre counts 2S without
// being weighed, and each neighbour adds w x (q - p) to a 16-bit sum per channel and
// w to a 16-bit total; the result is (p x total + sum) / total.
template <class V, bool Small, bool Short>
inline void SpatialStep(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count,
                        int32_t cs, int32_t r, int32_t S, int32_t x) {
    const V z{};
    const V zero = VZero(z);
    const V s = VSet16(z, int16_t(S));
    const int32_t span = 2 * r + 1, neighbours = count * span;
    const V c[3] = {VLoadWiden(z, centre + x), VLoadWiden(z, centre + cs + x),
                    VLoadWiden(z, centre + 2 * cs + x)};
    V sumLo[3], sumHi[3], totalLo, totalHi;
    if constexpr (Short) {
        V d0 = zero, d1 = zero, d2 = zero;
        V total = VAdd16(s, s);
        const V c0 = c[0], c1 = c[1], c2 = c[2];
        for (int32_t row = 0; row < count; ++row) {
            const uint8_t* a = rows[row] + x;
            const bool middle = rows[row] == centre;
            for (int32_t dx = -r; dx <= r; ++dx) {
                if (dx == 0 && middle) continue;
                const V e0 = VSub16(VLoadWiden(z, a + dx), c0);
                const V e1 = VSub16(VLoadWiden(z, a + cs + dx), c1);
                const V e2 = VSub16(VLoadWiden(z, a + 2 * cs + dx), c2);
                const V dist = VAddsU16(VAddsU16(VMullo16(e0, e0), VMullo16(e1, e1)), VMullo16(e2, e2));
                const V wt = VSubsU16(s, dist);
                total = VAdd16(total, wt);
                d0 = VAdd16(d0, VMullo16(wt, e0));
                d1 = VAdd16(d1, VMullo16(wt, e1));
                d2 = VAdd16(d2, VMullo16(wt, e2));
            }
        }
        const V d[3] = {d0, d1, d2};
        // p x total + sum in one multiply-add: pairs (p, sum) x (total, 1).
        const V one = VSet16(z, 1);
        const V tl = VUnpackLo16(total, one), th = VUnpackHi16(total, one);
        for (int32_t k = 0; k < 3; ++k) {
            sumLo[k] = VMadd(VUnpackLo16(c[k], d[k]), tl);
            sumHi[k] = VMadd(VUnpackHi16(c[k], d[k]), th);
        }
        totalLo = VUnpackLo16(total, zero), totalHi = VUnpackHi16(total, zero);
    } else {
        for (int32_t k = 0; k < 3; ++k) {
            sumLo[k] = VMadd(VUnpackLo16(c[k], zero), VSet32(z, S));
            sumHi[k] = VMadd(VUnpackHi16(c[k], zero), VSet32(z, S));
        }
        totalLo = VSet32(z, S), totalHi = totalLo;
        for (int32_t j = 0; j < neighbours; j += 2) {
            V q1[3], q2[3];
            const uint8_t* a = rows[j / span] + x + (j % span) - r;
            for (int32_t k = 0; k < 3; ++k)
                q1[k] = VLoadWiden(z, a + k * cs);
            const V w1 = Weight(c, q1, s);
            V w2 = zero;
            if (j + 1 < neighbours) {
                const uint8_t* b = rows[(j + 1) / span] + x + ((j + 1) % span) - r;
                for (int32_t k = 0; k < 3; ++k)
                    q2[k] = VLoadWiden(z, b + k * cs);
                w2 = Weight(c, q2, s);
            } else {
                q2[0] = q2[1] = q2[2] = zero;
            }
            const V wLo = VUnpackLo16(w1, w2), wHi = VUnpackHi16(w1, w2);
            const V ws = VAdd16(w1, w2);
            totalLo = VAdd32(totalLo, VUnpackLo16(ws, zero));
            totalHi = VAdd32(totalHi, VUnpackHi16(ws, zero));
            for (int32_t k = 0; k < 3; ++k) {
                sumLo[k] = VAdd32(sumLo[k], VMadd(VUnpackLo16(q1[k], q2[k]), wLo));
                sumHi[k] = VAdd32(sumHi[k], VMadd(VUnpackHi16(q1[k], q2[k]), wHi));
            }
        }
    }
    for (int32_t k = 0; k < 3; ++k) {
        const V lo = Small ? VDivSmall32(sumLo[k], totalLo) : VDiv32(sumLo[k], totalLo);
        const V hi = Small ? VDivSmall32(sumHi[k], totalHi) : VDiv32(sumHi[k], totalHi);
        VStoreNarrow(out + k * cs + x, VPacks32(lo, hi));
    }
}

template <class V, bool Small, bool Short>
void SpatialRowLoop(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count, int32_t w,
                    int32_t cs, int32_t r, int32_t S) {
    constexpr int32_t N = sizeof(V) / 2;
    const int32_t first = std::min(r, w);
    int32_t x = first;
    for (; x + N + r <= w; x += N)
        SpatialStep<V, Small, Short>(out, centre, rows, count, cs, r, S, x);
    // The last whole step ends at the right border columns, overlapping the one
    // before (out is not an input, so those pixels are written again alike).
    if (x > first && x < w - r) {
        SpatialStep<V, Small, Short>(out, centre, rows, count, cs, r, S, w - r - N);
        x = w - r;
    }
    korvane::SpatialPixels_C(out, centre, rows, count, w, cs, r, S, 0, first);
    korvane::SpatialPixels_C(out, centre, rows, count, w, cs, r, S, x, w);
}

// The largest |w x d| one channel of one neighbour can give: w = S - E > 0 with
// d^2 <= E, so at most (S - E) x isqrt(E).
inline int64_t SpatialTermBound(int32_t S) {
    int64_t best = 0, root = 0;
    for (int64_t E = 0; E < S; ++E) {
        while ((root + 1) * (root + 1) <= E)
            ++root;
        best = std::max(best, (S - E) * root);
    }
    return best;
}

template <class V>
void SpatialRowSimd(uint8_t* out, const uint8_t* centre, const uint8_t* const* rows, int32_t count, int32_t w,
                    int32_t cs, int32_t r, int32_t S) {
    // Single precision divides exactly while every sum stays below 2^24 and every
    // total below 2^17: (1 + window) x S x 255 < 2^24 covers both.
    const int64_t window = int64_t(count) * (2 * r + 1);
    if ((1 + window) * S * 255 >= (int64_t(1) << 24)) {
        SpatialRowLoop<V, false, false>(out, centre, rows, count, w, cs, r, S);
        return;
    }
    // The 16-bit sums hold when the total (at most (1 + window) S) and every
    // channel's sum of the other neighbours' terms stay within signed 16 bits.
    thread_local int32_t boundS = -1;
    thread_local int64_t bound = 0;
    if (boundS != S) boundS = S, bound = SpatialTermBound(S);
    if ((1 + window) * S <= 32767 && (window - 1) * bound <= 32767)
        SpatialRowLoop<V, true, true>(out, centre, rows, count, w, cs, r, S);
    else
        SpatialRowLoop<V, true, false>(out, centre, rows, count, w, cs, r, S);
}

// The colour run in 32-bit lanes (the caller proved the values fit), two registers
// of pixels per step so the bytes come out in one store.
template <class V> inline V ClampRun(V v) {
    const V z{};
    return VMax32(VMin32(v, VSet32(z, int32_t(korvane::ColorRunLimit))),
                  VSet32(z, -int32_t(korvane::ColorRunLimit)));
}

template <class V> inline V Lin3(V a, V b, V c, int32_t ka, int32_t kb, int32_t kc) {
    const V z{};
    return VSrai32(
        VAdd32(VAdd32(VMullo32(a, VSet32(z, ka)), VMullo32(b, VSet32(z, kb))), VMullo32(c, VSet32(z, kc))),
        8);
}

template <class V>
void ColorRunSimd(uint8_t* out, int32_t* v, int32_t n, int32_t cs, const korvane::TColorRunOp* ops,
                  int32_t count, bool fits32) {
    using namespace korvane;
    constexpr int32_t P = sizeof(V) / 4;
    const V z{};
    int32_t x = 0;
    if (fits32)
        for (; x + 2 * P <= n; x += 2 * P) {
            V bytes[3][2];
            for (int32_t half = 0; half < 2; ++half) {
                const int32_t at = x + half * P;
                V c[3] = {VLoad32(z, v + at), VLoad32(z, v + cs + at), VLoad32(z, v + 2 * cs + at)};
                for (int32_t i = 0; i < count; ++i) {
                    const TColorRunOp& op = ops[i];
                    switch (op.Kind) {
                    case ColorRun_ToYUV: {
                        const V r = c[0], g = c[1], b = c[2];
                        c[0] = Lin3(r, g, b, 76, 150, 29);
                        c[1] = Lin3(r, g, b, -43, -84, 128);
                        c[2] = Lin3(r, g, b, 128, -107, -20);
                        break;
                    }
                    case ColorRun_FromYUV: {
                        const V y = c[0], u = c[1], w = c[2];
                        c[0] = VAdd32(y, VSrai32(VMullo32(w, VSet32(z, 358)), 8));
                        c[1] = VAdd32(
                            y, VSrai32(VAdd32(VMullo32(u, VSet32(z, -88)), VMullo32(w, VSet32(z, -182))), 8));
                        c[2] = VAdd32(y, VSrai32(VMullo32(u, VSet32(z, 453)), 8));
                        break;
                    }
                    case ColorRun_Add:
                        for (int32_t k = 0; k < 3; ++k)
                            if (op.On[k]) c[k] = ClampRun(VAdd32(c[k], VSet32(z, op.A[k])));
                        break;
                    case ColorRun_Scale:
                        for (int32_t k = 0; k < 3; ++k)
                            if (op.On[k]) {
                                const V centre = VSet32(z, op.B[k]);
                                c[k] = ClampRun(VAdd32(
                                    VSrai32(VMullo32(VSub32(c[k], centre), VSet32(z, op.A[k])), 8), centre));
                            }
                        break;
                    case ColorRun_Rotate: {
                        const V u = c[1], w = c[2], k = VSet32(z, op.A[0]), s = VSet32(z, op.B[0]);
                        c[1] = ClampRun(VSrai32(VSub32(VMullo32(u, k), VMullo32(w, s)), 8));
                        c[2] = ClampRun(VSrai32(VAdd32(VMullo32(w, k), VMullo32(u, s)), 8));
                        break;
                    }
                    default:
                        break;
                    }
                }
                for (int32_t k = 0; k < 3; ++k) {
                    VStore32(v + k * cs + at, c[k]);
                    bytes[k][half] = VSrai32(c[k], 6);
                }
            }
            for (int32_t k = 0; k < 3; ++k)
                VStoreNarrow(out + (2 - k) * cs + x, VPacks32Ordered(bytes[k][0], bytes[k][1]));
        }
    korvane::ColorRunPixels_C(out, v, x, n, cs, ops, count);
}

// The colour run in 16-bit lanes: linear steps as multiply-adds of lane pairs into
// 32 bits, shifted and packed back (exact: ColorRunFits16 proved the values fit).
template <class V> inline V Pair16(int32_t a, int32_t b) {
    return VSet32(V{}, int32_t(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16)));
}
// (a x ka + b x kb) >> sh per lane, lo and hi halves in 32 bits.
template <class V> inline void Lin2(V a, V b, V k, int32_t sh, V& lo, V& hi) {
    lo = VSrai32(VMadd(VUnpackLo16(a, b), k), sh);
    hi = VSrai32(VMadd(VUnpackHi16(a, b), k), sh);
}
template <class V> inline V Lin2Packed(V a, V b, V k) {
    V lo, hi;
    Lin2(a, b, k, 8, lo, hi);
    return VPacks32(lo, hi);
}

template <class V>
void ColorRun16Simd(uint8_t* out, const int16_t* v, int32_t n, int32_t cs, const korvane::TColorRunOp* ops,
                    int32_t count) {
    using namespace korvane;
    constexpr int32_t P = sizeof(V) / 2;
    const V z{};
    const V zero = VZero(z);
    const bool lastFromYUV = count > 0 && ops[count - 1].Kind == ColorRun_FromYUV;
    const int32_t body = lastFromYUV ? count - 1 : count;
    int32_t x = 0;
    for (; x + P <= n; x += P) {
        V c[3];
        for (int32_t k = 0; k < 3; ++k)
            c[k] = VLoadU16(z, reinterpret_cast<const uint16_t*>(v + k * cs + x));
        for (int32_t i = 0; i < body; ++i) {
            const TColorRunOp& op = ops[i];
            switch (op.Kind) {
            case ColorRun_ToYUV: {
                const V rgLo = VUnpackLo16(c[0], c[1]), rgHi = VUnpackHi16(c[0], c[1]);
                const V bLo = VUnpackLo16(c[2], zero), bHi = VUnpackHi16(c[2], zero);
                auto row = [&](int32_t kr, int32_t kg, int32_t kb) {
                    const V k1 = Pair16<V>(kr, kg), k2 = Pair16<V>(kb, 0);
                    return VPacks32(VSrai32(VAdd32(VMadd(rgLo, k1), VMadd(bLo, k2)), 8),
                                    VSrai32(VAdd32(VMadd(rgHi, k1), VMadd(bHi, k2)), 8));
                };
                const V y = row(76, 150, 29), u = row(-43, -84, 128), w = row(128, -107, -20);
                c[0] = y, c[1] = u, c[2] = w;
                break;
            }
            case ColorRun_FromYUV: {
                // y + ((k v) >> 8) = (256 y + k v) >> 8.
                const V y = c[0], u = c[1], w = c[2];
                c[0] = Lin2Packed(y, w, Pair16<V>(256, 358));
                const V k1 = Pair16<V>(256, -88), k2 = Pair16<V>(-182, 0);
                c[1] = VPacks32(
                    VSrai32(VAdd32(VMadd(VUnpackLo16(y, u), k1), VMadd(VUnpackLo16(w, zero), k2)), 8),
                    VSrai32(VAdd32(VMadd(VUnpackHi16(y, u), k1), VMadd(VUnpackHi16(w, zero), k2)), 8));
                c[2] = Lin2Packed(y, u, Pair16<V>(256, 453));
                break;
            }
            case ColorRun_Add:
                for (int32_t k = 0; k < 3; ++k)
                    if (op.On[k]) c[k] = VAdd16(c[k], VSet16(z, int16_t(op.A[k])));
                break;
            case ColorRun_Scale:
                // ((v - B) x A) >> 8 + B as (v, B) x (A, -A).
                for (int32_t k = 0; k < 3; ++k)
                    if (op.On[k]) {
                        V lo, hi;
                        Lin2(c[k], VSet16(z, int16_t(op.B[k])), Pair16<V>(op.A[k], -op.A[k]), 8, lo, hi);
                        const V centre = VSet32(z, op.B[k]);
                        c[k] = VPacks32(VAdd32(lo, centre), VAdd32(hi, centre));
                    }
                break;
            case ColorRun_Rotate: {
                const V u = c[1], w = c[2];
                c[1] = Lin2Packed(u, w, Pair16<V>(op.A[0], -op.B[0]));
                c[2] = Lin2Packed(w, u, Pair16<V>(op.A[0], op.B[0]));
                break;
            }
            default:
                break;
            }
        }
        if (lastFromYUV) {
            // The last conversion straight into bytes: (256 y + k v) >> 8 >> 6.
            const V y = c[0], u = c[1], w = c[2];
            V lo, hi;
            Lin2(y, w, Pair16<V>(256, 358), 14, lo, hi);
            VStoreNarrow(out + 2 * cs + x, VPacks32(lo, hi));
            const V k1 = Pair16<V>(256, -88), k2 = Pair16<V>(-182, 0);
            lo = VSrai32(VAdd32(VMadd(VUnpackLo16(y, u), k1), VMadd(VUnpackLo16(w, zero), k2)), 14);
            hi = VSrai32(VAdd32(VMadd(VUnpackHi16(y, u), k1), VMadd(VUnpackHi16(w, zero), k2)), 14);
            VStoreNarrow(out + cs + x, VPacks32(lo, hi));
            Lin2(y, u, Pair16<V>(256, 453), 14, lo, hi);
            VStoreNarrow(out + x, VPacks32(lo, hi));
        } else {
            for (int32_t k = 0; k < 3; ++k)
                VStoreNarrow(out + (2 - k) * cs + x, VSrai16(c[k], 6));
        }
    }
    korvane::ColorRun16Pixels_C(out, v, x, n, cs, ops, count);
}

// The 3-byte pixel loops of one width into a kernel table.
template <class V> void FillBgrKernels(korvane::TPictureKernels& k) {
    k.TemporalRow = TemporalRowSimd<V>;
    k.SpatialRow = SpatialRowSimd<V>;
    k.ToPlanes = ToPlanesSimd<V>;
    k.FromPlanes = FromPlanesSimd<V>;
    k.ColorRun = ColorRunSimd<V>;
    k.ColorRun16 = ColorRun16Simd<V>;
    k.DistanceRow = DistanceRowSimd<V>;
    k.MaxRow5 = MaxRow5Simd<V>;
    k.MaxRows = MaxRowsSimd<V>;
    k.WeightedRow = WeightedRowSimd<V>;
}
