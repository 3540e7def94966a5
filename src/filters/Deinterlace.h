#pragma once
// The deinterlace methods: simple line interpolation, the adaptive median types,
// the animation types with their motion masks, and the blends. Each works in place
// on the current picture with the previous and next pictures (null, or of another
// size, counts as absent).
#include "filters/FrameMapping.h"
#include "sources/DIB.h"

namespace korvane {

// Field_* types are taken as the per-picture type the field read resolves them to.
void Deinterlace(TDIB& image, TVideoFilter_DeinterlaceType type, bool topFieldFirst, const TDIB* previous,
                 const TDIB* next);

// The comb measure: mean over the picture of |2 row r - row r-1 - row r+1| per byte
// for the inner rows (higher means more combing).
double CombMeasure(const TDIB& image);

} // namespace korvane
