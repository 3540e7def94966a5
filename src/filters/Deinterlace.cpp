/*
 * Rebuilds the rows of one parity of a picture in place, or blends all its rows, with three bytes
 * per pixel and one of six algorithms chosen from the deinterlace type. Deinterlace first copies
 * the picture into a per-thread buffer. Every algorithm then reads unmodified rows from that copy
 * while writing into the picture, through a TContext that also holds the neighbour pictures, the
 * parity q to rebuild and the field-order parity t. The adaptive and animation algorithms feed
 * rows of the copy and of two candidate pictures to the median kernels. The animation and
 * adaptive-blend algorithms decide per pixel with motion tests built on the weighted colour
 * distance D. CombMeasure stands apart and only reads a picture.
 */
#include "filters/Deinterlace.h"

#include "filters/PictureFilters.h"
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

enum class TAlgorithm { Simple, Adaptive, Animation, Animation2, Blend, AdaptiveBlend };

// Colour distance weighted 9 R, 16 G, 4 B (bytes are B, G, R).
inline int32_t D(const uint8_t* x, const uint8_t* y) {
    const int32_t b = int32_t(x[0]) - y[0], g = int32_t(x[1]) - y[1], r = int32_t(x[2]) - y[2];
    return 4 * b * b + 16 * g * g + 9 * r * r;
}

inline uint8_t Avg(int32_t x, int32_t y) {
    // Rounds halves up: Avg(3, 4) gives (3 + 4 + 1) >> 1 = 4.
    return uint8_t((x + y + 1) >> 1);
}

// Rows of a picture with the edge rule: a row outside is replaced by the given row.
struct TRows {
    const TDIB* image = nullptr;
    int32_t h = 0;
    const uint8_t* Row(int32_t r, int32_t fallback) const {
        return RowOf(*image, r >= 0 && r < h ? r : fallback);
    }
};

// Shared by every algorithm: c is written while src is the copy taken before any write, so rows
// already rebuilt never feed later ones; q is the parity of the rows to rebuild and t is 1 for top
// field first.
struct TContext {
    TDIB& c;         // written
    const TDIB& src; // the unmodified current picture
    const TDIB* p;
    const TDIB* n;
    int32_t w, h, q, t;
    const TPictureKernels& k;
    // Candidate pictures of the rows of parity q (the unmodified picture stands for C).
    const TDIB* A(int32_t parity) const { return parity == t ? &src : n; }
    const TDIB* B(int32_t parity) const { return parity == t ? p : &src; }
    // Row 0 uses itself as the row above and the last row uses itself as the row below, so no read
    // leaves the picture.
    const uint8_t* Above(int32_t r) const { return RowOf(src, r > 0 ? r - 1 : r); }
    const uint8_t* Below(int32_t r) const { return RowOf(src, r + 1 < h ? r + 1 : r); }
    // Row r +- 2 of a candidate, row r outside the picture.
    static const uint8_t* Near(const TDIB& x, int32_t r, int32_t d, int32_t h) {
        const int32_t rr = r + d;
        return RowOf(x, rr >= 0 && rr < h ? rr : r);
    }
};

// The rows around row r that the motion tests read: the unmodified picture's rows
// above and below, the two candidates' row r and their rows two above and below.
struct TWindow {
    const uint8_t *u, *l, *a, *b, *a2, *a0, *b2, *b0;
    TWindow(const TContext& x, int32_t r, const TDIB& A, const TDIB& B)
        : u(x.Above(r)), l(x.Below(r)), a(RowOf(A, r)), b(RowOf(B, r)), a2(TContext::Near(A, r, 2, x.h)),
          a0(TContext::Near(A, r, -2, x.h)), b2(TContext::Near(B, r, 2, x.h)),
          b0(TContext::Near(B, r, -2, x.h)) {}
};

void AverageRow(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t n) {
    // n counts bytes, so each of the three channels of a pixel is averaged separately.
    for (int32_t i = 0; i < n; ++i)
        out[i] = Avg(a[i], b[i]);
}

// Row r of the output from the two median rows, pixel by pixel: spatial where
// moving(px) says so, temporal elsewhere.
template <class F>
void PickRow(uint8_t* out, const uint8_t* spatial, const uint8_t* temporal, int32_t w, const F& moving) {
    // moving takes a pixel index; the pixel's three bytes are copied whole from whichever row it
    // picks.
    for (int32_t px = 0; px < w; ++px) {
        const uint8_t* v = moving(px) ? spatial : temporal;
        const int32_t i = px * 3;
        out[i] = v[i], out[i + 1] = v[i + 1], out[i + 2] = v[i + 2];
    }
}

// Rebuilds rows q, q + 2, ... from the copy's rows above and below. Row 0 has no row above and
// copies row 1, and a last row copies the row above it. Deinterlace makes sure there are at least
// two rows, so row 1 exists.
void Simple(TContext& x) {
    const int32_t n = x.w * 3;
    for (int32_t r = x.q; r < x.h; r += 2) {
        uint8_t* out = RowOf(x.c, r);
        if (r == 0)
            std::memcpy(out, RowOf(x.src, 1), n);
        else if (r + 1 >= x.h)
            std::memcpy(out, RowOf(x.src, r - 1), n);
        else
            AverageRow(out, RowOf(x.src, r - 1), RowOf(x.src, r + 1), n);
    }
}

void Adaptive(TContext& x) {
    const int32_t n = x.w * 3;
    const TDIB* a = x.A(x.q);
    const TDIB* b = x.B(x.q);
    // When only one candidate is present it stands for both.
    if (!a) a = b, b = nullptr;
    if (!b) b = a;
    for (int32_t r = x.q; r < x.h; r += 2) {
        uint8_t* out = RowOf(x.c, r);
        const uint8_t* u = x.Above(r);
        const uint8_t* l = x.Below(r);
        // With neither candidate the row is the truncated average of the rows above and below, so
        // 3 and 4 give 3 where Avg would give 4.
        if (!a) {
            for (int32_t i = 0; i < n; ++i)
                out[i] = uint8_t((u[i] + l[i]) >> 1);
            continue;
        }
        // The kernel gets the clamped rows above and below and both candidates' row r; n counts
        // bytes.
        x.k.Median5Spatial(out, u, l, RowOf(*a, r), RowOf(*b, r), n);
    }
}

// Reached only with both neighbours present, since A and B are dereferenced. Each rebuilt row is
// computed by both median kernels, and PickRow takes a pixel from the spatial result wherever the
// test below reports motion.
void Animation(TContext& x) {
    const TDIB& A = *x.A(x.q);
    const TDIB& B = *x.B(x.q);
    const int32_t n = x.w * 3;
    std::vector<uint8_t> spatial(n), temporal(n);
    for (int32_t r = x.q; r < x.h; r += 2) {
        const TWindow g(x, r, A, B);
        x.k.Median5Spatial(spatial.data(), g.u, g.l, g.a, g.b, n);
        x.k.Median5Temporal(temporal.data(), g.u, g.l, g.a, g.b, n);
        PickRow(RowOf(x.c, r), spatial.data(), temporal.data(), x.w, [&](int32_t px) {
            const int32_t i = px * 3;
            // Candidates that differ by more than 2900 in D mark the pixel as moving straight
            // away.
            if (D(g.b + i, g.a + i) > 2900) return true;
            // L is the largest vertical change: within each candidate from row r to r ± 2, and
            // between the rows above and below. M is the smallest distance from a candidate to
            // those rows. Example: L = 100 with M = 401 gives moving, with M = 400 gives still.
            const int32_t L = std::max({D(g.a + i, g.a2 + i), D(g.a + i, g.a0 + i), D(g.u + i, g.l + i),
                                        D(g.b + i, g.b2 + i), D(g.b + i, g.b0 + i)});
            const int32_t M = std::min(
                {D(g.b + i, g.u + i), D(g.b + i, g.l + i), D(g.a + i, g.u + i), D(g.a + i, g.l + i)});
            return int64_t(M) > 4 * int64_t(L); // still when M / 4 <= L
        });
    }
}

// Motion marks of one row (1 = moving) for the animation 2 and adaptive blend types.
void MarkRow(const TContext& x, int32_t r, bool blend, uint8_t* marks) {
    // Candidates follow the row's own parity, not q, because AdaptiveBlend marks rows of both
    // parities. The previous picture is read directly, so p must be present.
    const int32_t parity = r & 1;
    const TDIB& A = *x.A(parity);
    const TDIB& B = *x.B(parity);
    const TWindow g(x, r, A, B);
    const uint8_t *u = g.u, *l = g.l, *a = g.a, *b = g.b, *a2 = g.a2, *a0 = g.a0, *b2 = g.b2, *b0 = g.b0;
    // The previous picture's rows around r, clamped at the picture's edges.
    const uint8_t* pu = RowOf(*x.p, r > 0 ? r - 1 : r);
    const uint8_t* pl = RowOf(*x.p, r + 1 < x.h ? r + 1 : r);
    for (int32_t px = 0; px < x.w; ++px) {
        const int32_t i = px * 3;
        int32_t lmin, v;
        // The blend test looks only at candidate B: lmin is B's distance to the nearer of the rows
        // above and below, and v is the largest of B's change over ± 2 rows and the above-to-below
        // distance. The other test adds candidate A to both.
        if (blend) {
            lmin = std::min(D(u + i, b + i), D(b + i, l + i));
            v = std::max({D(b0 + i, b + i), D(b + i, b2 + i), D(u + i, l + i)});
        } else {
            lmin = std::min({D(a + i, l + i), D(b + i, l + i), D(u + i, a + i), D(u + i, b + i)});
            v = std::max(
                {D(a + i, a2 + i), D(a0 + i, a + i), D(u + i, l + i), D(b + i, b2 + i), D(b0 + i, b + i)});
        }
        // W grows with the difference between the candidates, counted twice, and with how much the
        // rows above and below changed since the previous picture.
        const int64_t W = 2 * int64_t(D(b + i, a + i)) + D(pu + i, u + i) + D(pl + i, l + i);
        // Marked when the vertical variation v stays below lmin and below a quarter of W. Example:
        // v = 10, lmin = 50, W = 41 gives 1; W = 40 gives 0.
        marks[px] = v < lmin && 4 * int64_t(v) < W;
    }
}

void Animation2(TContext& x) {
    const TDIB& A = *x.A(x.q);
    const TDIB& B = *x.B(x.q);
    const int32_t n = x.w * 3;
    const int32_t rows = x.h; // marks kept for every row index (only parity q used)
    std::vector<uint8_t> marks(size_t(rows) * x.w, 0);
    // Every mark of the field is computed first because the decision for row r also reads the
    // marks of rows r - 2 and r + 2.
    for (int32_t r = x.q; r < x.h; r += 2)
        MarkRow(x, r, false, &marks[size_t(r) * x.w]);
    std::vector<uint8_t> spatial(n), temporal(n);
    for (int32_t r = x.q; r < x.h; r += 2) {
        const uint8_t* u = x.Above(r);
        const uint8_t* l = x.Below(r);
        // Candidates go in B, A order here, the reverse of Animation.
        x.k.Median5Spatial(spatial.data(), u, l, RowOf(B, r), RowOf(A, r), n);
        x.k.Median5Temporal(temporal.data(), u, l, RowOf(B, r), RowOf(A, r), n);
        const uint8_t* m0 = &marks[size_t(r) * x.w];
        // A row with no same-parity row two above or below gets null for that side, so only the
        // marks that exist count.
        const uint8_t* mu = r - 2 >= 0 ? &marks[size_t(r - 2) * x.w] : nullptr;
        const uint8_t* ml = r + 2 < x.h ? &marks[size_t(r + 2) * x.w] : nullptr;
        PickRow(RowOf(x.c, r), spatial.data(), temporal.data(), x.w,
                [&](int32_t px) { return m0[px] || (mu && mu[px]) || (ml && ml[px]); });
    }
}

// Ignores q and touches every row. The first and last rows become the rounded average with their
// single neighbour, and rows 1 to h - 3 get a 1-2-1 vertical filter of the copy. Example: u = 60,
// m = 100, l = 80 gives (200 + 140 + 2) >> 2 = 85. With h = 2 both rows become the same average.
void Blend(TContext& x) {
    const int32_t n = x.w * 3, h = x.h;
    AverageRow(RowOf(x.c, 0), RowOf(x.src, 0), RowOf(x.src, 1), n);
    AverageRow(RowOf(x.c, h - 1), RowOf(x.src, h - 2), RowOf(x.src, h - 1), n);
    for (int32_t r = 1; r <= h - 3; ++r) {
        const uint8_t* u = RowOf(x.src, r - 1);
        const uint8_t* m = RowOf(x.src, r);
        const uint8_t* l = RowOf(x.src, r + 1);
        uint8_t* o = RowOf(x.c, r);
        for (int32_t i = 0; i < n; ++i)
            o[i] = uint8_t((2 * m[i] + u[i] + l[i] + 2) >> 2);
    }
}

// Marks rows of both parities with the blend test. It then applies the 1-2-1 filter only to pixels
// with a mark in any of rows r - 2 to r + 2, and other pixels keep the picture's values. Rows 0,
// 1, h - 2 and h - 1 are never changed, which keeps r + d inside marks.
void AdaptiveBlend(TContext& x) {
    std::vector<uint8_t> marks(size_t(x.h) * x.w, 0);
    for (int32_t r = 0; r < x.h; ++r)
        MarkRow(x, r, true, &marks[size_t(r) * x.w]);
    for (int32_t r = 2; r <= x.h - 3; ++r) {
        const uint8_t* u = RowOf(x.src, r - 1);
        const uint8_t* m = RowOf(x.src, r);
        const uint8_t* l = RowOf(x.src, r + 1);
        uint8_t* o = RowOf(x.c, r);
        for (int32_t px = 0; px < x.w; ++px) {
            bool moving = false;
            for (int32_t d = -2; d <= 2 && !moving; ++d)
                moving = marks[size_t(r + d) * x.w + px] != 0;
            if (!moving) continue;
            for (int32_t k = 0; k < 3; ++k) {
                const int32_t i = px * 3 + k;
                // Truncates instead of rounding: m = 100, u = 60, l = 82 gives 342 >> 2 = 85,
                // where Blend gives 86.
                o[i] = uint8_t((2 * m[i] + u[i] + l[i]) >> 2);
            }
        }
    }
}

} // namespace

void Deinterlace(TDIB& image, TVideoFilter_DeinterlaceType type, bool topFieldFirst, const TDIB* previous,
                 const TDIB* next) {
    // An empty picture or one with fewer than two rows is left as is, since the Simple edge rules
    // need a row 1.
    if (image.Empty() || image.Height() < 2) return;
    TAlgorithm algorithm;
    // q = 1 rebuilds odd rows; the top-field, field-rate and double types keep it and the
    // bottom-field types set 0. Blend and AdaptiveBlend do not read q.
    int32_t q = 1;
    switch (type) {
    case VideoFilter_Deinterlace_TopField:
    case VideoFilter_Deinterlace_Field_TopBottomField:
        algorithm = TAlgorithm::Simple;
        break;
    case VideoFilter_Deinterlace_TopFieldEx:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx:
        algorithm = TAlgorithm::Adaptive;
        break;
    case VideoFilter_Deinterlace_TopFieldEx_Anime:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime:
        algorithm = TAlgorithm::Animation;
        break;
    case VideoFilter_Deinterlace_TopFieldEx_Anime2:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2:
        algorithm = TAlgorithm::Animation2;
        break;
    case VideoFilter_Deinterlace_BottomField:
        algorithm = TAlgorithm::Simple, q = 0;
        break;
    case VideoFilter_Deinterlace_BottomFieldEx:
        algorithm = TAlgorithm::Adaptive, q = 0;
        break;
    case VideoFilter_Deinterlace_BottomFieldEx_Anime:
        algorithm = TAlgorithm::Animation, q = 0;
        break;
    case VideoFilter_Deinterlace_BottomFieldEx_Anime2:
        algorithm = TAlgorithm::Animation2, q = 0;
        break;
    case VideoFilter_Deinterlace_Double:
    case VideoFilter_Deinterlace_Field_Double:
        algorithm = TAlgorithm::Blend;
        break;
    case VideoFilter_Deinterlace_DoubleEx:
    case VideoFilter_Deinterlace_Field_DoubleEx:
        algorithm = TAlgorithm::AdaptiveBlend;
        break;
    // Any type without a case here leaves the picture unchanged.
    default:
        return;
    }
    const TDIB* p = SameSize(image, previous) ? previous : nullptr;
    const TDIB* n = SameSize(image, next) ? next : nullptr;
    const bool both = p && n;
    // MarkRow and the animation candidates dereference both neighbours, so with either one missing
    // the animation types fall back to Adaptive and AdaptiveBlend to Blend.
    if (!both && (algorithm == TAlgorithm::Animation || algorithm == TAlgorithm::Animation2))
        algorithm = TAlgorithm::Adaptive;
    if (!both && algorithm == TAlgorithm::AdaptiveBlend) algorithm = TAlgorithm::Blend;

    // The unmodified picture, in a buffer kept between pictures.
    thread_local TDIB source;
    // Copied before any row is written, because every algorithm reads neighbouring rows from src
    // while writing into c; thread_local gives each thread its own buffer.
    source = image;
    TContext x{image,           source, p, n, image.Width(), image.Height(), q, topFieldFirst ? 1 : 0,
               PictureKernels()};
    switch (algorithm) {
    case TAlgorithm::Simple:
        Simple(x);
        break;
    case TAlgorithm::Adaptive:
        Adaptive(x);
        break;
    case TAlgorithm::Animation:
        Animation(x);
        break;
    case TAlgorithm::Animation2:
        Animation2(x);
        break;
    case TAlgorithm::Blend:
        Blend(x);
        break;
    case TAlgorithm::AdaptiveBlend:
        AdaptiveBlend(x);
        break;
    }
}

double CombMeasure(const TDIB& image) {
    // With fewer than three rows there is no inner row and count would stay zero.
    if (image.Empty() || image.Height() < 3) return 0;
    const int32_t n = image.Width() * 3;
    int64_t sum = 0, count = 0;
    for (int32_t r = 1; r + 1 < image.Height(); ++r) {
        const uint8_t* u = RowOf(image, r - 1);
        const uint8_t* m = RowOf(image, r);
        const uint8_t* l = RowOf(image, r + 1);
        for (int32_t i = 0; i < n; ++i)
            sum += std::abs(2 * m[i] - u[i] - l[i]);
        count += n;
    }
    return double(sum) / double(count);
}

} // namespace korvane
