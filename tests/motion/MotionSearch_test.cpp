// Motion searchers on synthetic pans of known displacement: whole and half
// pixels, negative, near every picture edge, frame and field modes, and the
// half-pel and tie rules.
#include "video/motion/MotionSearch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

using namespace korvane;

namespace {

// Smooth, non-periodic texture defined on every integer position: a coarse
// random grid interpolated bilinearly plus fine noise.
uint32_t Hash(int32_t x, int32_t y) {
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}
int Texture(int32_t x, int32_t y) {
    const int32_t gx = x >> 4, gy = y >> 4, fx = x & 15, fy = y & 15;
    auto g = [](int32_t a, int32_t b) { return static_cast<int>(Hash(a, b) % 200) + 20; };
    const int top = g(gx, gy) * (16 - fx) + g(gx + 1, gy) * fx;
    const int bottom = g(gx, gy + 1) * (16 - fx) + g(gx + 1, gy + 1) * fx;
    const int smooth = (top * (16 - fy) + bottom * fy) / 256;
    return std::clamp(smooth + static_cast<int>(Hash(x + 7777, y) % 13) - 6, 0, 255);
}

// One picture in buffers of exactly its size, so the sanitizer build reports any
// read outside the plane.
struct TestPicture {
    int32_t w, h;
    std::vector<uint8_t> y, cb, cr;
    std::unique_ptr<TMotionSearchFrame> frame;
    // Pixel (x, y) = texture at (x + ox, y + oy); halfX/halfY average with the next
    // texture sample (a half-pixel displacement).
    TestPicture(int32_t width, int32_t height, int32_t ox, int32_t oy, bool halfX = false, bool halfY = false,
                int64_t display = 0)
        : w(width), h(height), y(static_cast<size_t>(width) * height), cb(width * height / 4, 128),
          cr(width * height / 4, 128) {
        for (int32_t j = 0; j < h; ++j)
            for (int32_t i = 0; i < w; ++i) {
                const int a = Texture(i + ox, j + oy), b = Texture(i + ox + halfX, j + oy + halfY);
                const int c = Texture(i + ox + halfX, j + oy), d = Texture(i + ox, j + oy + halfY);
                y[j * w + i] =
                    static_cast<uint8_t>(halfX && halfY ? (a + b + c + d + 2) / 4 : (a + b + 1) / 2);
            }
        TMotionSearchPicture p;
        p.Y = y.data();
        p.Cb = cb.data();
        p.Cr = cr.data();
        p.YStride = w;
        p.CStride = w / 2;
        p.Width = w;
        p.Height = h;
        p.DisplayNumber = display;
        frame = std::make_unique<TMotionSearchFrame>(p);
    }
};

TMPEGVideoEncodeFuncSet Kernels() {
    TMPEGVideoEncodeFuncSet fs;
    FillFuncSet(fs);
    return fs;
}

TMotionSearchParams Params(uint8_t speed, bool interlaced = false, bool b = false) {
    TMotionSearchParams p;
    p.Speed = speed;
    p.Interlaced = interlaced;
    p.BPicture = b;
    return p;
}

// SAD of the reported half-pel frame vector, recomputed with the plain kernels.
uint32_t FrameSadOf(const TestPicture& cur, const TestPicture& ref, int32_t x, int32_t y,
                    const TMotionSearchResult& r) {
    TMPEGVideoEncodeFuncSet c;
    FillFuncSetFor(c, TKernelSet::C, false);
    const int32_t h = 2 * x + r.VX, v = 2 * y + r.VY;
    return c.SAD16x16[(h & 1) | ((v & 1) << 1)](cur.y.data() + y * cur.w + x,
                                                ref.y.data() + (v >> 1) * ref.w + (h >> 1), cur.w);
}

} // namespace

TEST(MotionSearch, PansGiveTheirVectorInEveryProgressiveMode) {
    const auto fs = Kernels();
    struct Case {
        uint8_t speed;
        bool b;
        int dx, dy; // current(x, y) = reference(x + dx, y + dy)
        const char* note;
    } cases[] = {
        {MotionSearchSpeed_Fast, false, 3, -2, "P reaches 3"},
        {MotionSearchSpeed_Fast, false, -3, 3, "negative"},
        {MotionSearchSpeed_Fast, true, 1, -1, "B reaches 1"},
        {MotionSearchSpeed_FastWide, false, 10, -6, "quarter step then full step"},
        {MotionSearchSpeed_FastWide, false, -13, 5, ""},
        {MotionSearchSpeed_Normal, false, 20, -12, "coarse ring"},
        {MotionSearchSpeed_Normal, false, -17, 10, "not a multiple of four"},
        {MotionSearchSpeed_Slow, false, -30, 22, ""},
        {MotionSearchSpeed_HighCQ, false, 12, 9, "RGB costs"},
        {MotionSearchSpeed_MotionEstimate, false, -14, 9, "one-step tracking"},
    };
    const int32_t W = 224, H = 160;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        TestPicture ref(W, H, 0, 0), cur(W, H, c.dx, c.dy);
        auto search = CreateMotionSearch(fs, *ref.frame, *cur.frame, Params(c.speed, false, c.b));
        int exact = 0, interior = 0;
        for (int32_t y = 0; y < H; y += 16)
            for (int32_t x = 0; x < W; x += 16) {
                TMotionSearchResult r;
                search->SearchFrame(x, y, r);
                // Every result stays in the picture and its cost is the SAD of its vector.
                ASSERT_GE(r.X, 0);
                ASSERT_GE(r.Y, 0);
                ASSERT_LE(r.X, W - 16);
                ASSERT_LE(r.Y, H - 16);
                ASSERT_EQ(static_cast<uint32_t>(r.Cost), FrameSadOf(cur, ref, x, y, r)) << x << "," << y;
                // Never worse than the zero vector (HighCQ chooses on colour costs).
                TMotionSearchResult zero;
                zero.VX = zero.VY = 0;
                if (c.speed != MotionSearchSpeed_HighCQ) {
                    ASSERT_LE(static_cast<uint32_t>(r.Cost), FrameSadOf(cur, ref, x, y, zero));
                }
                const bool inside =
                    x + c.dx >= 0 && y + c.dy >= 0 && x + c.dx <= W - 16 && y + c.dy <= H - 16;
                if (!inside) continue;
                ++interior;
                if (r.VX == 2 * c.dx && r.VY == 2 * c.dy) {
                    ++exact;
                    EXPECT_EQ(r.Cost, 0);
                }
            }
        // Greedy searches may stop in a local minimum now and then; a broken search
        // finds next to nothing.
        EXPECT_GE(exact, interior * 85 / 100) << int(c.speed) << " " << c.dx << "," << c.dy;
    }
}

TEST(MotionSearch, FastModeReachIsLimited) {
    const auto fs = Kernels();
    TestPicture ref(128, 96, 0, 0), cur(128, 96, 6, 0);
    for (bool b : {false, true}) {
        auto search =
            CreateMotionSearch(fs, *ref.frame, *cur.frame, Params(MotionSearchSpeed_Fast, false, b));
        TMotionSearchResult r;
        search->SearchFrame(48, 32, r);
        EXPECT_LE(std::abs(r.VX), b ? 3 : 7);
        EXPECT_LE(std::abs(r.VY), b ? 3 : 7);
    }
}

// With predictors a searcher starts each macroblock from its neighbours' vectors,
// so a pan found once carries across the picture: the fast search follows a pan
// beyond its own reach, the normal search keeps finding it, every cost stays the
// SAD of its vector and never exceeds the zero vector's, and the same searcher
// run twice over the picture gives the same vectors.
TEST(MotionSearch, PredictorsCarryAPanAcrossThePicture) {
    const auto fs = Kernels();
    const int32_t W = 256, H = 160;
    struct Case {
        uint8_t speed;
        bool b;
        int dx, dy;
        int minimumPercent; // of interior macroblocks found exactly
    } cases[] = {
        {MotionSearchSpeed_Fast, false, 7, -5, 60},     {MotionSearchSpeed_Fast, true, -6, 4, 60},
        {MotionSearchSpeed_Normal, false, 20, -12, 85}, {MotionSearchSpeed_Normal, true, -17, 10, 85},
        {MotionSearchSpeed_Slow, false, -30, 22, 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.speed) << " " << c.dx << "," << c.dy);
        TestPicture ref(W, H, 0, 0), cur(W, H, c.dx, c.dy);
        int withPredictors = 0, without = 0, interior = 0;
        for (bool predictors : {false, true}) {
            TMotionSearchParams p = Params(c.speed, false, c.b);
            p.Predictors = predictors;
            auto search = CreateMotionSearch(fs, *ref.frame, *cur.frame, p);
            std::vector<TMotionSearchResult> first;
            for (int pass = 0; pass < 2; ++pass) {
                auto again = CreateMotionSearch(fs, *ref.frame, *cur.frame, p);
                size_t n = 0;
                for (int32_t y = 0; y < H; y += 16)
                    for (int32_t x = 0; x < W; x += 16, ++n) {
                        TMotionSearchResult r;
                        (pass == 0 ? search : again)->SearchFrame(x, y, r);
                        ASSERT_EQ(static_cast<uint32_t>(r.Cost), FrameSadOf(cur, ref, x, y, r))
                            << x << "," << y;
                        TMotionSearchResult zero;
                        ASSERT_LE(static_cast<uint32_t>(r.Cost), FrameSadOf(cur, ref, x, y, zero));
                        if (pass == 1) {
                            EXPECT_EQ(r.VX, first[n].VX);
                            EXPECT_EQ(r.VY, first[n].VY);
                            continue;
                        }
                        first.push_back(r);
                        const bool inside =
                            x + c.dx >= 0 && y + c.dy >= 0 && x + c.dx <= W - 16 && y + c.dy <= H - 16;
                        if (!inside) continue;
                        if (!predictors) ++interior;
                        if (r.VX == 2 * c.dx && r.VY == 2 * c.dy) ++(predictors ? withPredictors : without);
                    }
            }
        }
        EXPECT_GE(withPredictors, interior * c.minimumPercent / 100);
        // The pan lies beyond the fast search's reach from the zero vector.
        if (c.speed == MotionSearchSpeed_Fast) {
            EXPECT_EQ(without, 0);
        }
    }
}

TEST(MotionSearch, MotionEstimateTracksThroughIntermediatePictures) {
    const auto fs = Kernels();
    const int32_t W = 320, H = 224;
    // Picture k shows the texture moved by k × (−8, −4): the reference (k = 3) holds
    // each block 24 columns left and 12 lines up of its place in the current picture.
    std::vector<std::unique_ptr<TestPicture>> pics;
    for (int k = 0; k <= 3; ++k)
        pics.push_back(std::make_unique<TestPicture>(W, H, 8 * k, 4 * k, false, false, k));
    TMotionSearchParams p = Params(MotionSearchSpeed_MotionEstimate);
    for (int k = 1; k <= 3; ++k)
        p.Path.push_back(pics[k]->frame.get());
    auto search = CreateMotionSearch(fs, *pics[3]->frame, *pics[0]->frame, p);
    int exact = 0, interior = 0;
    for (int32_t y = 16; y < H; y += 16)
        for (int32_t x = 32; x < W; x += 16) {
            TMotionSearchResult r;
            search->SearchFrame(x, y, r);
            ++interior;
            exact += r.VX == -48 && r.VY == -24;
        }
    EXPECT_GE(exact, interior * 9 / 10);
    // Every path picture got its quarter-scale buffer on first use.
    for (int k = 1; k <= 3; ++k)
        EXPECT_TRUE(pics[k]->frame->HasBuffer(1));
    EXPECT_FALSE(pics[0]->frame->HasBuffer(3));
}

TEST(MotionSearch, HalfPelRules) {
    const auto fs = Kernels();
    const int32_t W = 128, H = 96;
    struct Case {
        int dx, dy;
        bool halfX, halfY, always, fullPelOnly;
        int vx, vy; // expected half-pel vector for an interior block
    } cases[] = {
        {3, 2, true, false, false, false, 7, 4},  // moving block: refined to the half pixel
        {-2, 1, true, true, false, false, -3, 3}, // both directions, negative
        {0, 0, true, false, false, false, 0, 0},  // gain below 256: stays full-pel
        {0, 0, true, false, true, false, 1, 0},   // AlwaysHalfPel refines anyway
        {3, 2, true, false, true, true, 6, 4},    // FullPelOnly never leaves full pixels
    };
    for (const Case& c : cases)
        for (uint8_t speed : {MotionSearchSpeed_Fast, MotionSearchSpeed_Normal}) {
            TestPicture ref(W, H, 0, 0), cur(W, H, c.dx, c.dy, c.halfX, c.halfY);
            TMotionSearchParams p = Params(speed);
            p.AlwaysHalfPel = c.always;
            p.FullPelOnly = c.fullPelOnly;
            auto search = CreateMotionSearch(fs, *ref.frame, *cur.frame, p);
            TMotionSearchResult r;
            search->SearchFrame(48, 32, r);
            EXPECT_EQ(r.VX, c.vx) << int(speed) << " case " << c.dx << c.dy << c.always << c.fullPelOnly;
            EXPECT_EQ(r.VY, c.vy) << int(speed);
            if (c.fullPelOnly) {
                EXPECT_EQ(r.VX % 2, 0);
                EXPECT_EQ(r.VY % 2, 0);
            }
        }
}

TEST(MotionSearch, StaticBlocksAndFastWideThreshold) {
    const auto fs = Kernels();
    TestPicture ref(128, 96, 0, 0), same(128, 96, 0, 0);
    for (uint8_t speed = 0; speed <= 5; ++speed) {
        auto search = CreateMotionSearch(fs, *ref.frame, *same.frame, Params(speed));
        TMotionSearchResult r;
        search->SearchFrame(32, 48, r);
        EXPECT_EQ(r.VX, 0) << int(speed);
        EXPECT_EQ(r.VY, 0);
        EXPECT_EQ(r.Cost, 0);
        TMotionSearchParams always = Params(speed);
        always.AlwaysHalfPel = true; // d0 = 0: not even half-pel
        auto s2 = CreateMotionSearch(fs, *ref.frame, *same.frame, always);
        s2->SearchFrame(32, 48, r);
        EXPECT_EQ(r.VX, 0);
        EXPECT_EQ(r.VY, 0);
    }
    // A faint change (d0 < 65): FastWide keeps (0, 0) without AlwaysHalfPel.
    TestPicture faint(128, 96, 0, 0);
    faint.y[40 * 128 + 40] ^= 0x20;
    auto search = CreateMotionSearch(fs, *ref.frame, *faint.frame, Params(MotionSearchSpeed_FastWide));
    TMotionSearchResult r;
    search->SearchFrame(32, 32, r);
    EXPECT_EQ(r.VX, 0);
    EXPECT_EQ(r.VY, 0);
    EXPECT_EQ(r.Cost, 32);
}

TEST(MotionSearch, EarlierCandidateWinsTies) {
    const auto fs = Kernels();
    // Vertical stripes of period 2, current shifted by one column: columns −1 and +1
    // (on any row) match equally; the step search visits (−1, −1) first.
    const int32_t W = 64, H = 64;
    TestPicture ref(W, H, 0, 0), cur(W, H, 0, 0);
    for (int32_t j = 0; j < H; ++j)
        for (int32_t i = 0; i < W; ++i) {
            ref.y[j * W + i] = static_cast<uint8_t>(i % 2 ? 200 : 50);
            cur.y[j * W + i] = static_cast<uint8_t>(i % 2 ? 50 : 200);
        }
    // Fast: step 2 finds nothing cheaper than the centre; step 1 meets the zero cost
    // first at (−1, −1), and the equal (+1, −1), (−1, 0), ... do not replace it.
    // Ring searches: every quarter-scale sum is equal, so the coarse stage keeps the
    // macroblock's own position, and ring entry 1 is (−1, −1).
    for (uint8_t speed : {MotionSearchSpeed_Fast, MotionSearchSpeed_Normal, MotionSearchSpeed_Slow,
                          MotionSearchSpeed_HighCQ, MotionSearchSpeed_MotionEstimate}) {
        auto search = CreateMotionSearch(fs, *ref.frame, *cur.frame, Params(speed));
        TMotionSearchResult r;
        search->SearchFrame(16, 16, r);
        EXPECT_EQ(r.Cost, 0) << int(speed);
        EXPECT_EQ(r.VX, -2) << int(speed);
        EXPECT_EQ(r.VY, -2) << int(speed);
    }
}

TEST(MotionSearch, FieldSearchesFindFieldAndParity) {
    const auto fs = Kernels();
    const int32_t W = 224, H = 160;
    struct Case {
        uint8_t speed;
        int dx, dy; // frame lines
    } cases[] = {
        // Both fields start at line y, so the bottom field reaches one line less.
        {MotionSearchSpeed_Fast, -2, 2},
        {MotionSearchSpeed_Fast, 1, 1},
        {MotionSearchSpeed_FastWide, 9, -5},
        {MotionSearchSpeed_Normal, -14, 7},
        {MotionSearchSpeed_Slow, 21, -10},
        {MotionSearchSpeed_HighCQ, -6, 11},
        {MotionSearchSpeed_MotionEstimate, 18, -9},
    };
    for (const Case& c : cases) {
        TestPicture ref(W, H, 0, 0), cur(W, H, c.dx, c.dy);
        auto search = CreateMotionSearch(fs, *ref.frame, *cur.frame, Params(c.speed, true));
        int exact = 0, interior = 0;
        for (int32_t y = 0; y < H; y += 16)
            for (int32_t x = 0; x < W; x += 16) {
                TMotionSearchFieldResults r;
                search->SearchField(x, y, 2, r);
                EXPECT_EQ(r.Frame.Cost, -1);
                for (int f = 0; f < 2; ++f) {
                    const TMotionSearchResult& fr = f ? r.Bottom : r.Top;
                    ASSERT_GE(fr.Cost, 0);
                    ASSERT_GE(fr.Y, 0);
                    ASSERT_LE(fr.Y, H - 15);
                    ASSERT_EQ(fr.FieldSelect, fr.Y & 1);
                    const int32_t line = y + f + c.dy; // reference line of the field's first line
                    if (x + c.dx < 0 || x + c.dx > W - 16 || line < 0 || line > H - 15) continue;
                    ++interior;
                    if (fr.VX == 2 * c.dx && fr.FieldSelect == (line & 1) && fr.VY == 2 * (line >> 1) - y) {
                        ++exact;
                        EXPECT_EQ(fr.Cost, 0);
                    }
                }
            }
        // The field step search moves one field line per step, so it strays more often.
        EXPECT_GE(exact, interior * (c.speed == MotionSearchSpeed_Fast ? 75 : 85) / 100)
            << int(c.speed) << " " << c.dx << "," << c.dy;
    }
}

TEST(MotionSearch, FieldClassesAndThreshold) {
    const auto fs = Kernels();
    TestPicture ref(128, 96, 0, 0), moved(128, 96, 2, 2), same(128, 96, 0, 0);
    for (uint8_t speed = 0; speed <= 5; ++speed) {
        auto search = CreateMotionSearch(fs, *ref.frame, *moved.frame, Params(speed, true));
        TMotionSearchFieldResults r;
        search->SearchField(48, 32, 1, r);
        EXPECT_GE(r.Frame.Cost, 0) << int(speed);
        EXPECT_EQ(r.Top.Cost, -1);
        EXPECT_EQ(r.Bottom.Cost, -1);
        // Class 0 with a frame cost below the threshold: no field search.
        auto still = CreateMotionSearch(fs, *ref.frame, *same.frame, Params(speed, true));
        still->SearchField(48, 32, 0, r);
        EXPECT_EQ(r.Frame.Cost, 0);
        EXPECT_EQ(r.Top.Cost, -1);
        EXPECT_EQ(r.Bottom.Cost, -1);
    }
}

TEST(MotionSearch, FactoryClassesAndBuffers) {
    const auto fs = Kernels();
    struct Case {
        uint8_t speed;
        bool interlaced;
        const char* name;
        int kind;
    } cases[] = {
        {0, false, "TMotionSearch_FrameMode_FastSearch", 0},
        {0, true, "TMotionSearch_FieldMode_FastSearch", 0},
        {1, false, "TMotionSearch_FrameMode_FastZoomSearch", 1},
        {1, true, "TMotionSearch_FieldMode_FastZoomSearch", 3},
        {2, false, "TMotionSearch_FrameMode_ZoomSearch", 1},
        {3, true, "TMotionSearch_FieldMode_ZoomSearch", 3},
        {4, false, "TMotionSearch_FrameMode_HighCQ", 2},
        {4, true, "TMotionSearch_FieldMode_ZoomSearch", 3},
        {5, false, "TMotionSearch_FrameMode_MotionEstimate", 1},
        {5, true, "TMotionSearch_FieldMode_MotionEstimate", 3},
    };
    for (const Case& c : cases) {
        TestPicture ref(64, 48, 0, 0), cur(64, 48, 1, 1);
        auto search = CreateMotionSearch(fs, *ref.frame, *cur.frame, Params(c.speed, c.interlaced));
        EXPECT_STREQ(search->ClassName(), c.name);
        EXPECT_EQ(search->BufferClass(), c.kind);
        EXPECT_TRUE(ref.frame->HasBuffer(c.kind));
        EXPECT_TRUE(cur.frame->HasBuffer(c.kind));
        EXPECT_EQ(&ref.frame->Buffer(c.kind, fs), &ref.frame->Buffer(c.kind, fs)); // created once
        EXPECT_EQ(ref.frame->Buffer(c.kind, fs).BufferKind(), c.kind);
    }
    // Quarter-scale samples are the 4 × 4 and 4 × 2 sums.
    TestPicture p(64, 48, 3, 5);
    const auto& field = static_cast<const TMotionSearchBuffer_FieldMode_ZoomSearch&>(p.frame->Buffer(3, fs));
    int sum = 0, top = 0, bottom = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            sum += p.y[(8 + j) * 64 + 12 + i];
            (j % 2 ? bottom : top) += p.y[(8 + j) * 64 + 12 + i];
        }
    EXPECT_EQ(field.Quarter()[2 * 16 + 3], sum);
    EXPECT_EQ(field.FieldQuarter(0)[2 * 16 + 3], top);
    EXPECT_EQ(field.FieldQuarter(1)[2 * 16 + 3], bottom);
}

TEST(MotionSearch, BuffersAreCreatedOnceUnderConcurrentRequests) {
    const auto fs = Kernels();
    TestPicture p(320, 240, 1, 2);
    std::vector<const TMotionSearchBuffer*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] { seen[t] = &p.frame->Buffer(t % 2 ? 3 : 2, fs); });
    for (auto& t : threads)
        t.join();
    for (int t = 2; t < 8; ++t)
        EXPECT_EQ(seen[t], seen[t % 2]);
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_EQ(seen[0]->BufferKind(), 2);
    EXPECT_EQ(seen[1]->BufferKind(), 3);
}

TEST(MotionSearch, MotionEstimateWindowDependsOnStreamType) {
    const auto fs = Kernels();
    const int32_t W = 352, H = 160;
    // 12 columns per picture over three pictures: 36 columns = 9 quarter samples,
    // beyond the ±7 window of MPEG-1 streams, inside the ±28 of MPEG-2.
    std::vector<std::unique_ptr<TestPicture>> pics;
    for (int k = 0; k <= 3; ++k)
        pics.push_back(std::make_unique<TestPicture>(W, H, 12 * k, 0, false, false, k));
    for (bool mpeg2 : {true, false}) {
        TMotionSearchParams p = Params(MotionSearchSpeed_MotionEstimate);
        p.MPEG2 = mpeg2;
        for (int k = 1; k <= 3; ++k)
            p.Path.push_back(pics[k]->frame.get());
        auto search = CreateMotionSearch(fs, *pics[3]->frame, *pics[0]->frame, p);
        int exact = 0, interior = 0;
        for (int32_t y = 16; y < H - 16; y += 16)
            for (int32_t x = 48; x < W - 16; x += 16) {
                TMotionSearchResult r;
                search->SearchFrame(x, y, r);
                ++interior;
                exact += r.VX == -72 && r.VY == 0;
                if (!mpeg2) {
                    ASSERT_LE(std::abs(r.VX), 2 * (7 * 4 + 4) + 1) << x << "," << y;
                }
            }
        if (mpeg2) {
            EXPECT_GE(exact, interior * 85 / 100);
        } else {
            EXPECT_EQ(exact, 0);
        }
    }
}

TEST(MotionSearch, HalfPelNeedsAGainAboveThreshold) {
    const auto fs = Kernels();
    const int32_t W = 96, H = 64;
    // Low contrast: the full-pel vector improves on the zero vector by at most 256,
    // so the half-pel step is skipped unless AlwaysHalfPel asks for it.
    TestPicture ref(W, H, 0, 0), cur(W, H, 1, 0, true, false);
    for (auto* p : {&ref, &cur})
        for (auto& v : p->y)
            v = static_cast<uint8_t>(128 + (v - 128) / 24);
    const int32_t x = 32, y = 16;
    for (uint8_t speed : {MotionSearchSpeed_Fast, MotionSearchSpeed_Normal}) {
        auto plain = CreateMotionSearch(fs, *ref.frame, *cur.frame, Params(speed));
        TMotionSearchResult r;
        plain->SearchFrame(x, y, r);
        TMotionSearchResult zero;
        zero.VX = zero.VY = 0;
        const uint32_t d0 = FrameSadOf(cur, ref, x, y, zero);
        ASSERT_GT(r.Cost, 0);
        ASSERT_LT(r.Cost, static_cast<int32_t>(d0)) << "the full-pel search moved";
        ASSERT_LE(static_cast<int32_t>(d0) - r.Cost, 256) << "precondition: small gain";
        EXPECT_EQ(r.VX % 2, 0) << int(speed);
        EXPECT_EQ(r.VY % 2, 0);
        TMotionSearchParams always = Params(speed);
        always.AlwaysHalfPel = true;
        auto refined = CreateMotionSearch(fs, *ref.frame, *cur.frame, always);
        TMotionSearchResult h;
        refined->SearchFrame(x, y, h);
        EXPECT_EQ(h.VX, 3) << int(speed); // the true half-pixel column
        EXPECT_LE(std::abs(h.VY), 1);     // flat rows may tie-break to a half line
        EXPECT_LT(h.Cost, r.Cost);
    }
}
