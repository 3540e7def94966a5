#pragma once
// The per-macroblock statistics rate control weighs, taken from the decisions
// of a predicted picture: the residual statistic of the chosen prediction, or
// the source statistic of macroblocks that turned intra, with their flags.
#include "video/MacroblockDecision.h"
#include "video/ratecontrol/RateControlTypes.h"

#include <vector>

namespace korvane {

// Fills out (one record per macroblock) from a picture's decisions; w and v keep
// their neutral values for the weighting to fill.
void DecisionRateStatistics(const TMPEGVideoMacroblockDecision& decision,
                            std::vector<TMacroblockRateStats>& out);

} // namespace korvane
