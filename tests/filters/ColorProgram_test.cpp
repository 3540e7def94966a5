// The colour program against an integer oracle written here from the formulas:
// every primitive over a grid of colours, the expansion of each list method, the
// neutral cases, extreme parameters and random chains.
#include "FilterTestSupport.h"
#include "filters/ColorCorrectionMachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace korvane;
using namespace korvane::test;

namespace {

using Space = TVideoFilter_ColorCorrection_ColorSpace;
using Method = TVideoFilter_ColorCorrection_Method;
// Shorthands for the colour spaces the oracle handles; Easy appears only as the space of the Easy
// method's entries.
constexpr Space RGB = VideoFilter_ColorCorrection_ColorSpace_RGB;
constexpr Space YUV = VideoFilter_ColorCorrection_ColorSpace_YUV;
constexpr Space CMYK = VideoFilter_ColorCorrection_ColorSpace_CMYK;
constexpr Space HSV = VideoFilter_ColorCorrection_ColorSpace_HSV;
constexpr Space Easy = VideoFilter_ColorCorrection_ColorSpace_Easy;

// ---- The oracle: working values in 64-bit integers, the formulas as written. ----
struct OPrim {
    // The space the primitive works in; the oracle converts into it before applying.
    Space space;
    Method method;
    // Internal per-channel parameters after the user value is scaled, for example user/255 plus 1
    // for contrast and gamma.
    std::array<double, 4> p;
};

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Converts RGB working values, bytes times 64 on a 0..16383 scale, into space s in place; RGB
// itself passes through untouched.
void OFrom(Space s, int64_t* v) {
    if (s == YUV) {
        const int64_t r = v[0], g = v[1], b = v[2];
        // These fixed-point weights over 256 give luma from 76+150+29 = 255 parts.
        v[0] = (76 * r + 150 * g + 29 * b) >> 8;
        v[1] = (-43 * r - 84 * g + 128 * b) >> 8;
        v[2] = (128 * r - 107 * g - 20 * b) >> 8;
    } else if (s == CMYK) {
        // CMY is the inverse of the clamped RGB; K then takes their common minimum out of all
        // three.
        const int64_t c1 = 16383 - Clamp(v[0], 0, 16383), m1 = 16383 - Clamp(v[1], 0, 16383),
                      y1 = 16383 - Clamp(v[2], 0, 16383);
        const int64_t k = std::min({c1, m1, y1});
        v[0] = c1 - k, v[1] = m1 - k, v[2] = y1 - k, v[3] = k;
    } else if (s == HSV) {
        const int64_t r = Clamp(v[0], 0, 16383), g = Clamp(v[1], 0, 16383), b = Clamp(v[2], 0, 16383);
        // V is the mean of max and min, and d is the spread between them.
        const int64_t mx = std::max({r, g, b}), mn = std::min({r, g, b}), V = (mx + mn) / 2, d = mx - mn;
        int64_t H = 0, S = 0;
        if (d) {
            // Saturation divides by the sum of max and min below half level, and by its complement
            // to 32766 above.
            S = V < 8192 ? d * 16383 / (mx + mn) : d * 16383 / (32766 - mx - mn);
            // Hue uses 5462 units per sixth of a turn, so 10924 is a third and 32772 a full turn.
            H = r == mx   ? (g - b) * 5462 / d
                : g == mx ? (b - r) * 5462 / d + 10924
                          : (r - g) * 5462 / d + 21848;
            // These steps wrap H into 0..32771.
            if (H < 0) H += 32772;
            if (H > 32771) H -= 32772;
        }
        v[0] = H, v[1] = S, v[2] = V;
    }
}

// Inverse of OFrom: takes values in space s back to RGB working values in place.
void OTo(Space s, int64_t* v) {
    if (s == YUV) {
        const int64_t y = v[0], u = v[1], w = v[2];
        // The fixed-point inverse weights over 256: 358 rebuilds R from V, 453 rebuilds B from U,
        // and G takes both.
        v[0] = y + ((358 * w) >> 8), v[1] = y + ((-88 * u - 182 * w) >> 8), v[2] = y + ((453 * u) >> 8);
    } else if (s == CMYK) {
        const int64_t c = Clamp(v[0], 0, 16383), m = Clamp(v[1], 0, 16383), y = Clamp(v[2], 0, 16383),
                      k = v[3];
        // K is added back to each ink before inverting, and the result floors at 0.
        v[0] = std::max<int64_t>(16383 - (c + k), 0), v[1] = std::max<int64_t>(16383 - (m + k), 0),
        v[2] = std::max<int64_t>(16383 - (y + k), 0);
    } else if (s == HSV) {
        const int64_t H = v[0], S = Clamp(v[1], 0, 16383), V = Clamp(v[2], 0, 16383);
        if (S == 0) {
            // With zero saturation all three channels take the level V.
            v[0] = v[1] = v[2] = V;
            return;
        }
        // m2 and m1 bracket the channel values around V, depending on which half V sits in.
        const int64_t m2 = V < 8192 ? V * (S + 16383) / 16383 : V + S - V * S / 16383, m1 = 2 * V - m2;
        auto f = [&](int64_t h) {
            // The double modulo keeps negative hues in range: H-10924 with H=0 becomes 21848.
            h = ((h % 32772) + 32772) % 32772;
            // Each channel ramps over one sixth, holds at m2 up to three sixths (16386), ramps
            // down to four sixths (21848) and then stays at m1.
            if (h < 5462) return m1 + (m2 - m1) * h / 5462;
            if (h < 16386) return m2;
            if (h < 21848) return m1 + (m2 - m1) * (21848 - h) / 5462;
            return m1;
        };
        v[0] = f(H + 10924), v[1] = f(H), v[2] = f(H - 10924);
    }
}

// Only CMYK uses a fourth channel; otherwise v[3] is left as it is.
int Channels(Space s) {
    return s == CMYK ? 4 : 3;
}

// Applies one primitive to the working values, first channel by channel, then Hue as a rotation
// over two channels.
void OApply(const OPrim& q, int64_t* v) {
    const int n = Channels(q.space);
    for (int c = 0; c < n; ++c) {
        const double p = q.p[c];
        switch (q.method) {
        case VideoFilter_ColorCorrection_Method_Brightness:
            // One unit of brightness is 16384 working steps: p = 20/255 adds trunc(1285.02) =
            // 1285. Values with |p| ≤ 0.0001 add nothing.
            if (std::fabs(p) > 0.0001) v[c] += Clamp(int64_t(std::trunc(p * 16384)), -32768, 32767);
            break;
        case VideoFilter_ColorCorrection_Method_Contrast:
        case VideoFilter_ColorCorrection_Method_Contrast_0:
        case VideoFilter_ColorCorrection_Method_Contrast_1: {
            // The factor is fixed point over 256, clamped to 0..511; 256 is identity and is
            // skipped.
            const int64_t d = Clamp(int64_t(std::trunc(p * 256)), 0, 511);
            if (d == 256) break;
            // The pivot is mid-grey 8192 for Contrast, 0 for Contrast_0, and 16320 (255*64, full
            // white) for Contrast_1.
            int64_t z = q.method == VideoFilter_ColorCorrection_Method_Contrast     ? 8192
                        : q.method == VideoFilter_ColorCorrection_Method_Contrast_0 ? 0
                                                                                    : 16320;
            // YUV chroma channels pivot on 0 whatever the method.
            if (q.space == YUV && c > 0) z = 0;
            v[c] = (((v[c] - z) * d) >> 8) + z;
            break;
        }
        case VideoFilter_ColorCorrection_Method_Gamma:
        case VideoFilter_ColorCorrection_Method_DarkDown: {
            // The clamped value is taken as a real fraction of 16383, so x ranges over about
            // -2..2.
            const double x = double(Clamp(v[c], -32768, 32767)) / 16383;
            double g;
            if (q.method == VideoFilter_ColorCorrection_Method_Gamma)
                g = x > 0 ? std::pow(x, 1 / p) : x == 0 ? 0 : -std::pow(-x, 1 / p);
            else {
                const double t = std::fabs(p);
                // DarkDown removes the threshold t from the magnitude, floors it at zero and
                // stretches the remainder by 1+t.
                g = x > 0 ? std::max(x - t, 0.0) * (1 + t) : -std::max(-x - t, 0.0) * (1 + t);
            }
            // Clamped as a real number: huge powers do not fit any integer.
            v[c] = int64_t(std::clamp(std::trunc(16383 * g), -32768.0, 32767.0));
            break;
        }
        case VideoFilter_ColorCorrection_Method_Low_Clip:
        case VideoFilter_ColorCorrection_Method_High_Clip: {
            // A negative limit is the neutral setting and leaves the channel alone.
            if (p < 0) break;
            int64_t L = int64_t(std::round(std::min(std::max(p, 0.0), 1.0) * 16383));
            // Chroma limits are halved, since chroma spans half the luma range each side of zero.
            if (q.space == YUV && c > 0) L /= 2;
            if (q.method == VideoFilter_ColorCorrection_Method_Low_Clip) {
                // Low clip raises magnitudes below L up to L, keeping the sign; high clip caps
                // magnitudes at L.
                if (v[c] >= 0 && v[c] < L)
                    v[c] = L;
                else if (v[c] < 0 && v[c] >= -L)
                    v[c] = -L;
            } else {
                if (v[c] > L)
                    v[c] = L;
                else if (v[c] < -L)
                    v[c] = -L;
            }
            break;
        }
        default:
            break;
        }
    }
    // Hue rotates the last two channels by p[0] turns, using sine and cosine truncated to 8-bit
    // fixed point.
    if (q.method == VideoFilter_ColorCorrection_Method_Hue) {
        const double th = q.p[0] * 2 * M_PI;
        const int64_t s = int64_t(std::trunc(std::sin(th) * 256)),
                      k = int64_t(std::trunc(std::cos(th) * 256));
        const int64_t u = v[1], w = v[2];
        v[1] = (u * k - w * s) >> 8, v[2] = (w * k + u * s) >> 8;
    }
}

// One pixel (b, g, r bytes) through a run of primitives.
std::array<uint8_t, 3> ORun(const std::vector<OPrim>& run, const uint8_t* px) {
    // Pixels are stored b, g, r, so v[0] is red; times 64 moves bytes onto the working scale.
    int64_t v[4] = {px[2] * 64, px[1] * 64, px[0] * 64, 0};
    Space cur = RGB;
    for (const auto& q : run) {
        // The oracle converts only when the space changes: back to RGB, then into the new space.
        // Consecutive primitives in one space share values that are never rounded through bytes.
        if (q.space != cur) OTo(cur, v), OFrom(q.space, v), cur = q.space;
        OApply(q, v);
    }
    OTo(cur, v);
    // Working values go back to bytes by dropping 6 bits and clamping to 0..255.
    auto b = [](int64_t x) { return uint8_t(Clamp(x >> 6, 0, 255)); };
    return {b(v[2]), b(v[1]), b(v[0])};
}

// Every combination of eight levels per channel, plus extremes (16 x 32 pixels).
TDIB Grid() {
    // The 16x32 grid holds 512 = 8^3 pixels. Each channel takes 3 bits of the pixel index, so
    // every combination of these levels appears once.
    static const uint8_t levels[8] = {0, 1, 37, 100, 128, 180, 254, 255};
    return MakePicture(16, 32, [](int32_t x, int32_t y, int32_t c) {
        const int32_t i = y * 16 + x;
        return levels[(i >> (3 * c)) & 7];
    });
}

// Builds a list entry from a space, a method and five user parameters.
TVideoFilter_ColorCorrectionEntry Entry(Space s, Method m, std::array<long double, 5> p) {
    TVideoFilter_ColorCorrectionEntry e;
    e.ColorSpace = s;
    e.Method = m;
    e.Params = p;
    return e;
}

// Runs the machine over the grid with no neighbour pictures and requires every output pixel to
// equal the oracle's result exactly.
void ExpectProgram(const std::vector<TVideoFilter_ColorCorrectionEntry>& entries,
                   const std::vector<OPrim>& run, const std::string& what) {
    TColorCorrectionMachine m;
    for (const auto& e : entries)
        m.Add(e);
    m.Build();
    TDIB pic = Grid();
    const TDIB in = pic;
    m.Run(pic, nullptr, 0, false, nullptr);
    for (int32_t y = 0; y < pic.Height(); ++y)
        for (int32_t x = 0; x < pic.Width(); ++x) {
            const auto want = ORun(run, in.ScanLine(y) + x * 3);
            const uint8_t* got = pic.ScanLine(y) + x * 3;
            ASSERT_TRUE(got[0] == want[0] && got[1] == want[1] && got[2] == want[2])
                << what << " at " << x << "," << y << " in " << Pixel(in, x, y) << " got " << Pixel(pic, x, y)
                << " want " << int(want[2]) << "," << int(want[1]) << "," << int(want[0]);
        }
}

constexpr Method Brightness = VideoFilter_ColorCorrection_Method_Brightness;
constexpr Method Contrast = VideoFilter_ColorCorrection_Method_Contrast;
constexpr Method Contrast0 = VideoFilter_ColorCorrection_Method_Contrast_0;
constexpr Method Contrast1 = VideoFilter_ColorCorrection_Method_Contrast_1;
constexpr Method Gamma = VideoFilter_ColorCorrection_Method_Gamma;
constexpr Method DarkDown = VideoFilter_ColorCorrection_Method_DarkDown;
constexpr Method Hue = VideoFilter_ColorCorrection_Method_Hue;
constexpr Method LowClip = VideoFilter_ColorCorrection_Method_Low_Clip;
constexpr Method HighClip = VideoFilter_ColorCorrection_Method_High_Clip;

} // namespace

// Each per-channel primitive in each colour space, at a few user values.
TEST(ColorProgram, EveryPrimitiveInEverySpaceMatchesTheFormulas) {
    for (Space s : {RGB, YUV, CMYK, HSV})
        for (Method m : {Brightness, Contrast, Contrast0, Contrast1, Gamma, DarkDown, LowClip, HighClip})
            for (double u : {-255.0, -200.0, -37.0, 12.0, 100.0, 255.0, 400.0}) {
                // DarkDown and the clips accept 0..255 from the user; Gamma reaches 511.
                const double lo = m == DarkDown || m == LowClip || m == HighClip ? 0 : -255;
                const double hi = m == Gamma ? 511 : 255;
                const double c = std::clamp(u, lo, hi);
                // A different value per channel: c, c / 2, -c / 3 (clamped), 0.
                std::array<double, 4> user{c, std::clamp(c / 2, lo, hi), std::clamp(-c / 3, lo, hi), 0};
                std::array<double, 4> internal{};
                for (int i = 0; i < 4; ++i) {
                    // User values map to internal ones by /255, with +1 for contrast and gamma so
                    // that a user value of 0 lands on the neutral 1.
                    internal[i] = user[i] / 255;
                    if (m == Gamma) internal[i] += 1;
                    if (m == Contrast || m == Contrast0 || m == Contrast1) internal[i] += 1;
                }
                // A user gamma of -255 would give 0 and an infinite 1/p; the floor makes it 1/255.
                if (m == Gamma)
                    for (auto& g : internal)
                        g = std::max(g, 1.0 / 255); // the finite exponent
                // A primitive whose channel values all sit at the method's neutral value is dropped.
                const double neutral = m == Contrast || m == Contrast0 || m == Contrast1 || m == Gamma ? 1
                                       : m == LowClip || m == HighClip                                 ? -1
                                                                                                       : 0;
                // Only the channels the space uses decide whether the primitive is dropped.
                bool dropped = true;
                for (int i = 0; i < Channels(s); ++i)
                    if (std::fabs(internal[i] - neutral) > 0.001) dropped = false;
                std::vector<OPrim> run;
                if (!dropped) run.push_back({s, m, internal});
                ExpectProgram({Entry(s, m, {user[0], user[1], user[2], user[3], 0})}, run,
                              std::to_string(s) + "/" + std::to_string(m) + "/" + std::to_string(u));
            }
}

// The list methods that expand into other primitives.
TEST(ColorProgram, ExpandedMethodsMatchTheirPrimitives) {
    // k converts a user step to an internal fraction.
    const double k = 1.0 / 255;
    struct Case {
        const char* name;
        TVideoFilter_ColorCorrectionEntry entry;
        std::vector<OPrim> run;
    };
    // Each case lists the primitives one list entry should expand into, in the order they run.
    const Case cases[] = {
        {"saturation yuv",
         Entry(YUV, VideoFilter_ColorCorrection_Method_Chroma, {100, 0, 0, 0, 0}),
         {{YUV, Contrast, {1, 1 + 100 * k, 1 + 100 * k}}}},
        {"saturation hsv",
         Entry(HSV, VideoFilter_ColorCorrection_Method_Chroma, {-90, 0, 0, 0, 0}),
         {{HSV, Contrast0, {1, 1 - 90 * k, 1}}}},
        {"hue yuv", Entry(YUV, Hue, {255, 0, 0, 0, 0}), {{YUV, Hue, {255 * k * 0.2490234375}}}},
        {"hue yuv negative", Entry(YUV, Hue, {-77, 0, 0, 0, 0}), {{YUV, Hue, {-77 * k * 0.2490234375}}}},
        {"hue hsv", Entry(HSV, Hue, {255, 0, 0, 0, 0}), {{HSV, Brightness, {0.5, 0, 0}}}},
        {"descale",
         Entry(YUV, VideoFilter_ColorCorrection_Method_DescaleCCIR601, {255, 128, 0, 0, 0}),
         {{YUV, Brightness, {-16.0 / 255, 0, 0}},
          {YUV,
           Contrast0,
           {255.0 / 219, 255.0 / ((1 - 128 * k) * 32 + 224), 255.0 / ((1 - 128 * k) * 32 + 224)}}}},
        {"extend",
         Entry(YUV, VideoFilter_ColorCorrection_Method_Map_0_255, {32, 32, 50, 0, 0}),
         {{YUV, Brightness, {-32 * k, 0, 0}}, {YUV, Contrast0, {1 / (1 - 64 * k), 1 + 50 * k, 1 + 50 * k}}}},
        {"clip lum",
         Entry(YUV, VideoFilter_ColorCorrection_Method_LowHigh_Clip, {16, 235, 0, 0, 0}),
         {{YUV, LowClip, {16 * k, -1, -1}}, {YUV, HighClip, {235 * k, -1, -1}}}},
        {"basic",
         Entry(Easy, VideoFilter_ColorCorrection_Method_Easy, {20, 30, -40, 50, -60}),
         {{RGB, Brightness, {20 * k, 20 * k, 20 * k}},
          {RGB, Contrast, {1 + 30 * k, 1 + 30 * k, 1 + 30 * k}},
          {RGB, Gamma, {1 - 40 * k, 1 - 40 * k, 1 - 40 * k}},
          {YUV, Contrast, {1, 1 - 60 * k, 1 + 50 * k}}}},
        {"basic gamma extreme",
         Entry(Easy, VideoFilter_ColorCorrection_Method_Easy, {0, 0, -255, 0, 0}),
         {{RGB, Gamma, {1.0 / 255, 1.0 / 255, 1.0 / 255}}}},
        {"contrast -255", Entry(RGB, Contrast, {-255, -255, -255, 0, 0}), {{RGB, Contrast, {0, 0, 0}}}},
    };
    for (const auto& c : cases)
        ExpectProgram({c.entry}, c.run, c.name);
}

// Entries that reduce to nothing must leave the primitive list empty and the grid untouched.
TEST(ColorProgram, NeutralEntriesAddNothing) {
    struct Case {
        const char* name;
        TVideoFilter_ColorCorrectionEntry entry;
    };
    const Case cases[] = {
        {"basic zero", Entry(Easy, VideoFilter_ColorCorrection_Method_Easy, {0, 0, 0, 0, 0})},
        {"extend zero", Entry(YUV, VideoFilter_ColorCorrection_Method_Map_0_255, {0, 0, 0, 0, 0})},
        {"brightness tiny", Entry(RGB, Brightness, {0.1L, 0.2L, -0.2L, 0, 0})},
        {"gamma zero", Entry(YUV, Gamma, {0, 0, 0, 0, 0})},
        {"saturation rgb", Entry(RGB, VideoFilter_ColorCorrection_Method_Chroma, {100, 0, 0, 0, 0})},
        {"hue cmyk", Entry(CMYK, Hue, {100, 0, 0, 0, 0})},
        {"easy method in rgb", Entry(RGB, VideoFilter_ColorCorrection_Method_Easy, {100, 0, 0, 0, 0})},
        {"brightness in easy space", Entry(Easy, Brightness, {100, 100, 100, 0, 0})},
        {"not finite", Entry(RGB, Brightness, {NAN, 10, 10, 0, 0})},
    };
    for (const auto& c : cases) {
        TColorCorrectionMachine m;
        m.Add(c.entry);
        m.Build();
        EXPECT_TRUE(m.Primitives().empty()) << c.name;
        TDIB pic = Grid();
        const TDIB in = pic;
        m.Run(pic, nullptr, 0, false, nullptr);
        EXPECT_TRUE(SamePicture(pic, in)) << c.name;
    }
    TVideoFilter_ColorCorrectionEntry off = Entry(RGB, Brightness, {100, 100, 100, 0, 0});
    off.Enabled = false;
    TColorCorrectionMachine m;
    m.Add(off);
    // A disabled entry adds no primitive even before Build.
    EXPECT_TRUE(m.Primitives().empty());
}

TEST(ColorProgram, EdgeValuesOfTheFormulas) {
    // Contrast -255: every channel its centre; Contrast_0 gives 0, Contrast_1 full.
    struct Case {
        Method m;
        uint8_t want;
    };
    // With the factor at 0, every channel becomes its pivot: 8192>>6 = 128, 0, and 16320>>6 = 255.
    for (const Case c : {Case{Contrast, 128}, Case{Contrast0, 0}, Case{Contrast1, 255}}) {
        TColorCorrectionMachine m;
        m.Add(Entry(RGB, c.m, {-255, -255, -255, 0, 0}));
        TDIB pic = Grid();
        m.Run(pic, nullptr, 0, false, nullptr);
        for (int32_t y = 0; y < pic.Height(); ++y)
            for (int32_t x = 0; x < pic.Width() * 3; ++x)
                ASSERT_EQ(pic.ScanLine(y)[x], c.want);
    }
    // Hue +255 in HSV adds a quarter turn (8192) to H: red (H 0) becomes 8192.
    int32_t v[4] = {16383, 0, 0, 0};
    // Pure red in working units converts with H at 0.
    ConvertFromRGB(HSV, v);
    EXPECT_EQ(v[0], 0);
    TColorCorrectionMachine m;
    m.Add(Entry(HSV, Hue, {255, 0, 0, 0, 0}));
    ASSERT_EQ(m.Primitives().size(), 1u);
    // A single primitive is applied directly to the converted values, without any conversion back.
    m.ApplyColorPrimitive(m.Primitives()[0], v);
    EXPECT_EQ(v[0], 8192);
    // Width 4 or less passes unchanged.
    TColorCorrectionMachine b;
    b.Add(Entry(RGB, Brightness, {100, 100, 100, 0, 0}));
    TDIB narrow = Constant(4, 3, 10, 20, 30);
    b.Run(narrow, nullptr, 0, false, nullptr);
    EXPECT_TRUE(SamePicture(narrow, Constant(4, 3, 10, 20, 30)));
    // Parameter names and ranges for the dialogs.
    const auto info = ColorCorrectionParamsInfo(CMYK, Brightness);
    // CMYK brightness takes four parameters, the last one named K.
    EXPECT_EQ(info.Count, 4);
    EXPECT_STREQ(info.Params[3].Name, "K");
    const auto ghost =
        ColorCorrectionParamsInfo(VideoFilter_ColorCorrection_ColorSpace_Filter,
                                  VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge);
    EXPECT_EQ(ghost.Count, 3);
    EXPECT_EQ(ghost.Params[0].Min, -1000);
}

// Random chains of primitives in random colour spaces against the oracle.
TEST(ColorProgram, RandomChainsMatchTheOracle) {
    // A fixed seed makes the 40 chains the same on every run.
    std::mt19937 rng(17);
    const Method methods[] = {Brightness, Contrast, Contrast0, Contrast1, DarkDown, LowClip, HighClip, Gamma};
    const Space spaces[] = {RGB, YUV, CMYK, HSV};
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<TVideoFilter_ColorCorrectionEntry> entries;
        std::vector<OPrim> run;
        // Each chain has 1 to 4 entries.
        const int length = 1 + int(rng() % 4);
        for (int i = 0; i < length; ++i) {
            const Method m = methods[rng() % std::size(methods)];
            // Gamma only in RGB, where values stay within the 16-bit table domain.
            const Space s = m == Gamma ? RGB : spaces[rng() % 4];
            const bool positive = m == DarkDown || m == LowClip || m == HighClip;
            std::array<long double, 5> user{};
            OPrim q{s, m, {}};
            bool neutral = true;
            for (int c = 0; c < 4; ++c) {
                // Methods that only take positive values draw from 0..255; the others draw from
                // -100..100.
                const int u = positive ? int(rng() % 256) : int(rng() % 201) - 100;
                user[c] = u;
                q.p[c] =
                    u / 255.0 + (m == Gamma || m == Contrast || m == Contrast0 || m == Contrast1 ? 1 : 0);
                const double n = m == Contrast || m == Contrast0 || m == Contrast1 || m == Gamma ? 1
                                 : m == LowClip || m == HighClip                                 ? -1
                                                                                                 : 0;
                // Channels beyond the space's count do not stop the primitive from being dropped.
                if (c < Channels(s) && std::fabs(q.p[c] - n) > 0.001) neutral = false;
            }
            entries.push_back(Entry(s, m, user));
            // Only non-neutral primitives go into the oracle's run, matching how the machine
            // leaves neutral entries out.
            if (!neutral) run.push_back(q);
        }
        ExpectProgram(entries, run, "chain " + std::to_string(trial));
    }
}

// The filter operations run in list order with the colour runs between them.
TEST(ColorProgram, FilterStepsRunInOrderWithNeighbours) {
    TColorProgramOperation nr3d;
    nr3d.Method = VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D;
    // The first parameter is 100 here; only that one is set.
    nr3d.Params = {100, 0, 0, 0, 0};
    TColorProgramOperation bright;
    bright.ColorSpace = RGB;
    bright.Method = Brightness;
    bright.Params = {64, 64, 64, 0, 0};
    // Brightness before the temporal step: the neighbours are brightened too, so a
    // constant sequence stays constant (brightened) rather than blending towards
    // the raw neighbours.
    TColorCorrectionMachine m;
    m.AddOperation(bright);
    m.AddOperation(nr3d);
    m.Build();
    TDIB prev = Constant(8, 4, 50, 50, 50), next = prev, cur = prev;
    m.Run(cur, &prev, 5, false, &next);
    // Brightness 64 adds trunc(64/255*16384) = 4112, and (3200+4112)>>6 gives 114.
    EXPECT_TRUE(SamePicture(cur, Constant(8, 4, 114, 114, 114)));
    // A picture differing from its neighbours by a small amount is pulled towards them.
    TColorCorrectionMachine t;
    t.AddOperation(nr3d);
    TDIB c2 = Constant(8, 4, 60, 60, 60);
    // These operations are added without a Build call.
    t.Run(c2, &prev, 1, false, &next);
    // E = 300, S = 1000: weights 700 each: (1000*60 + 1400*50) / 2400 = 54.
    EXPECT_TRUE(SamePicture(c2, Constant(8, 4, 54, 54, 54)));
}
