// Parameter records against the error each one must raise, including which
// check wins when a record breaks several rules at once.
#include "base/MPEGError.h"
#include "video/VideoConfig.h"

#include <gtest/gtest.h>

#include <functional>

namespace korvane {
namespace {

// Checks the error code ValidateVideoConfig throws for each table row, with 0 meaning the record
// was accepted. Each row rebuilds one of two baselines and edits a few fields through a lambda: a
// 720x480 MPEG-2 CBR record at Main profile and level, or a 352x240 MPEG-1 record derived from it.
// Rows named "X before Y" break two rules at once and expect the first rule's code, which pins the
// order of the validator's checks. The tests after the table check the message text, automatic VBV
// lowering, 64-bit rate rounding and the params the validator derives.
TMPEGVideoEncoder_Config Mpeg2Base() {
    TMPEGVideoEncoder_Config c;
    c.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    c.Width = 720;
    c.Height = 480;
    c.FrameRate = 4;
    c.AspectRatio = 2;
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_CBR;
    c.BitRate = 6000000;
    c.MaxBitRate = 9000000;
    c.Profile = MPEGVideoEncoder_Profile_Main;
    c.Level = MPEGVideoEncoder_Level_Main;
    return c;
}
// Frame-rate code 4, CBR, the 9000000 maximum and the Main profile and level carry over from the
// MPEG-2 record.
TMPEGVideoEncoder_Config Mpeg1Base() {
    TMPEGVideoEncoder_Config c = Mpeg2Base();
    c.StreamType = MPEGVideoEncoder_StreamType_MPEG1;
    c.Width = 352;
    c.Height = 240;
    c.BitRate = 1150000;
    c.AspectRatio = 12;
    return c;
}

struct TCase {
    const char* name;
    std::function<TMPEGVideoEncoder_Config()> make;
    uint32_t code; // 0 = accepted
};

// Turns acceptance and rejection into one comparable number; an exception of any other type is not
// caught here, so it fails the test by itself.
uint32_t CodeOf(const TMPEGVideoEncoder_Config& c) {
    try {
        ValidateVideoConfig(c);
        return 0;
    } catch (const EMPEGVideoEncoderError& e) {
        return e.Code;
    }
}

// The edit is captured by value and the baseline is rebuilt on each call, so rows never share a
// record.
template <typename F> std::function<TMPEGVideoEncoder_Config()> Mpeg2(F f) {
    return [f] {
        auto c = Mpeg2Base();
        f(c);
        return c;
    };
}
template <typename F> std::function<TMPEGVideoEncoder_Config()> Mpeg1(F f) {
    return [f] {
        auto c = Mpeg1Base();
        f(c);
        return c;
    };
}
using C = TMPEGVideoEncoder_Config;

// Frame-rate values above 0xFFFF are packed, with the code in the low 16 bits and a divisor above
// it; DerivedValues reads 0x40002 as code 2 with divisor 4. So 0x20005 is accepted, while 0x20009
// fails on its code 9.
const TCase kCases[] = {
    {"mpeg2 baseline", Mpeg2([](C&) {}), 0},
    {"mpeg1 baseline", Mpeg1([](C&) {}), 0},
    {"yuv format 0", Mpeg2([](C& c) { c.YUVFormat = 0; }), 0xD0612014},
    {"yuv format 3 (4:4:4) rejected", Mpeg2([](C& c) { c.YUVFormat = 3; }), 0xD0612014},
    {"mpeg1 with 4:2:2", Mpeg1([](C& c) { c.YUVFormat = 2; }), 0xD0612014},
    {"yuv format before size", Mpeg2([](C& c) {
         // Chroma format 9 and width 5 both fail, and the chroma-format code wins.
         c.YUVFormat = 9;
         c.Width = 5;
     }),
     0xD0612014},
    {"width 4088 height 8", Mpeg1([](C& c) {
         c.Width = 4088;
         c.Height = 8;
         c.RateControlMode = 4;
     }),
     0},
    {"width 4090", Mpeg1([](C& c) { c.Width = 4090; }), 0xD0612015},
    {"height 12", Mpeg1([](C& c) { c.Height = 12; }), 0xD0612015},
    {"width 0", Mpeg1([](C& c) { c.Width = 0; }), 0xD0612015},
    {"size before aspect", Mpeg2([](C& c) {
         c.Height = 4096;
         c.AspectRatio = 0;
     }),
     0xD0612015},
    {"aspect 0", Mpeg2([](C& c) { c.AspectRatio = 0; }), 0xD0612017},
    {"mpeg1 aspect 14", Mpeg1([](C& c) { c.AspectRatio = 14; }), 0},
    {"mpeg1 aspect 15", Mpeg1([](C& c) { c.AspectRatio = 15; }), 0xD0612017},
    {"mpeg2 aspect 5", Mpeg2([](C& c) { c.AspectRatio = 5; }), 0xD0612017},
    {"aspect before video format", Mpeg2([](C& c) {
         // Aspect code 5 fails for MPEG-2 (MPEG-1 accepts codes up to 14), and video format 9
         // fails too; the aspect code wins.
         c.AspectRatio = 5;
         c.VideoFormat = 9;
     }),
     0xD0612017},
    {"video format 8", Mpeg2([](C& c) { c.VideoFormat = 8; }), 0xD0612016},
    {"mpeg1 ignores video format", Mpeg1([](C& c) { c.VideoFormat = 8; }), 0},
    {"video format before frame rate", Mpeg2([](C& c) {
         // Video format is checked only for MPEG-2, and it is checked before the frame rate.
         c.VideoFormat = 8;
         c.FrameRate = 9;
     }),
     0xD0612016},
    {"frame rate 0", Mpeg2([](C& c) { c.FrameRate = 0; }), 0xD0612018},
    {"frame rate 9", Mpeg2([](C& c) { c.FrameRate = 9; }), 0xD0612018},
    {"packed frame rate 0x20005", Mpeg2([](C& c) { c.FrameRate = 0x20005; }), 0},
    {"packed frame rate with code 9", Mpeg2([](C& c) { c.FrameRate = 0x20009; }), 0xD0612018},
    {"frame rate 0xFFFF", Mpeg2([](C& c) { c.FrameRate = 0xFFFF; }), 0xD0612018},
    {"mpeg1 interlace", Mpeg1([](C& c) { c.VideoEncodeMode = 1; }), 0xD0612019},
    {"frame rate before mode", Mpeg1([](C& c) {
         // On MPEG-1, encode mode 1 alone fails; with frame-rate code 0 added, the frame-rate code
         // is raised instead.
         c.VideoEncodeMode = 1;
         c.FrameRate = 0;
     }),
     0xD0612018},
    {"pulldown from 23.976", Mpeg2([](C& c) {
         // Mode 2 accepts frame-rate code 1 and rejects code 3. Mode 3 below accepts code 4 and
         // rejects code 2, each mode with its own error code.
         c.VideoEncodeMode = 2;
         c.FrameRate = 1;
     }),
     0},
    {"pulldown from 25", Mpeg2([](C& c) {
         c.VideoEncodeMode = 2;
         c.FrameRate = 3;
     }),
     0xD061201A},
    {"pulldown from packed 1 fps", Mpeg2([](C& c) {
         // 0x180002 is code 2 with a divisor of 24 (0x18). Mode 2 rejects it, although
         // DerivedValues accepts plain code 2 with mode 2.
         c.VideoEncodeMode = 2;
         c.FrameRate = 0x180002;
     }),
     0xD061201A},
    {"inverse pulldown from 29.97", Mpeg2([](C& c) {
         c.VideoEncodeMode = 3;
         c.FrameRate = 4;
     }),
     0},
    {"inverse pulldown from 24", Mpeg2([](C& c) {
         c.VideoEncodeMode = 3;
         c.FrameRate = 2;
     }),
     0xD061201B},
    {"mpeg1 cbr 104857200", Mpeg1([](C& c) { c.BitRate = 104857200; }), 0},
    {"mpeg1 cbr 104857201", Mpeg1([](C& c) { c.BitRate = 104857201; }), 0xD061201C},
    {"mpeg2 cbr at int32 max (level check follows)", Mpeg2([](C& c) { c.BitRate = INT32_MAX; }), 0xD0612026},
    {"vbr max below min", Mpeg2([](C& c) {
         c.RateControlMode = 2;
         c.MaxBitRate = 1000000;
         c.MinBitRate = 2000000;
     }),
     0xD061201D},
    {"2pass max below min", Mpeg2([](C& c) {
         c.RateControlMode = 1;
         c.MaxBitRate = 1000000;
         c.MinBitRate = 2000000;
     }),
     0xD061201D},
    {"mode before vbv", Mpeg1([](C& c) {
         // 200000000 exceeds the MPEG-1 limit of 104857200, which is 262143 (0x3FFFF, the largest
         // 18-bit value) times 400. VBV 1000 also fails, but the bit-rate code wins.
         c.BitRate = 200000000;
         c.VBVBufferSize = 1000;
     }),
     0xD061201C},
    {"vbv not a multiple of 2048", Mpeg2([](C& c) { c.VBVBufferSize = 3000; }), 0xD061201E},
    {"vbv outside the range, not strict", Mpeg2([](C& c) { c.VBVBufferSize = 2048; }), 0},
    {"vbv outside the range, strict", Mpeg2([](C& c) {
         // 2048 is a multiple of 2048 yet outside the accepted range; it is rejected only when
         // StrictVBVRange is set, as the row above shows.
         c.VBVBufferSize = 2048;
         c.StrictVBVRange = true;
     }),
     0xD061201E},
    {"vbv before dc precision", Mpeg2([](C& c) {
         c.VBVBufferSize = 3000;
         c.DC_prec = 7;
     }),
     0xD061201E},
    {"dc precision 4", Mpeg2([](C& c) { c.DC_prec = 4; }), 0xD061201F},
    {"mpeg1 dc precision 9 bits", Mpeg1([](C& c) { c.DC_prec = 1; }), 0xD061201F},
    {"dc before profile", Mpeg2([](C& c) {
         c.DC_prec = 4;
         c.Profile = 2;
     }),
     0xD061201F},
    {"profile 2", Mpeg2([](C& c) { c.Profile = 2; }), 0xD0612020},
    {"level 5", Mpeg2([](C& c) { c.Level = 5; }), 0xD0612020},
    {"high profile low level", Mpeg2([](C& c) {
         // Profile and level are judged as a pair: profile 1 with level 10, and profile 133 with
         // level 4, raise the same code as a bad single value.
         c.Profile = 1;
         c.Level = 10;
     }),
     0xD0612020},
    {"4:2:2 profile at high level", Mpeg2([](C& c) {
         c.Profile = 133;
         c.Level = 4;
     }),
     0xD0612020},
    {"main profile 4:2:2", Mpeg2([](C& c) { c.YUVFormat = 2; }), 0xD0612021},
    {"4:2:2 profile 4:2:2", Mpeg2([](C& c) {
         c.YUVFormat = 2;
         c.Profile = 133;
     }),
     0},
    {"high profile 4:2:2", Mpeg2([](C& c) {
         c.YUVFormat = 2;
         c.Profile = 1;
     }),
     0},
    {"main profile 11-bit dc", Mpeg2([](C& c) { c.DC_prec = 3; }), 0xD0612022},
    {"high profile 11-bit dc", Mpeg2([](C& c) {
         c.DC_prec = 3;
         c.Profile = 1;
     }),
     0},
    {"chroma before dc rule", Mpeg2([](C& c) {
         // Under Main profile, 4:2:2 and DC precision 3 both fail, and 0xD0612021 is raised before
         // 0xD0612022.
         c.DC_prec = 3;
         c.YUVFormat = 2;
     }),
     0xD0612021},
    {"main level 59.94", Mpeg2([](C& c) {
         // Code 7 fails at Main level even at 352x240, so 0xD0612023 depends on rate and level
         // rather than size; level 4 accepts code 7.
         c.FrameRate = 7;
         c.Width = 352;
         c.Height = 240;
     }),
     0xD0612023},
    {"high level 59.94", Mpeg2([](C& c) {
         c.FrameRate = 7;
         c.Level = 4;
     }),
     0},
    {"main level 720x608", Mpeg2([](C& c) { c.Height = 608; }), 0xD0612024},
    {"rate before size", Mpeg2([](C& c) {
         c.Height = 608;
         c.FrameRate = 8;
     }),
     0xD0612023},
    {"main level 720x576 at 30", Mpeg2([](C& c) {
         // 720x576 fails at code 5 but passes at code 3, so 0xD0612025 weighs picture size against
         // pictures per second.
         c.Height = 576;
         c.FrameRate = 5;
     }),
     0xD0612025},
    {"main level 720x576 at 25", Mpeg2([](C& c) {
         c.Height = 576;
         c.FrameRate = 3;
     }),
     0},
    {"680x488 progressive fits main level", Mpeg2([](C& c) {
         c.Width = 680;
         c.Height = 488;
     }),
     0},
    {"interlaced rounds the height to 32", Mpeg2([](C& c) {
         // Only VideoEncodeMode differs from the accepted row above. Going by the row name,
         // interlace rounds the 488 lines up to a multiple of 32, which is 512, and the larger
         // picture fails 0xD0612025.
         c.Width = 680;
         c.Height = 488;
         c.VideoEncodeMode = 1;
     }),
     0xD0612025},
    {"size before sample rate", Mpeg2([](C& c) {
         c.Width = 1440;
         c.FrameRate = 5;
     }),
     0xD0612024},
    {"main level 16 Mbit/s", Mpeg2([](C& c) { c.BitRate = 16000000; }), 0xD0612026},
    {"sample rate before bit rate", Mpeg2([](C& c) {
         c.BitRate = 16000000;
         c.Height = 576;
         c.FrameRate = 5;
     }),
     0xD0612025},
    {"user vbv above the level", Mpeg2([](C& c) { c.VBVBufferSize = 240 * 1024; }), 0xD0612027},
    {"bit rate before vbv level check", Mpeg2([](C& c) {
         // 240 * 1024 = 245760 exceeds the Main-level VBV, but 16000000 also fails, and 0xD0612026
         // is raised first.
         c.VBVBufferSize = 240 * 1024;
         c.BitRate = 16000000;
     }),
     0xD0612026},
};

class ConfigErrors : public ::testing::TestWithParam<TCase> {};

TEST_P(ConfigErrors, RaisesTheExpectedCode) {
    const TCase& tc = GetParam();
    EXPECT_EQ(CodeOf(tc.make()), tc.code) << tc.name;
}

// Rows are named caseN because gtest test names allow only letters, digits and underscores; the
// real row name is streamed on failure instead.
INSTANTIATE_TEST_SUITE_P(Table, ConfigErrors, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TCase>& info) {
                             return "case" + std::to_string(info.index);
                         });

TEST(VideoConfig, ErrorTextCarriesFormattedArguments) {
    auto c = Mpeg1Base();
    c.BitRate = 200000000;
    try {
        ValidateVideoConfig(c);
        FAIL() << "accepted";
    } catch (const EMPEGVideoEncoderError& e) {
        EXPECT_NE(std::string(e.what()).find("(200000 kbit/s)"), std::string::npos) << e.what();
    }
    c = Mpeg2Base();
    c.VBVBufferSize = 3000;
    try {
        ValidateVideoConfig(c);
        FAIL() << "accepted";
    } catch (const EMPEGVideoEncoderError& e) {
        const std::string text = e.what();
        // 3000 is shown as a truncated 2 KB. It is followed by the stream type, 6000000 shown as
        // 6000Kbits/s, and frame-rate code 4 shown as 29.97fps.
        EXPECT_NE(text.find("VBV buffer size is invalid. (2 KB)"), std::string::npos) << text;
        EXPECT_NE(text.find("For MPEG-2, 6000Kbits/s, 29.97fps"), std::string::npos) << text;
    }
}

// With no VBV size given, 720x576 at code 3 and 15000000 keeps VBVAutomatic set and lowers the
// size to 229376, which is 112 times 2048.
TEST(VideoConfig, AutomaticVBVIsLoweredToTheLevelMaximum) {
    auto c = Mpeg2Base();
    c.Height = 576;
    c.FrameRate = 3;
    c.BitRate = 15000000;
    const auto p = ValidateVideoConfig(c);
    EXPECT_TRUE(p.VBVAutomatic);
    EXPECT_EQ(p.VBVBufferSize, 229376);
}

TEST(VideoConfig, RatesAreRoundedUpIn64Bits) {
    auto c = Mpeg1Base();
    c.BitRate = 1;
    // One bit per second rounds up to the 400-bit unit, not down to 0.
    EXPECT_EQ(ValidateVideoConfig(c).BitRate, 400);
    c = Mpeg2Base();
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    c.Level = MPEGVideoEncoder_Level_High;
    c.BitRate = 5000000;
    c.MaxBitRate = 8000000;
    c.MinBitRate = 0;
    auto p = ValidateVideoConfig(c);
    EXPECT_EQ(p.FloorRate, 1200);
    EXPECT_TRUE(p.TwoPass);
    // A rate near the 32-bit limit rounds up past it instead of wrapping negative.
    EXPECT_EQ(RoundBitRateUp400(INT32_MAX, 400), 2147484000LL);
    // 2147483647 / 400 = 5368709.1, which rounds up to 5368710 units, or 2147484000. In CQ mode
    // this maximum raises the same code as the bit-rate rows, and the message shows it divided by
    // 1000, as 2147484 Kbits/s.
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    c.MaxBitRate = INT32_MAX;
    try {
        ValidateVideoConfig(c);
        FAIL() << "accepted";
    } catch (const EMPEGVideoEncoderError& e) {
        EXPECT_EQ(e.Code, 0xD0612026u);
        EXPECT_NE(std::string(e.what()).find("(2147484 Kbits/s)"), std::string::npos) << e.what();
    }
}

// Both dimensions round up to whole 16-pixel macroblocks: 712/16 = 44.5 becomes 45 and 472/16 =
// 29.5 becomes 30, so the coded width is 720. 4:2:2 keeps full-height chroma of 480 lines and 8
// blocks per macroblock, and 0x85 is profile 133.
TEST(VideoConfig, DerivedValues) {
    auto c = Mpeg2Base();
    c.YUVFormat = 2;
    c.Profile = 133;
    c.Width = 712;
    c.Height = 472;
    // With no P frames, the validator also clears the B-frame count.
    c.GOP_P_FrameCount = 0;
    c.GOP_B_FrameCount = 3;
    auto p = ValidateVideoConfig(c);
    EXPECT_EQ(p.ProfileAndLevel, 0x85);
    EXPECT_EQ(p.MbWidth, 45);
    EXPECT_EQ(p.MbHeight, 30);
    EXPECT_EQ(p.BlocksPerMacroblock, 8);
    EXPECT_EQ(p.Config.GOP_B_FrameCount, 0);
    EXPECT_EQ(p.Config.DisplayWidth, 712);
    EXPECT_EQ(p.ImageFormat.Width, 720);
    EXPECT_EQ(p.ImageFormat.ChromaHeight, 480);
    EXPECT_FALSE(p.ConstrainedParameters);

    auto m = Mpeg1Base();
    // Constrained parameters hold at VBV 40960 (20 x 2048) and are lost at 43008 (21 x 2048).
    m.VBVBufferSize = 40960;
    EXPECT_TRUE(ValidateVideoConfig(m).ConstrainedParameters);
    m.VBVBufferSize = 43008;
    EXPECT_FALSE(ValidateVideoConfig(m).ConstrainedParameters);

    auto d = Mpeg2Base();
    d.FrameRate = 0x40002; // 6 fps from 24: four pictures per source picture, no B
    p = ValidateVideoConfig(d);
    EXPECT_EQ(p.FrameRate.Code, 2);
    EXPECT_EQ(p.FrameRate.Divisor, 4);
    EXPECT_EQ(p.Config.GOP_B_FrameCount, 0);

    auto pd = Mpeg2Base();
    // Mode 2 stores output code 5 (30 fps in MPEG-2's frame_rate_code table) for input code 2 (24
    // fps).
    pd.VideoEncodeMode = 2;
    pd.FrameRate = 2;
    EXPECT_EQ(ValidateVideoConfig(pd).FrameRate.Code, 5);
}

} // namespace
} // namespace korvane
