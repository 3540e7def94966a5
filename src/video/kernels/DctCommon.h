#pragma once
// Constants shared by the DCT kernels of every instruction set.
#include <cstdint>

namespace korvane {

// 13-bit fixed-point constants of the accurate integer forward DCT.
constexpr int32_t kFix0298 = 2446, kFix0390 = 3196, kFix0541 = 4433, kFix0765 = 6270, kFix0899 = 7373,
                  kFix1175 = 9633, kFix1501 = 12299, kFix1847 = 15137, kFix1961 = 16069, kFix2053 = 16819,
                  kFix2562 = 20995, kFix3072 = 25172;
// The odd outputs of an integer forward DCT pass with z1..z5 of the plain kernel
// expanded into one constant per odd input: out = k4·tmp4 + k5·tmp5 + k6·tmp6 + k7·tmp7.
// Every constant fits 16 bits, so the vector kernels form these sums with madd.
struct TFdctOddWeights {
    int16_t k4, k5, k6, k7;
};
constexpr TFdctOddWeights kFdctOdd7{kFix0298 - kFix0899 - kFix1961 + kFix1175, kFix1175, kFix1175 - kFix1961,
                                    kFix1175 - kFix0899};
constexpr TFdctOddWeights kFdctOdd5{kFix1175, kFix2053 - kFix2562 - kFix0390 + kFix1175, kFix1175 - kFix2562,
                                    kFix1175 - kFix0390};
constexpr TFdctOddWeights kFdctOdd3{kFix1175 - kFix1961, kFix1175 - kFix2562,
                                    kFix3072 - kFix2562 - kFix1961 + kFix1175, kFix1175};
constexpr TFdctOddWeights kFdctOdd1{kFix1175 - kFix0899, kFix1175 - kFix0390, kFix1175,
                                    kFix1501 - kFix0899 - kFix0390 + kFix1175};

// ---- Integer forward DCT in 16-bit lanes, written once for the vector sets ----
// Ops supplies the vector type V and, per 128-bit half of it: Add16/Sub16, the
// interleaves Lo16/Hi16, Lo32/Hi32, Lo64/Hi64, MAdd (madd of 16-bit pairs), Add32,
// Pair(a, b) (the weight pair in every dword) and Descale<N>(lo, hi): both 32-bit
// halves divided by 2^N truncating toward zero, packed back to 16 bits. Its members
// are declared KV_DCT_INLINE: the compiler would otherwise call them one by one.
// Each multiplied output is a sum of input pairs times constants (the products of the
// plain kernel regrouped exactly), formed with madd in 32 bits and descaled there.
// Exact for the kernel's input range (pixels and residuals, −256..255).
#define KV_DCT_INLINE __attribute__((always_inline)) inline

// 8 × 8 transpose within each 128-bit half: lane j of r[i] trades places with lane i of r[j].
template <class Ops>
KV_DCT_INLINE void Transpose8x8x16(typename Ops::V* r) {
    using V = typename Ops::V;
    const V a0 = Ops::Lo16(r[0], r[1]), a1 = Ops::Hi16(r[0], r[1]);
    const V a2 = Ops::Lo16(r[2], r[3]), a3 = Ops::Hi16(r[2], r[3]);
    const V a4 = Ops::Lo16(r[4], r[5]), a5 = Ops::Hi16(r[4], r[5]);
    const V a6 = Ops::Lo16(r[6], r[7]), a7 = Ops::Hi16(r[6], r[7]);
    const V b0 = Ops::Lo32(a0, a2), b1 = Ops::Hi32(a0, a2);
    const V b2 = Ops::Lo32(a1, a3), b3 = Ops::Hi32(a1, a3);
    const V b4 = Ops::Lo32(a4, a6), b5 = Ops::Hi32(a4, a6);
    const V b6 = Ops::Lo32(a5, a7), b7 = Ops::Hi32(a5, a7);
    r[0] = Ops::Lo64(b0, b4);
    r[1] = Ops::Hi64(b0, b4);
    r[2] = Ops::Lo64(b1, b5);
    r[3] = Ops::Hi64(b1, b5);
    r[4] = Ops::Lo64(b2, b6);
    r[5] = Ops::Hi64(b2, b6);
    r[6] = Ops::Lo64(b3, b7);
    r[7] = Ops::Hi64(b3, b7);
}

// (a, b) lane pairs times the weight pair k, descaled by 2^N.
template <class Ops, int N>
KV_DCT_INLINE typename Ops::V FdctMul2(typename Ops::V a, typename Ops::V b, typename Ops::V k) {
    return Ops::template Descale<N>(Ops::MAdd(Ops::Lo16(a, b), k), Ops::MAdd(Ops::Hi16(a, b), k));
}
// One odd output from the interleaved (tmp4, tmp5) and (tmp6, tmp7) halves.
template <class Ops, int N>
KV_DCT_INLINE typename Ops::V FdctOdd(const typename Ops::V* p, const TFdctOddWeights& k) {
    const typename Ops::V k45 = Ops::Pair(k.k4, k.k5), k67 = Ops::Pair(k.k6, k.k7);
    return Ops::template Descale<N>(Ops::Add32(Ops::MAdd(p[0], k45), Ops::MAdd(p[2], k67)),
                                    Ops::Add32(Ops::MAdd(p[1], k45), Ops::MAdd(p[3], k67)));
}

// The row pass over d[0..7] (one vector per input index; every lane is its own
// line): descale 2^12, outputs 0 and 4 doubled. Each set's column pass works
// across the lanes of these outputs.
template <class Ops>
KV_DCT_INLINE void FdctRowPass16(const typename Ops::V* d, typename Ops::V* o) {
    using V = typename Ops::V;
    constexpr int N = 12;
    const V tmp0 = Ops::Add16(d[0], d[7]), tmp7 = Ops::Sub16(d[0], d[7]);
    const V tmp1 = Ops::Add16(d[1], d[6]), tmp6 = Ops::Sub16(d[1], d[6]);
    const V tmp2 = Ops::Add16(d[2], d[5]), tmp5 = Ops::Sub16(d[2], d[5]);
    const V tmp3 = Ops::Add16(d[3], d[4]), tmp4 = Ops::Sub16(d[3], d[4]);
    const V tmp10 = Ops::Add16(tmp0, tmp3), tmp13 = Ops::Sub16(tmp0, tmp3);
    const V tmp11 = Ops::Add16(tmp1, tmp2), tmp12 = Ops::Sub16(tmp1, tmp2);
    // Doubling by addition leaves the shift units to the descales.
    const V sum = Ops::Add16(tmp10, tmp11), dif = Ops::Sub16(tmp10, tmp11);
    o[0] = Ops::Add16(sum, sum);
    o[4] = Ops::Add16(dif, dif);
    o[2] = FdctMul2<Ops, N>(tmp12, tmp13, Ops::Pair(kFix0541, kFix0541 + kFix0765));
    o[6] = FdctMul2<Ops, N>(tmp12, tmp13, Ops::Pair(kFix0541 - kFix1847, kFix0541));
    // The interleaved odd inputs are shared by all four odd outputs.
    const V p[4] = {Ops::Lo16(tmp4, tmp5), Ops::Hi16(tmp4, tmp5), Ops::Lo16(tmp6, tmp7),
                    Ops::Hi16(tmp6, tmp7)};
    o[7] = FdctOdd<Ops, N>(p, kFdctOdd7);
    o[5] = FdctOdd<Ops, N>(p, kFdctOdd5);
    o[3] = FdctOdd<Ops, N>(p, kFdctOdd3);
    o[1] = FdctOdd<Ops, N>(p, kFdctOdd1);
}

// The column pass across the lanes of one row-pass output y, per 128-bit half. The
// rows went into the first transpose in the order 0, 1, 2, 3, 7, 6, 5, 4, so
// swapping the 64-bit halves of y lines up the butterfly partners; the result is row
// u of the transposed output (lanes = vertical frequency 0..7). Ops adds Swap64 (the
// 64-bit halves exchanged) and Pairs(a0, b0, ..., a3, b3) (four weight pairs, the
// same in every 128-bit half). Outputs 0 and 4 (a plain sum descaled by 2^4) use
// weight 2^13 and the common 2^17; the weights and the butterfly sums stay within
// 16 bits for inputs −256..255, so both madd results and their sum are exact.
template <class Ops>
KV_DCT_INLINE typename Ops::V FdctColumnPassAcross(typename Ops::V y) {
    using V = typename Ops::V;
    const V sw = Ops::Swap64(y);
    const V sum = Ops::Add16(y, sw); // tmp0..tmp3 in lanes 0..3
    const V dif = Ops::Sub16(y, sw); // tmp7, tmp6, tmp5, tmp4 in lanes 0..3
    // Pairs (tmp0, tmp1), (tmp7, tmp6), (tmp2, tmp3), (tmp5, tmp4), and the same with
    // the halves swapped: each output lane meets one even or one odd pair in each.
    const V p = Ops::Lo32(sum, dif);
    const V q = Ops::Swap64(p);
    constexpr int16_t K = 8192, A = kFix0541 + kFix0765, B = kFix0541, C = kFix0541 - kFix1847;
    constexpr TFdctOddWeights o1 = kFdctOdd1, o3 = kFdctOdd3, o5 = kFdctOdd5, o7 = kFdctOdd7;
    const V lo = Ops::Add32(Ops::MAdd(p, Ops::Pairs(K, K, o1.k7, o1.k6, -B, -A, o3.k5, o3.k4)),
                            Ops::MAdd(q, Ops::Pairs(K, K, o1.k5, o1.k4, A, B, o3.k7, o3.k6)));
    const V hi = Ops::Add32(Ops::MAdd(p, Ops::Pairs(K, -K, o5.k7, o5.k6, -C, -B, o7.k5, o7.k4)),
                            Ops::MAdd(q, Ops::Pairs(-K, K, o5.k5, o5.k4, B, C, o7.k7, o7.k6)));
    return Ops::template Descale<17>(lo, hi);
}

// Rows in the order the column pass across the lanes needs.
constexpr int kFdctRowOrder[8] = {0, 1, 2, 3, 7, 6, 5, 4};

// Inverse DCT: 2048·√2·cos(kπ/16).
constexpr int32_t kW1 = 2841, kW2 = 2676, kW3 = 2408, kW5 = 1609, kW6 = 1108, kW7 = 565;

// Second half of an inverse DCT pass, shared by the vector sets: from x0, x8 (the DC
// terms with their rounding) and the four product pairs x2..x7 to the eight sums before
// the pass's final shift. Ops supplies V, Add32, Sub32 and Scale181 ((181·v + 128) >> 8
// with the product wrapping in 32 bits).
template <class Ops>
KV_DCT_INLINE void IdctButterfly(typename Ops::V x0, typename Ops::V x8, typename Ops::V x2, typename Ops::V x3,
                                 typename Ops::V x4, typename Ops::V x5, typename Ops::V x6, typename Ops::V x7,
                                 typename Ops::V* o) {
    typename Ops::V x1 = Ops::Add32(x4, x6);
    x4 = Ops::Sub32(x4, x6);
    x6 = Ops::Add32(x5, x7);
    x5 = Ops::Sub32(x5, x7);
    x7 = Ops::Add32(x8, x3);
    x8 = Ops::Sub32(x8, x3);
    x3 = Ops::Add32(x0, x2);
    x0 = Ops::Sub32(x0, x2);
    x2 = Ops::Scale181(Ops::Add32(x4, x5));
    x4 = Ops::Scale181(Ops::Sub32(x4, x5));
    o[0] = Ops::Add32(x7, x1);
    o[1] = Ops::Add32(x3, x2);
    o[2] = Ops::Add32(x0, x4);
    o[3] = Ops::Add32(x8, x6);
    o[4] = Ops::Sub32(x8, x6);
    o[5] = Ops::Sub32(x0, x4);
    o[6] = Ops::Sub32(x3, x2);
    o[7] = Ops::Sub32(x7, x1);
}

// ct[n][k] = c(k)/2 · cos((2n + 1)kπ/16): the float DCT basis, input index first.
const float (*FloatDCTBasisTransposed())[8];

} // namespace korvane
