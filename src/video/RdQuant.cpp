#include "video/RdQuant.h"

#include "video/VlcTables.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace korvane {

TRdBitCosts::TRdBitCosts(bool mpeg2) : mpeg2_(mpeg2) {
    for (int table = 0; table < 2; ++table)
        for (int run = 0; run < 64; ++run)
            for (int level = 0; level <= kMaxTableLevel; ++level) {
                const TVlc& v = DCTCoefficientVlc(table, run, level == 0 ? 1 : level);
                bits_[table][run][level] =
                    static_cast<uint8_t>(v.Length ? v.Length + 1 : Escape(std::max(level, 1)));
            }
}

TRdSettings RdSettingsFor(const TMPEGVideoEncodeParams& params) {
    TRdSettings s;
    const TMPEGVideoEncoder_Config& c = params.Config;
    // The best mode of the default tune only: the other modes keep their speed,
    // the reference tune its bytes.
    if (c.Tune != MPEGVideoEncoder_Tune_Default ||
        c.MotionSearchSpeed != MPEGVideoEncoder_MotionSearchSpeed_HighCQ)
        return s;
    // Strengths measured on camera-like clips at Video-CD and MPEG-2 rates
    // (docs/quality.md): near the slope of the distortion-rate curve of a
    // uniform quantiser (2 ln 2 / 12 × step²); stronger settings lost there.
    s.Quantise = true;
    s.IntraStrength = 0.12;
    s.NonIntraStrength = 0.12;
    s.ReferenceStrength = 0.12;
    s.BlockOverheadBits = 1;
    s.Decisions = true;
    s.DecisionStrength = 0.12;
    return s;
}

double RdLambda(const TQuantizerTables& t, int32_t q, double strength) {
    const double s = t.QuantScale[std::clamp(q, 1, 31)];
    return strength * s * s;
}

namespace {

inline int32_t ForceOddMagnitude(int32_t r) {
    return (r - 1) | 1;
}

// Reconstructed magnitude of level l (> 0) at transposed position j, with the
// decoder's arithmetic (mismatch control aside).
inline int32_t Reconstruct(const TQuantizerTables& t, int32_t q, bool intra, int j, int32_t l) {
    int32_t r;
    if (intra) {
        r = l * t.IntraMult[q][j] / 16;
        if (!t.MPEG2) r = ForceOddMagnitude(r);
    } else {
        r = (2 * l + 1) * t.NonIntraMult[q][j] / 32;
        if (!t.MPEG2) r = ForceOddMagnitude(r);
    }
    return std::min(r, 2047);
}

struct TNode {
    double Score = 0;  // distortion change + lambda × bits up to and with this level
    int16_t Prev = -1; // scan position of the previous coded level, -1 none
    int16_t Level = 0;
};

} // namespace

int32_t RdQuantizeBlock(const TRdBitCosts& costs, const TQuantizerTables& t, int32_t q, bool intra, int table,
                        const uint8_t* scan, double lambda, double blockOverheadBits, const int16_t* coefs,
                        int16_t* levels) {
    q = std::clamp(q, 1, 31);
    const int start = intra ? 1 : 0;
    const int32_t levelMax = t.MPEG2 ? 2047 : 255;
    TNode nodes[64];
    bool valid[64] = {};
    int survivors[65];
    int survivorCount = 0;
    survivors[survivorCount++] = -1;
    // Score of the empty path (nothing coded yet): 0.
    auto scoreOf = [&](int p) { return p < 0 ? 0.0 : nodes[p].Score; };

    for (int i = start; i < 64; ++i) {
        const int j = scan[i];
        const int32_t a = std::abs(static_cast<int32_t>(coefs[j]));
        if (a == 0) continue;
        // The nearest level by the decoder's reconstruction, and one less.
        const int32_t step = intra ? t.IntraMult[q][j] : t.NonIntraMult[q][j];
        int32_t lo = std::min(16 * a / std::max(step, 1), levelMax);
        int32_t nearest = 0;
        int64_t nearestDist = static_cast<int64_t>(a) * a;
        for (int32_t l = std::max(lo - 1, 1); l <= std::min(lo + 1, levelMax); ++l) {
            const int64_t d = a - Reconstruct(t, q, intra, j, l);
            if (d * d < nearestDist) {
                nearestDist = d * d;
                nearest = l;
            }
        }
        if (nearest == 0) continue;
        const double zeroDist = static_cast<double>(a) * a;
        TNode best;
        best.Score = std::numeric_limits<double>::max();
        for (int32_t l = nearest; l >= std::max(nearest - 1, 1); --l) {
            const double e = static_cast<double>(a - Reconstruct(t, q, intra, j, l));
            const double dz = e * e - zeroDist;
            for (int s = 0; s < survivorCount; ++s) {
                const int p = survivors[s];
                const int32_t run = p < 0 ? i - start : i - p - 1;
                const int32_t bits = costs.Coefficient(table, run, l, !intra && p < 0);
                const double score = scoreOf(p) + dz + lambda * bits;
                if (score < best.Score) {
                    best.Score = score;
                    best.Prev = static_cast<int16_t>(p);
                    best.Level = static_cast<int16_t>(l);
                }
            }
        }
        nodes[i] = best;
        valid[i] = true;
        // A path ending later at no higher cost leaves every continuation a shorter run.
        while (survivorCount > 0 && scoreOf(survivors[survivorCount - 1]) >= best.Score)
            --survivorCount;
        survivors[survivorCount++] = i;
    }

    const double eob = lambda * TRdBitCosts::EndOfBlock(table);
    int last = -1;
    double bestEnd = intra ? eob : 0.0;
    for (int i = start; i < 64; ++i) {
        if (!valid[i]) continue;
        const double end = nodes[i].Score + eob + (intra ? 0.0 : lambda * blockOverheadBits);
        if (end < bestEnd) {
            bestEnd = end;
            last = i;
        }
    }
    for (int i = start; i < 64; ++i)
        levels[scan[i]] = 0;
    int32_t total = intra ? std::abs(static_cast<int32_t>(levels[0])) : 0;
    for (int p = last; p >= 0; p = nodes[p].Prev) {
        const int j = scan[p];
        const int32_t l = nodes[p].Level;
        levels[j] = static_cast<int16_t>(coefs[j] < 0 ? -l : l);
        total += l;
    }
    return total;
}

} // namespace korvane
