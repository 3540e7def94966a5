#pragma once
// The decision stage's view of motion search: the search data of the pictures
// of one GOP list, and one searcher per picture and direction.
#include "video/VideoFrame.h"
#include "video/kernels/FuncSet.h"
#include "video/motion/MotionSearch.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace korvane {

// The decision stage reads the searchers' results as they are (VX, VY, Cost, FieldSelect).
using TPredictionSearchResult = TMotionSearchResult;
using TPredictionSearchResults = TMotionSearchFieldResults;

// Search data (quarter-scale and RGB buffers) of the pictures a list decides
// with, built once per picture and shared by every searcher that uses it.
class TPredictionSearchFrames {
public:
    TMotionSearchFrame& For(const TMPEGVideoFrameInfo& frame);

private:
    std::map<const TMPEGVideoFrameInfo*, std::unique_ptr<TMotionSearchFrame>> frames_;
};

class TPredictionSearch {
public:
    // path: the pictures from the one next to the current picture up to the
    // reference, in display order (MotionEstimate tracks through them).
    TPredictionSearch(const TMPEGVideoEncodeFuncSet& fs, TMotionSearchFrame& reference,
                      TMotionSearchFrame& current, const TMotionSearchParams& params);

    // Frame vector of the macroblock at pixel position (x, y).
    void SearchFrame(int32_t x, int32_t y, TPredictionSearchResult& result);
    // cls 0: frame, then fields when the frame cost is high; 1 frame only; 2 fields only.
    void SearchField(int32_t x, int32_t y, int32_t cls, TPredictionSearchResults& results);

private:
    std::unique_ptr<TMotionSearch> search_;
};

} // namespace korvane
