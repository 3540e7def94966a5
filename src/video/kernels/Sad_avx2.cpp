// AVX2 SAD kernels: two rows per register.
#include "video/kernels/KernelSets.h"

#include <immintrin.h>

namespace korvane {
namespace {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m256i Load2(const uint8_t* a, const uint8_t* b) {
    // Row a fills the low 128 bits and row b the high 128 bits, so one 256-bit SAD covers two
    // rows.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(a)), Load(b), 1);
}
inline uint32_t Total(__m256i acc) {
    // sad_epu8 leaves four 64-bit partial sums. The two 128-bit halves are added, then the low 32
    // bits of both remaining quadwords.
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8)));
}
// a + b of 16 bytes as 16-bit lanes.
inline __m256i PairSum(const uint8_t* p) {
    // Reads 17 bytes from p and zero-extends them to 16-bit lanes, so the sums cannot overflow.
    return _mm256_add_epi16(_mm256_cvtepu8_epi16(Load(p)), _mm256_cvtepu8_epi16(Load(p + 1)));
}

template <int V, int Rows, int LineStep>
uint32_t Sad16(const uint8_t* cur, const uint8_t* ref, int32_t stride) {
    // With LineStep 2, each row step skips a line, giving a field block whose vertical neighbour
    // is the next line of the same field. Rows are handled two at a time, so Rows must be even.
    const int32_t step = stride * LineStep;
    __m256i acc = _mm256_setzero_si256();
    if constexpr (V == 3) {
        const __m256i two = _mm256_set1_epi16(2);
        __m256i up = PairSum(ref);
        for (int y = 0; y < Rows; y += 2) {
            const __m256i mid = PairSum(ref + step), down = PairSum(ref + 2 * step);
            // Four-sample average rounded to nearest: 10 + 11 + 12 + 12 + 2 = 47, and shifting
            // right by 2 gives 11.
            const __m256i q0 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(up, mid), two), 2);
            const __m256i q1 = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(mid, down), two), 2);
            // packus interleaves 128-bit lanes: [q0 lo, q1 lo | q0 hi, q1 hi] -> rows y, y + 1
            const __m256i p = _mm256_permute4x64_epi64(_mm256_packus_epi16(q0, q1), 0xD8);
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load2(cur, cur + step), p));
            // The lower row's pair sums become the upper row for the next two rows, so Rows + 1
            // reference lines are read.
            up = down;
            cur += 2 * step;
            ref += 2 * step;
        }
    } else {
        for (int y = 0; y < Rows; y += 2) {
            __m256i r = Load2(ref, ref + step);
            // avg_epu8 computes (a + b + 1) >> 1, the same rounding as the scalar half-pel sample.
            if constexpr (V == 1) r = _mm256_avg_epu8(r, Load2(ref + 1, ref + step + 1));
            if constexpr (V == 2) r = _mm256_avg_epu8(r, Load2(ref + step, ref + 2 * step));
            acc = _mm256_add_epi64(acc, _mm256_sad_epu8(Load2(cur, cur + step), r));
            cur += 2 * step;
            ref += 2 * step;
        }
    }
    return Total(acc);
}

uint32_t SadRGB16x16(const uint8_t* cur, const uint8_t* ref, int32_t stride) {
    __m256i acc = _mm256_setzero_si256();
    for (int y = 0; y < 16; ++y, cur += stride, ref += stride) {
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(cur)),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ref))));
        // Each 48-byte RGB row is covered by one 32-byte SAD and one 16-byte SAD.
        acc = _mm256_add_epi64(acc, _mm256_castsi128_si256(_mm_sad_epu8(Load(cur + 32), Load(ref + 32))));
    }
    return Total(acc);
}

} // namespace

void InstallSad_AVX2(TMPEGVideoEncodeFuncSet& fs) {
    // Index 0 is full-pel, 1 the horizontal half-pel, 2 the vertical and 3 both.
    fs.SAD16x16[0] = Sad16<0, 16, 1>;
    fs.SAD16x16[1] = Sad16<1, 16, 1>;
    fs.SAD16x16[2] = Sad16<2, 16, 1>;
    fs.SAD16x16[3] = Sad16<3, 16, 1>;
    fs.SADField16x8[0] = Sad16<0, 8, 2>;
    fs.SADField16x8[1] = Sad16<1, 8, 2>;
    fs.SADField16x8[2] = Sad16<2, 8, 2>;
    fs.SADField16x8[3] = Sad16<3, 8, 2>;
    fs.SADRGB16x16 = SadRGB16x16;
}

} // namespace korvane
