// korvane-cli sources, probe, frames and samples over the test plug-in's files,
// checked with ffmpeg decoding what the commands wrote.
#include "SourceTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

namespace korvane {
namespace {

using test::Tool;

// Each test gets two fresh scratch directories: one for configuration holding a plug-in list, and
// one for inputs and outputs. XDG_CONFIG_HOME points at the configuration directory, so every
// korvane-cli child process reads that list instead of the user's.
class SourceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The "korvane" subdirectory has to exist before plugins.ini can be written into it.
        std::filesystem::create_directories(config_.File("korvane"));
        // Two libraries are listed under [ZRPlugin]: the usable "good" test plug-in and
        // "old_version". The sources test expects "old_version" to be listed with an
        // interface-version load error.
        const std::string list = "[ZRPlugin]\nGood=" + test::TestPluginPath("good") +
                                 "\nOld=" + test::TestPluginPath("old_version") + "\n";
        test::WriteFileBytes(config_.File("korvane/plugins.ini"), {list.begin(), list.end()});
        // Both the old value and whether it existed are kept, so TearDown can bring back an unset
        // variable as unset rather than as an empty string.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) old_ = old;
        hadOld_ = old != nullptr;
        ::setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1); // the commands inherit it
    }
    // Later tests in the same process must not inherit this test's configuration directory, so the
    // variable is restored or removed here.
    void TearDown() override {
        if (hadOld_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // Writes a ".zrt" header under the given name in the scratch directory and returns its path. A
    // default Header gives the plug-in's default clip: 16 x 8, 25 fps, 10 frames.
    std::string File(const std::string& name, const zrtest::Header& h = {}) {
        return test::WriteZrt(dir_.File(name), h);
    }
    // Puts the korvane-cli path in front of the arguments. The tests then check the exit code and
    // search the captured output text.
    test::CommandResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), Tool("korvane-cli"));
        return test::Run(args);
    }
    // Counts the entries of the scratch directory. The refusal test uses it to prove that no
    // output or temporary file was left behind.
    size_t FilesInDir() const {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.Path()), {}));
    }

    test::ScratchDir config_, dir_;
    std::string old_;
    bool hadOld_ = false;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(SourceCommands, SourcesListsTheSortedListWithLoadErrors) {
    const auto r = Cli({"sources"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(
        Contains(r.output, ". zrtest_good\n   Path: " + test::TestPluginPath("good") +
                               "\n   Description: Korvane test source\n   Patterns: *.zrt *.zrt2 *.zrtx\n"
                               "   Streams: video, audio\n   Priority: 0\n   Enabled: yes\n"))
        << r.output;
    // The refused library sorts right after the usable one (the built-in sources
    // of the same priority come first).
    const size_t good = r.output.find(". zrtest_good\n"), old = r.output.find(". zrtest_old_version\n");
    ASSERT_NE(good, std::string::npos);
    ASSERT_NE(old, std::string::npos);
    // For each match, the rfind finds the start of its line, where the list number stands before
    // ". ". For example, "3. zrtest_good" and "4. zrtest_old_version" pass because 4 == 3 + 1.
    const size_t goodNumber = r.output.rfind('\n', good) + 1, oldNumber = r.output.rfind('\n', old) + 1;
    // stoi stops at the '.', so it reads only the list number at the start of the line.
    EXPECT_EQ(std::stoi(r.output.substr(oldNumber)), std::stoi(r.output.substr(goodNumber)) + 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "   Load error: The plug-in uses another interface version (2).\n"))
        << r.output;
}

TEST_F(SourceCommands, ProbeTellsWhichSourceAndHow) {
    zrtest::Header h;
    h.rate = 30000;
    h.scale = 1001;
    h.samples = 48000;
    h.sampleRate = 48000;
    h.channels = 1;
    h.bits = 8;
    // The upper-case extension must still count as the plug-in's "*.zrt" pattern, so the source is
    // reported as chosen by extension. 48000 samples at 48000 Hz give the 1.000 s shown, and
    // 30000/1001 prints as 29.970.
    const std::string byExtension = File("clip.ZRT", h);
    auto r = Cli({"probe", byExtension});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "File: " + byExtension +
                            "\nSource: zrtest_good (Korvane test source), chosen by extension\n"
                            "Video: 10 frames, 30000/1001 fps (29.970), 16x8, 24 bits per pixel\n"
                            "Audio: PCM, 48000 Hz, 1 channels, 8 bits, 48000 samples, 1.000 s\n");
    // With streams set to 1 the clip has no audio. The ".bin" name matches no pattern, so the good
    // plug-in can only be reached as a fallback.
    h.streams = 1;
    const std::string fallback = File("clip.bin", h);
    r = Cli({"probe", fallback});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "chosen as fallback\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "Audio: none\n")) << r.output;

    // Four bytes that are not a valid header, so every source refuses the file and the command
    // fails with exit code 1.
    test::WriteFileBytes(dir_.File("junk.zrt"), {'j', 'u', 'n', 'k'});
    r = Cli({"probe", dir_.File("junk.zrt")});
    EXPECT_EQ(r.exitCode, 1);
    // The library that claims the extension is tried first, then every other source.
    const std::string tried = "korvane-cli: File " + dir_.File("junk.zrt") +
                              " can not be opened.\n  zrtest_good: does not accept the file\n";
    // The output must begin with the refusal of the library claiming ".zrt", and a built-in source
    // such as AVI must also appear further on.
    EXPECT_EQ(r.output.substr(0, tried.size()), tried);
    EXPECT_TRUE(Contains(r.output, "  AVI: does not accept the file\n")) << r.output;
    r = Cli({"probe", dir_.File("missing.zrt")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.output, "does not exist")) << r.output;
    // A missing file argument is a usage error, which gives exit code 2 rather than 1.
    EXPECT_EQ(Cli({"probe"}).exitCode, 2);
}

// BT.601 limited range in floating point, independent of the command's arithmetic.
void Ycc(const uint8_t bgr[3], double& y, double& cb, double& cr) {
    // Pixel fills the array in B, G, R order. As a check, white (255, 255, 255) gives y = 16 + 219
    // = 235, and the Cb and Cr coefficients each sum to zero, so both are 128. Black gives 16,
    // 128, 128.
    const double b = bgr[0], g = bgr[1], r = bgr[2];
    y = 16 + 219 * (0.299 * r + 0.587 * g + 0.114 * b) / 255;
    cb = 128 + 224 * (-0.168736 * r - 0.331264 * g + 0.5 * b) / 255;
    cr = 128 + 224 * (0.5 * r - 0.418688 * g - 0.081312 * b) / 255;
}

TEST_F(SourceCommands, FramesAreTheReadersPicturesAsDecodedByFfmpeg) {
    struct Case {
        uint32_t width, height;
        bool yuv420;
        int64_t from, count;
    };
    // The odd 15 x 9 size exercises chroma rounding. The case starting at 8 asks for 5 frames
    // while only 2 remain in the 10-frame source.
    for (const Case c : {Case{32, 16, false, 2, 3}, Case{32, 16, true, 0, 4}, Case{15, 9, true, 7, 3},
                         Case{15, 9, false, 8, 5}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << (c.yuv420 ? " 4:2:0" : " 4:4:4"));
        zrtest::Header h;
        h.width = c.width;
        h.height = c.height;
        const std::string input = File("v.zrt", h);
        const std::string output = dir_.File("out.y4m");
        std::vector<std::string> args = {
            "frames", input, "--from", std::to_string(c.from), "--count", std::to_string(c.count),
            "-o",     output};
        if (c.yuv420) args.push_back("--420");
        const auto r = Cli(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The command stops at the end of the source. For from 8 and count 5, min(5, 10 - 8) gives
        // 2 frames.
        const int64_t frames = std::min<int64_t>(c.count, 10 - c.from); // never past the source
        const int32_t w = int32_t(c.width), hgt = int32_t(c.height);
        // In 4:2:0, odd sizes round up. For example, 15 x 9 gives 8 x 5 chroma planes, so one
        // frame is 135 + 2 * 40 = 215 bytes.
        const int32_t cw = c.yuv420 ? (w + 1) / 2 : w, ch = c.yuv420 ? (hgt + 1) / 2 : hgt;
        const size_t frameBytes = size_t(w) * hgt + 2 * size_t(cw) * ch;
        std::string errors;
        const auto planes = test::DecodeToRaw(output, c.yuv420 ? "yuv420p" : "yuv444p", &errors);
        ASSERT_EQ(planes.size(), frameBytes * frames) << errors;
        double worst = 0;
        for (int64_t f = 0; f < frames; ++f) {
            const uint8_t* Y = planes.data() + f * frameBytes;
            const uint8_t* U = Y + size_t(w) * hgt;
            const uint8_t* V = U + size_t(cw) * ch;
            // The expected chroma value is the mean Cb or Cr of the source pixels each sample
            // covers. For 4:4:4, n stays 1 for every sample.
            std::vector<double> su(size_t(cw) * ch), sv(size_t(cw) * ch), n(size_t(cw) * ch);
            for (int32_t y = 0; y < hgt; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    uint8_t bgr[3];
                    zrtest::Pixel(c.from + f, x, y, true, bgr);
                    double yy, cb, cr;
                    Ycc(bgr, yy, cb, cr);
                    worst = std::max(worst, std::abs(Y[y * w + x] - yy));
                    // In 4:2:0, pixel (x, y) falls in chroma sample (x/2, y/2). At a 15-wide or
                    // 9-high edge, the last column or row of samples covers fewer pixels, and n
                    // keeps the mean right there.
                    const size_t k = c.yuv420 ? size_t(y / 2) * cw + x / 2 : size_t(y) * w + x;
                    su[k] += cb;
                    sv[k] += cr;
                    n[k] += 1;
                }
            for (size_t k = 0; k < su.size(); ++k) {
                worst = std::max(worst, std::abs(U[k] - su[k] / n[k]));
                worst = std::max(worst, std::abs(V[k] - sv[k] / n[k]));
            }
        }
        // Every plane is compared against floating-point values, so the only difference allowed is
        // 8-bit rounding plus a little margin.
        EXPECT_LE(worst, 0.75); // rounding of 8-bit samples only
    }
}

TEST_F(SourceCommands, FramesBackToRgbStayCloseAndGoToStandardOutput) {
    zrtest::Header h;
    h.width = 32;
    h.height = 16;
    const std::string input = File("v.zrt", h);
    const std::string output = dir_.File("rgb.y4m");
    ASSERT_EQ(Cli({"frames", input, "-o", output}).exitCode, 0);
    const auto rgb = test::DecodeToRaw(output, "rgb24");
    // By default all 10 frames are written, each 32 * 16 pixels of three bytes in rgb24.
    ASSERT_EQ(rgb.size(), size_t(32 * 16 * 3 * 10));
    std::vector<uint8_t> expected;
    for (int64_t f = 0; f < 10; ++f)
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 32; ++x) {
                uint8_t bgr[3];
                zrtest::Pixel(f, x, y, true, bgr);
                // rgb24 stores R, G, B, so the B, G, R bytes from Pixel are reversed.
                expected.insert(expected.end(), {bgr[2], bgr[1], bgr[0]});
            }
    // The trip through YUV and back loses precision, so closeness is measured as PSNR above 40 dB
    // instead of exact equality.
    EXPECT_GT(test::Psnr(rgb.data(), expected.data(), rgb.size()), 40.0);

    const auto piped = Cli({"frames", input, "--count", "1", "-o", "-"});
    ASSERT_EQ(piped.exitCode, 0);
    // rfind at position 0 acts as a starts-with test. The header must show the source's default
    // 25:1 rate and 4:4:4 chroma, followed directly by the first "FRAME" line.
    EXPECT_EQ(piped.output.rfind("YUV4MPEG2 W32 H16 F25:1 Ip A0:0 C444\nFRAME\n", 0), 0u);
    // The output must hold at least one whole 32 x 16 frame of three planes.
    EXPECT_GE(piped.output.size(), 32u * 16 * 3);
}

TEST_F(SourceCommands, SamplesAreBitExactThroughFfmpeg) {
    struct Case {
        uint32_t bits, channels;
        int64_t from, count;
        const char* rawFormat;
        const char* codec;
    };
    for (const Case c :
         {Case{16, 2, 100, 500, "s16le", "pcm_s16le"}, Case{8, 1, 0, 4000, "u8", "pcm_u8"},
          Case{24, 3, 3900, 1000, "s24le", "pcm_s24le"}, Case{32, 2, 1, 10, "s32le", "pcm_s32le"}}) {
        SCOPED_TRACE(c.bits);
        zrtest::Header h;
        h.bits = c.bits;
        h.channels = c.channels;
        const std::string input = File("a.zrt", h);
        const std::string wav = dir_.File("out.wav"), raw = dir_.File("out.raw");
        const auto r = Cli({"samples", input, "--from", std::to_string(c.from), "--count",
                            std::to_string(c.count), "-o", wav});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // ffmpeg decodes the WAV into headerless raw samples of the same width and signedness, so
        // the check is byte for byte. 8-bit WAV samples are unsigned, hence u8.
        const auto d = test::Run(
            {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav, "-f", c.rawFormat, "-c:a", c.codec, raw});
        ASSERT_EQ(d.exitCode, 0) << d.output;
        // The source holds 4000 sample frames. For from 3900 and count 1000, 100 frames remain, so
        // the 24-bit three-channel case expects 100 * 3 * 3 = 900 bytes.
        const int64_t frames = std::min<int64_t>(c.count, 4000 - c.from);
        std::vector<uint8_t> expected(size_t(frames) * c.channels * c.bits / 8);
        for (int64_t i = 0; i < frames; ++i)
            for (uint32_t ch = 0; ch < c.channels; ++ch)
                zrtest::SampleBytes(c.from + i, ch, c.bits,
                                    expected.data() + (i * c.channels + ch) * (c.bits / 8));
        EXPECT_EQ(test::ReadFileBytes(raw), expected);
    }
}

TEST_F(SourceCommands, RefusalsLeaveNoFilesBehind) {
    zrtest::Header h;
    // This fault makes frame 1 unreadable, so the first case fails part way through a range whose
    // first frame did read.
    h.faults = zrtest::FaultOddFramesFail;
    const std::string input = File("in.zrt", h);
    const std::string out = dir_.File("out.y4m");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // The cases cover a failing read, empty frame and sample ranges, output naming the input (also
    // through a "/./" path), a missing input, an output that cannot be created, and option errors
    // that give exit code 2.
    const std::vector<Case> cases = {
        {{"frames", input, "-o", out}, 1, "Frame 1 can not be read."},
        {{"frames", input, "--from", "10", "-o", out},
         1,
         "The range is empty: frame 10 lies after the last frame 9."},
        {{"samples", input, "--from", "4000", "-o", out}, 1, "The range is empty"},
        {{"frames", input, "-o", input}, 1, "is the same file as the input"},
        {{"samples", input, "-o", dir_.Path() + "/./in.zrt"}, 1, "is the same file as the input"},
        {{"frames", dir_.File("none.zrt"), "-o", out}, 1, "can not open, or unsupported."},
        {{"frames", input, "-o", dir_.File("no/such/dir.y4m")}, 1, "can not be created."},
        {{"frames", input}, 2, "Usage: korvane-cli frames"},
        {{"frames", input, "--count", "-1", "-o", out}, 2, "Usage:"},
        {{"samples", input, "--420", "-o", out}, 2, "Usage:"},
        {{"frames", input, "extra", "-o", out}, 2, "Usage:"},
    };
    // Some cases name the input as their output, so its bytes must still match after every case
    // has run.
    const auto before = test::ReadFileBytes(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_TRUE(Contains(r.output, c.message)) << r.output;
        EXPECT_EQ(FilesInDir(), 1u); // only the input: no output, no temporary file
    }
    EXPECT_EQ(test::ReadFileBytes(input), before);
}

// The Y4M file's header line and its frames (each without the "FRAME" line).
struct Y4M {
    std::string header;
    std::vector<std::vector<uint8_t>> frames;
};
// The header is everything before the first newline. Each frame is read after a 6-byte "FRAME\n"
// line. Frames are taken only while a whole frame of frameBytes still fits, so a trailing partial
// frame is dropped.
Y4M ReadY4M(const std::string& path, size_t frameBytes) {
    const auto bytes = test::ReadFileBytes(path);
    Y4M y;
    const auto eol = std::find(bytes.begin(), bytes.end(), uint8_t('\n'));
    y.header.assign(bytes.begin(), eol);
    for (size_t at = size_t(eol - bytes.begin()) + 1; at + 6 + frameBytes <= bytes.size(); at += 6 + frameBytes)
        y.frames.emplace_back(bytes.begin() + at + 6, bytes.begin() + at + 6 + frameBytes);
    return y;
}

TEST_F(SourceCommands, FramesThroughThePictureChain) {
    zrtest::Header h; // 16 x 8, 25 fps, 10 frames
    const std::string input = File("v.zrt", h), out = dir_.File("out.y4m");
    // Size, arrangement and rate: 50 fps shows every picture twice.
    auto r = Cli({"frames", input, "--size", "32x24", "--arrange", "full", "--rate", "50/1", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The header is expected to say C444, so one frame is three full-size 32 x 24 planes.
    Y4M y = ReadY4M(out, 32 * 24 * 3);
    EXPECT_EQ(y.header, "YUV4MPEG2 W32 H24 F50:1 Ip A1:1 C444");
    // 10 pictures at 25 fps shown at 50 fps give 20 frames. Frames 2 and 3 both come from picture
    // 1, while frame 1 comes from picture 0.
    ASSERT_EQ(y.frames.size(), 20u);
    EXPECT_EQ(y.frames[2], y.frames[3]);
    EXPECT_NE(y.frames[1], y.frames[2]);

    // Letterbox into a square frame: 8 black rows above and below the 32 x 16 picture.
    ASSERT_EQ(Cli({"frames", input, "--size", "32x32", "--count", "1", "-o", out}).exitCode, 0);
    y = ReadY4M(out, 32 * 32 * 3);
    ASSERT_EQ(y.frames.size(), 1u);
    for (int row = 0; row < 32; ++row) {
        const bool bar = row < 8 || row >= 24;
        const auto first = y.frames[0].begin() + row * 32;
        // The first 32 * 32 bytes are the Y plane, and limited-range black is luma 16. A row is
        // all 16 exactly when it is a bar row, and picture rows must not be.
        EXPECT_EQ(std::count(first, first + 32, uint8_t(16)) == 32, bar) << row;
    }

    // Clipping 4 columns each side, same size out: the middle 8 columns stretched to 16.
    ASSERT_EQ(Cli({"frames", input, "--clip", "4,0,4,0", "--arrange", "full", "--count", "1", "-o", out}).exitCode, 0);
    // Without --size the output keeps the source's 16 x 8, so one frame is 16 * 8 * 3 bytes.
    EXPECT_EQ(ReadY4M(out, 16 * 8 * 3).frames.size(), 1u);

    // 3:2 pulldown of a 23.976 source: A, A/B, B/C, C, D with the bottom field first,
    // so even rows of a woven picture come from the later source picture.
    h.rate = 24000;
    h.scale = 1001;
    // 8 film pictures turn into 8 * 5 / 4 = 10 frames at 30000/1001 fps.
    h.frames = 8;
    const std::string film = File("film.zrt", h), plain = dir_.File("plain.y4m");
    ASSERT_EQ(Cli({"frames", film, "-o", plain}).exitCode, 0);
    r = Cli({"frames", film, "--pulldown", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Y4M source = ReadY4M(plain, 16 * 8 * 3), pulled = ReadY4M(out, 16 * 8 * 3);
    EXPECT_EQ(pulled.header, "YUV4MPEG2 W16 H8 F30000:1001 Ip A1:1 C444");
    ASSERT_EQ(pulled.frames.size(), 10u);
    // In the pattern A, A/B, B/C, C, D, pulled frame 0 is A (source 0), frame 3 is C (source 2)
    // and frame 4 is D (source 3).
    EXPECT_EQ(pulled.frames[0], source.frames[0]);
    EXPECT_EQ(pulled.frames[3], source.frames[2]);
    EXPECT_EQ(pulled.frames[4], source.frames[3]);
    for (int row = 0; row < 8; ++row) { // luma rows of picture A/B
        const auto got = pulled.frames[1].begin() + row * 16;
        // Only the first 8 rows, the luma plane, are compared. Odd rows must come from A (source
        // 0) and even rows from B (source 1).
        const auto want = source.frames[row % 2 ? 0 : 1].begin() + row * 16;
        EXPECT_TRUE(std::equal(got, got + 16, want)) << row;
    }

    // A clip with two values, the 7/3 rate and an unknown arrangement must each be refused as a
    // usage error with exit code 2.
    for (std::vector<std::string> bad : {std::vector<std::string>{"frames", input, "--clip", "1,2", "-o", out},
                                         {"frames", input, "--rate", "7/3", "-o", out},
                                         {"frames", input, "--arrange", "sideways", "-o", out}}) {
        r = Cli(bad);
        EXPECT_EQ(r.exitCode, 2) << r.output;
        EXPECT_TRUE(Contains(r.output, "Usage: korvane-cli frames")) << r.output;
    }
}

} // namespace
} // namespace korvane
