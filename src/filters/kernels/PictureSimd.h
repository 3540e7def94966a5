#pragma once
// The median loops shared by the SSE2 and AVX2 files: each defines the vector type
// and its operations, then includes this inside its own anonymous namespace.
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
        const V u = VLoad(above + i), l = VLoad(below + i);
        VStore(out + i, Med5(u, l, VAvg(u, l), VLoad(a + i), VLoad(b + i)));
    }
    for (; i < n; ++i)
        out[i] = Med5Byte(above[i], below[i], (above[i] + below[i] + 1) >> 1, a[i], b[i]);
}

void Median5TemporalSimd(uint8_t* out, const uint8_t* above, const uint8_t* below, const uint8_t* a,
                         const uint8_t* b, int32_t n) {
    int32_t i = 0;
    for (; i + Lanes <= n; i += Lanes) {
        const V x = VLoad(a + i), y = VLoad(b + i);
        VStore(out + i, Med5(VLoad(above + i), VLoad(below + i), x, y, VAvg(x, y)));
    }
    for (; i < n; ++i)
        out[i] = Med5Byte(above[i], below[i], a[i], b[i], (a[i] + b[i] + 1) >> 1);
}
