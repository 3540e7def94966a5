// The noise reduction and sharpening filters, run with every kernel set, against
// per-pixel references written here from the filters' definitions: odd sizes,
// pictures narrower than a vector, fields and every range.
#include "KernelTestUtil.h"
#include "filters/ColorCorrectionMachine.h"
#include "filters/PictureFilters.h"
#include "filters/kernels/PictureKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <vector>

using namespace korvane;

namespace {

struct Size {
    int32_t w, h;
};
// Widths on each side of 8, 16 and 32, plus 1 and 720/721, so main loops, tails and rows narrower
// than a vector are all reached.
const int32_t kWidths[] = {1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65, 720, 721};
// Small odd sizes, including 1 x 1 and sizes smaller than the filter windows.
const Size kSizes[] = {{1, 1}, {2, 3}, {3, 2}, {17, 5}, {33, 9}, {70, 13}, {101, 6}};

// A smooth picture with noise, so the distance weights are mostly not zero.
TDIB NoisyPicture(int32_t w, int32_t h, uint32_t seed) {
    // Three bytes per pixel, stored at x * 3 + c. Each value is the ramp 40 + 3x + 5y + 30c plus
    // noise in -7..7; for example, x = y = 0, c = 2 gives 100 +- 7. About one byte in 50 is
    // replaced by a random byte. A given seed always yields the same picture.
    TDIB d(w, h);
    std::mt19937 rng(seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < 3; ++c) {
                const int32_t v = 40 + 3 * x + 5 * y + 30 * c + int32_t(rng() % 15) - 7;
                d.ScanLine(y)[x * 3 + c] =
                    uint8_t(std::clamp(rng() % 50 == 0 ? int32_t(rng() % 256) : v, 0, 255));
            }
    return d;
}

// Squared RGB distance, from 0 to 3 x 255^2 = 195075.
int32_t Dist(const uint8_t* a, const uint8_t* b) {
    int32_t s = 0;
    for (int32_t c = 0; c < 3; ++c)
        s += (int32_t(a[c]) - b[c]) * (int32_t(a[c]) - b[c]);
    return s;
}

// Every pixel: (S x p + sum of max(S - |p - q|^2, 0) x q over the window) / (S + weights).
TDIB SpatialReference(const TDIB& in, int32_t strength, int32_t range, bool interlaced) {
    // S is strength x 10 capped at 1000, and the range is capped to 1..10. So strength 250 acts
    // like 100, and range 10 spans wider than any tested size.
    const int32_t S = std::clamp(strength * 10, 0, 1000), r = std::clamp(range, 1, 10);
    TDIB out = in;
    if (S == 0) return out;
    const int32_t w = in.Width(), h = in.Height(), step = interlaced ? 2 : 1;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = in.ScanLine(y) + x * 3;
            // The sums start with the centre at weight S. The window loop meets the centre again
            // at distance 0, so the pixel itself counts 2S in total.
            int64_t sum[3] = {int64_t(S) * p[0], int64_t(S) * p[1], int64_t(S) * p[2]}, total = S;
            for (int32_t k = -r; k <= r; ++k)
                for (int32_t dx = -r; dx <= r; ++dx) {
                    // Fields step two rows so the window stays in the pixel's own field.
                    // Neighbours outside the picture are skipped, not clamped.
                    const int32_t yy = y + k * step, xx = x + dx;
                    if (yy < 0 || yy >= h || xx < 0 || xx >= w) continue;
                    const uint8_t* q = in.ScanLine(yy) + xx * 3;
                    const int32_t wt = S - Dist(p, q);
                    // A neighbour whose squared distance reaches S adds nothing. With S = 100, a
                    // neighbour 6 away in each channel (3 x 36 = 108) is ignored.
                    if (wt <= 0) continue;
                    for (int32_t c = 0; c < 3; ++c)
                        sum[c] += int64_t(wt) * q[c];
                    total += wt;
                }
            for (int32_t c = 0; c < 3; ++c)
                out.ScanLine(y)[x * 3 + c] = uint8_t(sum[c] / total);
        }
    return out;
}

// Adds s/256 of the difference from the other pixel, clamped to a byte. The shift rounds towards
// minus infinity: v = 100, other = 80, s = 64 gives 105, while a difference of -1 still gives -1.
uint8_t Sharpened(int32_t v, int32_t other, int32_t s) {
    return uint8_t(std::clamp(v + ((s * (v - other)) >> 8), 0, 255));
}

// Horizontal: pixels 1..w - 2 against the original left neighbour; vertical: rows
// k + 1..h - 1 against the original row k above (k = 2 for fields).
TDIB SharpenReference(const TDIB& in, int32_t sx, int32_t sy, bool fields) {
    // The horizontal pass reads only in, so each pixel is compared with its unsharpened left
    // neighbour. Columns 0 and w - 1 never change, and pictures narrower than 3 are left alone.
    TDIB mid = in;
    const int32_t w = in.Width(), h = in.Height();
    if (sx != 0)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 1; x <= w - 2; ++x)
                for (int32_t c = 0; c < 3; ++c)
                    mid.ScanLine(y)[x * 3 + c] =
                        Sharpened(in.ScanLine(y)[x * 3 + c], in.ScanLine(y)[(x - 1) * 3 + c], sx);
    // The vertical pass reads mid, so it sees the horizontally sharpened rows but never a row it
    // has already changed itself.
    TDIB out = mid;
    const int32_t k = fields ? 2 : 1;
    if (sy != 0)
        for (int32_t y = k + 1; y < h; ++y)
            for (int32_t i = 0; i < w * 3; ++i)
                out.ScanLine(y)[i] = Sharpened(mid.ScanLine(y)[i], mid.ScanLine(y - k)[i], sy);
    return out;
}

// Compares Width x 3 bytes per row, ignoring anything after the pixels; b must have at least a's
// size.
bool Same(const TDIB& a, const TDIB& b) {
    for (int32_t y = 0; y < a.Height(); ++y)
        if (!std::equal(a.ScanLine(y), a.ScanLine(y) + a.Width() * 3, b.ScanLine(y))) return false;
    return true;
}

// C first, then each set test::SimdSets returns.
std::vector<TKernelSet> AllSets() {
    std::vector<TKernelSet> sets = {TKernelSet::C};
    for (TKernelSet s : test::SimdSets())
        sets.push_back(s);
    return sets;
}

// The picture kernel choice is global. The destructor puts it back to Auto even when an ASSERT
// ends the test early.
struct RestoreKernels {
    ~RestoreKernels() { SelectPictureKernels(TKernelSet::Auto); }
};

} // namespace

TEST(FilterKernels, SpatialNoiseReductionMatchesItsDefinition) {
    RestoreKernels restore;
    // Every set over every size, strength, range and field mode. Strength 250 and range 10
    // exercise the clamps.
    for (TKernelSet set : AllSets()) {
        SelectPictureKernels(set);
        for (const Size& s : kSizes)
            for (int32_t strength : {1, 30, 100, 250})
                for (int32_t range : {1, 2, 4, 10})
                    for (bool interlaced : {false, true}) {
                        // The seed depends only on the size, so every setting for a size filters
                        // the same picture.
                        const TDIB in = NoisyPicture(s.w, s.h, uint32_t(s.w * 31 + s.h));
                        TDIB got = in;
                        SpatialNoiseReduction(got, strength, range, interlaced);
                        ASSERT_TRUE(Same(got, SpatialReference(in, strength, range, interlaced)))
                            << KernelSetName(set) << " " << s.w << "x" << s.h << " strength " << strength
                            << " range " << range << " fields " << interlaced;
                    }
    }
}

// A 723-pixel row runs full vector loops and ends with an odd tail.
TEST(FilterKernels, SpatialNoiseReductionOnAVideoSizedPicture) {
    RestoreKernels restore;
    const TDIB in = NoisyPicture(723, 9, 77);
    const TDIB want = SpatialReference(in, 100, 1, false);
    // The reference must differ from the input, so a filter that does nothing cannot pass.
    EXPECT_FALSE(Same(in, want));
    for (TKernelSet set : AllSets()) {
        SelectPictureKernels(set);
        TDIB got = in;
        SpatialNoiseReduction(got, 100, 1, false);
        EXPECT_TRUE(Same(got, want)) << KernelSetName(set);
    }
}

TEST(FilterKernels, EdgeSharpenMatchesItsDefinition) {
    RestoreKernels restore;
    for (TKernelSet set : AllSets()) {
        SelectPictureKernels(set);
        for (const Size& s : kSizes)
            for (auto [sx, sy] : {std::pair{64, 0}, {0, -40}, {127, 127}, {-128, 90}, {300, -300}})
                for (bool fields : {false, true}) {
                    const TDIB in = NoisyPicture(s.w, s.h, 3);
                    TDIB got = in;
                    EdgeSharpen(got, sx, sy, fields);
                    const TDIB want =
                        SharpenReference(in, std::clamp(sx, -128, 127), std::clamp(sy, -128, 127), fields);
                    ASSERT_TRUE(Same(got, want)) << KernelSetName(set) << " " << s.w << "x" << s.h << " "
                                                 << sx << "," << sy << " fields " << fields;
                }
    }
}

// Low-quality, progressive mode: each pixel weights the previous and next pictures by its own
// distance to them.
TEST(FilterKernels, TemporalNoiseReductionMatchesItsDefinition) {
    RestoreKernels restore;
    for (TKernelSet set : AllSets()) {
        SelectPictureKernels(set);
        for (const Size& s : kSizes)
            for (int32_t strength : {5, 40, 100}) {
                const TDIB prev = NoisyPicture(s.w, s.h, 1), cur = NoisyPicture(s.w, s.h, 2),
                           next = NoisyPicture(s.w, s.h, 3);
                TDIB got = cur;
                TemporalNoiseReduction(got, &prev, &next, strength, false, false);
                const int32_t S = strength * 10;
                TDIB want = cur;
                for (int32_t y = 0; y < s.h; ++y)
                    for (int32_t x = 0; x < s.w; ++x) {
                        const uint8_t* c = cur.ScanLine(y) + x * 3;
                        const uint8_t* p = prev.ScanLine(y) + x * 3;
                        const uint8_t* n = next.ScanLine(y) + x * 3;
                        // A weight is S minus the squared distance, floored at 0. A neighbour far
                        // from the current pixel therefore leaves it unchanged.
                        const int32_t wp = std::max(S - Dist(c, p), 0), wn = std::max(S - Dist(c, n), 0);
                        // Truncating division; S alone is at least 50 here, so the divisor is
                        // never zero.
                        for (int32_t k = 0; k < 3; ++k)
                            want.ScanLine(y)[x * 3 + k] =
                                uint8_t((S * c[k] + wp * p[k] + wn * n[k]) / (S + wp + wn));
                    }
                ASSERT_TRUE(Same(got, want))
                    << KernelSetName(set) << " " << s.w << "x" << s.h << " " << strength;
            }
    }
}

namespace {

TVideoFilter_ColorCorrectionEntry Entry(TVideoFilter_ColorCorrection_ColorSpace s,
                                        TVideoFilter_ColorCorrection_Method m, std::array<long double, 5> p) {
    TVideoFilter_ColorCorrectionEntry e;
    e.ColorSpace = s;
    e.Method = m;
    e.Params = p;
    return e;
}

} // namespace

// Colour runs that leave RGB go through the compiled run kernels: every kernel set
// gives the bytes of the plain loop, with values that fit 32 bits and with extreme
// ones that do not (those stay on the plain loop).
TEST(FilterKernels, CompiledColourRunsAgreeAcrossKernelSets) {
    RestoreKernels restore;
    constexpr auto YUV = VideoFilter_ColorCorrection_ColorSpace_YUV;
    constexpr auto RGB = VideoFilter_ColorCorrection_ColorSpace_RGB;
    // Program 0 uses the Easy method, and program 1 mixes YUV and RGB steps. Program 2 stacks
    // maximal values and a large negative hue, giving the extreme case.
    const std::vector<std::vector<TVideoFilter_ColorCorrectionEntry>> programs = {
        {Entry(VideoFilter_ColorCorrection_ColorSpace_Easy, VideoFilter_ColorCorrection_Method_Easy,
               {10, 20, 30, 15, -15})},
        {Entry(YUV, VideoFilter_ColorCorrection_Method_Hue, {77, 0, 0, 0, 0}),
         Entry(YUV, VideoFilter_ColorCorrection_Method_Brightness, {-20, 9, -9, 0, 0}),
         Entry(RGB, VideoFilter_ColorCorrection_Method_Contrast_1, {60, -40, 10, 0, 0}),
         Entry(YUV, VideoFilter_ColorCorrection_Method_Contrast_0, {100, -50, 70, 0, 0})},
        {Entry(RGB, VideoFilter_ColorCorrection_Method_Brightness, {255, 255, 255, 0, 0}),
         Entry(RGB, VideoFilter_ColorCorrection_Method_Contrast, {255, 255, 255, 0, 0}),
         Entry(RGB, VideoFilter_ColorCorrection_Method_Contrast, {255, 255, 255, 0, 0}),
         Entry(YUV, VideoFilter_ColorCorrection_Method_Contrast, {255, 255, 255, 0, 0}),
         Entry(YUV, VideoFilter_ColorCorrection_Method_Hue, {-200, 0, 0, 0, 0})}};
    const TDIB in = NoisyPicture(723, 5, 12);
    for (size_t i = 0; i < programs.size(); ++i) {
        TColorCorrectionMachine m;
        for (const auto& e : programs[i])
            m.Add(e);
        // Build runs after every Add and before any Run.
        m.Build();
        // The reference bytes come from the C kernels.
        SelectPictureKernels(TKernelSet::C);
        TDIB want = in;
        m.Run(want, nullptr, 0, false, nullptr);
        // Each program must change the picture; otherwise the comparison below would prove
        // nothing.
        EXPECT_FALSE(Same(want, in)) << i;
        for (TKernelSet set : AllSets()) {
            SelectPictureKernels(set);
            TDIB got = in;
            m.Run(got, nullptr, 0, false, nullptr);
            EXPECT_TRUE(Same(got, want)) << KernelSetName(set) << " program " << i;
        }
    }
}

// Random runs of 1 to 6 operations. Add offsets span -32768..32767 and other A values 0..511.
// Rotate B values span -256..256, and other B values are 0, 8160 or 16320.
TEST(SimdMatch, ColourRunKernelMatchesCOnRandomRuns) {
    std::mt19937 rng(31);
    TPictureKernels plain;
    FillPictureKernels(plain, TKernelSet::C);
    for (TKernelSet set : test::SimdSets()) {
        TPictureKernels simd;
        FillPictureKernels(simd, set);
        for (int32_t trial = 0; trial < 200; ++trial) {
            std::vector<TColorRunOp> ops(1 + rng() % 6);
            for (auto& op : ops) {
                op.Kind = int32_t(rng() % 5);
                for (int32_t k = 0; k < 3; ++k) {
                    op.On[k] = rng() % 4 != 0;
                    op.A[k] = op.Kind == ColorRun_Add ? int32_t(rng() % 65536) - 32768 : int32_t(rng() % 512);
                    op.B[k] =
                        op.Kind == ColorRun_Rotate ? int32_t(rng() % 513) - 256 : int32_t(rng() % 3) * 8160;
                }
            }
            // Both buffers hold 3 x cs entries with cs = w + 7, more than 3 x w, so the kernels
            // see entries beyond the pixels they process.
            const int32_t w = kWidths[rng() % std::size(kWidths)], cs = w + 7;
            std::vector<int32_t> v(size_t(cs) * 3);
            // Input values lie in -range..range, with range from 2^8 to 2^24, so some runs fit 32
            // bits and some do not.
            const int32_t range = 1 << (8 + rng() % 17);
            for (auto& x : v)
                x = int32_t(rng() % uint32_t(2 * range + 1)) - range;
            const int64_t lo[3] = {-range, -range, -range}, hi[3] = {range, range, range};
            // Both kernels receive the same fits flag, decided from these bounds.
            const bool fits = ColorRunFits32(ops.data(), int32_t(ops.size()), lo, hi);
            std::vector<int32_t> va = v, vb = v;
            // Outputs start at 1, so bytes a kernel leaves untouched must also match.
            std::vector<uint8_t> oa(size_t(cs) * 3, 1), ob = oa;
            plain.ColorRun(oa.data(), va.data(), w, cs, ops.data(), int32_t(ops.size()), fits);
            simd.ColorRun(ob.data(), vb.data(), w, cs, ops.data(), int32_t(ops.size()), fits);
            ASSERT_EQ(oa, ob) << KernelSetName(set) << " trial " << trial << " fits " << fits;
            // The working values are compared only when the run fits.
            if (fits) {
                ASSERT_EQ(va, vb) << KernelSetName(set) << " trial " << trial;
            }
        }
    }
}

// The 16-bit run against the 32-bit C loop wherever ColorRunFits16 accepts it:
// random runs over ranges near the 16-bit limit, odd widths, every kernel set.
TEST(SimdMatch, ColourRun16MatchesTheColourRunWhereItFits) {
    std::mt19937 rng(47);
    TPictureKernels plain;
    FillPictureKernels(plain, TKernelSet::C);
    int32_t accepted = 0;
    for (TKernelSet set : AllSets()) {
        TPictureKernels k;
        FillPictureKernels(k, set);
        for (int32_t trial = 0; trial < 400; ++trial) {
            // Runs of 0 to 5 operations, so the empty run is covered. Add offsets are narrower
            // here, -4096..4096.
            std::vector<TColorRunOp> ops(rng() % 6);
            for (auto& op : ops) {
                op.Kind = int32_t(rng() % 5);
                for (int32_t c = 0; c < 3; ++c) {
                    op.On[c] = rng() % 4 != 0;
                    op.A[c] = op.Kind == ColorRun_Add ? int32_t(rng() % 8193) - 4096 : int32_t(rng() % 512);
                    op.B[c] =
                        op.Kind == ColorRun_Rotate ? int32_t(rng() % 513) - 256 : int32_t(rng() % 3) * 8160;
                }
            }
            if (rng() % 2) { // the basic setting's shape: to YUV, scale U and V, back
                ops = {TColorRunOp{ColorRun_ToYUV},
                       TColorRunOp{ColorRun_Scale, {false, true, true}, {0, 271, 241}},
                       TColorRunOp{ColorRun_FromYUV}};
            }
            const int32_t w = kWidths[rng() % std::size(kWidths)], cs = w + 3;
            // range is 2^10 to 2^15. The draw gives -range..range - 1, so at 2^15 the values fill
            // int16 exactly, and hi is range - 1 to match.
            const int32_t range = 1 << (10 + rng() % 6);
            std::vector<int16_t> v(size_t(cs) * 3);
            std::vector<int32_t> v32(v.size());
            for (size_t i = 0; i < v.size(); ++i)
                v32[i] = v[i] = int16_t(int32_t(rng() % uint32_t(2 * range)) - range);
            const int64_t lo[3] = {-range, -range, -range}, hi[3] = {range - 1, range - 1, range - 1};
            // Runs the predicate rejects are skipped. The reference is the 32-bit C loop with fits
            // false.
            if (!ColorRunFits16(ops.data(), int32_t(ops.size()), lo, hi)) continue;
            ++accepted;
            std::vector<uint8_t> want(size_t(cs) * 3, 1), got = want;
            plain.ColorRun(want.data(), v32.data(), w, cs, ops.data(), int32_t(ops.size()), false);
            k.ColorRun16(got.data(), v.data(), w, cs, ops.data(), int32_t(ops.size()));
            ASSERT_EQ(want, got) << KernelSetName(set) << " trial " << trial << " range " << range;
        }
    }
    // Counted over all sets, so the test fails if the predicate rejects so many trials that few
    // comparisons run.
    EXPECT_GT(accepted, 300);
}

// High quality: each neighbour's weight comes from the largest distance over the
// 5 x 5 block around the pixel (rows of one field when interlaced).
TEST(FilterKernels, HighQualityTemporalNoiseReductionMatchesItsDefinition) {
    RestoreKernels restore;
    for (TKernelSet set : AllSets()) {
        SelectPictureKernels(set);
        for (const Size& s : kSizes)
            for (int32_t strength : {7, 100})
                for (bool interlaced : {false, true})
                    for (int32_t absent : {0, 1, 2}) {
                        const TDIB prev = NoisyPicture(s.w, s.h, 4), cur = NoisyPicture(s.w, s.h, 5),
                                   next = NoisyPicture(s.w, s.h, 6);
                        const TDIB* p = absent == 1 ? nullptr : &prev;
                        const TDIB* n = absent == 2 ? nullptr : &next;
                        TDIB got = cur;
                        TemporalNoiseReduction(got, p, n, strength, true, interlaced);
                        const int32_t S = strength * 10, step = interlaced ? 2 : 1;
                        // Largest squared distance between the current picture and the other one
                        // over the 5 x 5 window, clipped at the edges and stepping by field rows
                        // when interlaced.
                        auto blockMax = [&](const TDIB& o, int32_t x, int32_t y) {
                            int32_t m = 0;
                            for (int32_t k = -2; k <= 2; ++k)
                                for (int32_t dx = -2; dx <= 2; ++dx) {
                                    const int32_t yy = y + k * step, xx = x + dx;
                                    if (yy < 0 || yy >= s.h || xx < 0 || xx >= s.w) continue;
                                    m = std::max(m, Dist(cur.ScanLine(yy) + xx * 3, o.ScanLine(yy) + xx * 3));
                                }
                            return m;
                        };
                        TDIB want = cur;
                        for (int32_t y = 0; y < s.h; ++y)
                            for (int32_t x = 0; x < s.w; ++x) {
                                // Each neighbour's weight uses its own block maximum, so one far
                                // pixel nearby can cut the whole weight to 0.
                                const int32_t wp = p ? std::max(S - blockMax(*p, x, y), 0) : 0;
                                const int32_t wn = n ? std::max(S - blockMax(*n, x, y), 0) : 0;
                                for (int32_t k = 0; k < 3; ++k) {
                                    const int32_t c = cur.ScanLine(y)[x * 3 + k];
                                    const int32_t pv = p ? p->ScanLine(y)[x * 3 + k] : 0;
                                    const int32_t nv = n ? n->ScanLine(y)[x * 3 + k] : 0;
                                    want.ScanLine(y)[x * 3 + k] =
                                        uint8_t((S * c + wp * pv + wn * nv) / (S + wp + wn));
                                }
                            }
                        ASSERT_TRUE(Same(got, want))
                            << KernelSetName(set) << " " << s.w << "x" << s.h << " " << strength << " fields "
                            << interlaced << " absent " << absent;
                    }
    }
}

// Checks the high-quality building blocks one at a time against C, on single rows of every test
// width.
TEST(SimdMatch, BlockMaximumKernelsMatchC) {
    std::mt19937 rng(41);
    TPictureKernels plain;
    FillPictureKernels(plain, TKernelSet::C);
    for (TKernelSet set : test::SimdSets()) {
        TPictureKernels simd;
        FillPictureKernels(simd, set);
        for (int32_t w : kWidths) {
            // b is mostly within 15 of a, but about one byte in eight is random. That yields
            // squared distances above 65535, which uint16 cannot hold as they are. q stays within
            // 10 of a.
            std::vector<uint8_t> a(size_t(w) * 3), b(size_t(w) * 3), q(size_t(w) * 3);
            for (size_t i = 0; i < a.size(); ++i) {
                a[i] = uint8_t(rng());
                // Mostly near a (weights), sometimes far (saturated distances).
                b[i] = rng() % 8 == 0 ? uint8_t(rng())
                                      : uint8_t(std::clamp(int32_t(a[i]) + int32_t(rng() % 31) - 15, 0, 255));
                q[i] = uint8_t(std::clamp(int32_t(a[i]) + int32_t(rng() % 21) - 10, 0, 255));
            }
            std::vector<uint16_t> e1(static_cast<size_t>(w)), e2(e1);
            plain.DistanceRow(e1.data(), a.data(), b.data(), w);
            simd.DistanceRow(e2.data(), a.data(), b.data(), w);
            ASSERT_EQ(e1, e2) << KernelSetName(set) << " distance " << w;
            std::vector<uint16_t> m1(static_cast<size_t>(w)), m2(m1);
            plain.MaxRow5(m1.data(), e1.data(), w);
            // Both MaxRow5 calls read the C distances, so this step compares only the row maximum.
            simd.MaxRow5(m2.data(), e1.data(), w);
            ASSERT_EQ(m1, m2) << KernelSetName(set) << " row max " << w;
            std::vector<uint16_t> other(static_cast<size_t>(w));
            for (auto& v : other)
                v = uint16_t(rng() % 1200);
            // m1 is one of the input rows, so m2 and m3 serve as outputs. Counts 1 to 3 reach each
            // row.
            const uint16_t* rows[3] = {e1.data(), other.data(), m1.data()};
            for (int32_t count : {1, 2, 3}) {
                plain.MaxRows(m2.data(), rows, count, w);
                std::vector<uint16_t> m3(static_cast<size_t>(w));
                simd.MaxRows(m3.data(), rows, count, w);
                ASSERT_EQ(m2, m3) << KernelSetName(set) << " rows max " << w << " " << count;
            }
            // which 0 passes both neighbours, 1 drops q and its weights, and 2 drops b and its
            // weights. other and e1 serve as the weights, across small, middle and capped S.
            for (int32_t S : {10, 400, 1000})
                for (int32_t which = 0; which < 3; ++which) {
                    const uint8_t* pp = which == 2 ? nullptr : b.data();
                    const uint8_t* qq = which == 1 ? nullptr : q.data();
                    auto c1 = a, c2 = a;
                    plain.WeightedRow(c1.data(), pp, qq, pp ? other.data() : nullptr,
                                      qq ? e1.data() : nullptr, w, S);
                    simd.WeightedRow(c2.data(), pp, qq, pp ? other.data() : nullptr, qq ? e1.data() : nullptr,
                                     w, S);
                    ASSERT_EQ(c1, c2) << KernelSetName(set) << " weighted " << w << " " << S << " " << which;
                }
        }
    }
}
