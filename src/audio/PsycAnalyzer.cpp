#include "audio/PsycAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane::audio {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Frequencies in Hz where the Bark value reaches 0, 1, 2 and so on; the constructor interpolates
// linearly between neighbours.
const float kBandEdges[27] = {0,    100,  200,  300,  400,  510,   630,   770,   920,
                              1080, 1270, 1480, 1720, 2000, 2320,  2700,  3150,  3700,
                              4400, 5300, 6400, 7700, 9500, 12000, 15500, 25000, 30000};
// Lowest SNR in dB that MaskFactor allows, indexed by a partition's Bark value rounded to the
// nearest integer.
const float kBmax[27] = {20,   20,   20,   20,   20,   17,   15,   10,   7,    4.4f, 4.5f, 4.5f, 4.5f, 4.5f,
                         4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 4.5f, 3.5f, 3.5f, 3.5f};
constexpr double kInitialThreshold = 60802371420160.0;
// Smallest energy of a line: keeps its magnitude and phase defined.
constexpr double kEnergyFloor = 0.0005;

// Twiddles and bit reversal of the 512-point complex transform that carries the
// 1024 real samples; built once per process.
struct TFFTTables {
    // Index i with its 9 bits reversed, e.g. 1 gives 256 and 3 gives 384.
    std::array<int, 512> reverse{};
    // Twiddles of the stage with half-length h (4..256) at [h, 2h):
    // e^{-2 pi i k / 2h}, contiguous so a stage reads them in order.
    alignas(16) std::array<double, 512> wr{}, wi{};
    std::array<double, 513> cosH{}, sinH{}; // e^{-2 pi i k / 1024}
    TFFTTables() {
        for (int i = 0; i < 512; ++i) {
            int r = 0;
            for (int b = 0; b < 9; ++b)
                if (i & (1 << b)) r |= 1 << (8 - b);
            reverse[i] = r;
        }
        for (int h = 1; h <= 256; h <<= 1)
            for (int k = 0; k < h; ++k) {
                const int m = k * (256 / h); // the angle in 512ths of a turn
                wr[h + k] = std::cos(2 * kPi * m / 512);
                wi[h + k] = -std::sin(2 * kPi * m / 512);
            }
        for (int k = 0; k <= 512; ++k) {
            cosH[k] = std::cos(2 * kPi * k / 1024);
            sinH[k] = -std::sin(2 * kPi * k / 1024);
        }
    }
};
// Built on the first call; a function-local static is initialised only once, even when threads
// race.
const TFFTTables& FFTTables() {
    static const TFFTTables tables;
    return tables;
}

// The butterflies are written once over a vector of doubles: two lanes
// everywhere, four in a copy built for processors with AVX. Lanes never mix,
// so both give the same bits.
using TVec2 = double __attribute__((vector_size(16)));
using TVec4 = double __attribute__((vector_size(32)));

// Vectors pass by reference only (a vector by value would meet the AVX
// calling convention in the two-lane build).
template <class V> [[gnu::always_inline]] inline void LoadV(V& v, const double* p) {
    std::memcpy(&v, p, sizeof v);
}
template <class V> [[gnu::always_inline]] inline void StoreV(double* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

// a, b = a + b w, a - b w.
template <class V>
[[gnu::always_inline]] inline void Butterfly(V& ar, V& ai, V& br, V& bi, const V& wr, const V& wi) {
    // The b outputs are written before the a outputs because both read the old a.
    const V xr = br * wr - bi * wi;
    const V xi = br * wi + bi * wr;
    br = ar - xr;
    bi = ai - xi;
    ar = ar + xr;
    ai = ai + xi;
}

// The stages of half-length h and 2h in one pass over the data: the four
// points of each pair of butterflies stay in registers in between.
template <class V>
[[gnu::always_inline]] inline void TwoStages(double* zr, double* zi, const TFFTTables& t, int h) {
    constexpr int kLanes = sizeof(V) / sizeof(double);
    const double* w1r = t.wr.data() + h;
    const double* w1i = t.wi.data() + h;
    const double* w2r = t.wr.data() + 2 * h;
    const double* w2i = t.wi.data() + 2 * h;
    // Blocks of 4h points: pairs (k, k+h) and (k+2h, k+3h) form stage h, then (k, k+2h) and (k+h,
    // k+3h) form stage 2h. k steps by whole vectors, so h must be a multiple of the lane count,
    // hence h >= 4.
    for (int start = 0; start < 512; start += 4 * h)
        for (int k = 0; k < h; k += kLanes) {
            double* pr = zr + start + k;
            double* pi = zi + start + k;
            V r0, r1, r2, r3, i0, i1, i2, i3, ar, ai, br, bi, cr, ci;
            LoadV(r0, pr), LoadV(r1, pr + h), LoadV(r2, pr + 2 * h), LoadV(r3, pr + 3 * h);
            LoadV(i0, pi), LoadV(i1, pi + h), LoadV(i2, pi + 2 * h), LoadV(i3, pi + 3 * h);
            LoadV(ar, w1r + k), LoadV(ai, w1i + k);
            LoadV(br, w2r + k), LoadV(bi, w2i + k);
            // The second stage's upper pair takes twiddle k + h of the 2h table, which covers k in
            // [0, 2h).
            LoadV(cr, w2r + k + h), LoadV(ci, w2i + k + h);
            Butterfly(r0, i0, r1, i1, ar, ai);
            Butterfly(r2, i2, r3, i3, ar, ai);
            Butterfly(r0, i0, r2, i2, br, bi);
            Butterfly(r1, i1, r3, i3, cr, ci);
            StoreV(pr, r0);
            StoreV(pr + h, r1);
            StoreV(pr + 2 * h, r2);
            StoreV(pr + 3 * h, r3);
            StoreV(pi, i0);
            StoreV(pi + h, i1);
            StoreV(pi + 2 * h, i2);
            StoreV(pi + 3 * h, i3);
        }
}

// The stages of half-length 4 to 256 (the first two are done apart).
template <class V>
[[gnu::always_inline]] inline void LaterStages(double* zr, double* zi, const TFFTTables& t) {
    constexpr int kLanes = sizeof(V) / sizeof(double);
    TwoStages<V>(zr, zi, t, 4);
    TwoStages<V>(zr, zi, t, 16);
    TwoStages<V>(zr, zi, t, 64);
    // The last stage pairs point k with k + 256 across the whole array.
    for (int k = 0; k < 256; k += kLanes) {
        V ar, ai, br, bi, wr, wi;
        LoadV(ar, zr + k), LoadV(ai, zi + k), LoadV(br, zr + 256 + k), LoadV(bi, zi + 256 + k);
        LoadV(wr, t.wr.data() + 256 + k), LoadV(wi, t.wi.data() + 256 + k);
        Butterfly(ar, ai, br, bi, wr, wi);
        StoreV(zr + k, ar);
        StoreV(zi + k, ai);
        StoreV(zr + 256 + k, br);
        StoreV(zi + 256 + k, bi);
    }
}

void LaterStagesNarrow(double* zr, double* zi, const TFFTTables& t) {
    LaterStages<TVec2>(zr, zi, t);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define KORVANE_AUDIO_AVX 1
// Only this function is compiled for AVX, and it runs only after HaveAvx() has confirmed support.
__attribute__((target("avx"))) void LaterStagesAvx(double* zr, double* zi, const TFFTTables& t) {
    LaterStages<TVec4>(zr, zi, t);
}
bool HaveAvx() {
    static const bool have = __builtin_cpu_supports("avx");
    return have;
}
#endif

void RealFFT1024With(const double* input, double* re, double* im, bool wide) {
    const TFFTTables& t = FFTTables();
    alignas(32) double zr[512], zi[512];
    // Complex point n holds samples 2n and 2n+1 as its real and imaginary parts, stored at its
    // bit-reversed index so the stages can work in place.
    for (int n = 0; n < 512; ++n) {
        const int r = t.reverse[n];
        zr[r] = input[2 * n];
        zi[r] = input[2 * n + 1];
    }
    // The first two stages have the twiddles 1 and -i: additions only.
    for (int s = 0; s < 512; s += 4) {
        const double r0 = zr[s] + zr[s + 1], i0 = zi[s] + zi[s + 1];
        const double r1 = zr[s] - zr[s + 1], i1 = zi[s] - zi[s + 1];
        const double r2 = zr[s + 2] + zr[s + 3], i2 = zi[s + 2] + zi[s + 3];
        const double r3 = zr[s + 2] - zr[s + 3], i3 = zi[s + 2] - zi[s + 3];
        zr[s] = r0 + r2;
        zi[s] = i0 + i2;
        zr[s + 2] = r0 - r2;
        zi[s + 2] = i0 - i2;
        // (r3 + i i3) * -i = i3 - i r3
        zr[s + 1] = r1 + i3;
        zi[s + 1] = i1 - r3;
        zr[s + 3] = r1 - i3;
        zi[s + 3] = i1 + r3;
    }
#if KORVANE_AUDIO_AVX
    if (wide && HaveAvx())
        LaterStagesAvx(zr, zi, t);
    else
        LaterStagesNarrow(zr, zi, t);
#else
    (void)wide;
    LaterStagesNarrow(zr, zi, t);
#endif
    // Split the packed transform into the spectrum of the real input.
    for (int k = 0; k <= 512; ++k) {
        // k1 = k and k2 = 512 - k, folded into 0..511 so that k = 0 and k = 512 both read point 0.
        const int k1 = k & 511, k2 = (512 - k) & 511;
        // Even part E = (Z[k1] + conj Z[k2]) / 2, odd part O = (Z[k1] - conj Z[k2]) / 2i, and the
        // line is E + W^k O with W = e^{-2 pi i/1024}. E.g. k = 0: re = zr[0] + zi[0], the sum of
        // all samples, and im = 0.
        const double er = 0.5 * (zr[k1] + zr[k2]), ei = 0.5 * (zi[k1] - zi[k2]);
        const double orr = 0.5 * (zi[k1] + zi[k2]), oi = -0.5 * (zr[k1] - zr[k2]);
        const double wr = t.cosH[k], wi = t.sinH[k];
        re[k] = er + orr * wr - oi * wi;
        im[k] = ei + orr * wi + oi * wr;
    }
}

} // namespace

void RealFFT1024(const double* input, double* re, double* im) {
    RealFFT1024With(input, re, im, true);
}

void RealFFT1024Narrow(const double* input, double* re, double* im) {
    RealFFT1024With(input, re, im, false);
}

TPsycAnalyzer_Layer12::TPsycAnalyzer_Layer12(int layer, int32_t samplingRate)
    : layer_(layer), absthr_(&AbsoluteThreshold(samplingRate)) {
    if (layer == 1) {
        flush_ = 384;
        windowLength_ = 1024;
        kept_ = 576;
    } else {
        flush_ = 576;
        windowLength_ = 1056;
        kept_ = 480;
    }
    // Hann window shifted by half a sample, so w[0] is small but not zero.
    for (int i = 0; i < 1024; ++i)
        window_[i] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * kPi * (i - 0.5) / 1024.0)));

    // Bark value of every line, then partitions of at most 0.33 Bark.
    double bark[kSpectrumLines];
    for (int j = 0; j < kSpectrumLines; ++j) {
        // Line j sits at j*fs/1024 Hz. E.g. 48000 Hz, j = 10: f = 468.75, the search stops at k =
        // 5, and bark = 4 + 68.75/110 = 4.625.
        const double f = j * (samplingRate / 1024.0);
        int k = 1;
        while (k < 26 && f > kBandEdges[k])
            ++k;
        bark[j] = (k - 1) + (f - kBandEdges[k - 1]) / (kBandEdges[k] - kBandEdges[k - 1]);
    }
    int p = 0, first = 0;
    double sum = bark[0];
    int count = 1;
    partitionOfLine_[0] = 0;
    for (int j = 1; j < kSpectrumLines; ++j) {
        // A line joins the open partition while it lies within 0.33 Bark of that partition's first
        // line; once the last slot is open, every remaining line joins it. bval_ is the mean Bark
        // of a partition's lines.
        if (bark[j] - bark[first] <= 0.33 || p == kMaxPartitions - 1) {
            sum += bark[j];
            ++count;
        } else {
            bval_[p] = sum / count;
            lines_[p] = count;
            ++p;
            first = j;
            sum = bark[j];
            count = 1;
        }
        partitionOfLine_[j] = p;
    }
    bval_[p] = sum / count;
    lines_[p] = count;
    partitions_ = p + 1;

    // spread_[a][b] weights partition b's energy into partition a by their Bark distance x. At a
    // == b: x = 0, y = 0.474, v is about 0, so s is about 1.
    for (int a = 0; a < partitions_; ++a) {
        double norm = 0;
        spreadLo_[a] = partitions_;
        spreadHi_[a] = -1;
        for (int b = 0; b < partitions_; ++b) {
            const double x = 1.05 * (bval_[a] - bval_[b]);
            const double t = (x >= 0.5 && x <= 2.5) ? 8.0 * ((x - 0.5) * (x - 0.5) - 2.0 * (x - 0.5)) : 0.0;
            const double y = x + 0.474;
            const double v = 15.811389 + 7.5 * y - 17.5 * std::sqrt(1.0 + y * y);
            const float s = v <= -100.0 ? 0.0f : static_cast<float>(std::pow(10.0, (v + t) / 10.0));
            spread_[a][b] = s;
            norm += s;
            if (s != 0.0f) {
                spreadLo_[a] = std::min(spreadLo_[a], b);
                spreadHi_[a] = std::max(spreadHi_[a], b);
            }
        }
        rnorm_[a] = static_cast<float>(norm);
        // E.g. Bark 12 gives 27.5 and Bark 5 gives 24.5; this is the SNR that tonalFactor_ uses at
        // the tonal end.
        minval_[a] = static_cast<float>(std::max(bval_[a] + 15.5, 24.5));
        tonalFactor_[a] = MaskFactor(minval_[a], a);
        // tb = -log10(2 * 0.5) = 0: the SNR of a noise-like partition.
        const double tb = -std::log10(1.0);
        noiseFactor_[a] = MaskFactor(minval_[a] * tb + 5.5 * (1.0 - tb), a);
    }

    // Descending, so each partition's entry ends at its lowest line; since partitions are
    // contiguous runs, firstLine_ plus lines_ covers exactly its lines.
    for (int j = kSpectrumLines - 1; j >= 0; --j)
        firstLine_[partitionOfLine_[j]] = j;
    // Four receivers a share one b range, the union of their own. Slots from partitions_ to 63
    // keep spreadByB_'s zero initialiser, so their sums come out 0.
    for (int g = 0; g < kPartitionSlots / 4; ++g) {
        groupLo_[g] = partitions_;
        groupHi_[g] = -1;
        for (int a = 4 * g; a < std::min(4 * g + 4, partitions_); ++a) {
            groupLo_[g] = std::min(groupLo_[g], spreadLo_[a]);
            groupHi_[g] = std::max(groupHi_[g], spreadHi_[a]);
            for (int b = 0; b < partitions_; ++b)
                spreadByB_[b][a] = spread_[a][b];
        }
    }

    // With zero magnitudes stored, the first step has rPred = 0, so every line with nonzero
    // magnitude gets unpredictability r/r, about 1.
    for (auto& ch : channels_) {
        ch.history.assign(static_cast<size_t>(windowLength_), 0.0);
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < kSpectrumLines; ++j) {
                ch.r[i][j] = 0;
                ch.pre[i][j] = 1; // phase 0
                ch.pim[i][j] = 0;
            }
        for (double& t : ch.lthr)
            t = kInitialThreshold;
    }
}

double TPsycAnalyzer_Layer12::MaskFactor(double snr, int partition) const {
    const int i = std::min(26, static_cast<int>(bval_[partition] + 0.5));
    return snr >= kBmax[i] ? std::pow(10.0, -snr / 10.0) : std::pow(10.0, -kBmax[i] / 10.0);
}

void TPsycAnalyzer_Layer12::Analyse(const int32_t* samples, int channel, float smr[kSubbands]) {
    TChannel& ch = channels_[channel & 1];
    if (layer_ == 1) {
        Step(samples, ch, channel == 0, smr);
        return;
    }
    // Layer II runs two steps on the two 576-sample halves, each toggling, and keeps the larger
    // SMR of each subband.
    float second[kSubbands];
    Step(samples, ch, true, smr);
    Step(samples + 576, ch, true, second);
    for (int k = 0; k < kSubbands; ++k)
        smr[k] = std::max(smr[k], second[k]);
}

void TPsycAnalyzer_Layer12::Step(const int32_t* input, TChannel& ch, bool toggle, float smr[kSubbands]) {
    double* h = ch.history.data();
    // Drops the oldest flush_ samples; the fresh ones then fill the tail up to windowLength_.
    std::memmove(h, h + flush_, sizeof(double) * static_cast<size_t>(kept_));
    const int fresh = windowLength_ - kept_;
    for (int i = 0; i < fresh; ++i)
        h[kept_ + i] = input[i];

    alignas(16) double windowed[1024], re[kSpectrumLines], im[kSpectrumLines];
    for (int i = 0; i < 1024; ++i)
        windowed[i] = h[i] * window_[i];
    RealFFT1024(windowed, re, im);

    // After the swap, slot nw still holds the spectrum from two steps back and od the previous
    // one; line() reads both before overwriting nw.
    if (toggle) std::swap(newIndex_, oldIndex_);
    const int nw = newIndex_, od = oldIndex_;

    alignas(16) double energy[kSpectrumLines], chaos[kSpectrumLines];
    double* rNew = ch.r[nw];
    double* cNew = ch.pre[nw];
    double* sNew = ch.pim[nw];
    const double* rOld = ch.r[od];
    const double* cOld = ch.pre[od];
    const double* sOld = ch.pim[od];
    // One line: energy, magnitude and phasor, then the unpredictability of the
    // line against the prediction from the two earlier spectra.
    const auto line = [&](int j) {
        double e, r, pr, pi;
        if (j == 0 || j == 512) {
            const double v = re[j];
            e = v * v;
            r = std::fabs(v);
            pr = v == 0 ? 1.0 : 0.0;
            pi = v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0;
        } else {
            e = re[j] * re[j] + im[j] * im[j];
            if (e < kEnergyFloor) {
                e = kEnergyFloor;
                r = std::sqrt(e);
                pr = 1.0;
                pi = 0.0;
            } else {
                r = std::sqrt(e);
                const double inv = 1.0 / r;
                pr = re[j] * inv;
                pi = im[j] * inv;
            }
        }
        energy[j] = e;
        // Linear extrapolation from the two earlier magnitudes: 3 then 4 predicts 5.
        const double rPred = 2.0 * rOld[j] - rNew[j];
        // Predicted phase 2*phi_old - phi_older as a phasor: old^2 * conj(older).
        const double or_ = cOld[j], oi = sOld[j];
        const double sr = or_ * or_ - oi * oi, si = 2.0 * or_ * oi;
        const double qr = cNew[j], qi = sNew[j];
        const double predR = sr * qr + si * qi, predI = si * qr - sr * qi;
        // Both phasors have unit length, so c lies in [0, 1] up to rounding: 0 when the prediction
        // is exact, 1 when it points the opposite way.
        const double denom = r + std::fabs(rPred);
        double c = 0.0;
        if (denom != 0.0) {
            const double dx = r * pr - rPred * predR, dy = r * pi - rPred * predI;
            c = std::sqrt(dx * dx + dy * dy) / denom;
        }
        chaos[j] = c;
        rNew[j] = r;
        cNew[j] = pr;
        sNew[j] = pi;
    };
    line(0);
    int j = 1;
#if defined(__SSE2__)
    // Lines 1..510 two at a time: the same operations in the same order as
    // line() (the floor keeps the magnitude, hence the denominator, above 0),
    // so the results are identical.
    {
        const __m128d floorE = _mm_set1_pd(kEnergyFloor), one = _mm_set1_pd(1.0), two = _mm_set1_pd(2.0);
        const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
        for (; j + 1 < 512; j += 2) {
            const __m128d vr = _mm_loadu_pd(re + j), vi = _mm_loadu_pd(im + j);
            __m128d e = _mm_add_pd(_mm_mul_pd(vr, vr), _mm_mul_pd(vi, vi));
            const __m128d low = _mm_cmplt_pd(e, floorE);
            e = _mm_or_pd(_mm_and_pd(low, floorE), _mm_andnot_pd(low, e));
            const __m128d r = _mm_sqrt_pd(e);
            const __m128d inv = _mm_div_pd(one, r);
            const __m128d pr = _mm_or_pd(_mm_and_pd(low, one), _mm_andnot_pd(low, _mm_mul_pd(vr, inv)));
            const __m128d pi = _mm_andnot_pd(low, _mm_mul_pd(vi, inv));
            const __m128d rPred = _mm_sub_pd(_mm_mul_pd(two, _mm_loadu_pd(rOld + j)), _mm_loadu_pd(rNew + j));
            const __m128d or_ = _mm_loadu_pd(cOld + j), oi = _mm_loadu_pd(sOld + j);
            const __m128d sr = _mm_sub_pd(_mm_mul_pd(or_, or_), _mm_mul_pd(oi, oi));
            const __m128d si = _mm_mul_pd(_mm_mul_pd(two, or_), oi);
            const __m128d qr = _mm_loadu_pd(cNew + j), qi = _mm_loadu_pd(sNew + j);
            const __m128d predR = _mm_add_pd(_mm_mul_pd(sr, qr), _mm_mul_pd(si, qi));
            const __m128d predI = _mm_sub_pd(_mm_mul_pd(si, qr), _mm_mul_pd(sr, qi));
            const __m128d denom = _mm_add_pd(r, _mm_and_pd(rPred, absMask));
            const __m128d dx = _mm_sub_pd(_mm_mul_pd(r, pr), _mm_mul_pd(rPred, predR));
            const __m128d dy = _mm_sub_pd(_mm_mul_pd(r, pi), _mm_mul_pd(rPred, predI));
            const __m128d c =
                _mm_div_pd(_mm_sqrt_pd(_mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy))), denom);
            _mm_storeu_pd(energy + j, e);
            _mm_storeu_pd(chaos + j, c);
            _mm_storeu_pd(rNew + j, r);
            _mm_storeu_pd(cNew + j, pr);
            _mm_storeu_pd(sNew + j, pi);
        }
    }
#endif
    for (; j <= 512; ++j)
        line(j);

    // Energy and tonality-weighted energy per partition (its lines in order).
    double eb[kMaxPartitions] = {}, cw[kMaxPartitions] = {};
    for (int p = 0; p < partitions_; ++p) {
        double e = 0.0, c = 0.0;
        for (int l = firstLine_[p], end = l + lines_[p]; l < end; ++l) {
            e += energy[l];
            // After spreading, ctb/ecb is an energy-weighted mean of chaos, so it lies in [0, 1].
            c += energy[l] * chaos[l];
        }
        eb[p] = e;
        cw[p] = c;
    }

    // Spreading. Each sum runs over b in order; four partitions a are summed
    // side by side over the union of their ranges, where the extra terms are
    // exact zeros, so every sum is what a loop over its own range gives.
    alignas(16) double ecbOf[kPartitionSlots], ctbOf[kPartitionSlots];
#if defined(__SSE2__)
    // Aligned loads hold because spreadByB_ rows are 64 doubles and 4g doubles is a multiple of 16
    // bytes.
    for (int g = 0; 4 * g < partitions_; ++g) {
        __m128d e01 = _mm_setzero_pd(), e23 = e01, c01 = e01, c23 = e01;
        for (int b = groupLo_[g]; b <= groupHi_[g]; ++b) {
            const double* sp = spreadByB_[b].data() + 4 * g;
            const __m128d s01 = _mm_load_pd(sp), s23 = _mm_load_pd(sp + 2);
            const __m128d vb = _mm_set1_pd(eb[b]), vc = _mm_set1_pd(cw[b]);
            e01 = _mm_add_pd(e01, _mm_mul_pd(s01, vb));
            e23 = _mm_add_pd(e23, _mm_mul_pd(s23, vb));
            c01 = _mm_add_pd(c01, _mm_mul_pd(s01, vc));
            c23 = _mm_add_pd(c23, _mm_mul_pd(s23, vc));
        }
        _mm_store_pd(ecbOf + 4 * g, e01);
        _mm_store_pd(ecbOf + 4 * g + 2, e23);
        _mm_store_pd(ctbOf + 4 * g, c01);
        _mm_store_pd(ctbOf + 4 * g + 2, c23);
    }
#else
    for (int a = 0; a < partitions_; ++a) {
        double ecb = 0.0, ctb = 0.0;
        for (int b = spreadLo_[a]; b <= spreadHi_[a]; ++b) {
            const double s = spread_[a][b];
            ecb += s * eb[b];
            ctb += s * cw[b];
        }
        ecbOf[a] = ecb;
        ctbOf[a] = ctb;
    }
#endif

    double nb[kMaxPartitions];
    for (int a = 0; a < partitions_; ++a) {
        nb[a] = 0.0;
        lastTonality_[a] = 1.0;
        if (rnorm_[a] == 0.0f || lines_[a] == 0) continue;
        const double ecb = ecbOf[a], ctb = ctbOf[a];
        const double ratio = ecb == 0.0 ? 0.0 : ctb / ecb;
        lastTonality_[a] = ratio;
        // The ends of the tonality scale give a fixed SNR per partition, whose
        // factors are kept from construction; only the range between needs
        // the logarithm and the power.
        double bc;
        if (ecb == 0.0 || ratio <= 0.05) {
            bc = tonalFactor_[a];
        } else if (ratio >= 0.5) {
            bc = noiseFactor_[a];
        } else {
            // Ratio 0.05 gives tb = 1 and ratio 0.5 gives tb = 0, matching the fixed ends. E.g.
            // ratio 0.25: tb = 0.301, so SNR = 0.301*24.5 + 3.84 = 11.2 for minval 24.5.
            const double tb = -std::log10(2.0 * ratio);
            bc = MaskFactor(minval_[a] * tb + 5.5 * (1.0 - tb), a);
        }
        // Spread energy times the mask factor, divided by the row's weight sum and shared equally
        // over the partition's lines.
        nb[a] = ecb * bc / (lines_[a] * static_cast<double>(rnorm_[a]));
    }

    double thr[kSpectrumLines];
    const auto& absthr = *absthr_;
    for (int j = 0; j < kSpectrumLines; ++j) {
        const double t = std::max(nb[partitionOfLine_[j]], static_cast<double>(absthr[j]));
        if (layer_ == 1) {
            // Caps the threshold at 32 times the previous step's for this line, but never below
            // 0.00316 t. E.g. previous t 1, now 100: lthr = 32, so thr = 32.
            const double u = std::min(t, ch.lthr[j]);
            thr[j] = std::max(u, 0.00316 * t);
        } else {
            thr[j] = t;
        }
        ch.lthr[j] = 32.0 * t;
    }

    for (int k = 0; k < kSubbands; ++k) {
        // Subband k reads 17 lines, 16k to 16k + 16; its last line is the next subband's first.
        double sumE = 0.0, sumT = 0.0, minT = thr[16 * k];
        for (int j = 16 * k; j <= 16 * k + 16; ++j) {
            sumE += energy[j];
            sumT += thr[j];
            minT = std::min(minT, thr[j]);
        }
        // 4.342944819*ln equals 10*log10, so the SMR is in dB. E.g. subband 0 with sumE 1000 and
        // minT 1 gives 1000/17, about 58.8, which is 17.7 dB.
        const double ratio = k <= 12 ? sumE / (17.0 * minT) : sumE / sumT;
        smr[k] = static_cast<float>(4.342944819 * std::log(ratio));
    }
}

} // namespace korvane::audio
