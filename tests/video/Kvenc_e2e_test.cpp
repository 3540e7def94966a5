// kvenc end to end: our streams decoded by the reference decoder (ffmpeg), their
// headers read back with ffprobe, and bad command lines and inputs.
#include "support/TestSupport.h"

#include "streams/LargeBitStream.h"
#include "streams/LargeStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace korvane::test {
namespace {

// Planar frame n of a moving textured pattern with a little deterministic noise.
std::vector<uint8_t> TexturedFrame(int w, int h, int chroma, int n) {
    // Chroma 1 means 4:2:0, with chroma planes half as wide and half as high; any other value
    // gives 4:2:2 planes, half as wide and full height. The buffer is planar: the luma plane, then
    // Cb, then Cr, matching the raw yuv420p or yuv422p layout that DecodeToRaw returns.
    const int cw = w / 2, ch = chroma == 1 ? h / 2 : h;
    std::vector<uint8_t> f(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
    // The seed depends only on the frame number, so the same frame is rebuilt identically on every
    // run and the test never depends on chance.
    uint32_t seed = 12345u + static_cast<uint32_t>(n) * 7919u;
    auto noise = [&seed] {
        // This is a linear congruential step. The top byte modulo 9 minus 4 gives noise between -4
        // and +4.
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 24) % 9) - 4;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The two sine terms keep v between 38 and 218, so the clamp only matters after the
            // noise is added. Adding 3*n to x and subtracting n from y moves the pattern from
            // frame to frame, which gives motion estimation something to find.
            const double v = 128 + 60 * std::sin((x + 3 * n) * 0.21) * std::cos((y - n) * 0.13) +
                             30 * std::sin((x * 0.05 + y * 0.08));
            // The row stride is w because luma fills the whole picture.
            f[static_cast<size_t>(y) * w + x] =
                static_cast<uint8_t>(std::clamp(static_cast<int>(v) + noise(), 0, 255));
        }
    // Cb starts right after the w*h luma bytes, and Cr starts right after the cw*ch bytes of Cb.
    uint8_t* cb = f.data() + static_cast<size_t>(w) * h;
    uint8_t* cr = cb + static_cast<size_t>(cw) * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            // Chroma stays between 78 and 178, so the cast never wraps. It has no noise and moves
            // only slowly.
            cb[y * cw + x] = static_cast<uint8_t>(128 + 50 * std::sin((x + n) * 0.17 + y * 0.05));
            cr[y * cw + x] = static_cast<uint8_t>(128 + 50 * std::cos(y * 0.11 - x * 0.07));
        }
    return f;
}

// Writes a YUV4MPEG2 file and returns the frames it holds.
std::vector<uint8_t> WriteY4M(const std::string& path, int w, int h, int chroma, int frames,
                              const std::string& tags = "F30000:1001 Ip A1:1") {
    // The stream is binary so the raw frame bytes pass through unchanged on every platform.
    std::ofstream out(path, std::ios::binary);
    // The chroma tag written here must match the plane sizes that TexturedFrame builds. Otherwise
    // the encoder would read frame boundaries in the wrong place.
    out << "YUV4MPEG2 W" << w << " H" << h << " " << tags << (chroma == 1 ? " C420jpeg" : " C422") << "\n";
    std::vector<uint8_t> all;
    for (int n = 0; n < frames; ++n) {
        const auto f = TexturedFrame(w, h, chroma, n);
        // Each frame needs its own FRAME marker line. The returned buffer leaves these markers
        // out, so it compares byte for byte with decoded raw output.
        out << "FRAME\n";
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
        // Frames are appended in order, so frame n starts at n * FrameBytes(w, h, chroma).
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

// The size follows the same chroma rule as TexturedFrame. For example, 352x240 at 4:2:0 is 84480 +
// 2*176*120 = 126720 bytes.
size_t FrameBytes(int w, int h, int chroma) {
    return static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (chroma == 1 ? h / 2 : h);
}

// The args vector is taken by value, so putting the tool path in front never changes the caller's
// list.
CommandResult Kvenc(std::vector<std::string> args) {
    args.insert(args.begin(), Tool("kvenc"));
    return Run(args);
}

// Chroma values use the same 1 for 4:2:0 and 2 for 4:2:2 convention as TexturedFrame.
struct TDecodeCase {
    const char* name;
    int width, height, chroma, frames;
    std::vector<std::string> args;
    int outChroma;      // chroma of the stream
    // This can differ from frames when a frame-rate divisor makes the decoder output each coded
    // picture more than once.
    int expectedFrames; // decoded pictures
    // The default matches WriteY4M's default tags. Divisor cases set their own source rate here.
    const char* tags = "F30000:1001 Ip A1:1";
};

class KvencDecodes : public ::testing::TestWithParam<TDecodeCase> {};

// Each case encodes a synthetic clip with extra options, then checks that ffmpeg decodes it with
// no messages and gives exactly the expected number of full pictures.
TEST_P(KvencDecodes, WithoutErrorAndWithTheRightFrameCount) {
    const TDecodeCase& c = GetParam();
    ScratchDir dir;
    WriteY4M(dir.File("in.y4m"), c.width, c.height, c.chroma, c.frames, c.tags);
    std::vector<std::string> args = {"-i", dir.File("in.y4m"), "-o", dir.File("out.mpg")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandResult r = Kvenc(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string errors;
    // The raw format follows the stream's chroma, not the input's, so conversions such as 4:2:0 to
    // 4:2:2 are checked at the right size.
    const auto decoded = DecodeToRaw(dir.File("out.mpg"), c.outChroma == 1 ? "yuv420p" : "yuv422p", &errors);
    EXPECT_EQ(errors, "");
    // Checking the byte count finds both lost pictures and pictures decoded at the wrong size.
    EXPECT_EQ(decoded.size(), FrameBytes(c.width, c.height, c.outChroma) * c.expectedFrames) << c.name;
}

// In the divisor cases, the packed value holds a divisor in the high 16 bits and a frame_rate_code
// in the low bits. The decoder outputs at the code's rate, so each coded picture appears divisor
// times. For example, 0x20005 is code 5 (30 fps) divided by 2, and 3 frames decode to 6. The value
// 262146 is 0x40002, code 2 (24 fps) divided by 4, and 2 frames decode to 8.
INSTANTIATE_TEST_SUITE_P(
    Streams, KvencDecodes,
    ::testing::Values(
        TDecodeCase{"mpeg1_352x240", 352, 240, 1, 3, {"--video-type", "mpeg1"}, 1, 3},
        TDecodeCase{"mpeg2_352x240", 352, 240, 1, 3, {}, 1, 3},
        TDecodeCase{"mpeg2_720x480", 720, 480, 1, 2, {"-q", "2"}, 1, 2},
        TDecodeCase{"mpeg1_720x480", 720, 480, 1, 2, {"--video-type", "mpeg1", "-q", "1"}, 1, 2},
        TDecodeCase{"mpeg2_422_input", 352, 240, 2, 3, {}, 2, 3},
        TDecodeCase{"mpeg2_420_to_422", 64, 64, 1, 2, {"--chroma", "422"}, 2, 2},
        TDecodeCase{"mpeg2_422_to_420", 64, 64, 2, 2, {"--chroma", "420"}, 1, 2},
        TDecodeCase{"mpeg1_from_422_input", 64, 64, 2, 2, {"--video-type", "mpeg1"}, 1, 2},
        TDecodeCase{"dc8", 64, 64, 1, 2, {"--dc-precision", "8"}, 1, 2},
        TDecodeCase{"dc9", 64, 64, 1, 2, {"--dc-precision", "9", "-q", "1"}, 1, 2},
        TDecodeCase{"dc10", 64, 64, 1, 2, {"--dc-precision", "10"}, 1, 2},
        TDecodeCase{"dc11", 64, 64, 1, 2, {"--dc-precision", "11", "-q", "1"}, 1, 2},
        TDecodeCase{"dc11_422", 64, 64, 2, 2, {"--dc-precision", "11"}, 2, 2},
        TDecodeCase{"size16", 16, 16, 1, 2, {}, 1, 2},
        TDecodeCase{"mpeg1_size16", 16, 16, 1, 2, {"--video-type", "mpeg1"}, 1, 2},
        TDecodeCase{"mpeg2_360x248", 360, 248, 1, 2, {}, 1, 2},
        TDecodeCase{"mpeg1_360x248", 360, 248, 1, 2, {"--video-type", "mpeg1"}, 1, 2},
        TDecodeCase{"mpeg2_422_360x248", 360, 248, 2, 2, {}, 2, 2},
        TDecodeCase{"mpeg1_height_2816", 32, 2816, 1, 2, {"--video-type", "mpeg1"}, 1, 2},
        TDecodeCase{"mpeg1_height_4088", 16, 4088, 1, 1, {"--video-type", "mpeg1"}, 1, 1},
        TDecodeCase{"interlace", 64, 64, 1, 3, {"--encode-mode", "interlace"}, 1, 3},
        TDecodeCase{"interlace_422", 64, 64, 2, 3, {"--encode-mode", "interlace"}, 2, 3},
        TDecodeCase{"float_dct", 64, 64, 1, 2, {"--float-dct"}, 1, 2},
        TDecodeCase{"svcd", 64, 64, 1, 2, {"--svcd"}, 1, 2},
        TDecodeCase{"gop_pattern_seq0",
                    64,
                    64,
                    1,
                    8,
                    {"--gop", "2,1,0", "--seq-interval", "0", "--closed-gop"},
                    1,
                    8},
        TDecodeCase{"mpeg2_divisor", 64, 64, 1, 3, {"--frame-rate", "0x20005"}, 1, 6, "F15:1"},
        TDecodeCase{"mpeg2_divisor_decimal", 64, 64, 1, 2, {"--frame-rate", "262146"}, 1, 8, "F6:1"},
        TDecodeCase{"mpeg1_divisor",
                    64,
                    64,
                    1,
                    3,
                    {"--video-type", "mpeg1", "--frame-rate", "0x30005"},
                    1,
                    9,
                    "F10:1"},
        TDecodeCase{"interlace_divisor",
                    64,
                    64,
                    1,
                    2,
                    {"--encode-mode", "interlace", "--frame-rate", "0x20005"},
                    1,
                    4,
                    "F15:1 It"},
        TDecodeCase{"divisor_from_fast_source", 64, 64, 1, 4, {"--frame-rate", "0x20005"}, 1, 4, "F30:1"}),
    [](const ::testing::TestParamInfo<TDecodeCase>& info) { return std::string(info.param.name); });

// The source rate comes from the y4m F tag, and --frame-rate picks the stream rate. Pictures are
// repeated or dropped between the two, so the decoded count shows how the conversion went.
TEST(KvencE2E, SourceRateIsConvertedToTheStreamRate) {
    struct {
        const char* tags;
        std::vector<std::string> args;
        int frames, expected;
    } cases[] = {
        {"F20:1 Ip A1:1", {"--frame-rate", "3"}, 4, 5}, // 20 -> 25 fps: one picture in four repeated
        {"F50:1 Ip A1:1", {"--frame-rate", "3"}, 6, 3}, // 50 -> 25 fps: every other picture
        {"F26:1 Ip A1:1", {}, 26, 30},                  // 26 fps maps onto 29.97: 30 pictures
        {"F15:1 Ip A1:1", {}, 3, 6}, // 15 fps is 30 / 2: repeats in the stream, no conversion
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // A 32x32 picture keeps each encode fast. Only the picture count matters here.
        WriteY4M(dir.File("in.y4m"), 32, 32, 1, c.frames, c.tags);
        std::vector<std::string> args = {"-i", dir.File("in.y4m"), "-o", dir.File("out.mpg")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = Kvenc(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::string errors;
        // For the 20 to 25 fps case, 4 source pictures become 5 decoded pictures.
        EXPECT_EQ(DecodeToRaw(dir.File("out.mpg"), "yuv420p", &errors).size(), FrameBytes(32, 32, 1) * c.expected)
            << c.tags;
        EXPECT_EQ(errors, "");
    }
}

// Material at 24000/1001 in pulldown mode must decode with no decoder messages.
TEST(KvencE2E, PulldownDecodesWithoutError) {
    ScratchDir dir;
    WriteY4M(dir.File("in.y4m"), 64, 64, 1, 4, "F24000:1001 Ip A1:1");
    const auto r = Kvenc({"-i", dir.File("in.y4m"), "-o", dir.File("out.mpg"), "--encode-mode", "pulldown"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string errors;
    const auto decoded = DecodeToRaw(dir.File("out.mpg"), "yuv420p", &errors);
    EXPECT_EQ(errors, "");
    // The repeat flags can make the decoder output more than 4 pictures, so only a lower bound is
    // checked.
    EXPECT_GE(decoded.size(), FrameBytes(64, 64, 1) * 4);
    // 23.976 material is carried as 29.97 with repeat flags.
    const auto bytes = ReadFileBytes(dir.File("out.mpg"));
    ASSERT_GT(bytes.size(), 8u);
    // The stream starts with a sequence header. Its 4-byte start code is followed by 12 bits of
    // width, 12 bits of height and 4 bits of aspect ratio, so the low nibble of byte 7 is
    // frame_rate_code. Code 4 is 30000/1001.
    EXPECT_EQ(bytes[7] & 0x0F, 4) << "frame_rate_code";
}

struct TQualityCase {
    const char* name;
    int chroma;
    std::vector<std::string> args;
    // This is the lowest luma-plus-chroma PSNR in dB that each decoded frame may have against the
    // source.
    double minPsnr;
};

class KvencQuality : public ::testing::TestWithParam<TQualityCase> {};

// Source against decoded pictures, and the encoder's own reconstruction against
// the decoded pictures.
TEST_P(KvencQuality, SourceAndReconstructionMatchTheDecoder) {
    const TQualityCase& c = GetParam();
    ScratchDir dir;
    // Only 3 frames are used, so the check covers the first intra picture and a few predicted
    // pictures.
    const int w = 352, h = 240, frames = 3;
    const auto source = WriteY4M(dir.File("in.y4m"), w, h, c.chroma, frames);
    // The --recon option makes the encoder write the pictures it rebuilt internally, in the same
    // raw layout as the decoded output.
    std::vector<std::string> args = {"-i",      dir.File("in.y4m"),   "-o", dir.File("out.mpg"),
                                     "--recon", dir.File("recon.yuv")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = Kvenc(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::string errors;
    const auto decoded = DecodeToRaw(dir.File("out.mpg"), c.chroma == 1 ? "yuv420p" : "yuv422p", &errors);
    ASSERT_EQ(errors, "");
    // Matching sizes show that no picture was dropped or repeated, so frame n lines up in all
    // three buffers.
    ASSERT_EQ(decoded.size(), source.size());
    const auto recon = ReadFileBytes(dir.File("recon.yuv"));
    ASSERT_EQ(recon.size(), source.size());
    const size_t frameBytes = FrameBytes(w, h, c.chroma);
    for (int n = 0; n < frames; ++n) {
        // The offset works because source, decoded and recon all store whole frames back to back
        // with no markers.
        const size_t at = n * frameBytes;
        EXPECT_GE(Psnr(source.data() + at, decoded.data() + at, frameBytes), c.minPsnr)
            << c.name << " frame " << n;
        // The 50 dB bar asks the encoder's rebuilt pictures to nearly equal the decoder's. If the
        // encoder's prediction loop drifted from the decoder's, errors would grow across predicted
        // pictures.
        EXPECT_GE(Psnr(recon.data() + at, decoded.data() + at, frameBytes), 50.0) << c.name << " frame " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, KvencQuality,
    ::testing::Values(TQualityCase{"mpeg2_q2", 1, {"-q", "2"}, 40.0},
                      TQualityCase{"mpeg2_q2_float", 1, {"-q", "2", "--float-dct"}, 40.0},
                      TQualityCase{"mpeg2_422_q2", 2, {"-q", "2"}, 40.0},
                      TQualityCase{"mpeg2_interlace_q2", 1, {"-q", "2", "--encode-mode", "interlace"}, 40.0},
                      TQualityCase{"mpeg2_dc11_q2", 1, {"-q", "2", "--dc-precision", "11"}, 40.0},
                      TQualityCase{"mpeg1_q2", 1, {"-q", "2", "--video-type", "mpeg1"}, 40.0},
                      TQualityCase{"mpeg2_q12", 1, {"-q", "12"}, 30.0}),
    [](const ::testing::TestParamInfo<TQualityCase>& info) { return std::string(info.param.name); });

TEST(KvencE2E, HighContrastPictureStaysDecodable) {
    // A 0/255 checkerboard at the finest quantiser needs the overflow rule in MPEG-1.
    ScratchDir dir;
    // The picture is written by hand, not with WriteY4M, so every luma sample is exactly 0 or 255.
    const int w = 64, h = 64;
    {
        std::ofstream out(dir.File("in.y4m"), std::ios::binary);
        out << "YUV4MPEG2 W64 H64 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
        // Chroma stays at the neutral value 128, so only luma carries the extreme pattern.
        std::vector<uint8_t> f(FrameBytes(w, h, 1), 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[y * w + x] = ((x ^ y) & 1) ? 255 : 0;
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    // Each video type writes over the same out.mpg and recon.yuv, so each pass checks only its own
    // encode.
    for (const char* type : {"mpeg1", "mpeg2"}) {
        const auto r = Kvenc({"-i", dir.File("in.y4m"), "-o", dir.File("out.mpg"), "--video-type", type, "-q",
                              "1", "--recon", dir.File("recon.yuv")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        std::string errors;
        const auto decoded = DecodeToRaw(dir.File("out.mpg"), "yuv420p", &errors);
        EXPECT_EQ(errors, "") << type;
        const auto recon = ReadFileBytes(dir.File("recon.yuv"));
        ASSERT_EQ(decoded.size(), recon.size()) << type;
        // This pass compares the encoder's rebuilt picture with the decoder's output, not the
        // source, so clipping in the source comparison does not affect the check.
        EXPECT_GE(Psnr(recon.data(), decoded.data(), recon.size()), 50.0) << type;
    }
}

// Each case encodes one picture and requires every expected key=value line to appear in ffprobe's
// output for that stream.
TEST(KvencE2E, HeaderFieldsReadBackWithFfprobe) {
    struct {
        std::vector<std::string> args;
        int width, height;
        const char* tags;
        std::vector<std::string> expected;
    } cases[] = {
        {{"--aspect", "3"},
         720,
         480,
         "F30000:1001 Ip A1:1",
         {"width=720", "height=480", "display_aspect_ratio=16:9", "r_frame_rate=30000/1001", "profile=Main",
          "level=8", "color_primaries=bt470bg", "color_transfer=bt470bg", "color_space=bt470bg"}},
        {{},
         352,
         288,
         "F25:1 Ip A12:11", // 4:3 pixels on 352 x 288
         {"width=352", "height=288", "display_aspect_ratio=4:3", "r_frame_rate=25/1", "level=10"}},
        // A peak above Low level's 4 Mbit/s moves the same picture up to Main level.
        {{"--max-bitrate", "6000", "-q", "8"}, 352, 288, "F25:1 Ip A12:11", {"profile=Main", "level=8"}},
        {{"--chroma", "422"},
         352,
         240,
         "F24:1 Ip A1:1",
         {"profile=4:2:2", "level=5" /* 0x85 */, "r_frame_rate=24/1", "display_aspect_ratio=22:15",
          "pix_fmt=yuv422p"}},
        {{"--dc-precision", "11"}, 64, 64, "F50:1 Ip A1:1", {"profile=High", "r_frame_rate=50/1"}},
        // NTSC 4:3 pixels (10:11) map onto pel aspect code 12 (1.0950, a sample aspect of 200:219).
        {{"--video-type", "mpeg1"},
         352,
         240,
         "F30000:1001 Ip A10:11",
         {"width=352", "height=240", "r_frame_rate=30000/1001", "sample_aspect_ratio=200:219"}},
    };
    for (const auto& c : cases) {
        ScratchDir dir;
        // A single picture is enough, because only header fields are checked.
        WriteY4M(dir.File("in.y4m"), c.width, c.height, 1, 1, c.tags);
        std::vector<std::string> args = {"-i", dir.File("in.y4m"), "-o", dir.File("out.mpg")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = Kvenc(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The default=nw=1 format prints one bare key=value per line, which the search below
        // depends on.
        const std::string probe = Probe(
            dir.File("out.mpg"), {"-show_entries",
                                  "stream=width,height,display_aspect_ratio,sample_aspect_ratio,r_frame_rate,"
                                  "profile,level,color_primaries,color_transfer,color_space,pix_fmt",
                                  "-of", "default=nw=1"});
        for (const auto& e : c.expected)
            EXPECT_NE(probe.find(e + "\n"), std::string::npos) << e << " in\n" << probe;
    }
}

// The comment of the user data (tag 0x81) after the first sequence header.
std::string ReadComment(const std::string& path) {
    // The whole file is copied into a memory stream so the bit reader can scan it from the start.
    const auto bytes = ReadFileBytes(path);
    TLargeMemoryStream s;
    s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(0);
    TLargeBitStreamReader r(&s);
    // The scan skips every start code except user data (0x1B2) and stops when NextStartCode
    // returns 0.
    for (uint32_t code; (code = r.NextStartCode()) != 0;) {
        if (code != 0x1B2) continue;
        // Returning a marker string instead of failing lets the caller's EXPECT_EQ show what went
        // wrong.
        if (r.GetBits(16) != 0x0087) return "<bad user data id>";
        for (;;) {
            const uint32_t tag = r.GetBits(8);
            // Tags 0x71 and 0x72 each carry a 32-bit value, which is skipped to reach the next
            // tag.
            if (tag == 0x71 || tag == 0x72) {
                r.GetBits(32);
            } else if (tag == 0x81) {
                // The 16-bit length limits a stored comment to 65535 bytes.
                const uint32_t n = r.GetBits(16);
                std::string text;
                for (uint32_t i = 0; i < n; ++i)
                    text.push_back(static_cast<char>(r.GetBits(8)));
                return text;
            } else {
                // Only the first user data block is read. A tag other than these three ends the
                // search.
                return "<no comment>";
            }
        }
    }
    return "<no user data>";
}

TEST(KvencE2E, CommentIsReadBackFromTheStream) {
    ScratchDir dir;
    WriteY4M(dir.File("in.y4m"), 64, 64, 1, 1);
    // The comment includes non-ASCII UTF-8 bytes, so text that is not plain ASCII must survive
    // byte for byte.
    const std::string comment = "Caf\xC3\xA9 test clip \xE2\x80\x94 line one";
    for (const char* type : {"mpeg1", "mpeg2"}) {
        const auto r = Kvenc({"-i", dir.File("in.y4m"), "-o", dir.File("out.mpg"), "--video-type", type,
                              "--comment", comment});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The encoder appends a blank line and its own signature after the user's text.
        EXPECT_EQ(ReadComment(dir.File("out.mpg")), comment + "\r\n\r\nencoded by Korvane b12e") << type;
    }
    // A comment beyond the 16-bit length is cut on a character boundary.
    std::string longComment(65530, 'x');
    longComment += "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC";
    const auto r = Kvenc({"-i", dir.File("in.y4m"), "-o", dir.File("out.mpg"), "--comment", longComment});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string got = ReadComment(dir.File("out.mpg"));
    // The expected 65533 bytes keep only the first 3 of the 9 appended bytes, so the cut falls on
    // a character boundary. The signature is absent too.
    EXPECT_EQ(got.size(), 65533u);
    EXPECT_EQ(got, longComment.substr(0, 65533));
    std::string errors;
    // Only the decoder's messages are checked here. This confirms that a maximum-length user data
    // block does not upset parsing.
    DecodeToRaw(dir.File("out.mpg"), "yuv420p", &errors);
    EXPECT_EQ(errors, "");
}

TEST(KvencE2E, StandardInputAndStatsLine) {
    ScratchDir dir;
    WriteY4M(dir.File("in.y4m"), 64, 48, 1, 5);
    // The shell passes kvenc, the output path and the input path as $0, $1 and $2. Input is
    // redirected so that "-i -" reads standard input.
    const auto r = test::Run({"/bin/sh", "-c", "\"$0\" -i - -o \"$1\" --stats < \"$2\"", Tool("kvenc"),
                              dir.File("out.mpg"), dir.File("in.y4m")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto bytes = ReadFileBytes(dir.File("out.mpg"));
    ASSERT_FALSE(bytes.empty());
    // The last line, e.g. "frames=5 seconds=0.010 fps=500.00 bytes=12345 kbps=...".
    std::string last = r.output;
    // Trailing newlines are removed first, so rfind finds the newline before the last line, not
    // the final one.
    while (!last.empty() && last.back() == '\n')
        last.pop_back();
    // If there is only one line, it is used whole.
    last = last.substr(last.rfind('\n') == std::string::npos ? 0 : last.rfind('\n') + 1);
    int frames = 0;
    double seconds = 0, fps = 0, kbps = 0;
    long long size = 0;
    ASSERT_EQ(std::sscanf(last.c_str(), "frames=%d seconds=%lf fps=%lf bytes=%lld kbps=%lf", &frames,
                          &seconds, &fps, &size, &kbps),
              5)
        << last;
    EXPECT_EQ(frames, 5);
    // The reported byte count must equal the real file size exactly.
    EXPECT_EQ(size, static_cast<long long>(bytes.size()));
    // Five pictures at 30000/1001 last 0.16683 s. For example, 12345 bytes is 98760 bits, which
    // gives about 591.97 kbit/s.
    EXPECT_NEAR(kbps, bytes.size() * 8.0 / (5 * 1001.0 / 30000) / 1000, 0.1);
}

TEST(KvencE2E, DemoMakesAShortMpeg2Clip) {
    ScratchDir dir;
    // Demo mode makes its own pictures, so no input file is needed.
    const auto r =
        Kvenc({"--demo", "--frames", "4", "--demo-size", "176x144", "-o", dir.File("demo.mpg"), "--stats"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The trailing space stops the check from matching a longer number such as frames=40.
    EXPECT_NE(r.output.find("frames=4 "), std::string::npos) << r.output;
    std::string errors;
    const auto decoded = DecodeToRaw(dir.File("demo.mpg"), "yuv420p", &errors);
    EXPECT_EQ(errors, "");
    // Exactly 4 full 176x144 pictures must decode.
    EXPECT_EQ(decoded.size(), FrameBytes(176, 144, 1) * 4);
}

TEST(KvencE2E, BadOptionsAndInputsFailCleanly) {
    ScratchDir dir;
    WriteY4M(dir.File("good.y4m"), 64, 64, 1, 2);
    // A 60-pixel width is the only difference from good.y4m. It tests rejection by picture size.
    WriteY4M(dir.File("odd.y4m"), 60, 64, 1, 1);
    {
        std::ofstream(dir.File("notyuv.y4m")) << "RIFF something else\n";
        std::ofstream(dir.File("empty.y4m"));
        std::ofstream(dir.File("c444.y4m")) << "YUV4MPEG2 W64 H64 F25:1 C444\nFRAME\n";
        std::ofstream(dir.File("nosize.y4m")) << "YUV4MPEG2 W64 F25:1\n";
        std::ofstream(dir.File("badsize.y4m")) << "YUV4MPEG2 W-5 H64\n";
        auto good = ReadFileBytes(dir.File("good.y4m"));
        // One good frame is 6144 bytes, so dropping the last 100 bytes leaves frame 1 whole and
        // cuts off frame 2.
        good.resize(good.size() - 100);
        WriteFileBytes(dir.File("truncated.y4m"), good);
        std::ofstream(dir.File("nomarker.y4m")) << "YUV4MPEG2 W16 H16 F25:1\nFRAMX\n";
        // F1:1000000 means one picture per million seconds, which is below what the encoder
        // accepts.
        std::ofstream(dir.File("slow.y4m")) << "YUV4MPEG2 W16 H16 F1:1000000\nFRAME\n";
    }
    const std::string in = dir.File("good.y4m"), out = dir.File("out.mpg");
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "unknown option"},
        {{"-i", in, "-o"}, "needs a value"},
        {{"-i", in}, "no output"},
        {{"-o", out}, "no input"},
        {{"-i", in, "-o", out, "--video-type", "mpeg3"}, "--video-type"},
        {{"-i", in, "-o", out, "--dc-precision", "12"}, "out of range"},
        {{"-i", in, "-o", out, "--quantiser", "0"}, "out of range"},
        {{"-i", in, "-o", out, "--quantiser", "abc"}, "not a number"},
        {{"-i", in, "-o", out, "--gop", "1,2"}, "--gop"},
        {{"-i", in, "-o", out, "--chroma", "444"}, "--chroma"},
        {{"-i", in, "-o", out, "--encode-mode", "weird"}, "unknown mode"},
        {{"-i", in, "-o", out, "--video-type", "mpeg1", "--dc-precision", "10"}, "MPEG-1"},
        {{"-i", in, "-o", out, "--frame-rate", "9"}, "Invalid frame rate"},
        {{"-i", in, "-o", out, "--aspect", "5"}, "Invalid aspect ratio"},
        {{"-i", in, "-o", out, "--video-type", "mpeg1", "--encode-mode", "interlace"}, "Only noninterlace"},
        {{"-i", in, "-o", out, "--encode-mode", "pulldown"}, "3:2 pulldown"},
        {{"-i", in, "-o", out, "--profile", "4", "--level", "10", "--dc-precision", "11"}, "11 bits"},
        {{"-i", in, "-o", out, "--profile", "3"}, "profile with the level"},
        {{"-i", dir.File("odd.y4m"), "-o", out}, "resolution of the video is illegal"},
        {{"-i", dir.File("missing.y4m"), "-o", out}, "cannot open input"},
        {{"-i", dir.File("notyuv.y4m"), "-o", out}, "not a YUV4MPEG2"},
        {{"-i", dir.File("empty.y4m"), "-o", out}, "empty"},
        {{"-i", dir.File("c444.y4m"), "-o", out}, "not supported"},
        {{"-i", dir.File("nosize.y4m"), "-o", out}, "picture size"},
        {{"-i", dir.File("badsize.y4m"), "-o", out}, "width"},
        {{"-i", dir.File("nomarker.y4m"), "-o", out}, "FRAME"},
        {{"-i", dir.File("truncated.y4m"), "-o", out}, "ends inside frame 2"},
        {{"-i", dir.File("slow.y4m"), "-o", out}, "too low"},
        {{"-i", in, "-o", dir.File("no/such/folder/out.mpg")}, "can not be created"},
    };
    // Each case must fail with a nonzero exit code and print a message containing the given text.
    for (const auto& c : cases) {
        const auto r = Kvenc(c.args);
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        EXPECT_NE(r.exitCode, 0) << joined;
        // An exit code of 128 or more is treated as death by a signal, not a handled error.
        EXPECT_LT(r.exitCode, 128) << "crashed: " << joined;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << joined << "\n" << r.output;
    }
    // A truncated input still leaves a complete stream of the frames before the damage.
    std::string errors;
    // The exit code is ignored here. Only the output file written before the failure is checked.
    Kvenc({"-i", dir.File("truncated.y4m"), "-o", out});
    // Only frame 1, which came before the damage, decodes.
    EXPECT_EQ(DecodeToRaw(out, "yuv420p", &errors).size(), FrameBytes(64, 64, 1));
    EXPECT_EQ(errors, "");
}

} // namespace
} // namespace korvane::test

namespace korvane::test {
namespace {

// The same combed picture is encoded in progressive mode and in interlace mode. Both must be exact
// against the decoder, and interlace must produce a smaller file.
TEST(KvencE2E, CombedPicturesUseFieldDCTAndStayExact) {
    // The two fields show the pattern at different positions, as a moving
    // interlaced camera would: field DCT codes this far more cheaply than frame DCT.
    ScratchDir dir;
    const int w = 128, h = 96;
    {
        std::ofstream out(dir.File("in.y4m"), std::ios::binary);
        // The It tag marks the source as top field first.
        out << "YUV4MPEG2 W128 H96 F30000:1001 It A1:1 C420jpeg\nFRAME\n";
        std::vector<uint8_t> f(FrameBytes(w, h, 1), 128);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Odd lines are shifted 9 pixels sideways. Using y / 2 in the vertical term gives
                // both lines of each pair the same value, so each field on its own is smooth.
                const int shift = (y & 1) ? 9 : 0;
                f[y * w + x] =
                    static_cast<uint8_t>(128 + 90 * std::sin((x + shift) * 0.35) * std::cos((y / 2) * 0.3));
            }
        out.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    // The whole file is read, including the header and FRAME line, so it is longer than one raw
    // picture.
    const auto source = ReadFileBytes(dir.File("in.y4m"));
    size_t sizes[2] = {0, 0};
    const char* modes[2] = {"progressive", "interlace"};
    for (int m = 0; m < 2; ++m) {
        const auto r = Kvenc({"-i", dir.File("in.y4m"), "-o", dir.File("out.mpg"), "-q", "2", "--encode-mode",
                              modes[m], "--recon", dir.File("recon.yuv")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        sizes[m] = ReadFileBytes(dir.File("out.mpg")).size();
        std::string errors;
        const auto decoded = DecodeToRaw(dir.File("out.mpg"), "yuv420p", &errors);
        ASSERT_EQ(errors, "") << modes[m];
        const auto recon = ReadFileBytes(dir.File("recon.yuv"));
        ASSERT_EQ(decoded.size(), recon.size());
        EXPECT_GE(Psnr(recon.data(), decoded.data(), recon.size()), 50.0) << modes[m];
        // Only one frame is stored, so its raw samples are the last decoded.size() bytes of the
        // file, and this offset skips the text lines.
        const size_t header = source.size() - decoded.size();
        EXPECT_GE(Psnr(source.data() + header, decoded.data(), decoded.size()), 40.0) << modes[m];
    }
    // The interlaced stream must be under 90% of the progressive size. For example, 9000 against
    // 10000 bytes fails, because 90000 is not less than 90000.
    EXPECT_LT(sizes[1] * 10, sizes[0] * 9) << "interlaced coding should save at least 10% on combed pictures";
}

} // namespace
} // namespace korvane::test
