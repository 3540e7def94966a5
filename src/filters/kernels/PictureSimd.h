#pragma once
// The byte loops shared by the SSE2 and AVX2 files: each defines the vector type V,
// Lanes and VMin/VMax/VAvg, then includes this (after SimdOps.h) inside its own
// anonymous namespace.
// median5(a, b, c, d, e) = median3(e, max(min(a, b), min(c, d)), min(max(a, b), max(c, d))).

template <class V> inline V Med5(V a, V b, V c, V d, V e) {
    const V f = VMax(VMin(a, b), VMin(c, d));
    const V g = VMin(VMax(a, b), VMax(c, d));
    return VMax(VMin(e, VMax(f, g)), VMin(f, g));
}

inline uint8_t Med5Byte(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
    const int32_t f = std::max(std::min(a, b), std::min(c, d));
    const int32_t g = std::min(std::max(a, b), std::max(c, d));
    return uint8_t(std::max(std::min(e, std::max(f, g)), std::min(f, g)));
}

void Median5SpatialSimd(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                        const uint8_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + Lanes <= n; i += Lanes) {
        const V u = VLoad(V{}, above + i), l = VLoad(V{}, below + i);
        VStore(out + i, Med5(u, l, VAvg(u, l), VLoad(V{}, a + i), VLoad(V{}, b + i)));
    }
    for (; i < n; ++i)
        out[i] = Med5Byte(above[i], below[i], (above[i] + below[i] + 1) >> 1, a[i], b[i]);
}

void Median5TemporalSimd(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                         const uint8_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + Lanes <= n; i += Lanes) {
        const V x = VLoad(V{}, a + i), y = VLoad(V{}, b + i);
        VStore(out + i, Med5(VLoad(V{}, above + i), VLoad(V{}, below + i), x, y, VAvg(x, y)));
    }
    for (; i < n; ++i)
        out[i] = Med5Byte(above[i], below[i], a[i], b[i], (a[i] + b[i] + 1) >> 1);
}

// Right to left in whole registers: a register's bytes read their left neighbours
// (prev may be c - 3) before any store reaches them, and the stores of later
// registers lie further left than anything already read.
void SharpenRowSimd(uint8_t* c, const uint8_t* prev, int32_t n, int32_t s) {
    const V z{};
    const V sv = VSet16(z, int16_t(s));
    int32_t i = n;
    while (i >= Lanes) {
        i -= Lanes;
        const V x = VLoad(z, c + i), y = VLoad(z, prev + i);
        const V xl = VLo8(x), xh = VHi8(x);
        // s x d stays within 16 bits: |s| <= 128, |d| <= 255.
        const V tl = VSrai16(VMullo16(VSub16(xl, VLo8(y)), sv), 8);
        const V th = VSrai16(VMullo16(VSub16(xh, VHi8(y)), sv), 8);
        VStore(c + i, VPackus16(VAdd16(xl, tl), VAdd16(xh, th)));
    }
    korvane::SharpenRow_C(c, prev, i, s);
}
