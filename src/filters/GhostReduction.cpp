/*
 * Ghost reduction adds to every pixel of each row a scaled copy of the pixel offset positions
 * before it (after it for a negative offset), or in the edge form the difference between that
 * pixel and its right neighbour, either directly or after a triangle filter along the row.
 * EdgeSharpen runs the row kernel across each row and then down the columns. Pixels are three
 * bytes, handled channel by channel. GhostReduction chooses GhostRowPlain or GhostRowBlurred once
 * and hands the blurred path two buffers that are refilled for every row.
 */
#include "filters/PictureFilters.h"
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace korvane {

namespace {

// Only pixels first..last change, where the source x - o and, in the edge form, its right
// neighbour lie inside the row: with w = 10 and o = 3, pixels 3..8 take sources 0..5, so src + 1
// never passes pixel 6 and the last pixel never changes.
void GhostRowPlain(uint8_t* c, int32_t w, bool edge, int32_t o, int32_t s) {
    const int32_t first = std::max(0, o), last = w - 2 + std::min(0, o);
    if (last < first) return;
    auto apply = [&](int32_t x) {
        const int32_t src = x - o;
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t v = edge ? int32_t(c[(src + 1) * 3 + k]) - c[src * 3 + k] : c[src * 3 + k];
            c[x * 3 + k] = ClampByte(c[x * 3 + k] + Scaled(s, v));
        }
    };
    // Right to left for o >= 0, left to right otherwise: the sources are still unchanged.
    if (o >= 0)
        for (int32_t x = last; x >= first; --x)
            apply(x);
    else
        for (int32_t x = first; x <= last; ++x)
            apply(x);
}

// Triangle gains for the edge form: the weighted sum times Num / Den.
struct TGain {
    int64_t Num, Den;
};
// Indexed by the blur radius 0..5, which GhostReduction's clamp keeps in range; the plain form
// does not use this table and divides by the full triangle weight instead.
constexpr TGain EdgeGain[6] = {{1, 1}, {4, 16}, {4, 27}, {6, 64}, {8, 100}, {11, 144}};

// Works on copies: v holds the shifted row (zeros where x - o falls outside it) and t the filtered
// additions, so the final pass over c may run in any order.
void GhostRowBlurred(uint8_t* c, int32_t w, bool edge, int32_t o, int32_t s, int32_t blur,
                     std::vector<int32_t>& v, std::vector<int32_t>& t) {
    const int32_t n = w * 3;
    v.assign(n, 0);
    for (int32_t x = 0; x < w; ++x) {
        const int32_t src = x - o;
        if (src >= 0 && src < w)
            for (int32_t k = 0; k < 3; ++k)
                v[x * 3 + k] = c[src * 3 + k];
    }
    // Ascending x reads v[x + 1] before it is overwritten, giving forward differences; the last
    // pixel has no right neighbour and gets 0.
    if (edge) {
        for (int32_t x = 0; x + 1 < w; ++x)
            for (int32_t k = 0; k < 3; ++k)
                v[x * 3 + k] = v[(x + 1) * 3 + k] - v[x * 3 + k];
        for (int32_t k = 0; k < 3; ++k)
            v[(w - 1) * 3 + k] = 0;
    }
    // The weights blur + 1 - |d| add up to (blur + 1)^2: blur 2 gives 1, 2, 3, 2, 1, sum 9, so the
    // plain form's gain 1 / full turns the sum into a weighted mean.
    const int64_t full = int64_t(blur + 1) * (blur + 1);
    const TGain gain = edge ? EdgeGain[blur] : TGain{1, full};
    t.assign(n, 0);
    for (int32_t x = 0; x < w; ++x)
        for (int32_t k = 0; k < 3; ++k) {
            // At x = 0 with blur 1 only weights 2 and 1 lie inside, weights = 3 against full = 4,
            // so the plain form gives sum * 4 / (4 * 3), the mean of the pixels present.
            int64_t sum = 0, weights = 0;
            for (int32_t d = -blur; d <= blur; ++d) {
                const int32_t xx = x + d;
                if (xx < 0 || xx >= w) continue;
                const int64_t wt = blur + 1 - std::abs(d);
                sum += wt * v[xx * 3 + k];
                weights += wt;
            }
            // Positions whose triangle leaves the row use the weights inside it,
            // scaled up to the full triangle.
            int64_t value =
                weights == full ? sum * gain.Num / gain.Den : sum * gain.Num * full / (gain.Den * weights);
            // In the edge form filtered differences below 4 in magnitude are dropped, so flat
            // areas stay untouched.
            if (edge && std::llabs(value) < 4) value = 0;
            t[x * 3 + k] = int32_t(std::clamp<int64_t>(value, -65536, 65536));
        }
    for (int32_t i = 0; i < n; ++i)
        c[i] = ClampByte(c[i] + Scaled(s, t[i]));
}

} // namespace

void GhostReduction(TDIB& image, bool edge, int32_t offset, int32_t scale, int32_t blur, bool plain,
                    const TPictureProgress& progress) {
    if (image.Empty()) return;
    const int32_t s = ClampAmount(scale);
    if (s == 0) return;
    const int32_t w = image.Width(), h = image.Height();
    // Triangles wider than 5 have no defined gain: they are treated as 5.
    blur = std::clamp(blur, 0, 5);
    // Blur 0 without plain still takes the blurred path, which differs by zero fill outside the
    // row, the edge dead zone and the clamp to plus or minus 65536.
    const bool simple = blur == 0 && plain;
    if (simple) {
        // Both paths need at least one pixel to change: w - |offset| - 1 >= 1 here is the same
        // bound as |offset| <= w - 2 below.
        if (int64_t(w) - std::llabs(int64_t(offset)) - 1 < 1) return;
    } else if (w < 2 || offset < 2 - w || offset > w - 2) {
        return;
    }
    std::vector<int32_t> v, t;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = RowOf(image, y);
        if (simple)
            GhostRowPlain(row, w, edge, offset, s);
        else
            GhostRowBlurred(row, w, edge, offset, s, blur, v, t);
        // Progress reports the number of finished rows after every 16th row.
        if (progress && (y + 1) % 16 == 0) progress(y + 1);
    }
}

// The horizontal pass runs first, so the vertical pass sets rows against rows that are already
// sharpened across.
void EdgeSharpen(TDIB& image, int32_t amountX, int32_t amountY, bool fieldBased,
                 const TPictureProgress& progress) {
    if (image.Empty()) return;
    const int32_t x = ClampAmount(amountX), y = ClampAmount(amountY);
    const int32_t w = image.Width(), h = image.Height();
    const TPictureKernels& kernels = PictureKernels();
    // Horizontal: pixels 1..w - 2 against their left neighbours, read before they change.
    if (x != 0 && w >= 3)
        for (int32_t r = 0; r < h; ++r)
            kernels.SharpenRow(RowOf(image, r) + 3, RowOf(image, r), 3 * (w - 2), x);
    // With fieldBased each row is set against the row two above it, which belongs to the same
    // field; rows h - 1 down to k + 1 change, each against row r - k.
    if (y != 0) {
        const int32_t k = fieldBased ? 2 : 1;
        // Bottom up, so the row above is still unchanged.
        for (int32_t r = h - 1; r >= k + 1; --r) {
            kernels.SharpenRow(RowOf(image, r), RowOf(image, r - k), w * 3, y);
            if (progress && (h - r) % 16 == 0) progress(h - r);
        }
    }
}

} // namespace korvane
