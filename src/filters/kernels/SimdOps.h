#pragma once
// Vector operations named alike for 128-bit and (when compiled with AVX2) 256-bit
// registers, so one loop template serves both widths. 256-bit operations work per
// 128-bit half like their 128-bit twins; the loops rely on that (unpacks and packs
// undo each other within a half). Included by the SSE4.1 and AVX2 files inside their
// own anonymous namespace.
// The including file includes <immintrin.h> (and <cstdint>) first.

// 128 bits.
inline __m128i VZero(__m128i) {
    return _mm_setzero_si128();
}
inline __m128i VSet16(__m128i, int16_t v) {
    return _mm_set1_epi16(v);
}
inline __m128i VSet32(__m128i, int32_t v) {
    return _mm_set1_epi32(v);
}
inline __m128i VLoad(__m128i, const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void VStore(uint8_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
// Chunk k of every group of 16 pixels (groupBytes each): one group in 128 bits.
inline __m128i VLoadChunk(__m128i, const uint8_t* p, int32_t k, int32_t) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
}
inline void VStoreChunk(uint8_t* p, int32_t k, int32_t, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * k), v);
}
inline __m128i VMask(__m128i, const uint8_t* m16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m16));
}
inline __m128i VShuf(__m128i v, __m128i m) {
    return _mm_shuffle_epi8(v, m);
}
inline __m128i VOr(__m128i a, __m128i b) {
    return _mm_or_si128(a, b);
}
inline __m128i VAnd(__m128i a, __m128i b) {
    return _mm_and_si128(a, b);
}
// Half the register's bytes, widened to 16 bits.
inline __m128i VLoadWiden(__m128i, const uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
// 16-bit lanes (0..255) back to bytes, stored as half a register.
inline void VStoreNarrow(uint8_t* p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}
inline __m128i VLo8(__m128i v) {
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
inline __m128i VHi8(__m128i v) {
    return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}
inline __m128i VUnpackLo16(__m128i a, __m128i b) {
    return _mm_unpacklo_epi16(a, b);
}
inline __m128i VUnpackHi16(__m128i a, __m128i b) {
    return _mm_unpackhi_epi16(a, b);
}
inline __m128i VAdd16(__m128i a, __m128i b) {
    return _mm_add_epi16(a, b);
}
inline __m128i VSub16(__m128i a, __m128i b) {
    return _mm_sub_epi16(a, b);
}
inline __m128i VMullo16(__m128i a, __m128i b) {
    return _mm_mullo_epi16(a, b);
}
inline __m128i VMulhiU16(__m128i a, __m128i b) {
    return _mm_mulhi_epu16(a, b);
}
inline __m128i VAddsU16(__m128i a, __m128i b) {
    return _mm_adds_epu16(a, b);
}
inline __m128i VSubsU16(__m128i a, __m128i b) {
    return _mm_subs_epu16(a, b);
}
inline __m128i VSrai16(__m128i a, int n) {
    return _mm_srai_epi16(a, n);
}
inline __m128i VMadd(__m128i a, __m128i b) {
    return _mm_madd_epi16(a, b);
}
inline __m128i VAdd32(__m128i a, __m128i b) {
    return _mm_add_epi32(a, b);
}
inline __m128i VSlli32(__m128i a, int n) {
    return _mm_slli_epi32(a, n);
}
inline __m128i VSrai32(__m128i a, int n) {
    return _mm_srai_epi32(a, n);
}
inline __m128i VPacks32(__m128i a, __m128i b) {
    return _mm_packs_epi32(a, b);
}
inline __m128i VPackus16(__m128i a, __m128i b) {
    return _mm_packus_epi16(a, b);
}
inline __m128i VSumPairs8(__m128i v) { // 16-bit sums of neighbouring bytes
    return _mm_maddubs_epi16(v, _mm_set1_epi8(1));
}
// Exact truncated quotients of non-negative 32-bit lanes: the numerators and
// divisors are whole numbers below 2^31, so the correctly rounded double quotient
// never reaches the next whole number and truncation gives the integer quotient.
inline __m128i VDiv32(__m128i n, __m128i d) {
    const __m128d lo = _mm_div_pd(_mm_cvtepi32_pd(n), _mm_cvtepi32_pd(d));
    const __m128d hi =
        _mm_div_pd(_mm_cvtepi32_pd(_mm_srli_si128(n, 8)), _mm_cvtepi32_pd(_mm_srli_si128(d, 8)));
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
}

// The same in single precision, for callers that proved the numerators below 2^24
// (exact in a float) and the divisors below 2^17: a quotient below 256 that is not
// whole lies at least 1/divisor > 2^-17 under the next whole number, more than half
// a float step there (2^-17 at most), so the correctly rounded quotient cannot reach
// it, and rounding never takes a quotient below the whole number under it.
inline __m128i VDivSmall32(__m128i n, __m128i d) {
    return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), _mm_cvtepi32_ps(d)));
}

#ifdef __AVX2__
// 256 bits: in-lane operations; chunk loads put group g (pixels 0..15) in the low
// half and group g + 1 (pixels 16..31) in the high half.
inline __m256i VZero(__m256i) {
    return _mm256_setzero_si256();
}
inline __m256i VSet16(__m256i, int16_t v) {
    return _mm256_set1_epi16(v);
}
inline __m256i VSet32(__m256i, int32_t v) {
    return _mm256_set1_epi32(v);
}
inline __m256i VLoad(__m256i, const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void VStore(uint8_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline __m256i VLoadChunk(__m256i, const uint8_t* p, int32_t k, int32_t groupBytes) {
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + groupBytes + 16 * k),
                               reinterpret_cast<const __m128i*>(p + 16 * k));
}
inline void VStoreChunk(uint8_t* p, int32_t k, int32_t groupBytes, __m256i v) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(p + groupBytes + 16 * k),
                         reinterpret_cast<__m128i*>(p + 16 * k), v);
}
inline __m256i VMask(__m256i, const uint8_t* m16) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m16)));
}
inline __m256i VShuf(__m256i v, __m256i m) {
    return _mm256_shuffle_epi8(v, m);
}
inline __m256i VOr(__m256i a, __m256i b) {
    return _mm256_or_si256(a, b);
}
inline __m256i VAnd(__m256i a, __m256i b) {
    return _mm256_and_si256(a, b);
}
inline __m256i VLoadWiden(__m256i, const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
inline void VStoreNarrow(uint8_t* p, __m256i v) {
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(b));
}
inline __m256i VLo8(__m256i v) {
    return _mm256_unpacklo_epi8(v, _mm256_setzero_si256());
}
inline __m256i VHi8(__m256i v) {
    return _mm256_unpackhi_epi8(v, _mm256_setzero_si256());
}
inline __m256i VUnpackLo16(__m256i a, __m256i b) {
    return _mm256_unpacklo_epi16(a, b);
}
inline __m256i VUnpackHi16(__m256i a, __m256i b) {
    return _mm256_unpackhi_epi16(a, b);
}
inline __m256i VAdd16(__m256i a, __m256i b) {
    return _mm256_add_epi16(a, b);
}
inline __m256i VSub16(__m256i a, __m256i b) {
    return _mm256_sub_epi16(a, b);
}
inline __m256i VMullo16(__m256i a, __m256i b) {
    return _mm256_mullo_epi16(a, b);
}
inline __m256i VMulhiU16(__m256i a, __m256i b) {
    return _mm256_mulhi_epu16(a, b);
}
inline __m256i VAddsU16(__m256i a, __m256i b) {
    return _mm256_adds_epu16(a, b);
}
inline __m256i VSubsU16(__m256i a, __m256i b) {
    return _mm256_subs_epu16(a, b);
}
inline __m256i VSrai16(__m256i a, int n) {
    return _mm256_srai_epi16(a, n);
}
inline __m256i VMadd(__m256i a, __m256i b) {
    return _mm256_madd_epi16(a, b);
}
inline __m256i VAdd32(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}
inline __m256i VSlli32(__m256i a, int n) {
    return _mm256_slli_epi32(a, n);
}
inline __m256i VSrai32(__m256i a, int n) {
    return _mm256_srai_epi32(a, n);
}
inline __m256i VPacks32(__m256i a, __m256i b) {
    return _mm256_packs_epi32(a, b);
}
inline __m256i VPackus16(__m256i a, __m256i b) {
    return _mm256_packus_epi16(a, b);
}
inline __m256i VSumPairs8(__m256i v) {
    return _mm256_maddubs_epi16(v, _mm256_set1_epi8(1));
}
inline __m256i VDivSmall32(__m256i n, __m256i d) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(n), _mm256_cvtepi32_ps(d)));
}
inline __m256i VDiv32(__m256i n, __m256i d) {
    const __m256d lo = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(n)),
                                     _mm256_cvtepi32_pd(_mm256_castsi256_si128(d)));
    const __m256d hi = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(n, 1)),
                                     _mm256_cvtepi32_pd(_mm256_extracti128_si256(d, 1)));
    return _mm256_setr_m128i(_mm256_cvttpd_epi32(lo), _mm256_cvttpd_epi32(hi));
}
#endif

// a negated where s < 0 (s is +1 or -1 here).
inline __m128i VSign16(__m128i a, __m128i s) {
    return _mm_sign_epi16(a, s);
}
inline __m128i VLoad32(__m128i, const int32_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void VStore32(int32_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i VSub32(__m128i a, __m128i b) {
    return _mm_sub_epi32(a, b);
}
inline __m128i VMullo32(__m128i a, __m128i b) {
    return _mm_mullo_epi32(a, b);
}
inline __m128i VMin32(__m128i a, __m128i b) {
    return _mm_min_epi32(a, b);
}
inline __m128i VMax32(__m128i a, __m128i b) {
    return _mm_max_epi32(a, b);
}
// 32-bit lanes of a then b, saturated to 16 bits, in lane order.
inline __m128i VPacks32Ordered(__m128i a, __m128i b) {
    return _mm_packs_epi32(a, b);
}
// 16-bit values of the pixels a VLo8 / VHi8 pair of a split register covers.
inline void VLoadU16Halves(const uint16_t* m, __m128i& lo, __m128i& hi) {
    lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
    hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m + 8));
}
inline void VStoreU16Halves(uint16_t* m, __m128i lo, __m128i hi) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m + 8), hi);
}
inline __m128i VLoadU16(__m128i, const uint16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void VStoreU16(uint16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i VMaxU16(__m128i a, __m128i b) {
    return _mm_max_epu16(a, b);
}
#ifdef __AVX2__
// Split registers hold pixels 0..15 and 16..31 per half: VLo8 covers 0..7 and 16..23.
inline void VLoadU16Halves(const uint16_t* m, __m256i& lo, __m256i& hi) {
    lo = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(m + 16), reinterpret_cast<const __m128i*>(m));
    hi = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(m + 24),
                             reinterpret_cast<const __m128i*>(m + 8));
}
inline void VStoreU16Halves(uint16_t* m, __m256i lo, __m256i hi) {
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(m + 16), reinterpret_cast<__m128i*>(m), lo);
    _mm256_storeu2_m128i(reinterpret_cast<__m128i*>(m + 24), reinterpret_cast<__m128i*>(m + 8), hi);
}
inline __m256i VLoadU16(__m256i, const uint16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void VStoreU16(uint16_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline __m256i VMaxU16(__m256i a, __m256i b) {
    return _mm256_max_epu16(a, b);
}
inline __m256i VLoad32(__m256i, const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void VStore32(int32_t* p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
inline __m256i VSub32(__m256i a, __m256i b) {
    return _mm256_sub_epi32(a, b);
}
inline __m256i VMullo32(__m256i a, __m256i b) {
    return _mm256_mullo_epi32(a, b);
}
inline __m256i VMin32(__m256i a, __m256i b) {
    return _mm256_min_epi32(a, b);
}
inline __m256i VMax32(__m256i a, __m256i b) {
    return _mm256_max_epi32(a, b);
}
inline __m256i VPacks32Ordered(__m256i a, __m256i b) {
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8);
}
inline __m256i VSign16(__m256i a, __m256i s) {
    return _mm256_sign_epi16(a, s);
}
#endif
