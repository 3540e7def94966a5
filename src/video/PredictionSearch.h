#pragma once
// The decision stage's view of motion search: one searcher per picture and
// direction, asked for the frame vector of a macroblock and, under interlaced
// coding, for its two field vectors.
//
// This local searcher is a compact step search with a neighbour candidate and a
// half-pel refinement, tuned per speed. It keeps the decision stage independent
// of the search classes; they plug in behind the same two calls.
#include "video/YUVImage.h"
#include "video/kernels/FuncSet.h"

#include <cstdint>
#include <vector>

namespace korvane {

struct TPredictionSearchSettings {
    uint8_t Speed = 2;          // MotionSearchSpeed
    bool AlwaysHalfPel = false; // refine even when the gain over the zero vector is small
    bool FullPelOnly = false;
    bool BPicture = false;
};

struct TPredictionSearchResult {
    int32_t VX = 0, VY = 0; // half-pels; field results: vertical in half field lines
    int32_t Cost = -1;      // SAD; -1 = not computed
    int32_t FieldSelect = 0;
};

struct TPredictionSearchResults {
    TPredictionSearchResult Frame, Top, Bottom;
};

class TPredictionSearch {
public:
    TPredictionSearch(const TMPEGVideoEncodeFuncSet& fs, const TMPEGVideoEncoder_YUVImage& reference,
                      const TMPEGVideoEncoder_YUVImage& current, const TPredictionSearchSettings& settings);

    // Frame vector of the macroblock at pixel position (x, y).
    void SearchFrame(int32_t x, int32_t y, TPredictionSearchResult& result);
    // cls 0: frame, then fields when the frame cost is high; 1 frame only; 2 fields only.
    void SearchField(int32_t x, int32_t y, int32_t cls, TPredictionSearchResults& results);

    // Full-pel reach of the first step for a speed (P pictures; B pictures use half).
    static int32_t StartStep(uint8_t speed);

private:
    struct TBest {
        int32_t x, y; // full-pel position (field searches: frame lines)
        uint32_t cost;
    };
    uint32_t FrameCost(int32_t x, int32_t y, int32_t px, int32_t py) const;
    uint32_t FieldCost(int32_t x, int32_t y, int f, int32_t px, int32_t py) const;
    template <class Cost, class Inside>
    void Step(TBest& best, int32_t s, Cost cost, Inside inside) const;
    void HalfPelFrame(int32_t x, int32_t y, TBest best, uint32_t d0, TPredictionSearchResult& r) const;
    void HalfPelField(int32_t x, int32_t y, int f, TBest best, uint32_t d0, TPredictionSearchResult& r) const;
    void FieldPart(int32_t x, int32_t y, int f, TPredictionSearchResult& r);

    const TMPEGVideoEncodeFuncSet& fs_;
    const uint8_t* ref_;
    const uint8_t* cur_;
    int32_t stride_, W_, H_;
    TPredictionSearchSettings s_;
    int32_t step_;
    // Last chosen full-pel displacement, offered as a candidate to the next macroblock.
    int32_t lastDX_ = 0, lastDY_ = 0;
    int32_t lastFieldDX_[2] = {0, 0}, lastFieldDY_[2] = {0, 0};
};

} // namespace korvane
