#include "video/PredictionSearch.h"

#include <algorithm>

namespace korvane {

namespace {
constexpr int kHalfPel[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
constexpr uint32_t kHalfPelGain = 256; // refine only when the full-pel vector gains more than this
constexpr uint32_t kFieldThreshold = 4096;
} // namespace

int32_t TPredictionSearch::StartStep(uint8_t speed) {
    switch (speed) {
    case 0: return 2;  // Fast
    case 1: return 4;  // FastWide
    case 3: return 16; // Slow
    case 4: return 16; // HighCQ
    default: return 8; // Normal, MotionEstimate
    }
}

TPredictionSearch::TPredictionSearch(const TMPEGVideoEncodeFuncSet& fs, const TMPEGVideoEncoder_YUVImage& reference,
                                     const TMPEGVideoEncoder_YUVImage& current,
                                     const TPredictionSearchSettings& settings)
    : fs_(fs), ref_(reference.Y()), cur_(current.Y()), stride_(current.Format().Width),
      W_(current.Format().Width), H_(current.Format().Height), s_(settings) {
    step_ = StartStep(settings.Speed);
    if (settings.BPicture) step_ = std::max(1, step_ / 2);
}

uint32_t TPredictionSearch::FrameCost(int32_t x, int32_t y, int32_t px, int32_t py) const {
    return fs_.SAD16x16[0](cur_ + static_cast<ptrdiff_t>(y) * stride_ + x,
                           ref_ + static_cast<ptrdiff_t>(py) * stride_ + px, stride_);
}

uint32_t TPredictionSearch::FieldCost(int32_t x, int32_t y, int f, int32_t px, int32_t py) const {
    return fs_.SADField16x8[0](cur_ + static_cast<ptrdiff_t>(y + f) * stride_ + x,
                               ref_ + static_cast<ptrdiff_t>(py) * stride_ + px, stride_);
}

template <class Cost, class Inside>
void TPredictionSearch::Step(TBest& best, int32_t s, Cost cost, Inside inside) const {
    while (s > 0) {
        const int32_t cx = best.x, cy = best.y;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                if (i == 0 && j == 0) continue;
                const int32_t px = cx + i * s, py = cy + j * s;
                if (!inside(px, py)) continue;
                const uint32_t c = cost(px, py);
                if (c < best.cost) best = {px, py, c};
            }
        // Stay at this step while it keeps paying off, then halve it.
        if (best.x == cx && best.y == cy) s = s == 1 ? 0 : (s + 1) >> 1;
    }
}

void TPredictionSearch::HalfPelFrame(int32_t x, int32_t y, TBest best, uint32_t d0, TPredictionSearchResult& r) const {
    r.VX = 2 * (best.x - x);
    r.VY = 2 * (best.y - y);
    r.Cost = static_cast<int32_t>(best.cost);
    const bool worth = best.cost > 0 && (best.cost + kHalfPelGain < d0 || s_.AlwaysHalfPel);
    if (s_.FullPelOnly || !worth) return;
    const int32_t h0 = 2 * best.x, v0 = 2 * best.y;
    for (const auto& n : kHalfPel) {
        const int32_t h = h0 + n[0], v = v0 + n[1];
        if (h < 0 || v < 0 || (h >> 1) + 17 > W_ || (v >> 1) + 17 > H_) continue;
        const uint32_t c = fs_.SAD16x16[(h & 1) | ((v & 1) << 1)](
            cur_ + static_cast<ptrdiff_t>(y) * stride_ + x, ref_ + static_cast<ptrdiff_t>(v >> 1) * stride_ + (h >> 1),
            stride_);
        if (c < static_cast<uint32_t>(r.Cost)) {
            r.Cost = static_cast<int32_t>(c);
            r.VX = h - 2 * x;
            r.VY = v - 2 * y;
        }
    }
}

void TPredictionSearch::HalfPelField(int32_t x, int32_t y, int f, TBest best, uint32_t d0,
                                     TPredictionSearchResult& r) const {
    const int32_t sel = best.y & 1;
    const int32_t line = best.y >> 1; // field line of the chosen block
    r.FieldSelect = sel;
    r.VX = 2 * (best.x - x);
    r.VY = 2 * line - y; // half field lines from the macroblock's field line y / 2
    r.Cost = static_cast<int32_t>(best.cost);
    const bool worth = best.cost > 0 && (best.cost + kHalfPelGain / 2 < d0 || s_.AlwaysHalfPel);
    if (s_.FullPelOnly || !worth) return;
    const int32_t h0 = 2 * best.x, v0 = 2 * line;
    for (const auto& n : kHalfPel) {
        const int32_t h = h0 + n[0], v = v0 + n[1];
        // The interpolated block spans field lines v/2 .. v/2 + 8 of field sel.
        if (h < 0 || v < 0 || (h >> 1) + 17 > W_ || 2 * ((v >> 1) + 8) + sel >= H_) continue;
        const uint32_t c = fs_.SADField16x8[(h & 1) | ((v & 1) << 1)](
            cur_ + static_cast<ptrdiff_t>(y + f) * stride_ + x,
            ref_ + static_cast<ptrdiff_t>(2 * (v >> 1) + sel) * stride_ + (h >> 1), stride_);
        if (c < static_cast<uint32_t>(r.Cost)) {
            r.Cost = static_cast<int32_t>(c);
            r.VX = h - 2 * x;
            r.VY = v - y;
        }
    }
}

void TPredictionSearch::SearchFrame(int32_t x, int32_t y, TPredictionSearchResult& r) {
    const uint32_t d0 = FrameCost(x, y, x, y);
    TBest best{x, y, d0};
    if (d0 > 0) {
        auto inside = [&](int32_t px, int32_t py) { return px >= 0 && py >= 0 && px <= W_ - 16 && py <= H_ - 16; };
        auto cost = [&](int32_t px, int32_t py) { return FrameCost(x, y, px, py); };
        // The neighbour's displacement is a good start in smooth motion.
        const int32_t nx = x + lastDX_, ny = y + lastDY_;
        if ((lastDX_ || lastDY_) && inside(nx, ny)) {
            const uint32_t c = cost(nx, ny);
            if (c < best.cost) best = {nx, ny, c};
        }
        const TBest fromNeighbour = best;
        best = {x, y, d0};
        Step(best, step_, cost, inside);
        if (fromNeighbour.cost < best.cost) {
            best = fromNeighbour;
            Step(best, 2, cost, inside);
        }
    }
    lastDX_ = best.x - x;
    lastDY_ = best.y - y;
    HalfPelFrame(x, y, best, d0, r);
}

void TPredictionSearch::FieldPart(int32_t x, int32_t y, int f, TPredictionSearchResult& r) {
    // Positions are in frame lines: the parity of py selects the reference field.
    auto inside = [&](int32_t px, int32_t py) { return px >= 0 && py >= 0 && px <= W_ - 16 && py <= H_ - 15; };
    auto cost = [&](int32_t px, int32_t py) { return FieldCost(x, y, f, px, py); };
    const uint32_t g = FieldCost(x, y, f, x, y + f);
    TBest best{x, y + f, g};
    if (g > 0) {
        const uint32_t other = FieldCost(x, y, f, x, y + 1 - f);
        if (other < best.cost) best = {x, y + 1 - f, other};
        const int32_t nx = x + lastFieldDX_[f], ny = y + f + lastFieldDY_[f];
        if ((lastFieldDX_[f] || lastFieldDY_[f]) && inside(nx, ny)) {
            const uint32_t c = cost(nx, ny);
            if (c < best.cost) best = {nx, ny, c};
        }
        Step(best, step_, cost, inside);
    }
    lastFieldDX_[f] = best.x - x;
    lastFieldDY_[f] = best.y - (y + f);
    HalfPelField(x, y, f, best, g, r);
}

void TPredictionSearch::SearchField(int32_t x, int32_t y, int32_t cls, TPredictionSearchResults& results) {
    results = TPredictionSearchResults{};
    if (cls != 2) SearchFrame(x, y, results.Frame);
    const bool fields = cls == 2 || (cls == 0 && results.Frame.Cost >= static_cast<int32_t>(kFieldThreshold));
    if (!fields) return;
    FieldPart(x, y, 0, results.Top);
    FieldPart(x, y, 1, results.Bottom);
}

} // namespace korvane
