/*
 * Spreads a GOP list's bits over pictures and macroblocks. Bit weights w come from picture type,
 * the intra flag, variance and residual energy, scaled by an intra base weight that depends on the
 * rate density and the P spacing. Picture sums W_p are then pulled into a band around the list
 * mean, and quantiser weights v compare each macroblock's w and variance with its picture's
 * averages. The intra switch walks the list from last to first: each predicted macroblock marks
 * the reference area it uses, and one with a large residual whose dependants have small residuals
 * becomes intra while keeping its w and v.
 */
#include "video/ratecontrol/MacroblockWeights.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// The +1 in these three helpers keeps ratios and divisions away from zero.
double Hi(const TMacroblockRateStats& m) {
    return m.hiVariance + 1.0;
}
double Lo(const TMacroblockRateStats& m) {
    return m.loVariance + 1.0;
}
double Mean(const TMacroblockRateStats& m) {
    return m.varianceSum / 4.0 + 1.0;
}

} // namespace

double PictureActivity(std::span<const TMacroblockRateStats> macroblocks) {
    double sum = 0;
    for (const auto& m : macroblocks)
        sum += Mean(m);
    return sum;
}

void ComputeGopWeights(std::span<TPictureWeights> pictures, double gopRate, const TRateControlSettings& s) {
    const int32_t n = static_cast<int32_t>(pictures.size());
    if (n == 0) return;
    int32_t nP = 0;
    double hiSum = 0;
    int64_t mbTotal = 0;
    for (const auto& p : pictures) {
        if (p.type == TPictureType::P) ++nP;
        for (const auto& m : p.macroblocks)
            hiSum += Hi(m);
        mbTotal += static_cast<int64_t>(p.macroblocks.size());
    }
    // With no macroblocks at all, the mean defaults to 1.
    const double hiMean = mbTotal > 0 ? hiSum / static_cast<double>(mbTotal) : 1.0;

    // Base intra weight: coarser rates favour intra macroblocks less, short
    // reference chains more.
    double g = 8.0 * s.intraWeightScale;
    if (gopRate > 0 && s.lumaArea > 0 && s.frameRate > 0) {
        const double seconds = static_cast<double>(n / s.frameRate);
        const double density = gopRate / seconds / static_cast<double>(s.lumaArea);
        // Bits per second per luma pixel: a density of 26 leaves g unchanged, 6.5 doubles it (the
        // cap), and above about 53 the factor stays at 0.7.
        g *= std::clamp(std::sqrt(26.0 / density), 0.7, 2.0);
    }
    // Pictures per P after the first: n 15 with nP 4 gives 3.5 and a factor of about 0.96; n 4
    // with nP 3 gives 1 and about 1.79; the cap is 2.
    if (nP > 0 && n > 1) g *= std::min(2.0, std::sqrt(3.2 / (static_cast<double>(n - 1) / nP)));

    for (auto& p : pictures) {
        double total = 0;
        for (auto& m : p.macroblocks) {
            const bool intra = (m.flags & kRateMbIntra) != 0;
            double w;
            if (intra) {
                w = p.type == TPictureType::I ? g : p.type == TPictureType::P ? 0.875 * g : 0.8 * g;
                // Nearly flat intra macroblocks (hiVariance below 2) get a fifth of the weight.
                if (Hi(m) < 3) w *= 0.2;
                // Only busier-than-mean macroblocks gain: Hi at 31 times the mean doubles w, while
                // anything at or below the mean keeps factor 1.
                w *= std::max(1.0, (Hi(m) / hiMean - 1.0) / 30.0 + 1.0);
            } else {
                w = p.type == TPictureType::B ? 0.85 * s.bWeightScale : 2.75 * s.pWeightScale;
                const double e = static_cast<double>(m.energy);
                // Small residuals without large motion count 0.4 times.
                if (!(m.flags & kRateMbLargeMotion) && e < 64) w *= 0.4;
                // Energy above 16384 (B) or 14336 (P) scales w up linearly, up to three times.
                const double f = std::min(3.0, e / (p.type == TPictureType::B ? 16384.0 : 14336.0));
                if (f > 1) w *= f;
            }
            // A macroblock with no residual keeps 1% of its weight, and frame quality is not
            // applied to it.
            if (m.flags & kRateMbNoResidual)
                w *= 0.01;
            else if (p.frameQuality > 0)
                w *= p.frameQuality;
            m.w = w;
            total += w;
        }
        p.weight = total;
        p.activity = PictureActivity(p.macroblocks);
    }

    // Keep every picture within a band around the list's mean weight.
    double meanWeight = 0;
    for (const auto& p : pictures)
        meanWeight += p.weight;
    meanWeight /= n;
    for (auto& p : pictures) {
        // Zero-weight pictures stay as they are. Others below a quarter of the mean are raised to
        // it, and those above six times the mean are lowered to that; their macroblock w values
        // are rescaled so they still sum to W_p.
        if (p.weight <= 0) continue;
        const double bound = p.weight < 0.25 * meanWeight  ? 0.25 * meanWeight
                             : p.weight > 6.0 * meanWeight ? 6.0 * meanWeight
                                                           : p.weight;
        if (bound == p.weight) continue;
        const double scale = bound / p.weight;
        for (auto& m : p.macroblocks)
            m.w *= scale;
        p.weight = bound;
    }

    for (auto& p : pictures) {
        const size_t count = p.macroblocks.size();
        if (count == 0) continue;
        double loSum = 0;
        for (const auto& m : p.macroblocks)
            loSum += Lo(m);
        const double a = loSum / static_cast<double>(count);
        const double perMb = p.weight / static_cast<double>(count);
        for (auto& m : p.macroblocks) {
            // Heavier macroblocks get smaller v: half the picture's mean weight gives 1.1, twice
            // the mean gives 0.95.
            double v = m.w > 0 ? (perMb / m.w - 1.0) / 10.0 + 1.0 : 1.0;
            const double lo = Lo(m);
            // Flatter than average lowers v, because (a+k·lo)/(lo+k·a) is below 1 when a > lo: a
            // 9, lo 1, intra gives 10.5/14.5 ≈ 0.72.
            if (a > lo) {
                const double k = (m.flags & kRateMbIntra) ? 1.5 : 1.4;
                v *= (a + k * lo) / (lo + k * a);
            }
            m.v = v;
        }
    }
}

namespace {

void MarkArea(TPictureDependency& ref, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int64_t energy) {
    if (ref.mbWidth <= 0 || ref.mbHeight <= 0) return;
    // Floor division by 16 that also holds for negatives: -1 and -16 map to cell -1, and -17 maps
    // to -2. Cells off the picture are clamped to the edge.
    const auto cell = [](int32_t v) { return v >= 0 ? v / 16 : -((15 - v) / 16); };
    const int32_t c0 = std::clamp(cell(x0), 0, ref.mbWidth - 1),
                  c1 = std::clamp(cell(x1), 0, ref.mbWidth - 1);
    const int32_t r0 = std::clamp(cell(y0), 0, ref.mbHeight - 1),
                  r1 = std::clamp(cell(y1), 0, ref.mbHeight - 1);
    for (int32_t r = r0; r <= r1; ++r)
        for (int32_t c = c0; c <= c1; ++c) {
            const size_t i = static_cast<size_t>(r) * ref.mbWidth + c;
            // Guards against deps being shorter than mbWidth·mbHeight.
            if (i >= ref.deps.size()) continue;
            auto& d = ref.deps[i];
            d.marked = true;
            d.dependantEnergy = std::max(d.dependantEnergy, energy);
        }
}

int32_t FloorHalf(int32_t v) {
    // Floor of v/2: -1 gives -1 and -3 gives -2, so a negative half-pel vector starts on the
    // correct pixel.
    return v >= 0 ? v / 2 : -((1 - v) / 2);
}

void MarkPrediction(std::span<TPictureDependency> pictures, const TPredictionUse& p, int32_t mx, int32_t my,
                    int64_t energy) {
    auto& ref = pictures[static_cast<size_t>(p.refPicture)];
    if (!p.field) {
        const int32_t x0 = 16 * mx + FloorHalf(p.x), y0 = 16 * my + FloorHalf(p.y);
        // An odd half-pel component reads one extra pixel, so the area is 16 or 17 wide or tall.
        MarkArea(ref, x0, y0, x0 + 15 + (p.x & 1), y0 + 15 + (p.y & 1), energy);
        return;
    }
    for (int f = 0; f < 2; ++f) {
        const int32_t x0 = 16 * mx + FloorHalf(p.fieldX[f]);
        const int32_t line = 8 * my + FloorHalf(p.fieldY[f]); // in field lines
        const int32_t sel = p.fieldSelect[f] & 1;
        // Field line l of parity sel is frame row 2l+sel, and each field prediction covers 8 or 9
        // field lines.
        MarkArea(ref, x0, 2 * line + sel, x0 + 15 + (p.fieldX[f] & 1),
                 2 * (line + 7 + (p.fieldY[f] & 1)) + sel, energy);
    }
}

} // namespace

int32_t ApplyReferenceAwareIntraSwitch(std::span<TPictureDependency> pictures, bool progressive) {
    int32_t switched = 0;
    const int32_t count = static_cast<int32_t>(pictures.size());
    // References come earlier in coded order, so going backwards lets every dependant mark a
    // picture before that picture's own macroblocks are judged.
    for (int32_t pi = count - 1; pi >= 0; --pi) {
        auto& pic = pictures[static_cast<size_t>(pi)];
        if (pic.type == TPictureType::I) continue;
        const size_t mbs = std::min(pic.stats.size(), pic.deps.size());
        for (size_t i = 0; i < mbs; ++i) {
            auto& st = pic.stats[i];
            auto& dep = pic.deps[i];
            // Intra macroblocks predict from nothing and mark nothing.
            if (st.flags & kRateMbIntra) continue;
            const int64_t r = st.energy, c = dep.dependantEnergy;
            // Switches only in progressive pictures, for a marked macroblock with a residual whose
            // energy is above 16384 while its dependants' largest energy is between 1 and 16383
            // and below half of its own. For example, r 40000 with c 10000 switches, but c 25000
            // does not.
            if (progressive && !(st.flags & kRateMbNoResidual) && dep.marked && r > 16384 && c >= 1 &&
                c <= 16383 && 2 * c < r) {
                const double w = st.w, v = st.v;
                // The intra statistics replace the predicted ones, but the planned w and v
                // survive. The switched macroblock then marks no references, since it no longer
                // predicts.
                st = dep.intraStats;
                st.flags = static_cast<uint16_t>((st.flags | kRateMbIntra) &
                                                 ~(kRateMbNoResidual | kRateMbLargeMotion));
                st.w = w;
                st.v = v;
                dep.switchedToIntra = true;
                ++switched;
                continue;
            }
            const auto valid = [&](const TPredictionUse& p) {
                return p.used && p.refPicture >= 0 && p.refPicture < count && p.refPicture != pi;
            };
            // With mbWidth 0, every macroblock is placed at (0, 0).
            const int32_t mx = pic.mbWidth > 0 ? static_cast<int32_t>(i) % pic.mbWidth : 0;
            const int32_t my = pic.mbWidth > 0 ? static_cast<int32_t>(i) / pic.mbWidth : 0;
            // The backward reference is marked only when the forward one is not valid, so a
            // bidirectional macroblock marks only its forward reference.
            if (valid(dep.forward))
                MarkPrediction(pictures, dep.forward, mx, my, r);
            else if (valid(dep.backward))
                MarkPrediction(pictures, dep.backward, mx, my, r);
        }
    }
    return switched;
}

} // namespace korvane
