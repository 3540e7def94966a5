/*
 * Copies each macroblock decision of a picture into the rate-control record at the same index: the
 * shared flag bits and the variance and energy statistics, leaving the other fields at their
 * default values.
 */
#include "video/PredictedRateStatistics.h"

namespace korvane {

// The flags are copied by mask without translation, so the build fails here if either enumeration
// renumbers them.
static_assert(uint16_t{MBInfo_Intra} == uint16_t{kRateMbIntra} &&
                  uint16_t{MBInfo_LargeMotion} == uint16_t{kRateMbLargeMotion} &&
                  uint16_t{MBInfo_NoResidual} == uint16_t{kRateMbNoResidual},
              "the decision flags are the rate-control flags");

void DecisionRateStatistics(const TMPEGVideoMacroblockDecision& decision,
                            std::vector<TMacroblockRateStats>& out) {
    out.assign(decision.Macroblocks.size(), TMacroblockRateStats{});
    for (size_t i = 0; i < decision.Macroblocks.size(); ++i) {
        const TMacroblockInfo& mb = decision.Macroblocks[i];
        TMacroblockRateStats& r = out[i];
        // Only the bits both records share: intra, large motion, no residual.
        r.flags = static_cast<uint16_t>(mb.Flags & (MBInfo_Intra | MBInfo_LargeMotion | MBInfo_NoResidual));
        r.varianceSum = mb.Stats.VarianceSum;
        r.hiVariance = mb.Stats.Hi;
        r.loVariance = mb.Stats.Lo;
        r.energy = mb.Stats.SumSq;
    }
}

} // namespace korvane
