#pragma once
// How much two pictures differ, and the scene-change decision that turns a large
// jump between neighbours into a forced I picture.
#include "sources/DIB.h"

#include <cstdint>

namespace korvane {

struct TPictureDifference {
    int32_t Value = -1;    // the smallest of the 16 block scores, capped at 2147483647
    int64_t BlockArea = 0; // pixels of one block
};

// Pictures of unequal size (or empty) give Value -1. Blocks of a 4 x 4 grid, each
// starting on a multiple of 8 pixels; a block narrower than 8 pixels scores
// 2147483647. A block's score is the sum over its bytes of (max(|a - b| - 16, 0))^2
// divided by 128.
TPictureDifference MeasureDifference(const TDIB& a, const TDIB& b);
// The same measure on two 8-bit luma planes of one size: the score of each block
// counts three times, as the luma stands for a pixel's three colour bytes.
TPictureDifference MeasurePlaneDifference(const uint8_t* a, int32_t aStride, const uint8_t* b,
                                          int32_t bStride, int32_t width, int32_t height);

class TSceneChangeDetector {
public:
    // Sensitivity 0..150 (the encode run passes 100). Differences below 0 (not
    // measured) never report a change.
    bool Test(int64_t frame, int32_t previousDifference, int32_t nextDifference, int64_t blockArea,
              int32_t sensitivity = 100);
    void Reset() { lastFrame_ = 0, level_ = 0; }
    int64_t Level() const { return level_; }

private:
    int64_t lastFrame_ = 0;
    int64_t level_ = 0; // 64-bit and capped, never wrapped
};

} // namespace korvane
