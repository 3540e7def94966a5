// Plain SAD, quarter-scale and work-buffer comparison kernels.
#include "video/kernels/KernelSets.h"
#include "video/kernels/Tables.h"

namespace korvane {
namespace {

// Interpolated reference sample for the half-pel variants; next is the offset of
// the vertical neighbour.
template <int V>
inline int RefSample(const uint8_t* r, int x, int32_t next) {
    // Rounded averages. For V = 3, samples 10, 11, 12 and 12 give (45 + 2) >> 2 = 11. V = 1 uses
    // the right neighbour and V = 2 the lower one.
    if constexpr (V == 0) return r[x];
    else if constexpr (V == 1) return (r[x] + r[x + 1] + 1) >> 1;
    else if constexpr (V == 2) return (r[x] + r[x + next] + 1) >> 1;
    else return (r[x] + r[x + 1] + r[x + next] + r[x + next + 1] + 2) >> 2;
}

template <int V, int Rows, int LineStep>
uint32_t Sad16(const uint8_t* cur, const uint8_t* ref, int32_t stride) {
    // The table is centred, so the signed difference of two bytes, −255..255, indexes it directly.
    const uint32_t* abs = KernelTables().Abs;
    const int32_t step = stride * LineStep;
    uint32_t sum = 0;
    for (int y = 0; y < Rows; ++y) {
        for (int x = 0; x < 16; ++x) sum += abs[cur[x] - RefSample<V>(ref, x, step)];
        // step is stride × LineStep, so the field variants advance two lines per row and take
        // their vertical neighbour from the same field.
        cur += step;
        ref += step;
    }
    return sum;
}

uint32_t SadRGB16x16(const uint8_t* cur, const uint8_t* ref, int32_t stride) {
    const uint32_t* abs = KernelTables().Abs;
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y) {
        // Each row has 48 bytes: 16 pixels of three interleaved channels.
        for (int x = 0; x < 48; ++x) sum += abs[cur[x] - ref[x]];
        cur += stride;
        ref += stride;
    }
    return sum;
}

uint32_t SadWork16x16(const uint8_t* cur, int32_t stride, const uint8_t* work) {
    const uint32_t* abs = KernelTables().Abs;
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) sum += abs[cur[x] - work[x]];
        cur += stride;
        // The work block is packed 16 bytes per row, independent of the picture stride.
        work += 16;
    }
    return sum;
}

// Gathers a 4×4 block of quarter-scale samples into 16 dense entries, the layout QSSD4x4 expects
// for cur.
void QLoad4x4(int16_t* dst, const int16_t* q, int32_t qstride) {
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) dst[y * 4 + x] = q[y * qstride + x];
}

uint32_t QSSD4x4(const int16_t* cur, const int16_t* q, int32_t qstride) {
    const uint32_t* sq = KernelTables().Square;
    uint32_t sum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) sum += sq[cur[y * 4 + x] - q[y * qstride + x]];
    return sum;
}

uint32_t QSSDRGB4x4(const int16_t* cur, const int16_t* q, int32_t qstride) {
    const uint32_t* sq = KernelTables().Square;
    uint32_t sum = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 12; ++x) sum += sq[cur[y * 12 + x] - q[y * qstride + x]];
    return sum;
}

uint32_t Sum4x4(const uint8_t* p, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 4; ++y, p += stride) s += p[0] + p[1] + p[2] + p[3];
    return s;
}

uint32_t Sum4x2(const uint8_t* p, int32_t stride) {
    uint32_t s = 0;
    for (int y = 0; y < 2; ++y, p += stride) s += p[0] + p[1] + p[2] + p[3];
    return s;
}

void SumRGB4x4(int16_t* out3, const uint8_t* rgb, int32_t stride) {
    int s[3] = {0, 0, 0};
    for (int y = 0; y < 4; ++y, rgb += stride)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) s[c] += rgb[x * 3 + c];
    for (int c = 0; c < 3; ++c) out3[c] = static_cast<int16_t>(s[c]);
}

} // namespace

void InstallSad_C(TMPEGVideoEncodeFuncSet& fs) {
    fs.SAD16x16[0] = Sad16<0, 16, 1>;
    fs.SAD16x16[1] = Sad16<1, 16, 1>;
    fs.SAD16x16[2] = Sad16<2, 16, 1>;
    fs.SAD16x16[3] = Sad16<3, 16, 1>;
    fs.SADField16x8[0] = Sad16<0, 8, 2>;
    fs.SADField16x8[1] = Sad16<1, 8, 2>;
    fs.SADField16x8[2] = Sad16<2, 8, 2>;
    fs.SADField16x8[3] = Sad16<3, 8, 2>;
    fs.SADRGB16x16 = SadRGB16x16;
    fs.SADWork16x16 = SadWork16x16;
    fs.QLoad4x4 = QLoad4x4;
    fs.QSSD4x4 = QSSD4x4;
    fs.QSSDRGB4x4 = QSSDRGB4x4;
    fs.Sum4x4 = Sum4x4;
    fs.Sum4x2 = Sum4x2;
    fs.SumRGB4x4 = SumRGB4x4;
}

} // namespace korvane
