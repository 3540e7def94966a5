// Output frame counts and the output-to-source mapping for the rate cases the chain
// meets, as one table.
#include "filters/FrameMapping.h"

#include <gtest/gtest.h>

#include <vector>

using namespace korvane;

namespace {

constexpr long double NTSC = 30000.0L / 1001.0L, NTSC2 = 60000.0L / 1001.0L, Film = 24000.0L / 1001.0L;

struct MappingCase {
    const char* name;
    long double source, output;
    int64_t count;
    bool noConvert = false, pulldown = false, fieldRate = false;
    int64_t audioSamples = 0; // at 48000 Hz when above 0
    int64_t outputCount;
    int64_t limit;
    std::vector<int64_t> firstPositions;                // Map(0), Map(1), ...
    std::vector<std::pair<int64_t, int64_t>> more = {}; // (n, Map(n))
};

// clang-format off
const MappingCase Cases[] = {
    {"29.97 to 29.97", NTSC, NTSC, 100, false, false, false, 0, 100, 100, {0, 1, 2, 3, 4, 5}, {{99, 99}, {150, 99}}},
    {"29.97 to 59.94", NTSC, NTSC2, 100, false, false, false, 0, 200, 100, {0, 0, 1, 1, 2, 2}, {{199, 99}}},
    {"59.94 to 29.97", NTSC2, NTSC, 100, false, false, false, 0, 50, 100, {0, 2, 4, 6}, {{49, 98}}},
    // Rounding: output 6 shows source round(25 / 29.97 * 6) = 5.
    {"25 to 29.97", 25, NTSC, 100, false, false, false, 0, 120, 100, {0, 1, 2, 3, 3, 4, 5}, {{119, 99}}},
    // 23.976 pulled down to 29.97: pulled-down picture numbers one for one.
    {"23.976 with pulldown", Film, NTSC, 8, false, true, false, 0, 10, 9, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8}},
    // Field_Double: two output pictures per source frame at 59.94, field 2C - 1 is never asked for.
    {"Field_Double to 59.94", NTSC, NTSC2, 10, false, false, true, 0, 20, 19, {0, 1, 2, 3}, {{18, 18}, {19, 18}}},
    {"Field_Double to 29.97", NTSC, NTSC, 10, false, false, true, 0, 10, 19, {0, 2, 4, 6}, {{9, 18}}},
    {"NoConvertFrameRate", 25, NTSC, 100, true, false, false, 0, 100, 100, {0, 1, 2, 3, 4, 5, 6}, {{99, 99}}},
    // One second of audio against 10 pictures at 25 fps: 25 pictures, the reader repeats its last one.
    {"audio longer than video", 25, 25, 10, false, false, false, 48000, 25, 25, {0, 1, 2}, {{20, 20}, {24, 24}}},
    // The position limit stays at least 1, so the only picture is shown.
    {"one-frame source with pulldown", Film, NTSC, 1, false, true, false, 0, 1, 1, {0, 0, 0}},
    // 29.97 written as 2997/100 against the exact NTSC rates.
    {"2997/100 to 30000/1001", 29.97L, NTSC, 100, false, false, false, 0, 100, 100, {0, 1, 2, 3, 4}, {{99, 99}}},
    {"2997/100 to 60000/1001", 29.97L, NTSC2, 100, false, false, false, 0, 200, 100, {0, 0, 1, 1, 2, 2, 3}, {{199, 99}}},
};
// clang-format on

} // namespace

TEST(FrameMapping, RateCasesTable) {
    for (const MappingCase& c : Cases) {
        SCOPED_TRACE(c.name);
        TFrameRateInput in;
        in.OutputRate = c.output;
        in.ReaderRate = c.source;
        in.SourceCount = c.count;
        in.NoConvertFrameRate = c.noConvert;
        in.Pulldown = c.pulldown;
        in.FieldRate = c.fieldRate;
        if (c.audioSamples > 0) {
            in.AudioDecodes = true;
            in.AudioSamples = c.audioSamples;
            in.AudioSamplesPerSecond = 48000;
        }
        const TFrameMapping m(in);
        EXPECT_EQ(m.OutputCount(), c.outputCount);
        EXPECT_EQ(m.PositionLimit(), c.limit);
        for (size_t n = 0; n < c.firstPositions.size(); ++n)
            EXPECT_EQ(m.Map(int64_t(n)), c.firstPositions[n]) << n;
        for (const auto& [n, p] : c.more)
            EXPECT_EQ(m.Map(n), p) << n;
        EXPECT_EQ(m.Map(-5), 0);
    }
}

TEST(FrameMapping, SourceRateFallsBackToOutputRateAndTakesInverseTelecineFactor) {
    TFrameRateInput in;
    in.OutputRate = Film;
    in.ReaderRate = 0; // reports nothing
    in.SourceCount = 10;
    EXPECT_EQ(TFrameMapping(in).OutputCount(), 10);
    in.ReaderRate = NTSC;
    in.InverseTelecine = true;
    in.FrameRate1 = 4;
    in.FrameRate2 = 5;
    const TFrameMapping m(in);
    EXPECT_NEAR(double(m.SourceRate()), double(Film), 1e-9);
    EXPECT_EQ(m.Map(7), 7);
}

TEST(FrameMapping, RefusesRatesOfZeroOrLess) {
    TFrameRateInput in;
    in.ReaderRate = 25;
    in.SourceCount = 5;
    in.OutputRate = 0;
    EXPECT_THROW(TFrameMapping{in}, EFrameMappingError);
    in.OutputRate = -25;
    EXPECT_THROW(TFrameMapping{in}, EFrameMappingError);
    in.OutputRate = 25;
    in.InverseTelecine = true;
    in.FrameRate2 = 0;
    EXPECT_THROW(TFrameMapping{in}, EFrameMappingError);
    in.InverseTelecine = false;
    in.AudioDecodes = true;
    in.AudioSamples = 100;
    in.AudioSamplesPerSecond = 0;
    EXPECT_THROW(TFrameMapping{in}, EFrameMappingError);
    in.AudioDecodes = false;
    in.Pulldown = in.FieldRate = true;
    EXPECT_THROW(TFrameMapping{in}, EFrameMappingError);
}

TEST(FrameMapping, PulldownPhases) {
    // A, A/B, B/C, C, D for source pictures A-D, then the next four.
    const struct {
        int64_t p, first, second;
        bool overrides;
    } rows[] = {{0, 0, -1, true}, {1, 0, 1, false}, {2, 1, 2, false}, {3, 2, -1, true},
                {4, 3, -1, true}, {5, 4, -1, true}, {6, 4, 5, false}, {9, 7, -1, true}};
    for (const auto& r : rows) {
        const TPulldownPicture pd = PulldownPicture(r.p);
        EXPECT_EQ(pd.First, r.first) << r.p;
        EXPECT_EQ(pd.Second, r.second) << r.p;
        EXPECT_EQ(pd.OverrideLookup(), r.overrides) << r.p;
    }
}

TEST(FrameMapping, FieldReadPlans) {
    const struct {
        TVideoFilter_DeinterlaceType type;
        int64_t field;
        bool noFilter;
        int64_t frame;
        bool weave;
        TVideoFilter_DeinterlaceType result;
        bool tff; // parity handed on, with top field first set
    } rows[] = {
        // A Field_Double source read at field 5 weaves frames 2 and 3, doubled with the flipped parity.
        {VideoFilter_Deinterlace_Field_Double, 5, false, 2, true, VideoFilter_Deinterlace_Double, false},
        {VideoFilter_Deinterlace_Field_Double, 4, false, 2, false, VideoFilter_Deinterlace_Double, true},
        {VideoFilter_Deinterlace_Field_TopBottomField, 5, false, 2, false,
         VideoFilter_Deinterlace_BottomField, true},
        {VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime, 4, false, 2, false,
         VideoFilter_Deinterlace_TopFieldEx_Anime, true},
        // Whole-frame methods move an odd field to a frame: top-field ones up, the others down.
        {VideoFilter_Deinterlace_TopField, 5, false, 3, false, VideoFilter_Deinterlace_TopField, true},
        {VideoFilter_Deinterlace_BottomFieldEx, 5, false, 2, false, VideoFilter_Deinterlace_BottomFieldEx,
         true},
        {VideoFilter_Deinterlace_DoubleEx, 3, false, 1, false, VideoFilter_Deinterlace_DoubleEx, true},
        // Double and None keep odd fields woven.
        {VideoFilter_Deinterlace_Double, 3, false, 1, true, VideoFilter_Deinterlace_Double, false},
        {VideoFilter_Deinterlace_None, 7, false, 3, true, VideoFilter_Deinterlace_None, false},
        // Without filtering nothing is adjusted or deinterlaced.
        {VideoFilter_Deinterlace_Field_Double, 5, true, 2, true, VideoFilter_Deinterlace_None, false},
    };
    for (const auto& r : rows) {
        const TFieldRead plan = PlanFieldRead(r.type, r.field, r.noFilter, true);
        EXPECT_EQ(plan.Frame, r.frame) << r.type << " " << r.field;
        EXPECT_EQ(plan.Weave, r.weave) << r.type << " " << r.field;
        EXPECT_EQ(plan.Type, r.result) << r.type << " " << r.field;
        EXPECT_EQ(plan.TopFieldFirst, r.tff) << r.type << " " << r.field;
    }
}

TEST(FrameMapping, MirroredMethods) {
    EXPECT_EQ(MirrorDeinterlace(VideoFilter_Deinterlace_TopField), VideoFilter_Deinterlace_BottomField);
    EXPECT_EQ(MirrorDeinterlace(VideoFilter_Deinterlace_BottomFieldEx_Anime2),
              VideoFilter_Deinterlace_TopFieldEx_Anime2);
    EXPECT_EQ(MirrorDeinterlace(VideoFilter_Deinterlace_DoubleEx), VideoFilter_Deinterlace_DoubleEx);
    EXPECT_EQ(MirrorDeinterlace(VideoFilter_Deinterlace_Field_TopBottomField),
              VideoFilter_Deinterlace_Field_TopBottomField);
}
