// The picture chain over synthetic sources: pulldown weaving, neighbours at the
// ends of the source, unreadable pictures, the filter stage's order and the scene
// measure, and field-rate reads.
#include "FilterTestSupport.h"
#include "filters/FilterChain.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace korvane;
using namespace korvane::test;

namespace {

// Frame n is a picture whose every byte encodes n and the row: value n * 16 + row % 2.
class SyntheticSource : public TFrameProvider {
public:
    // Frames outside 0..count-1 fail to read; w and h give the size every readable frame has
    // unless it is in oddSize.
    SyntheticSource(int64_t count, int32_t w = 64, int32_t h = 48) : count_(count), w_(w), h_(h) {}
    bool GetFrame(TDIB& image, int64_t n) override {
        // The read is counted before the range and unreadable checks, so a count for -1 or count_
        // would show that the chain asked for a frame outside the source.
        ++reads[n];
        if (n < 0 || n >= count_ || unreadable.count(n)) return false;
        // Frames in oddSize come out 8 pixels wider, so the chain sees a neighbour whose size
        // differs from the current picture.
        const int32_t w = oddSize.count(n) ? w_ + 8 : w_;
        // Each byte is n * 16 + row parity, so frame 3 gives 48 on even rows and 49 on odd rows;
        // value >> 4 names the source frame and the low bit names the row's field.
        image = MakePicture(w, h_, [&](int32_t, int32_t y, int32_t) { return uint8_t(n * 16 + y % 2); });
        // From the cut onward every frame holds the same textured pattern, so the only large
        // picture difference lies between frames cut - 1 and cut.
        if (cut >= 0 && n >= cut)
            image = MakePicture(
                w, h_, [&](int32_t x, int32_t y, int32_t) { return uint8_t((x * 37 + y * 11) & 255); });
        return true;
    }
    std::map<int64_t, int> reads;
    std::set<int64_t> unreadable, oddSize;
    int64_t cut = -1;

private:
    int64_t count_;
    int32_t w_, h_;
};

// Equal reader and output rates of 25 map output n to source n, and full-screen arrangement at the
// source size keeps row values intact for Value to read.
TFilterChainSettings Settings(int64_t count, int32_t w = 64, int32_t h = 48) {
    TFilterChainSettings s;
    s.Rates.OutputRate = 25;
    s.Rates.ReaderRate = 25;
    s.Rates.SourceCount = count;
    s.OutputWidth = w;
    s.OutputHeight = h;
    s.Arrange.Type = MPEGVideoConfig_ImageArrangeType_FullScreen;
    return s;
}

uint8_t Value(const TDIB& d, int32_t y) {
    return d.ScanLine(y)[0];
}

} // namespace

// Telecine from 24000/1001 to 30000/1001 turns each 4 source pictures into 5 outputs, two of them
// woven from neighbouring sources.
TEST(FilterChain, PulldownShowsAAbBcCD) {
    SyntheticSource src(8);
    TFilterChainSettings s = Settings(8);
    s.Rates.ReaderRate = 24000.0L / 1001;
    s.Rates.OutputRate = 30000.0L / 1001;
    s.Rates.Pulldown = true;
    s.TopFieldFirst = true;
    TFilterChain chain(s, src);
    // 8 sources at a 5/4 rate ratio give 8 * 5 / 4 = 10 outputs.
    ASSERT_EQ(chain.OutputCount(), 10);
    // (top-field source, bottom-field source) of each output picture.
    const int64_t expected[10][2] = {{0, 0}, {0, 1}, {1, 2}, {2, 2}, {3, 3},
                                     {4, 4}, {4, 5}, {5, 6}, {6, 6}, {6, 6}};
    TDIB out;
    for (int64_t n = 0; n < 10; ++n) {
        TOutputPictureInfo info;
        chain.GetOutputPicture(n, out, info);
        ASSERT_EQ(out.Width(), 64);
        for (int32_t y = 0; y < 48; ++y)
            ASSERT_EQ(Value(out, y), expected[n][y % 2] * 16 + y % 2) << n << " row " << y;
        // OverrideLookup is expected to be true exactly when both fields come from one source, as
        // in output 0 with (0, 0), and false for woven outputs such as (0, 1).
        EXPECT_EQ(info.OverrideLookup, expected[n][0] == expected[n][1]) << n;
    }
    // Every source picture is read once although woven pictures use it twice.
    for (const auto& [frame, count] : src.reads)
        EXPECT_EQ(count, 1) << frame;
}

TEST(FilterChain, PulldownWithBottomFieldFirstTakesEvenRowsFromTheLaterPicture) {
    SyntheticSource src(4);
    TFilterChainSettings s = Settings(4);
    s.Rates.Pulldown = true;
    s.TopFieldFirst = false;
    TFilterChain chain(s, src);
    TDIB out;
    TOutputPictureInfo info;
    // With bottom field first the even rows come from frame 1 and the odd rows from frame 0, the
    // reverse of the top-field-first weave.
    chain.GetOutputPicture(1, out, info); // A/B
    EXPECT_EQ(Value(out, 0), 1 * 16 + 0);
    EXPECT_EQ(Value(out, 1), 0 * 16 + 1);
}

TEST(FilterChain, NeighboursOutsideTheSourceOrOfAnotherSizeAreAbsent) {
    SyntheticSource src(5);
    // Frame 3 is 8 pixels wider than the rest, so it cannot serve as a neighbour.
    src.oddSize.insert(3);
    TFilterChainSettings s = Settings(5);
    s.Filter.SceneMeasure = true;
    TFilterChain chain(s, src);
    // Turning on the scene measure makes the filter stage ask for the previous picture.
    ASSERT_TRUE(chain.Filter().NeedsPrevious());
    TDIB out;
    TOutputPictureInfo info;
    chain.GetOutputPicture(0, out, info);
    EXPECT_EQ(info.PreviousDifference, -1); // no frame -1, not a comparison with itself
    EXPECT_GE(info.NextDifference, 0);      // measured
    chain.GetOutputPicture(4, out, info);
    EXPECT_EQ(info.NextDifference, -1);
    EXPECT_EQ(info.PreviousDifference, -1); // frame 3 has another size
    chain.GetOutputPicture(2, out, info);
    EXPECT_GE(info.PreviousDifference, 0);
    EXPECT_EQ(info.NextDifference, -1);
    EXPECT_EQ(src.reads.count(-1), 0u);
    // Neither end of the source is requested at all, not merely failed.
    EXPECT_EQ(src.reads.count(5), 0u);
}

TEST(FilterChain, UnreadablePictureBecomesBlackAndIsNotMeasured) {
    SyntheticSource src(4);
    // Frame 2 fails to read; the output is expected to be all zero even though the fill colour is
    // white.
    src.unreadable.insert(2);
    TFilterChainSettings s = Settings(4, 32, 24);
    s.Filter.SceneMeasure = true;
    s.Arrange.FillColor = 0x00FFFFFF;
    TFilterChain chain(s, src);
    TDIB out;
    TOutputPictureInfo info;
    chain.GetOutputPicture(2, out, info);
    EXPECT_TRUE(info.Black);
    EXPECT_EQ(info.PreviousDifference, -1);
    EXPECT_EQ(info.NextDifference, -1);
    EXPECT_TRUE(SamePicture(out, Constant(32, 24, 0, 0, 0)));
    chain.GetOutputPicture(1, out, info);
    EXPECT_FALSE(info.Black);
    // Frame 2 is the unreadable next neighbour of output 1, so no next difference is reported.
    EXPECT_EQ(info.NextDifference, -1); // the unreadable neighbour is absent
}

TEST(FilterChain, SceneMeasureFindsTheCut) {
    SyntheticSource src(12, 64, 48);
    src.cut = 6;
    TFilterChainSettings s = Settings(12);
    s.Filter.SceneMeasure = true;
    TFilterChain chain(s, src);
    TSceneChangeDetector detector;
    TDIB out;
    std::vector<int64_t> changes;
    for (int64_t n = 0; n < chain.OutputCount(); ++n) {
        TOutputPictureInfo info;
        chain.GetOutputPicture(n, out, info);
        // The detector judges each output from its differences to both neighbours and the measured
        // block area.
        if (detector.Test(n, info.PreviousDifference, info.NextDifference, info.BlockArea))
            changes.push_back(n);
    }
    // With the cut at frame 6 only output 6, the first textured picture, is reported.
    EXPECT_EQ(changes, std::vector<int64_t>{6});
    // Each frame was read once: the source cache keeps the neighbours.
    for (const auto& [frame, count] : src.reads)
        EXPECT_EQ(count, 1) << frame;
}

TEST(FilterChain, StageOrderSlotsAndDirtyFlag) {
    TVideoFilter f;
    TVideoFilterSettings s;
    s.GhostReductionEnabled = true;
    // The first ghost entry is enabled with the Lum method, the second disabled, the third enabled
    // with its defaults.
    s.GhostReduction = {{true, VideoFilter_GhostReduction_Method_Lum, 1, 2, 3}, {false}, {true}};
    s.NoiseStrength = 20;
    s.TemporalStrength = 5;
    s.ColorCorrectionEnabled = true;
    TVideoFilter_ColorCorrectionEntry gamma;
    gamma.Method = VideoFilter_ColorCorrection_Method_Gamma;
    s.ColorCorrection = {gamma};
    f.Configure(s);
    EXPECT_TRUE(f.Dirty());
    std::vector<TVideoFilter_ColorCorrection_Method> methods;
    for (const auto& op : f.Program())
        methods.push_back(op.Method);
    // The expected order runs ghost reduction, spatial then temporal noise reduction, edge power,
    // and the colour entries last.
    EXPECT_EQ(methods, (std::vector<TVideoFilter_ColorCorrection_Method>{
                           VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum,
                           VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge,
                           VideoFilter_ColorCorrection_Method_Filter_NoiseReduction,
                           VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D,
                           VideoFilter_ColorCorrection_Method_Filter_EdgePower,
                           VideoFilter_ColorCorrection_Method_Gamma}));
    // After the program has been read, Dirty reports false.
    EXPECT_FALSE(f.Dirty());
    // Configuring again with identical settings leaves the flag clear.
    f.Configure(s);
    EXPECT_FALSE(f.Dirty());        // unchanged
    EXPECT_TRUE(f.NeedsPrevious()); // temporal noise reduction
    // A temporal strength of zero drops the 3D noise step, so the previous picture is no longer
    // needed.
    s.TemporalStrength = 0;
    f.Configure(s);
    EXPECT_TRUE(f.Dirty());
    EXPECT_FALSE(f.NeedsPrevious());
    // The adaptive blend needs the following picture as well.
    s.Deinterlace = VideoFilter_Deinterlace_DoubleEx;
    f.Configure(s);
    EXPECT_TRUE(f.NeedsNext());

    // The slots run in order: program, then the (mirrored) deinterlace method.
    std::vector<std::string> calls;
    // Replacing both slots with recorders shows the order in which Process calls them, without
    // running real filters.
    f.ColorProgramRunner = [&](const auto&, TDIB&, const TFilterRequest&, bool) {
        calls.push_back("program");
    };
    TVideoFilter_DeinterlaceType seen = VideoFilter_Deinterlace_None;
    f.Deinterlacer = [&](TDIB&, TVideoFilter_DeinterlaceType type, bool, const TDIB*, const TDIB*) {
        calls.push_back("deinterlace");
        seen = type;
    };
    // A top-field method with bottom field first must reach the deinterlacer as the bottom-field
    // method.
    s.Deinterlace = VideoFilter_Deinterlace_TopField;
    s.TopFieldFirst = false;
    f.Configure(s);
    TDIB image = Constant(8, 8, 1, 1, 1);
    TFilterRequest request;
    f.Process(image, request);
    EXPECT_EQ(calls, (std::vector<std::string>{"program", "deinterlace"}));
    EXPECT_EQ(seen, VideoFilter_Deinterlace_BottomField); // kept rows follow the field order
}

TEST(FilterChain, FieldRateReadsWeaveOddFields) {
    SyntheticSource src(4);
    TFilterChainSettings s = Settings(4);
    // Field-rate output at 50 over 25-frame input gives two outputs per frame: 4 frames, 8
    // outputs.
    s.Rates.OutputRate = 50;
    s.Rates.FieldRate = true;
    s.FieldRateType = VideoFilter_Deinterlace_Field_Double;
    s.TopFieldFirst = true;
    s.InterlaceImage = true;
    std::vector<TVideoFilter_DeinterlaceType> methods;
    src.Deinterlacer = [&](TDIB&, TVideoFilter_DeinterlaceType type, bool, const TDIB*, const TDIB*) {
        methods.push_back(type);
    };
    TFilterChain chain(s, src);
    EXPECT_EQ(chain.OutputCount(), 8);
    TDIB out;
    TOutputPictureInfo info;
    // Odd outputs weave two frames: with top field first the odd rows come from frame 1 and the
    // even rows from frame 2, so the result is not marked as interlaced source.
    chain.GetOutputPicture(3, out, info); // field 3: frames 1 and 2 woven
    EXPECT_FALSE(info.SourceInterlaced);
    EXPECT_EQ(Value(out, 1), 1 * 16 + 1); // the field-order rows from frame 1
    EXPECT_EQ(Value(out, 0), 2 * 16 + 0); // the others from frame 2
    // Even outputs show a single frame, here frame 2 in both row parities.
    chain.GetOutputPicture(4, out, info);
    EXPECT_EQ(Value(out, 0), 2 * 16);
    EXPECT_EQ(Value(out, 1), 2 * 16 + 1);
    // The provider's deinterlace slot ran exactly twice over outputs 3 and 4, each time with the
    // configured field-rate type.
    EXPECT_EQ(methods, (std::vector{VideoFilter_Deinterlace_Double, VideoFilter_Deinterlace_Double}));
}
