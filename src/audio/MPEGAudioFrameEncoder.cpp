#include "audio/MPEGAudioFrameEncoder.h"

#include "audio/MPEGAudioEncoder.h"
#include "streams/LargeBitStream.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace korvane {

namespace audio {

TAnalysisFilter::TAnalysisFilter() {
    std::memset(history_, 0, sizeof history_);
}

void TAnalysisFilter::Filter(const int32_t* samples, float subbands[kSubbands]) {
    // Newest sample first: the offset moves back by 32 and the new block is
    // stored reversed, once in each copy of the history.
    offset_ = (offset_ - 32) & 511;
    constexpr float kScale = 1.0f / 32768.0f;
    for (int n = 0; n < 32; ++n) {
        const float v = static_cast<float>(samples[n]) * kScale;
        const int at = offset_ + 31 - n;
        history_[at] = v;
        history_[at + 512] = v;
    }
    const float* x = history_ + offset_;
    const auto& c = AnalysisWindow();
    float y[64];
#if defined(__SSE2__)
    for (int k = 0; k < 64; k += 8) {
        __m128 y0 = _mm_mul_ps(_mm_loadu_ps(c.data() + k), _mm_loadu_ps(x + k));
        __m128 y1 = _mm_mul_ps(_mm_loadu_ps(c.data() + k + 4), _mm_loadu_ps(x + k + 4));
        for (int j = 1; j < 8; ++j) {
            const int at = k + 64 * j;
            y0 = _mm_add_ps(y0, _mm_mul_ps(_mm_loadu_ps(c.data() + at), _mm_loadu_ps(x + at)));
            y1 = _mm_add_ps(y1, _mm_mul_ps(_mm_loadu_ps(c.data() + at + 4), _mm_loadu_ps(x + at + 4)));
        }
        _mm_storeu_ps(y + k, y0);
        _mm_storeu_ps(y + k + 4, y1);
    }
#else
    for (int k = 0; k < 64; ++k)
        y[k] = c[k] * x[k];
    for (int j = 1; j < 8; ++j)
        for (int k = 0; k < 64; ++k)
            y[k] += c[k + 64 * j] * x[k + 64 * j];
#endif
    // Matrixing. Row i of the matrix is cos((2i+1)(k-16)pi/64): columns k and
    // 32-k are equal, columns k and 96-k opposite, column 48 zero, so the 64
    // inputs fold into 32 first and the matrixing does half the work. The
    // coefficients are stored by column so the 32 running sums are updated side
    // by side (in eight vector registers where SSE2 is there).
    float z[32];
    z[0] = y[16];
    for (int a = 1; a < 16; ++a)
        z[a] = y[16 + a] + y[16 - a];
    z[16] = y[32] + y[0];
    for (int a = 17; a < 32; ++a)
        z[a] = y[16 + a] - y[80 - a];
    static const auto folded = [] {
        std::array<std::array<float, kSubbands>, 32> t{};
        const auto& m = AnalysisMatrix();
        for (int i = 0; i < kSubbands; ++i)
            for (int a = 0; a < 32; ++a)
                t[a][i] = m[i][16 + a];
        return t;
    }();
#if defined(__SSE2__)
    // The same sums in the same order as below, eight vectors of four named
    // one by one so that they stay in registers for the whole matrix.
    const float* col = folded[0].data();
    __m128 za = _mm_set1_ps(z[0]);
    __m128 s0 = _mm_mul_ps(_mm_loadu_ps(col), za), s1 = _mm_mul_ps(_mm_loadu_ps(col + 4), za);
    __m128 s2 = _mm_mul_ps(_mm_loadu_ps(col + 8), za), s3 = _mm_mul_ps(_mm_loadu_ps(col + 12), za);
    __m128 s4 = _mm_mul_ps(_mm_loadu_ps(col + 16), za), s5 = _mm_mul_ps(_mm_loadu_ps(col + 20), za);
    __m128 s6 = _mm_mul_ps(_mm_loadu_ps(col + 24), za), s7 = _mm_mul_ps(_mm_loadu_ps(col + 28), za);
    for (int a = 1; a < 32; ++a) {
        za = _mm_set1_ps(z[a]);
        col = folded[a].data();
        s0 = _mm_add_ps(s0, _mm_mul_ps(_mm_loadu_ps(col), za));
        s1 = _mm_add_ps(s1, _mm_mul_ps(_mm_loadu_ps(col + 4), za));
        s2 = _mm_add_ps(s2, _mm_mul_ps(_mm_loadu_ps(col + 8), za));
        s3 = _mm_add_ps(s3, _mm_mul_ps(_mm_loadu_ps(col + 12), za));
        s4 = _mm_add_ps(s4, _mm_mul_ps(_mm_loadu_ps(col + 16), za));
        s5 = _mm_add_ps(s5, _mm_mul_ps(_mm_loadu_ps(col + 20), za));
        s6 = _mm_add_ps(s6, _mm_mul_ps(_mm_loadu_ps(col + 24), za));
        s7 = _mm_add_ps(s7, _mm_mul_ps(_mm_loadu_ps(col + 28), za));
    }
    _mm_storeu_ps(subbands, s0);
    _mm_storeu_ps(subbands + 4, s1);
    _mm_storeu_ps(subbands + 8, s2);
    _mm_storeu_ps(subbands + 12, s3);
    _mm_storeu_ps(subbands + 16, s4);
    _mm_storeu_ps(subbands + 20, s5);
    _mm_storeu_ps(subbands + 24, s6);
    _mm_storeu_ps(subbands + 28, s7);
#else
    float s[kSubbands];
    for (int i = 0; i < kSubbands; ++i)
        s[i] = folded[0][i] * z[0];
    for (int a = 1; a < 32; ++a) {
        const float za = z[a];
        const float* col = folded[a].data();
        for (int i = 0; i < kSubbands; ++i)
            s[i] += col[i] * za;
    }
    for (int i = 0; i < kSubbands; ++i)
        subbands[i] = s[i];
#endif
}

uint32_t QuantizeSample(float x, float scale, const TQuantClass& q) {
    const double d = static_cast<double>(x) / scale;
    const double v = (d * q.A + q.B + 1.0) * static_cast<double>(1 << (q.CodeBits - 1));
    // A sample equal to its scale factor lands exactly on "steps", one past the
    // last code; keep every code inside the quantiser.
    if (!(v > 0.0)) return 0;
    const int64_t code = static_cast<int64_t>(v);
    return static_cast<uint32_t>(std::min<int64_t>(code, q.Steps - 1));
}

int Layer2ScaleFactorIndex(float v) {
    const auto& sf = ScaleFactors();
    // Largest i with sf[i] >= v; the table falls from 2.0 to 1.0E-20.
    // Six fixed halvings (32 + 16 + ... + 1 reach 63) with no branch on the
    // data: sf[lo] >= v holds throughout.
    if (!(sf[0] >= v)) return 0;
    int lo = 0;
    for (int step = 32; step >= 1; step >>= 1)
        lo += sf[lo + step] >= v ? step : 0;
    return lo;
}

int Layer1ScaleFactorIndex(float v) {
    // The table falls strictly, so the largest index up to 62 is the Layer II
    // index capped at 62; both give 0 above 2.0 and for NaN.
    return std::min(Layer2ScaleFactorIndex(v), 62);
}

namespace {
int DiffClass(int d) {
    if (d <= -3) return 0;
    if (d < 0) return 1;
    if (d == 0) return 2;
    if (d <= 2) return 3;
    return 4;
}
constexpr int kPattern[5][5] = {
    {123, 122, 122, 133, 123}, {113, 111, 111, 444, 113}, {111, 111, 111, 333, 113},
    {222, 222, 222, 333, 123}, {123, 122, 122, 133, 123},
};
} // namespace

int SelectScfsi(int scf[3]) {
    switch (kPattern[DiffClass(scf[0] - scf[1])][DiffClass(scf[1] - scf[2])]) {
    case 122:
        scf[2] = scf[1];
        return 3;
    case 133:
        scf[1] = scf[2];
        return 3;
    case 113:
        scf[1] = scf[0];
        return 1;
    case 111:
        scf[1] = scf[2] = scf[0];
        return 2;
    case 222:
        scf[0] = scf[2] = scf[1];
        return 2;
    case 333:
        scf[0] = scf[1] = scf[2];
        return 2;
    case 444: {
        const int m = std::min(scf[0], scf[2]);
        scf[0] = scf[1] = scf[2] = m;
        return 2;
    }
    default:
        return 0; // 123
    }
}

namespace {
// The parts whose scale factors are sent, by scfsi value.
struct TSentParts {
    int Count;
    int Part[3];
};
constexpr TSentParts kSentParts[4] = {{3, {0, 1, 2}}, {2, {0, 2}}, {1, {0}}, {2, {0, 2}}};
} // namespace

int ScaleFactorsSent(int scfsi) {
    return kSentParts[scfsi & 3].Count;
}

} // namespace audio

using namespace audio;

// ---------------------------------------------------------------------------

TMPEGAudioFrameEncoder::TMPEGAudioFrameEncoder(TMPEGAudioEncoder& owner)
    : owner_(owner), writer_(owner.Writer()) {}

uint32_t TMPEGAudioFrameEncoder::HeaderTail(bool padding, int mode, int modeExtension) const {
    const auto& c = owner_.GetConfig();
    uint32_t v = static_cast<uint32_t>(owner_.BitrateIndex()) << 12;
    v |= static_cast<uint32_t>(owner_.FrequencyIndex()) << 10;
    v |= (padding ? 1u : 0u) << 9;
    v |= (c.PrivateFlag ? 1u : 0u) << 8;
    v |= static_cast<uint32_t>(mode & 3) << 6;
    v |= static_cast<uint32_t>(modeExtension & 3) << 4;
    v |= (c.CopyrightFlag ? 1u : 0u) << 3;
    v |= (c.OriginalFlag ? 1u : 0u) << 2;
    v |= static_cast<uint32_t>(c.EmphasisType & 3);
    return v;
}

void TMPEGAudioFrameEncoder::WriteHeader(bool padding, int mode, int modeExtension) {
    writer_.PutBits(0xFFF, 12);
    writer_.PutBits(1, 1);
    writer_.PutBits(static_cast<uint32_t>(4 - owner_.Layer()), 2);
    writer_.PutBits(owner_.GetConfig().CalcCRC ? 0 : 1, 1);
    writer_.PutBits(HeaderTail(padding, mode, modeExtension), 16);
}

template <class FSideInfo>
void TMPEGAudioFrameEncoder::WriteHeaderAndSideInfo(bool padding, int mode, int modeExtension,
                                                    const FSideInfo& sideInfo) {
    WriteHeader(padding, mode, modeExtension);
    if (owner_.GetConfig().CalcCRC) {
        TCrc16 crc;
        crc.Add(HeaderTail(padding, mode, modeExtension), 16);
        sideInfo([&crc](uint32_t value, int bits) { crc.Add(value, bits); });
        writer_.PutBits(crc.Value(), 16);
    }
    sideInfo([this](uint32_t value, int bits) { writer_.PutBits(value, bits); });
}

namespace {
void PutZeros(TLargeBitStreamWriter& w, int32_t bits) {
    while (bits >= 32) {
        w.PutBits(0, 32);
        bits -= 32;
    }
    w.PutBits(0, bits);
}
constexpr double kSearchStart = 2147483648.0;

// The unfinished (subband, channel) with the smallest MNR, kept as a
// tournament over at most 64 slots (slot = subband * channels + channel).
// MNRs are floats, so a key is the float's bits turned into an unsigned order
// above the slot number: one integer minimum compares the MNR first and gives
// the lower slot on equal MNRs, which is the order of a scan from subband 0
// up, channel 0 first. A change to one slot carries the minimum up its six
// matches.
class TSmallestMnr {
public:
    static constexpr int kSlots = 64;
    static constexpr uint64_t kFinished = ~uint64_t{0};
    TSmallestMnr() { std::fill(std::begin(key_), std::end(key_), kFinished); }
    static uint64_t Key(float mnr, int slot) {
        if (mnr != mnr) return kFinished; // NaN: a "smaller than" search never picks it
        uint32_t u;
        const float f = mnr + 0.0f; // -0 and +0 are equal MNRs
        std::memcpy(&u, &f, sizeof u);
        u = (u & 0x80000000u) ? ~u : (u | 0x80000000u);
        return (static_cast<uint64_t>(u) << 32) | static_cast<uint32_t>(slot);
    }
    // Fill the leaves with Put, then Build once.
    void Put(int slot, uint64_t key) { key_[kSlots + slot] = key; }
    void Build() {
        for (int i = kSlots - 1; i >= 1; --i)
            key_[i] = std::min(key_[2 * i], key_[2 * i + 1]);
    }
    void Set(int slot, uint64_t key) {
        int i = kSlots + slot;
        key_[i] = key;
        for (; i > 1; i >>= 1) {
            key = std::min(key, key_[i ^ 1]);
            key_[i >> 1] = key;
        }
    }
    bool Empty() const { return key_[1] == kFinished; }
    int Winner() const { return static_cast<int>(key_[1] & 0xFF); }

private:
    uint64_t key_[2 * kSlots];
};

// Largest magnitude in subband sb over one block of 12 subband samples.
float BlockPeak(const float (&block)[12][kSubbands], int sb) {
    float v = 0.0f;
    for (int s = 0; s < 12; ++s)
        v = std::max(v, std::fabs(block[s][sb]));
    return v;
}

// The mean of both channels in subband sb over one block: what a shared
// subband codes.
void MeanBlock(const float (&left)[12][kSubbands], const float (&right)[12][kSubbands],
               float (&mean)[12][kSubbands], int sb) {
    for (int s = 0; s < 12; ++s)
        mean[s][sb] = (left[s][sb] + right[s][sb]) * 0.5f;
}

struct TStereoChoice {
    int Mode;          // header mode
    int ModeExtension; // header mode extension
    int Bound;         // first subband coded once for both channels (sblimit: none)
};

// Joint stereo keeps full separation while neededBits(sblimit) fits the frame,
// else takes the highest bound of 16, 12, 8, 4 whose need fits (4 when none
// does) and calls share(sb) for the subbands from the bound to sblimit. Other
// modes are sent as configured.
template <class FNeededBits, class FShare>
TStereoChoice ChooseStereo(int channelMode, int sblimit, int32_t frameBits, const FNeededBits& neededBits,
                           const FShare& share) {
    TStereoChoice c{channelMode, 0, sblimit};
    if (channelMode != amJointStereo) return c;
    c.Mode = 0;
    if (neededBits(c.Bound) <= frameBits) return c;
    c.Mode = 1;
    int ext = 3;
    for (; ext >= 0; --ext) {
        c.Bound = 4 * (ext + 1);
        if (neededBits(c.Bound) <= frameBits) break;
    }
    c.ModeExtension = std::max(ext, 0);
    c.Bound = std::min(c.Bound, sblimit);
    for (int sb = c.Bound; sb < sblimit; ++sb)
        share(sb);
    return c;
}

// Greedy allocation on the mask-to-noise ratio: while bits remain, one more
// step for the (subband, channel) with the smallest MNR; above the bound of a
// shared frame both channels step together. The layer gives the search start
// (from the current MNRs), the SNR of an allocation, the last allocation of a
// subband and the bit cost of a step. Returns the bits spent.
template <class TSteps>
int32_t AllocateGreedy(const TSteps& steps, const float (&smr)[2][kSubbands], int nch, int sblimit, int bound,
                       bool shared, int32_t available, int (&alloc)[2][kSubbands]) {
    double mnr[2][kSubbands];
    TSmallestMnr smallest;
    // Each MNR is the float difference, widened afterwards.
    for (int ch = 0; ch < nch; ++ch)
        for (int sb = 0; sb < sblimit; ++sb) {
            alloc[ch][sb] = 0;
            const float m = steps.Snr(sb, 0) - smr[ch][sb];
            mnr[ch][sb] = m;
            smallest.Put(sb * nch + ch, TSmallestMnr::Key(m, sb * nch + ch));
        }
    smallest.Build();
    int32_t spent = 0;
    while (!smallest.Empty()) {
        const int slot = smallest.Winner();
        const int pickSb = slot / nch, pickCh = slot % nch;
        if (!(mnr[pickCh][pickSb] < steps.SearchStart(mnr))) break;
        const bool both = shared && pickSb >= bound;
        const int a = alloc[pickCh][pickSb];
        const int32_t cost = steps.Cost(pickSb, pickCh, a, both);
        if (spent + cost > available) {
            for (int ch = 0; ch < nch; ++ch)
                if (ch == pickCh || both) smallest.Set(pickSb * nch + ch, TSmallestMnr::kFinished);
            continue;
        }
        spent += cost;
        const int na = a + 1;
        const int last = steps.Last(pickSb);
        for (int ch = 0; ch < nch; ++ch) {
            if (ch != pickCh && !both) continue;
            alloc[ch][pickSb] = na;
            const float m = steps.Snr(pickSb, na) - smr[ch][pickSb];
            mnr[ch][pickSb] = m;
            const int at = pickSb * nch + ch;
            smallest.Set(at, na >= last ? TSmallestMnr::kFinished : TSmallestMnr::Key(m, at));
        }
    }
    return spent;
}

// Layer I steps: allocations 0..14, each step one more bit for the 12 samples;
// the first step codes them with 2 bits and pays the scale factor (6 bits, 12
// when both channels share the subband).
struct TLayer1Steps {
    // The search starts just above the MNR of channel 0, subband 0 as it stands.
    static double SearchStart(const double (&mnr)[2][kSubbands]) { return mnr[0][0] + 1.0; }
    static float Snr(int, int a) { return kLayer1Snr[a]; }
    static int Last(int) { return 14; }
    static int32_t Cost(int, int, int a, bool both) { return a == 0 ? 24 + (both ? 12 : 6) : 12; }
};
} // namespace

// ---------------------------------------------------------------------------
// Layer I

TMPEGAudioFrameEncoder_Layer1::TMPEGAudioFrameEncoder_Layer1(TMPEGAudioEncoder& owner)
    : TMPEGAudioFrameEncoder(owner), psy_(1, owner.GetConfig().SamplingFrequency) {}

int32_t TMPEGAudioFrameEncoder_Layer1::NeededBits(int bound) const {
    int32_t r = 32 + 4 * (2 * bound + (32 - bound));
    auto smallest = [](float smr) {
        for (int k = 0; k < 14; ++k)
            if (kLayer1Snr[k] >= smr) return k;
        return 14;
    };
    for (int sb = 0; sb < kSubbands; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < 2; ++ch) {
                const int k = smallest(smr_[ch][sb]);
                if (k > 0) r += (k + 1) * 12 + 6;
            }
        } else {
            int k = smallest(smr_[0][sb]);
            while (k < 14 && kLayer1Snr[k] < smr_[1][sb])
                ++k;
            if (k > 0) r += (k + 1) * 12 + 12;
        }
    }
    return r;
}

void TMPEGAudioFrameEncoder_Layer1::EncodeFrame(bool padding, int32_t frameBits) {
    const auto& cfg = owner_.GetConfig();
    const int nch = owner_.Channels();
    const bool joint = cfg.ChannelMode == amJointStereo;

    for (int ch = 0; ch < nch; ++ch) {
        const int32_t* in = owner_.Samples(ch);
        for (int s = 0; s < 12; ++s)
            filters_[ch].Filter(in + 32 * s, sample_[ch][s]);
        // The model sees the last 64 samples of the previous frame and these 384.
        std::memmove(psyWindow_[ch], psyWindow_[ch] + 384, 64 * sizeof(int32_t));
        std::memcpy(psyWindow_[ch] + 64, in, 384 * sizeof(int32_t));
        psy_.Analyse(psyWindow_[ch], ch, smr_[ch]);
    }
    for (int ch = 0; ch < nch; ++ch)
        for (int sb = 0; sb < kSubbands; ++sb)
            scf_[ch][sb] = Layer1ScaleFactorIndex(BlockPeak(sample_[ch], sb));

    // The mean set is read only in shared subbands: made there, after the bound.
    const TStereoChoice stereo = ChooseStereo(
        cfg.ChannelMode, kSubbands, frameBits, [this](int bound) { return NeededBits(bound); },
        [this](int sb) {
            MeanBlock(sample_[0], sample_[1], sample_[2], sb);
            scf_[2][sb] = Layer1ScaleFactorIndex(BlockPeak(sample_[2], sb));
            scf_[0][sb] = scf_[1][sb] = scf_[2][sb];
        });
    const int bound = stereo.Bound;
    const bool shared = joint && stereo.Mode == 1;

    const int32_t crcBits = cfg.CalcCRC ? 16 : 0;
    const int32_t adb = frameBits - 32 - crcBits - 4 * (32 + bound * (nch - 1));
    const int32_t spent = AllocateGreedy(TLayer1Steps{}, smr_, nch, kSubbands, bound, shared, adb, alloc_);

    // The CRC covers the allocation fields.
    WriteHeaderAndSideInfo(padding, stereo.Mode, stereo.ModeExtension, [&](const auto& put) {
        for (int sb = 0; sb < kSubbands; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                put(static_cast<uint32_t>(alloc_[ch][sb]), 4);
    });
    for (int sb = 0; sb < kSubbands; ++sb)
        for (int ch = 0; ch < nch; ++ch)
            if (alloc_[ch][sb]) writer_.PutBits(static_cast<uint32_t>(scf_[ch][sb]), 6);
    const auto& sf = ScaleFactors();
    for (int s = 0; s < 12; ++s)
        for (int sb = 0; sb < kSubbands; ++sb) {
            const bool js = shared && sb >= bound;
            for (int ch = 0; ch < (js ? 1 : nch); ++ch) {
                const int a = alloc_[ch][sb];
                if (!a) continue;
                const int set = js ? 2 : ch;
                const uint32_t code = QuantizeSample(sample_[set][s][sb], sf[scf_[set][sb]], Layer1Class(a));
                writer_.PutBits(code, a + 1);
            }
        }
    PutZeros(writer_, adb - spent);
}

// ---------------------------------------------------------------------------
// Layer II

namespace {
inline float RowSnr(const TAllocTable& t, int sb, int row) {
    return row == 0 ? kLayer2Snr[0] : kLayer2Snr[t.Class[sb][row] + 1];
}
inline int32_t RowSampleBits(const TAllocTable& t, int sb, int row) {
    if (row == 0) return 0;
    const TQuantClass& q = Layer2Class(t.Class[sb][row]);
    return 12 * q.Group * q.Bits;
}

// Layer II steps: the rows of the allocation table; a first step also pays the
// scale-factor selection and the scale factors it sends, for both channels
// when they share the subband.
struct TLayer2Steps {
    const TAllocTable& Table;
    const int (&Scfsi)[3][kSubbands];
    const int32_t (&RowBits)[kSubbands][16]; // RowSampleBits of every row
    static double SearchStart(const double (&)[2][kSubbands]) { return kSearchStart; }
    float Snr(int sb, int a) const { return RowSnr(Table, sb, a); }
    int Last(int sb) const { return Table.Rows(sb) - 1; }
    int32_t Cost(int sb, int ch, int a, bool both) const {
        int32_t cost = RowBits[sb][a + 1] - RowBits[sb][a];
        if (a == 0) {
            cost += 2 + 6 * ScaleFactorsSent(Scfsi[ch][sb]);
            if (both) cost += 2 + 6 * ScaleFactorsSent(Scfsi[1 - ch][sb]);
        }
        return cost;
    }
};
} // namespace

TMPEGAudioFrameEncoder_Layer2::TMPEGAudioFrameEncoder_Layer2(TMPEGAudioEncoder& owner)
    : TMPEGAudioFrameEncoder(owner), psy_(2, owner.GetConfig().SamplingFrequency),
      table_(&AllocTable(ChooseAllocTable(owner.GetConfig().SamplingFrequency,
                                          owner.GetConfig().BitRate / 1000, owner.Channels()))) {
    for (int sb = 0; sb < table_->Sblimit; ++sb)
        for (int row = 0; row < table_->Rows(sb); ++row)
            rowBits_[sb][row] = RowSampleBits(*table_, sb, row);
}

int32_t TMPEGAudioFrameEncoder_Layer2::AllocFieldBits(int bound) const {
    const int nch = owner_.Channels();
    int32_t bits = 0;
    for (int sb = 0; sb < table_->Sblimit; ++sb)
        bits += table_->FieldBits[sb] * (sb < bound ? nch : 1);
    return bits;
}

int TMPEGAudioFrameEncoder_Layer2::RowFor(int sb, float smr) const {
    const int last = table_->Rows(sb) - 1;
    for (int a = 0; a <= last; ++a)
        if (RowSnr(*table_, sb, a) >= smr) return a;
    return last;
}

int32_t TMPEGAudioFrameEncoder_Layer2::NeededBits(int bound) const {
    const auto& cfg = owner_.GetConfig();
    int32_t r = 32 + (cfg.CalcCRC ? 16 : 0) + AllocFieldBits(bound);
    for (int sb = 0; sb < table_->Sblimit; ++sb) {
        if (sb < bound) {
            for (int ch = 0; ch < 2; ++ch) {
                const int a = RowFor(sb, smr_[ch][sb]);
                if (a > 0) r += RowSampleBits(*table_, sb, a) + 2 + 6 * ScaleFactorsSent(scfsi_[ch][sb]);
            }
        } else {
            int a = RowFor(sb, smr_[0][sb]);
            const int last = table_->Rows(sb) - 1;
            while (a < last && RowSnr(*table_, sb, a) < smr_[1][sb])
                ++a;
            if (a > 0)
                r += RowSampleBits(*table_, sb, a) + 4 +
                     6 * (ScaleFactorsSent(scfsi_[0][sb]) + ScaleFactorsSent(scfsi_[1][sb]));
        }
    }
    return r;
}

void TMPEGAudioFrameEncoder_Layer2::FindScaleFactors(int set, int sb) {
    int three[3];
    for (int part = 0; part < 3; ++part)
        three[part] = Layer2ScaleFactorIndex(BlockPeak(sample_[set][part], sb));
    scfsi_[set][sb] = SelectScfsi(three);
    for (int part = 0; part < 3; ++part)
        scf_[set][part][sb] = three[part];
}

void TMPEGAudioFrameEncoder_Layer2::EncodeFrame(bool padding, int32_t frameBits) {
    const auto& cfg = owner_.GetConfig();
    const int nch = owner_.Channels();
    const bool joint = cfg.ChannelMode == amJointStereo;
    const int sblimit = table_->Sblimit;

    for (int ch = 0; ch < nch; ++ch) {
        const int32_t* in = owner_.Samples(ch);
        for (int part = 0; part < 3; ++part)
            for (int s = 0; s < 12; ++s)
                filters_[ch].Filter(in + 384 * part + 32 * s, sample_[ch][part][s]);
        psy_.Analyse(in, ch, smr_[ch]);
    }
    // Subbands from sblimit up are never coded.
    for (int ch = 0; ch < nch; ++ch)
        for (int sb = 0; sb < sblimit; ++sb)
            FindScaleFactors(ch, sb);

    // The mean set is read only in shared subbands: made there, after the bound.
    const TStereoChoice stereo = ChooseStereo(
        cfg.ChannelMode, sblimit, frameBits, [this](int bound) { return NeededBits(bound); },
        [this](int sb) {
            for (int part = 0; part < 3; ++part)
                MeanBlock(sample_[0][part], sample_[1][part], sample_[2][part], sb);
            FindScaleFactors(2, sb);
            for (int ch = 0; ch < 2; ++ch) {
                scfsi_[ch][sb] = scfsi_[2][sb];
                for (int part = 0; part < 3; ++part)
                    scf_[ch][part][sb] = scf_[2][part][sb];
            }
        });
    const int bound = stereo.Bound;
    const bool shared = joint && stereo.Mode == 1;

    const int32_t adb = frameBits - 32 - (cfg.CalcCRC ? 16 : 0) - AllocFieldBits(bound);
    const int32_t spent = AllocateGreedy(TLayer2Steps{*table_, scfsi_, rowBits_}, smr_, nch, sblimit, bound,
                                         shared, adb, alloc_);

    // The CRC covers the allocation fields and the scale-factor selection.
    WriteHeaderAndSideInfo(padding, stereo.Mode, stereo.ModeExtension, [&](const auto& put) {
        for (int sb = 0; sb < sblimit; ++sb)
            for (int ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                put(static_cast<uint32_t>(alloc_[ch][sb]), table_->FieldBits[sb]);
        for (int sb = 0; sb < sblimit; ++sb)
            for (int ch = 0; ch < nch; ++ch)
                if (alloc_[ch][sb]) put(static_cast<uint32_t>(scfsi_[ch][sb]), 2);
    });
    for (int sb = 0; sb < sblimit; ++sb)
        for (int ch = 0; ch < nch; ++ch) {
            if (!alloc_[ch][sb]) continue;
            const TSentParts& sent = kSentParts[scfsi_[ch][sb] & 3];
            for (int k = 0; k < sent.Count; ++k)
                writer_.PutBits(static_cast<uint32_t>(scf_[ch][sent.Part[k]][sb]), 6);
        }
    const auto& sf = ScaleFactors();
    for (int part = 0; part < 3; ++part)
        for (int g = 0; g < 4; ++g)
            for (int sb = 0; sb < sblimit; ++sb) {
                const bool js = shared && sb >= bound;
                for (int ch = 0; ch < (js ? 1 : nch); ++ch) {
                    const int a = alloc_[ch][sb];
                    if (!a) continue;
                    const int set = js ? 2 : ch;
                    const TQuantClass& q = Layer2Class(table_->Class[sb][a]);
                    const float scale = sf[scf_[set][part][sb]];
                    uint32_t codes[3];
                    for (int k = 0; k < 3; ++k)
                        codes[k] = QuantizeSample(sample_[set][part][3 * g + k][sb], scale, q);
                    if (q.Group == 1) {
                        const uint32_t n = static_cast<uint32_t>(q.Steps);
                        writer_.PutBits(codes[0] + n * (codes[1] + n * codes[2]), q.Bits);
                    } else {
                        for (int k = 0; k < 3; ++k)
                            writer_.PutBits(codes[k], q.Bits);
                    }
                }
            }
    PutZeros(writer_, adb - spent);
}

} // namespace korvane
