// Motion searchers: step and ring searches at full and quarter scale, half-pel
// refinement, and the frame and field classes built from them.
#include "video/motion/MotionSearch.h"

#include "video/kernels/Tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane {

namespace {

// A search window in quarter-scale samples, with inclusive bounds on both axes.
struct QWindow {
    int32_t x0, y0, x1, y1; // inclusive
    bool Contains(int32_t x, int32_t y) const { return x >= x0 && y >= y0 && x <= x1 && y <= y1; }
};

constexpr uint32_t kAcceptBelow = 8193; // coarse costs below this end a coarse search at once

} // namespace

TMotionSearch::TMotionSearch(const TMPEGVideoEncodeFuncSet& fs, TMotionSearchBuffer& ref,
                             TMotionSearchBuffer& cur, const TMotionSearchParams& params)
    : fs_(fs), alwaysHalfPel_(params.AlwaysHalfPel), halfPelEnabled_(!params.FullPelOnly), params_(params),
      refBuffer_(ref), curBuffer_(cur), ref_(ref.Picture().Y), cur_(cur.Picture().Y),
      stride_(cur.Picture().YStride), W_(cur.Picture().Width), H_(cur.Picture().Height) {
    // Predictor memory is kept only for progressive searches with predictors on. It holds one
    // stored result per 16×16 macroblock in raster order and is empty otherwise, which turns off
    // Remember and the predictor paths.
    if (params_.Predictors && !params_.Interlaced) {
        mbWidth_ = W_ / 16;
        searched_.assign(static_cast<size_t>(mbWidth_) * (H_ / 16), TMotionSearchResult{});
    }
}

void TMotionSearch::SearchFrame(int32_t, int32_t, TMotionSearchResult&) {}
void TMotionSearch::SearchField(int32_t, int32_t, int32_t, TMotionSearchFieldResults&) {}

// Full-pel SAD of the 16×16 block at (x, y) against the reference block at (px, py); both pictures
// share stride_.
uint32_t TMotionSearch::FrameCost(int32_t x, int32_t y, int32_t px, int32_t py) const {
    return fs_.SAD16x16[0](cur_ + y * stride_ + x, ref_ + py * stride_ + px, stride_);
}

uint32_t TMotionSearch::FieldCost(int32_t x, int32_t y, int f, int32_t px, int32_t py) const {
    // The current field block starts at line y + f and takes every other line. The reference block
    // starts at line py, so the parity of py chooses the reference field.
    return fs_.SADField16x8[0](cur_ + (y + f) * stride_ + x, ref_ + py * stride_ + px, stride_);
}

template <class InWindow, class Visit>
void TMotionSearch::StepSearch(Best& best, int32_t cx, int32_t cy, int32_t s, InWindow inWindow,
                               Visit visit) const {
    // Each round costs the 3×3 grid spaced s around the centre, recentres on the best so far, and
    // halves s rounding up: 8 → 4 → 2 → 1, or 5 → 3 → 2 → 1. The search ends after the round with
    // s = 1.
    while (s > 0) {
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                const int32_t px = cx + i * s, py = cy + j * s;
                if (inWindow(px, py)) visit(px, py, best);
            }
        // A best still at kMax means no candidate has been costed, so the centre stays put.
        if (best.cost != kMax) {
            cx = best.x;
            cy = best.y;
        }
        s = s == 1 ? 0 : (s + 1) >> 1;
    }
}

template <class InWindow, class Visit>
void TMotionSearch::RingSearch(Best& best, int32_t cx, int32_t cy, int first, int count, int64_t stopAt,
                               InWindow inWindow, Visit visit) const {
    const TRingEntry* ring = RingTable();
    // count is capped at the table size, so larger requests simply cover all 31 rings.
    count = std::min(count, kRingEntryCount);
    for (int n = first; n < count; ++n) {
        // Checked before each candidate: once the best cost is at or below stopAt, the rest of the
        // ring is skipped. With stopAt 0, only an exact match stops early.
        if (static_cast<int64_t>(best.cost) <= stopAt) break;
        const int32_t px = cx + ring[n].X, py = cy + ring[n].Y;
        if (inWindow(px, py)) visit(px, py, best);
    }
}

namespace {

// Coarse ring search on quarter-scale samples: entries first..count − 1 around
// (cx, cy); a cost below acceptBelow ends the search with that candidate.
template <class Cost>
void CoarseRing(TMotionSearch::Best& best, int32_t cx, int32_t cy, int first, int count, const QWindow& w,
                uint32_t acceptBelow, Cost cost) {
    const TRingEntry* ring = RingTable();
    count = std::min(count, kRingEntryCount);
    for (int n = first; n < count; ++n) {
        const int32_t qx = cx + ring[n].X, qy = cy + ring[n].Y;
        if (!w.Contains(qx, qy)) continue;
        const uint32_t c = cost(qx, qy);
        // The first candidate under acceptBelow replaces best and ends the search at once.
        if (c < acceptBelow) {
            best = {qx, qy, c};
            return;
        }
        if (c < best.cost) best = {qx, qy, c};
    }
}

} // namespace

void TMotionSearch::HalfPelFrame(int32_t x, int32_t y, const Best& best, uint32_t d0, uint32_t m, uint32_t T,
                                 TMotionSearchResult& r) const {
    // Positions are held in half-pel units from here on, twice the full-pel coordinates.
    int32_t bh = 2 * best.x, bv = 2 * best.y;
    uint32_t bc = best.cost;
    // Refinement runs only when half-pel is enabled, the full-pel cost exceeds m, and the cost
    // either beats the zero-vector cost d0 by more than T or half-pel is forced. With d0 = 2000
    // and T = 256, cost 1500 < 1744 refines and 1800 does not. 64-bit arithmetic keeps d0 − T from
    // wrapping.
    if (halfPelEnabled_ && bc > m &&
        (static_cast<int64_t>(bc) < static_cast<int64_t>(d0) - T || alwaysHalfPel_)) {
        const int32_t h0 = bh, v0 = bv;
        const uint8_t* c = cur_ + y * stride_ + x;
        // Makes one pass over the eight neighbours of the full-pel best; a better neighbour is
        // kept but not refined further.
        for (const TRingEntry& n : kHalfPelNeighbours) {
            const int32_t h = h0 + n.X, v = v0 + n.Y;
            // Skips negative positions and blocks whose 17 interpolated columns or rows would pass
            // the right or bottom edge. For h ≥ 0, h / 2 equals h >> 1, the block's left column.
            if (h < 0 || v < 0 || h / 2 + 17 > W_ || v / 2 + 17 > H_) continue;
            const uint32_t cost =
                fs_.SAD16x16[(h & 1) | ((v & 1) << 1)](c, ref_ + (v >> 1) * stride_ + (h >> 1), stride_);
            if (cost < bc) {
                bc = cost;
                bh = h;
                bv = v;
            }
        }
    }
    // X and Y are the full-pel positions at or left of and above the half-pel best. VX and VY are
    // the vector in half-pel units: x = 32 and bh = 67 give X = 33 and VX = 3.
    r.X = bh >> 1;
    r.Y = bv >> 1;
    r.VX = bh - 2 * x;
    r.VY = bv - 2 * y;
    r.Cost = static_cast<int32_t>(bc);
    r.FieldSelect = 0;
}

void TMotionSearch::HalfPelField(int32_t x, int32_t y, int f, const Best& best, uint32_t g, uint32_t m,
                                 uint32_t T, TMotionSearchResult& r) const {
    const int32_t select = best.y & 1;
    int32_t bh = 2 * best.x, bv = 2 * (best.y >> 1);
    uint32_t bc = best.cost;
    if (halfPelEnabled_ && bc > m &&
        (static_cast<int64_t>(bc) < static_cast<int64_t>(g) - T || alwaysHalfPel_)) {
        const int32_t h0 = bh, v0 = bv;
        const uint8_t* c = cur_ + (y + f) * stride_ + x;
        for (const TRingEntry& n : kHalfPelNeighbours) {
            const int32_t h = h0 + n.X, v = v0 + n.Y;
            if (h < 0 || v < 0 || h / 2 + 17 > W_) continue;
            // The frame line of the top row: field line v >> 1 of the selected field.
            const int32_t top = 2 * (v >> 1) + select;
            if (top + 16 > H_ - 1) continue; // nine interpolated field lines must stay inside
            const uint32_t cost =
                fs_.SADField16x8[(h & 1) | ((v & 1) << 1)](c, ref_ + top * stride_ + (h >> 1), stride_);
            if (cost < bc) {
                bc = cost;
                bh = h;
                bv = v;
            }
        }
    }
    r.X = bh >> 1;
    // Y maps the field line back to a frame line. Because y frame lines equal y half-pel field
    // lines, bv − y is the vertical vector in half field lines: y = 32 and best.y = 37 give bv =
    // 36 and VY = 4.
    r.Y = 2 * (bv >> 1) + select;
    r.VX = bh - 2 * x;
    r.VY = bv - y;
    r.Cost = static_cast<int32_t>(bc);
    r.FieldSelect = select;
}

// ---- Predictors ----

void TMotionSearch::Remember(int32_t x, int32_t y, const TMotionSearchResult& r) const {
    if (searched_.empty()) return;
    // Stored under the block's macroblock index, so later blocks in raster order find it as their
    // left, above or above-right neighbour.
    searched_[static_cast<size_t>(y / 16) * mbWidth_ + x / 16] = r;
}

bool TMotionSearch::PredictorFrame(int32_t x, int32_t y, uint32_t d0, Best& best) const {
    const int32_t mbx = x / 16, mby = y / 16;
    // The left, above and above-right neighbours are the ones already searched in raster order;
    // missing ones at the picture edges stay null.
    const TMotionSearchResult* n[3] = {};
    if (mbx > 0) n[0] = &searched_[static_cast<size_t>(mby) * mbWidth_ + mbx - 1];
    if (mby > 0) {
        n[1] = &searched_[static_cast<size_t>(mby - 1) * mbWidth_ + mbx];
        if (mbx + 1 < mbWidth_) n[2] = &searched_[static_cast<size_t>(mby - 1) * mbWidth_ + mbx + 1];
    }
    int32_t vx[3], vy[3], count = 0;
    int64_t neighbourCost = -1;
    for (const TMotionSearchResult* r : n) {
        // A negative cost marks a neighbour without a usable result.
        if (!r || r->Cost < 0) continue;
        vx[count] = r->VX;
        vy[count] = r->VY;
        ++count;
        // neighbourCost ends as the smallest cost among the usable neighbours.
        if (neighbourCost < 0 || r->Cost < neighbourCost) neighbourCost = r->Cost;
    }
    // best is seeded with the zero vector at cost d0, so a false return still leaves a valid
    // candidate in best.
    best = {x, y, d0};
    if (count == 0) return false;
    // Positions already costed (the diamond walks back over its own steps and the
    // predictors often agree): a repeat cannot change best, so it is skipped.
    int32_t seen[64][2];
    // The zero vector counts as seen because its cost d0 is already in best.
    int seenCount = 1;
    seen[0][0] = x;
    seen[0][1] = y;
    auto visit = [&](int32_t px, int32_t py) {
        if (!InFrameWindow(px, py)) return;
        for (int i = seenCount; i-- > 0;)
            if (seen[i][0] == px && seen[i][1] == py) return;
        // Past 64 recorded positions, new positions are still costed but no longer remembered.
        if (seenCount < 64) {
            seen[seenCount][0] = px;
            seen[seenCount][1] = py;
            ++seenCount;
        }
        const uint32_t c = FrameCost(x, y, px, py);
        if (c < best.cost) best = {px, py, c};
    };
    // Half-pel vectors land on the full-pel position at or left of / above them.
    for (int i = 0; i < count; ++i)
        visit(x + (vx[i] >> 1), y + (vy[i] >> 1));
    if (count == 3) {
        auto median = [](int32_t a, int32_t b, int32_t c) {
            // Median of three: (5, −2, 3) gives max(min(5, −2), min(max(5, −2), 3)) = max(−2, 3) =
            // 3.
            return std::max(std::min(a, b), std::min(std::max(a, b), c));
        };
        visit(x + (median(vx[0], vx[1], vx[2]) >> 1), y + (median(vy[0], vy[1], vy[2]) >> 1));
    }
    // Small diamond until no neighbour is cheaper, then the diagonals once.
    static constexpr int32_t kDiamond[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    static constexpr int32_t kDiagonal[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
    // Runs up to two rounds. Each round descends with the four-point diamond for up to 16 steps,
    // then tries the diagonals once; only a diagonal move starts the second round.
    for (int round = 0; round < 2; ++round) {
        for (int step = 0; step < 16; ++step) {
            const Best centre = best;
            for (const auto& d : kDiamond)
                visit(centre.x + d[0], centre.y + d[1]);
            if (best.x == centre.x && best.y == centre.y) break;
        }
        const Best centre = best;
        for (const auto& d : kDiagonal)
            visit(centre.x + d[0], centre.y + d[1]);
        if (best.x == centre.x && best.y == centre.y) break;
    }
    // As good as the neighbours did (with a little room for texture changes): the
    // motion is the neighbours' motion and a wide search would not find better.
    const int64_t enough = neighbourCost + neighbourCost / 4 + 64;
    // enough is 1.25 × neighbourCost + 64, so neighbours at 800 accept any cost up to 1064.
    return static_cast<int64_t>(best.cost) <= enough;
}

// ---- Frame searches ----

void TMotionSearch::FastFrame(int32_t x, int32_t y, uint32_t m, uint32_t T, TMotionSearchResult& r) const {
    // d0 is the zero-vector cost, the baseline for both the search and half-pel refinement.
    const uint32_t d0 = FrameCost(x, y, x, y);
    Best best{x, y, d0};
    auto visit = [&](int32_t px, int32_t py, Best& b) {
        const uint32_t c = FrameCost(x, y, px, py);
        if (c < b.cost) b = {px, py, c};
    };
    auto window = [this](int32_t px, int32_t py) { return InFrameWindow(px, py); };
    if (!searched_.empty()) {
        // A zero d0 is an exact match and skips searching. Otherwise a step search from the zero
        // vector runs only when the predictors were not good enough, and the cheaper of the two
        // results is kept.
        if (d0 >= 1 && !PredictorFrame(x, y, d0, best)) {
            Best around{x, y, d0};
            StepSearch(around, x, y, StartStep(), window, visit);
            if (around.cost < best.cost) best = around;
        }
        HalfPelFrame(x, y, best, d0, m, T, r);
        // Remembered after half-pel refinement, so neighbours later read the final vector.
        Remember(x, y, r);
        return;
    }
    // Without predictor memory, a plain step search runs from the zero vector.
    if (d0 >= 1) StepSearch(best, x, y, StartStep(), window, visit);
    HalfPelFrame(x, y, best, d0, m, T, r);
}

void TMotionSearch::FastZoomFrame(int32_t x, int32_t y, uint32_t m, uint32_t T,
                                  TMotionSearchResult& r) const {
    const uint32_t d0 = FrameCost(x, y, x, y);
    Best best{x, y, d0};
    // Zero-vector costs up to 64 are accepted without a search.
    if (d0 >= 65) {
        const auto& cq = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(curBuffer_);
        const auto& rq = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(refBuffer_);
        const int32_t qw = cq.QWidth();
        // Bounds for the quarter coordinates of a 4×4 block's top-left corner, which must leave
        // four samples to the right and below.
        const QWindow qwin{0, 0, qw - 4, cq.QHeight() - 4};
        alignas(32) int16_t block[16];
        // The 16×16 block becomes a 4×4 block at (x / 4, y / 4) on the quarter-scale picture.
        fs_.QLoad4x4(block, cq.Quarter() + (y / 4) * qw + x / 4, qw);
        // q starts at kMax, so the step search keeps its centre until a candidate is costed. Step
        // 2 in quarter samples spans 8 pixels.
        Best q{x / 4, y / 4, kMax};
        StepSearch(
            q, x / 4, y / 4, 2, [&](int32_t qx, int32_t qy) { return qwin.Contains(qx, qy); },
            [&](int32_t qx, int32_t qy, Best& b) {
                const uint32_t c = fs_.QSSD4x4(block, rq.Quarter() + qy * qw + qx, qw);
                if (c < b.cost) b = {qx, qy, c};
            });
        auto visit = [&](int32_t px, int32_t py, Best& b) {
            const uint32_t c = FrameCost(x, y, px, py);
            if (c < b.cost) b = {px, py, c};
        };
        auto window = [this](int32_t px, int32_t py) { return InFrameWindow(px, py); };
        // The coarse result, scaled back to pixels, seeds a full-pel step search. Starting at kMax
        // makes the seed itself get costed.
        Best full{4 * q.x, 4 * q.y, kMax};
        StepSearch(full, 4 * q.x, 4 * q.y, 2, window, visit);
        if (full.cost < best.cost) best = full;
        // If the coarse match still costs more than 64 and pointed away from the block, the
        // zero-vector neighbourhood is searched as well.
        if (best.cost > 64 && (4 * q.x != x || 4 * q.y != y)) {
            Best again{x, y, kMax};
            StepSearch(again, x, y, 2, window, visit);
            if (again.cost < best.cost) best = again;
        }
    }
    HalfPelFrame(x, y, best, d0, m, T, r);
}

void TMotionSearch::ZoomFrame(int32_t x, int32_t y, int coarse, int refine, uint32_t m, uint32_t T,
                              TMotionSearchResult& r) const {
    const uint32_t d0 = FrameCost(x, y, x, y);
    Best best{x, y, d0};
    // predicted receives the predictors' best even when PredictorFrame returns false, and it is
    // compared with the search result at the end.
    Best predicted{x, y, d0};
    const bool usePredictors = !searched_.empty();
    // Good-enough predictors skip the quarter-scale search entirely.
    if (d0 > 0 && usePredictors && PredictorFrame(x, y, d0, predicted)) {
        HalfPelFrame(x, y, predicted, d0, m, T, r);
        Remember(x, y, r);
        return;
    }
    if (d0 > 0) {
        const auto& cq = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(curBuffer_);
        const auto& rq = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(refBuffer_);
        const int32_t qw = cq.QWidth();
        const QWindow qwin{0, 0, qw - 4, cq.QHeight() - 4};
        alignas(32) int16_t block[16];
        fs_.QLoad4x4(block, cq.Quarter() + (y / 4) * qw + x / 4, qw);
        Best q{x / 4, y / 4, kMax};
        // Searches up to coarse ring entries on the quarter scale, stopping at the first cost
        // below kAcceptBelow.
        CoarseRing(q, x / 4, y / 4, 0, coarse, qwin, kAcceptBelow, [&](int32_t qx, int32_t qy) {
            return fs_.QSSD4x4(block, rq.Quarter() + qy * qw + qx, qw);
        });
        auto visit = [&](int32_t px, int32_t py, Best& b) {
            const uint32_t c = FrameCost(x, y, px, py);
            if (c < b.cost) b = {px, py, c};
        };
        auto window = [this](int32_t px, int32_t py) { return InFrameWindow(px, py); };
        // Searches refine ring entries around the coarse match, stopping early only on cost 0.
        RingSearch(best, 4 * q.x, 4 * q.y, 0, refine, 0, window, visit);
        // Around the zero vector, the ring starts at entry 1 because entry 0, (0, 0), was already
        // costed as d0.
        if (best.cost > 0 && (4 * q.x != x || 4 * q.y != y))
            RingSearch(best, x, y, 1, refine, 0, window, visit);
    }
    // Without predictor memory, predicted stays the zero vector at d0, which best already starts
    // from, so this changes nothing.
    if (predicted.cost < best.cost) best = predicted;
    HalfPelFrame(x, y, best, d0, m, T, r);
    Remember(x, y, r);
}

void TMotionSearch::HighCQFrame(int32_t x, int32_t y, TMotionSearchResult& r) const {
    const auto& cb = static_cast<const TMotionSearchBuffer_FrameMode_HighCQ&>(curBuffer_);
    const auto& rb = static_cast<const TMotionSearchBuffer_FrameMode_HighCQ&>(refBuffer_);
    // Costs during the search come from interleaved RGB: 48 bytes per 16-pixel row at full scale
    // and 12 values per row at quarter scale.
    const int32_t rs = cb.RGBStride();
    const uint8_t* curRGB = cb.RGB() + y * rs + 3 * x;
    auto rgbCost = [&](int32_t px, int32_t py) {
        return fs_.SADRGB16x16(curRGB, rb.RGB() + py * rs + 3 * px, rs);
    };
    const uint32_t d0 = rgbCost(x, y);
    Best best{x, y, d0};
    if (d0 > 0) {
        // The quarter width is derived from W_ here, with a separate RGB stride for the quarter
        // samples.
        const int32_t qw = W_ / 4, qs = cb.QuarterRGBStride();
        const QWindow qwin{0, 0, qw - 4, H_ / 4 - 4};
        alignas(32) int16_t block[48];
        const int16_t* src = cb.QuarterRGB() + (y / 4) * qs + 3 * (x / 4);
        // Copies the 4×4 quarter block, 12 values per row, into a dense 48-entry buffer as
        // QSSDRGB4x4 expects for cur.
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 12; ++k)
                block[i * 12 + k] = src[i * qs + k];
        Best q{x / 4, y / 4, kMax};
        // acceptBelow 1 means only an exact match ends the coarse ring before its 256 entries.
        CoarseRing(q, x / 4, y / 4, 0, 256, qwin, 1, [&](int32_t qx, int32_t qy) {
            return fs_.QSSDRGB4x4(block, rb.QuarterRGB() + qy * qs + 3 * qx, qs);
        });
        auto visit = [&](int32_t px, int32_t py, Best& b) {
            const uint32_t c = rgbCost(px, py);
            if (c < b.cost) b = {px, py, c};
        };
        auto window = [this](int32_t px, int32_t py) { return InFrameWindow(px, py); };
        RingSearch(best, 4 * q.x, 4 * q.y, 0, 256, 0, window, visit);
        if (best.cost > 0 && (4 * q.x != x || 4 * q.y != y)) RingSearch(best, x, y, 1, 256, 0, window, visit);
    }
    // The luma SAD of the chosen block is the cost from here on.
    best.cost = FrameCost(x, y, best.x, best.y);
    HalfPelFrame(x, y, best, d0, 0, 256, r);
}

const std::vector<const TMotionSearchBuffer*>& TMotionSearch::PathBuffers(int kind) const {
    // Filled once on first use through a mutable cache: one buffer per path frame in order, or the
    // reference buffer alone when the path is empty. The kind passed on later calls is not
    // consulted.
    if (pathBuffers_.empty()) {
        for (TMotionSearchFrame* f : params_.Path)
            pathBuffers_.push_back(&f->Buffer(kind, fs_));
        if (pathBuffers_.empty()) pathBuffers_.push_back(&refBuffer_);
    }
    return pathBuffers_;
}

namespace {

// Tracks a quarter-scale block through the path pictures: the first step searches
// 64 ring entries around the block's own position, later steps 32 entries around
// the position predicted from the displacements so far.
template <class Cost>
TMotionSearch::Best Track(int32_t qx0, int32_t qy0, const QWindow& w, size_t steps, Cost cost) {
    // r starts at the block's own position, which is also the result when there are no steps.
    TMotionSearch::Best r{qx0, qy0, 0};
    int32_t d1x = 0, d1y = 0, d2x = 0, d2y = 0; // last and second-last displacement
    for (size_t i = 0; i < steps; ++i) {
        TMotionSearch::Best best;
        int32_t cx = qx0, cy = qy0, count = 64;
        if (i == 0) {
            // The first step has no prior cost, so any in-window candidate can take over.
            best = {qx0, qy0, 0xFFFFFFFFu};
        } else {
            // Later steps start from the cost of staying at the block's own position in picture i,
            // so a tracked position must beat it.
            best = {qx0, qy0, cost(i, qx0, qy0)};
            // Predicted displacement: the last one on the second step and the mean of the last two
            // afterwards, added to the current position. For example, r.x = qx0 + 6 with d1x = 6
            // and d2x = 4 gives the centre qx0 + 11.
            const int32_t px = i == 1 ? d1x : (d1x + d2x) / 2, py = i == 1 ? d1y : (d1y + d2y) / 2;
            cx = r.x + px;
            cy = r.y + py;
            count = 32;
        }
        CoarseRing(best, cx, cy, 0, count, w, kAcceptBelow,
                   [&](int32_t qx, int32_t qy) { return cost(i, qx, qy); });
        r = best;
        d2x = d1x;
        d2y = d1y;
        // Displacements are measured from the block's own position, so they accumulate over the
        // path.
        d1x = r.x - qx0;
        d1y = r.y - qy0;
    }
    return r;
}

} // namespace

void TMotionSearch::MotionEstimateFrame(int32_t x, int32_t y, uint32_t trackAbove, int32_t window,
                                        int64_t stopAt, uint32_t m, uint32_t T,
                                        TMotionSearchResult& r) const {
    const uint32_t d0 = FrameCost(x, y, x, y);
    Best best{x, y, d0};
    // Only zero-vector costs above trackAbove are tracked; cheaper blocks keep the zero vector.
    if (d0 > trackAbove) {
        const auto& cq = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch&>(curBuffer_);
        const int32_t qw = cq.QWidth(), qx0 = x / 4, qy0 = y / 4;
        // The window is ±window quarter samples around the block, cut to the picture; window 7
        // gives 28 pixels each way.
        const QWindow w{std::max(0, qx0 - window), std::max(0, qy0 - window), std::min(qw - 4, qx0 + window),
                        std::min(cq.QHeight() - 4, qy0 + window)};
        alignas(32) int16_t block[16];
        fs_.QLoad4x4(block, cq.Quarter() + qy0 * qw + qx0, qw);
        const auto& path = PathBuffers(BufferClass());
        const Best q = Track(qx0, qy0, w, path.size(), [&](size_t i, int32_t qx, int32_t qy) {
            const auto* b = static_cast<const TMotionSearchBuffer_FrameMode_ZoomSearch*>(path[i]);
            return fs_.QSSD4x4(block, b->Quarter() + qy * qw + qx, qw);
        });
        auto visit = [&](int32_t px, int32_t py, Best& b) {
            const uint32_t c = FrameCost(x, y, px, py);
            if (c < b.cost) b = {px, py, c};
        };
        // Searches 64 full-pel ring entries around the tracked position, stopping once the cost
        // reaches stopAt. best still holds the zero-vector cost to beat.
        RingSearch(
            best, 4 * q.x, 4 * q.y, 0, 64, stopAt,
            [this](int32_t px, int32_t py) { return InFrameWindow(px, py); }, visit);
    }
    HalfPelFrame(x, y, best, d0, m, T, r);
}

// ---- Field searches ----

void TMotionSearch::FastField(int32_t x, int32_t y, int f, TMotionSearchResult& r) const {
    // g is the zero-vector field cost against the reference field that the parity of line y
    // selects.
    const uint32_t g = FieldCost(x, y, f, x, y);
    Best best{x, y, g};
    if (g >= 1)
        StepSearch(
            best, x, y, StartStep(), [this](int32_t px, int32_t py) { return InFrameWindow(px, py); },
            [&](int32_t px, int32_t py, Best& b) {
                const uint32_t c = FieldCost(x, y, f, px, py);
                if (c < b.cost) b = {px, py, c};
            });
    // Half-pel refinement uses m = 0 and T = 128, measured against g.
    HalfPelField(x, y, f, best, g, 0, 128, r);
}

void TMotionSearch::FastZoomField(int32_t x, int32_t y, int f, TMotionSearchResult& r) const {
    // c0 compares with the reference field starting at line y and c1 with the one starting at y +
    // 1; ties go to y + 1.
    const uint32_t c0 = FieldCost(x, y, f, x, y), c1 = FieldCost(x, y, f, x, y + 1);
    const uint32_t g = std::min(c0, c1);
    Best best = c0 >= c1 ? Best{x, y + 1, c1} : Best{x, y, c0};
    // Field costs up to 64 are accepted without a search.
    if (g >= 65) {
        const auto& cq = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(curBuffer_);
        const auto& rq = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(refBuffer_);
        const int32_t qw = cq.QWidth();
        const QWindow qwin{0, 0, qw - 4, cq.QHeight() - 4};
        alignas(32) int16_t block[16];
        fs_.QLoad4x4(block, cq.FieldQuarter(f) + (y / 4) * qw + x / 4, qw);
        Best q{x / 4, y / 4, kMax};
        StepSearch(
            q, x / 4, y / 4, 2, [&](int32_t qx, int32_t qy) { return qwin.Contains(qx, qy); },
            [&](int32_t qx, int32_t qy, Best& b) {
                // A quarter-scale candidate costs the better of its two reference fields.
                const uint32_t c = std::min(fs_.QSSD4x4(block, rq.FieldQuarter(0) + qy * qw + qx, qw),
                                            fs_.QSSD4x4(block, rq.FieldQuarter(1) + qy * qw + qx, qw));
                if (c < b.cost) b = {qx, qy, c};
            });
        // Each candidate row is tried in both fields: at py and, room permitting, py + 1.
        auto window = [this](int32_t px, int32_t py) {
            // A field block of 8 lines two apart spans 15 frame lines, so its top may be at most
            // H_ − 15.
            return px >= 0 && py >= 0 && px <= W_ - 16 && py <= H_ - 15;
        };
        auto visit = [&](int32_t px, int32_t py, Best& b) {
            uint32_t c = FieldCost(x, y, f, px, py);
            if (c < b.cost) b = {px, py, c};
            // The candidate in the other field, one line down, is tried only while it still fits.
            if (py <= H_ - 16) {
                c = FieldCost(x, y, f, px, py + 1);
                if (c < b.cost) b = {px, py + 1, c};
            }
        };
        Best full{4 * q.x, 4 * q.y, kMax};
        StepSearch(full, 4 * q.x, 4 * q.y, 2, window, visit);
        if (full.cost < best.cost) best = full;
        if (best.cost > 64 && (4 * q.x != x || 4 * q.y != y)) {
            Best again{x, y, kMax};
            StepSearch(again, x, y, 2, window, visit);
            if (again.cost < best.cost) best = again;
        }
    }
    // Here T is 256 rather than the 128 of the plain field search.
    HalfPelField(x, y, f, best, g, 0, 256, r);
}

void TMotionSearch::ZoomField(int32_t x, int32_t y, int f, int local, int coarse, int refine,
                              TMotionSearchResult& r) const {
    const uint32_t g = FieldCost(x, y, f, x, y);
    Best best{x, y, g};
    auto window = [this](int32_t px, int32_t py) {
        return px >= 0 && py >= 0 && px <= W_ - 16 && py <= H_ - 15;
    };
    auto visit = [&](int32_t px, int32_t py, Best& b) {
        const uint32_t c = FieldCost(x, y, f, px, py);
        if (c < b.cost) b = {px, py, c};
    };
    if (g > 0) {
        // A local ring around the zero vector runs first, from entry 1 because g already covers
        // the centre; local 0 runs no local ring.
        RingSearch(best, x, y, 1, local, 0, window, visit);
        if (best.cost > 0) {
            const auto& cq = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(curBuffer_);
            const auto& rq = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(refBuffer_);
            const int32_t qw = cq.QWidth();
            const QWindow qwin{0, 0, qw - 4, cq.QHeight() - 4};
            alignas(32) int16_t block[16];
            fs_.QLoad4x4(block, cq.FieldQuarter(f) + (y / 4) * qw + x / 4, qw);
            Best q{x / 4, y / 4, kMax};
            // The coarse ring skips entry 0, the block's own quarter position. If no candidate
            // falls in the window, q stays at kMax and the refinement below is skipped.
            CoarseRing(q, x / 4, y / 4, 1, coarse, qwin, kAcceptBelow, [&](int32_t qx, int32_t qy) {
                return std::min(fs_.QSSD4x4(block, rq.FieldQuarter(0) + qy * qw + qx, qw),
                                fs_.QSSD4x4(block, rq.FieldQuarter(1) + qy * qw + qx, qw));
            });
            if (q.cost != kMax) RingSearch(best, 4 * q.x, 4 * q.y, 0, refine, 0, window, visit);
        }
    }
    HalfPelField(x, y, f, best, g, 0, 128, r);
}

void TMotionSearch::MotionEstimateField(int32_t x, int32_t y, int f, TMotionSearchResult& r) const {
    // The cheaper of the two reference fields at the zero vector seeds best, with ties going to y
    // + 1.
    const uint32_t c0 = FieldCost(x, y, f, x, y), c1 = FieldCost(x, y, f, x, y + 1);
    const uint32_t g = std::min(c0, c1);
    Best best = c0 >= c1 ? Best{x, y + 1, c1} : Best{x, y, c0};
    if (g > 0) {
        const auto& cq = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(curBuffer_);
        const int32_t qw = cq.QWidth(), qx0 = x / 4, qy0 = y / 4;
        // A fixed window of ±28 quarter samples (112 pixels), cut to the picture.
        const QWindow w{std::max(0, qx0 - 28), std::max(0, qy0 - 28), std::min(qw - 4, qx0 + 28),
                        std::min(cq.QHeight() - 4, qy0 + 28)};
        alignas(32) int16_t block[16];
        fs_.QLoad4x4(block, cq.FieldQuarter(f) + qy0 * qw + qx0, qw);
        const auto& path = PathBuffers(BufferClass());
        const Best q = Track(qx0, qy0, w, path.size(), [&](size_t i, int32_t qx, int32_t qy) {
            const auto* b = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch*>(path[i]);
            // Tracking costs add the costs of both reference fields rather than taking the smaller
            // one.
            return fs_.QSSD4x4(block, b->FieldQuarter(0) + qy * qw + qx, qw) +
                   fs_.QSSD4x4(block, b->FieldQuarter(1) + qy * qw + qx, qw);
        });
        RingSearch(
            best, 4 * q.x, 4 * q.y, 0, 64, 0,
            [this](int32_t px, int32_t py) { return px >= 0 && py >= 0 && px <= W_ - 16 && py <= H_ - 15; },
            [&](int32_t px, int32_t py, Best& b) {
                const uint32_t c = FieldCost(x, y, f, px, py);
                if (c < b.cost) b = {px, py, c};
            });
    }
    HalfPelField(x, y, f, best, g, 0, 128, r);
}

template <class FramePart, class FieldPart>
void TMotionSearch::ByClass(int32_t cls, uint32_t threshold, TMotionSearchFieldResults& results,
                            FramePart frame, FieldPart field) const {
    // The results are reset first, so any part not searched keeps its default values.
    results = TMotionSearchFieldResults{};
    // Class 2 searches the fields only. Class 0 searches the frame and then the fields when the
    // frame cost reaches threshold, and any other class searches the frame only. With threshold
    // 4096, a frame cost of 5000 adds both fields.
    if (cls != 2) frame(results.Frame);
    if (cls == 2 || (cls == 0 && results.Frame.Cost >= static_cast<int32_t>(threshold))) {
        field(0, results.Top);
        field(1, results.Bottom);
    }
}

// ---- Classes ----

void TMotionSearch_FrameMode_FastSearch::SearchFrame(int32_t x, int32_t y, TMotionSearchResult& r) {
    // m = 0 and T = 256 are the half-pel thresholds passed on to HalfPelFrame.
    FastFrame(x, y, 0, 256, r);
}
void TMotionSearch_FrameMode_FastSearch::SearchField(int32_t, int32_t, int32_t, TMotionSearchFieldResults&) {}

void TMotionSearch_FieldMode_FastSearch::SearchFrame(int32_t, int32_t, TMotionSearchResult&) {}
void TMotionSearch_FieldMode_FastSearch::SearchField(int32_t x, int32_t y, int32_t cls,
                                                     TMotionSearchFieldResults& r) {
    // In field mode the frame candidate uses m = 128, so full-pel costs up to 128 skip half-pel
    // refinement.
    ByClass(
        cls, 4096, r, [&](TMotionSearchResult& o) { FastFrame(x, y, 128, 256, o); },
        [&](int f, TMotionSearchResult& o) { FastField(x, y, f, o); });
}

void TMotionSearch_FrameMode_FastZoomSearch::SearchFrame(int32_t x, int32_t y, TMotionSearchResult& r) {
    FastZoomFrame(x, y, 0, 256, r);
}
void TMotionSearch_FrameMode_FastZoomSearch::SearchField(int32_t, int32_t, int32_t,
                                                         TMotionSearchFieldResults&) {}

void TMotionSearch_FieldMode_FastZoomSearch::SearchFrame(int32_t, int32_t, TMotionSearchResult&) {}
void TMotionSearch_FieldMode_FastZoomSearch::SearchField(int32_t x, int32_t y, int32_t cls,
                                                         TMotionSearchFieldResults& r) {
    ByClass(
        cls, 4096, r, [&](TMotionSearchResult& o) { FastZoomFrame(x, y, 0, 256, o); },
        [&](int f, TMotionSearchResult& o) { FastZoomField(x, y, f, o); });
}

void TMotionSearch_FrameMode_ZoomSearch::SearchFrame(int32_t x, int32_t y, TMotionSearchResult& r) {
    // Uses 256 coarse entries, with 256 refine entries at the slow speed and 64 otherwise.
    ZoomFrame(x, y, 256, params_.Speed == MotionSearchSpeed_Slow ? 256 : 64, 0, 256, r);
}
void TMotionSearch_FrameMode_ZoomSearch::SearchField(int32_t, int32_t, int32_t, TMotionSearchFieldResults&) {}

void TMotionSearch_FieldMode_ZoomSearch::SearchFrame(int32_t, int32_t, TMotionSearchResult&) {}
void TMotionSearch_FieldMode_ZoomSearch::SearchField(int32_t x, int32_t y, int32_t cls,
                                                     TMotionSearchFieldResults& r) {
    // Coarse ring sizes grow with the picture's longer side. The slow and high-CQ speeds use
    // larger refine rings and lower field thresholds.
    const int32_t longest = std::max(W_, H_);
    int coarse, frameRefine, local, fieldRefine;
    uint32_t threshold;
    if (params_.Speed == MotionSearchSpeed_Slow) {
        coarse = longest / 3 + 255;
        frameRefine = local = fieldRefine = 144;
        threshold = 2048;
    } else if (params_.Speed == MotionSearchSpeed_HighCQ) {
        coarse = longest / 2 + 255;
        frameRefine = local = fieldRefine = 256;
        threshold = 512;
    } else {
        // Nearer references get a smaller coarse area.
        const double distance = static_cast<double>(
            std::llabs(curBuffer_.Picture().DisplayNumber - refBuffer_.Picture().DisplayNumber));
        // A missing or zero frame rate counts as 30.
        const double rate = params_.FrameRate > 0 ? params_.FrameRate : 30.0;
        // k grows with temporal distance over frame rate and is held to 0.5..1.0. Distance 1 at
        // rate 30 gives k = 0.667, so with longest 720, coarse is (180 + 255) × 0.816 = 355.
        const double k = std::clamp(distance / rate * 5 + 0.5, 0.5, 1.0);
        coarse = static_cast<int>((longest / 4 + 255) * std::sqrt(k));
        frameRefine = 64;
        local = 0;
        fieldRefine = 64;
        threshold = 4096;
    }
    ByClass(
        cls, threshold, r, [&](TMotionSearchResult& o) { ZoomFrame(x, y, coarse, frameRefine, 0, 256, o); },
        [&](int f, TMotionSearchResult& o) { ZoomField(x, y, f, local, coarse, fieldRefine, o); });
}

void TMotionSearch_FrameMode_MotionEstimate::SearchFrame(int32_t x, int32_t y, TMotionSearchResult& r) {
    // The tracking window is 28 quarter samples for MPEG-2 and 7 otherwise. trackAbove 0 tracks
    // any block with a nonzero cost, and stopAt 0 stops the ring only on an exact match.
    MotionEstimateFrame(x, y, 0, params_.MPEG2 ? 28 : 7, 0, 0, 256, r);
}
void TMotionSearch_FrameMode_MotionEstimate::SearchField(int32_t, int32_t, int32_t,
                                                         TMotionSearchFieldResults&) {}

void TMotionSearch_FieldMode_MotionEstimate::SearchFrame(int32_t, int32_t, TMotionSearchResult&) {}
void TMotionSearch_FieldMode_MotionEstimate::SearchField(int32_t x, int32_t y, int32_t cls,
                                                         TMotionSearchFieldResults& r) {
    // Here tracking needs a zero-vector cost above 256, the ring stops at a cost of 256, and T is
    // 128.
    ByClass(
        cls, 4096, r, [&](TMotionSearchResult& o) { MotionEstimateFrame(x, y, 256, 28, 256, 0, 128, o); },
        [&](int f, TMotionSearchResult& o) { MotionEstimateField(x, y, f, o); });
}

void TMotionSearch_FrameMode_HighCQ::SearchFrame(int32_t x, int32_t y, TMotionSearchResult& r) {
    HighCQFrame(x, y, r);
}
void TMotionSearch_FrameMode_HighCQ::SearchField(int32_t, int32_t, int32_t, TMotionSearchFieldResults&) {}

// ---- Factory ----

int MotionSearchBufferKind(uint8_t speed, bool interlaced) {
    // Fast uses buffer kind 0, high-CQ uses kind 2 for progressive and 3 for interlaced, and every
    // other speed uses kind 1 or 3.
    switch (speed) {
    case MotionSearchSpeed_Fast:
        return 0;
    case MotionSearchSpeed_HighCQ:
        return interlaced ? 3 : 2;
    default:
        return interlaced ? 3 : 1;
    }
}

std::unique_ptr<TMotionSearch> CreateMotionSearch(const TMPEGVideoEncodeFuncSet& fs,
                                                  TMotionSearchFrame& reference, TMotionSearchFrame& current,
                                                  const TMotionSearchParams& params) {
    TMotionSearchParams p = params;
    // Speed values above MotionSearchSpeed_MotionEstimate fall back to the normal speed.
    if (p.Speed > MotionSearchSpeed_MotionEstimate) p.Speed = MotionSearchSpeed_Normal;
    const int kind = MotionSearchBufferKind(p.Speed, p.Interlaced);
    // Buffers of the chosen kind are fetched from both frames before the searcher is built. The
    // searchers static_cast them to specific buffer types, so the kind and the class must agree.
    TMotionSearchBuffer& ref = reference.Buffer(kind, fs);
    TMotionSearchBuffer& cur = current.Buffer(kind, fs);
    switch (p.Speed) {
    case MotionSearchSpeed_Fast:
        if (p.Interlaced) return std::make_unique<TMotionSearch_FieldMode_FastSearch>(fs, ref, cur, p);
        return std::make_unique<TMotionSearch_FrameMode_FastSearch>(fs, ref, cur, p);
    case MotionSearchSpeed_FastWide:
        if (p.Interlaced) return std::make_unique<TMotionSearch_FieldMode_FastZoomSearch>(fs, ref, cur, p);
        return std::make_unique<TMotionSearch_FrameMode_FastZoomSearch>(fs, ref, cur, p);
    case MotionSearchSpeed_HighCQ:
        // Interlaced high-CQ uses the field zoom class, which picks its high-CQ parameters from
        // Speed.
        if (p.Interlaced) return std::make_unique<TMotionSearch_FieldMode_ZoomSearch>(fs, ref, cur, p);
        return std::make_unique<TMotionSearch_FrameMode_HighCQ>(fs, ref, cur, p);
    case MotionSearchSpeed_MotionEstimate:
        if (p.Interlaced) return std::make_unique<TMotionSearch_FieldMode_MotionEstimate>(fs, ref, cur, p);
        return std::make_unique<TMotionSearch_FrameMode_MotionEstimate>(fs, ref, cur, p);
    default:
        if (p.Interlaced) return std::make_unique<TMotionSearch_FieldMode_ZoomSearch>(fs, ref, cur, p);
        return std::make_unique<TMotionSearch_FrameMode_ZoomSearch>(fs, ref, cur, p);
    }
}

} // namespace korvane
