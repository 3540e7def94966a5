#pragma once
// How the bits of a GOP are spread over its pictures and macroblocks: bit
// weights w (share of the budget) and quantiser weights v (relative coarseness),
// and the switch that turns heavily referenced predicted macroblocks into intra.
#include "video/ratecontrol/RateControlTypes.h"

#include <cstdint>
#include <span>

namespace korvane {

// One picture of a GOP list, in coded order, as the weighting sees it.
struct TPictureWeights {
    TPictureType type = TPictureType::I;
    double frameQuality = 1.0;
    std::span<TMacroblockRateStats> macroblocks;
    // Outputs.
    double weight = 0;   // W_p: sum of the macroblock bit weights
    double activity = 0; // A_p: sum over macroblocks of varianceSum / 4 + 1
};

// Fills w and v of every macroblock and W_p, A_p of every picture. gopRate is
// the GOP's rate in bit/s (0 or less: no rate-dependent intra scaling).
void ComputeGopWeights(std::span<TPictureWeights> pictures, double gopRate,
                       const TRateControlSettings& settings);

// Activity A_p of one picture's statistics.
double PictureActivity(std::span<const TMacroblockRateStats> macroblocks);

// Prediction of one macroblock in one direction, for the reference-aware switch.
struct TPredictionUse {
    bool used = false;
    int32_t refPicture = -1;                        // index of the reference in the same list, -1 = outside
    bool field = false;                             // field prediction: both field vectors count
    int32_t x = 0, y = 0;                           // frame vector in half-pels
    int32_t fieldX[2] = {0, 0}, fieldY[2] = {0, 0}; // half-pels, vertical in half field lines
    uint8_t fieldSelect[2] = {0, 1};
};

struct TMacroblockDependency {
    TPredictionUse forward, backward;
    TMacroblockRateStats intraStats; // source statistic, taken when the macroblock turns intra
    // Outputs.
    bool marked = false;         // something later in the list predicts from it
    int64_t dependantEnergy = 0; // largest residual energy of its dependants
    bool switchedToIntra = false;
};

struct TPictureDependency {
    TPictureType type = TPictureType::I;
    int32_t mbWidth = 0, mbHeight = 0;
    std::span<TMacroblockRateStats> stats;
    std::span<TMacroblockDependency> deps;
};

// Runs the switch over a GOP list in coded order (pictures processed last to
// first). Switched macroblocks get their intra statistics and the intra flag;
// the caller turns its own records into intra macroblocks where
// switchedToIntra is set. Returns the number of switched macroblocks.
int32_t ApplyReferenceAwareIntraSwitch(std::span<TPictureDependency> pictures, bool progressive);

} // namespace korvane
