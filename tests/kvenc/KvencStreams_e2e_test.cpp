// kvenc with audio and system streams, checked with the ffmpeg tools.
#include "audio/AudioTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace korvane {
namespace {

using Bytes = std::vector<uint8_t>;
using Fields = std::map<std::string, std::string>;

// A 16-bit PCM WAVE file with a sine of a different pitch on each channel.
void WriteWave(const std::string& path, int32_t rate, int channels, double seconds) {
    test::WriteFileBytes(path, test::WaveBytes(test::SineSignal(rate, channels, seconds)));
}

// One map per stream of the file, in stream order.
std::vector<Fields> ProbeStreams(const std::string& path) {
    // Only the listed stream entries are requested. A "[STREAM]" line opens a new map, and each
    // later "key=value" line is split at its first '=' into that map. Lines before the first
    // section and the closing "[/STREAM]" line, which has no '=', are ignored.
    const std::string text = test::Probe(
        path, {"-show_entries", "stream=codec_type,codec_name,width,height,sample_rate,bit_rate,duration"});
    std::vector<Fields> streams;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        // A final line without a trailing newline is still parsed, and pos then passes
        // text.size(), which ends the loop.
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line == "[STREAM]") streams.emplace_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !streams.empty())
            streams.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return streams;
}

// Looks up key and converts its text with atof, so a missing key yields -1 and text that is not a
// number, such as "N/A", yields 0; either fails the positive expectations used below.
double Number(const Fields& f, const std::string& key) {
    const auto it = f.find(key);
    if (it == f.end()) return -1;
    return std::atof(it->second.c_str());
}

// Returns the first stream whose codec_name matches, as a pointer into the given vector, or
// nullptr when none does.
const Fields* StreamOfCodec(const std::vector<Fields>& streams, const std::string& codec) {
    for (const Fields& f : streams)
        if (f.count("codec_name") && f.at("codec_name") == codec) return &f;
    return nullptr;
}

// The ffmpeg program decodes every stream of the file, stopping at the first error.
void ExpectDecodesCleanly(const std::string& path) {
    // "-xerror" makes ffmpeg fail on the first decoding error. "-v error" limits its output to
    // errors, so empty output means nothing was reported. "-f null -" decodes everything and
    // discards the result.
    const test::CommandResult r =
        test::Run({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
}

// The number after "key=" in a --stats line, -1 when absent.
long StatsValue(const std::string& text, const std::string& key) {
    // Uses the first occurrence of "key=" and lets atol read the digits after the '=', so
    // "audio_frames=58 ..." gives 58.
    const size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size() + 1);
}

// F_OK tests only that the path exists, not whether it can be read or written.
bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Each case runs an audio-only encode of a 1.5 s sine and checks the single probed stream's codec,
// rate, bit rate and duration. The second case gives no bit rate, so 224 kbps is what kvenc is
// expected to choose on its own.
TEST(KvencAudio, WaveAloneGivesAnAudioElementaryStream) {
    struct Case {
        int32_t rate;
        int channels;
        std::vector<std::string> options;
        const char* codec;
        int32_t outRate;
        int kbps;
        int frameSamples;
    } cases[] = {
        {48000, 2, {"--audio-bitrate", "192"}, "mp2", 48000, 192, 1152},
        {44100, 2, {"--audio-mode", "joint", "--crc", "--copyright", "--original"}, "mp2", 44100, 224, 1152},
        {32000, 1, {"--audio-layer", "1", "--audio-bitrate", "128"}, "mp1", 32000, 128, 384},
        // The encoder converts the rate when asked.
        {44100,
         1,
         {"--audio-rate", "48000", "--audio-bitrate", "96", "--emphasis", "50/15"},
         "mp2",
         48000,
         96,
         1152},
    };
    // Every case reuses the same two file names in one scratch directory, so each run overwrites
    // the previous case's files.
    test::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.rate) + " -> " +
                     std::to_string(c.outRate));
        const std::string wave = dir.File("in.wav"), out = dir.File("out.mpa");
        WriteWave(wave, c.rate, c.channels, 1.5);
        std::vector<std::string> argv = {test::Tool("kvenc"), "-a", wave, "-o", out};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        const test::CommandResult r = test::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<Fields> streams = ProbeStreams(out);
        ASSERT_EQ(streams.size(), 1u);
        EXPECT_EQ(streams[0].at("codec_name"), c.codec);
        EXPECT_EQ(Number(streams[0], "sample_rate"), c.outRate);
        // The probe reports bits per second, so 192 kbps must read as 192000.
        EXPECT_EQ(Number(streams[0], "bit_rate"), c.kbps * 1000.0);
        EXPECT_NEAR(Number(streams[0], "duration"), 1.5,
                    static_cast<double>(c.frameSamples) / c.outRate + 1e-3);
        ExpectDecodesCleanly(out);
    }
}

struct SystemCase {
    const char* type;
    const char* videoCodec;
    int width, height;
    // With a non-zero value, the whole output file must be a multiple of this many bytes.
    int32_t packSize; // 0: packs of any size
};

const SystemCase kSystemCases[] = {
    {"vcd", "mpeg1video", 352, 240, 2324},
    {"mpeg1", "mpeg1video", 352, 240, 0},
    {"mpeg2", "mpeg2video", 720, 480, 0},
    {"svcd", "mpeg2video", 480, 480, 2324},
};

TEST(KvencSystem, DemoWithToneGivesBothStreamsInEveryType) {
    test::ScratchDir dir;
    // 30 frames at 30000/1001 frames per second last 30 × 1001 / 30000 = 1.001 s. Both streams
    // must come within 0.1 s of this.
    const double videoSeconds = 30 / (30000.0 / 1001.0);
    for (const SystemCase& c : kSystemCases) {
        SCOPED_TRACE(c.type);
        const std::string out = dir.File(std::string(c.type) + ".mpg");
        const test::CommandResult r = test::Run(
            {test::Tool("kvenc"), "--demo", "--frames", "30", "--system", c.type, "-o", out, "--stats"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The --stats output must name the requested system type.
        EXPECT_NE(r.output.find(std::string("system=") + c.type), std::string::npos) << r.output;
        const std::vector<Fields> streams = ProbeStreams(out);
        // No -a input is given, yet two streams are required: the demo video and an mp2 track at
        // 44.1 kHz and 224 kbps.
        ASSERT_EQ(streams.size(), 2u);
        const Fields* video = StreamOfCodec(streams, c.videoCodec);
        const Fields* audio = StreamOfCodec(streams, "mp2");
        ASSERT_TRUE(video && audio);
        EXPECT_EQ(Number(*video, "width"), c.width);
        EXPECT_EQ(Number(*video, "height"), c.height);
        EXPECT_EQ(Number(*audio, "sample_rate"), 44100);
        EXPECT_EQ(Number(*audio, "bit_rate"), 224000);
        EXPECT_NEAR(Number(*video, "duration"), videoSeconds, 0.1);
        EXPECT_NEAR(Number(*audio, "duration"), videoSeconds, 0.1);
        if (c.packSize) {
            // For vcd and svcd, 2324-byte packs mean the file length divides exactly, with no
            // trailing partial pack.
            EXPECT_EQ(test::ReadFileBytes(out).size() % c.packSize, 0u);
        }
        ExpectDecodesCleanly(out);
    }
}

TEST(KvencSystem, WaveAudioIsMultiplexedWholeAndUnchanged) {
    // The audio written into the multiplexer alongside the pictures is byte for byte
    // what the audio-only run writes, and a WAVE longer than the video is kept whole.
    test::ScratchDir dir;
    const std::string wave = dir.File("in.wav");
    WriteWave(wave, 44100, 2, 1.5);
    const std::string alone = dir.File("alone.mp2");
    // The audio-only run supplies both the reference bytes and the reference frame count for the
    // multiplexed runs.
    test::CommandResult r = test::Run({test::Tool("kvenc"), "-a", wave, "-o", alone, "--stats"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const long aloneFrames = StatsValue(r.output, "audio_frames");
    // 1.5 × 44100 = 66150 samples, and 66150 / 1152 = 57.4, so the partial last frame is counted
    // and 58 is expected.
    EXPECT_EQ(aloneFrames, 58) << "1.5 s at 44.1 kHz is 57.4 frames of 1152 samples";
    for (const char* type : {"mpeg1", "mpeg2"}) {
        SCOPED_TRACE(type);
        const std::string out = dir.File(std::string(type) + ".mpg"), demuxed = dir.File("demuxed.mp2");
        r = test::Run({test::Tool("kvenc"), "--demo", "--frames", "30", "--system", type, "-a", wave, "-o",
                       out, "--stats"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The video lasts only about 1.0 s, so an equal frame count shows the longer audio was not
        // cut to the video's length.
        EXPECT_EQ(StatsValue(r.output, "audio_frames"), aloneFrames) << r.output;
        ExpectDecodesCleanly(out);
        // "-c copy" extracts the mp2 packets without re-encoding, which is what makes a
        // byte-for-byte comparison with the audio-only file meaningful.
        r = test::Run(
            {"ffmpeg", "-v", "error", "-y", "-i", out, "-map", "0:a", "-c", "copy", "-f", "mp2", demuxed});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(test::ReadFileBytes(demuxed), test::ReadFileBytes(alone));
        const Fields* audio = StreamOfCodec(ProbeStreams(out), "mp2");
        ASSERT_TRUE(audio);
        EXPECT_NEAR(Number(*audio, "duration"), 1.5, 0.1);
    }
}

TEST(KvencSystem, ExistingAc3StreamJoinsAProgramStream) {
    test::ScratchDir dir;
    const std::string ac3 = dir.File("in.ac3"), out = dir.File("out.mpg"), demuxed = dir.File("demuxed.ac3");
    // Builds a 1 s, 48 kHz stereo AC-3 file at 192 kbit/s from the lavfi sine source, to be passed
    // to kvenc with --ac3.
    test::CommandResult r = test::Run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-c:a",
                                       "ac3", "-b:a", "192k", ac3});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = test::Run(
        {test::Tool("kvenc"), "--demo", "--frames", "30", "--system", "mpeg2", "--ac3", ac3, "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<Fields> streams = ProbeStreams(out);
    // Three streams are expected: the demo video, the demo mp2 track, and the supplied AC-3
    // stream.
    ASSERT_EQ(streams.size(), 3u);
    ASSERT_TRUE(StreamOfCodec(streams, "mpeg2video") && StreamOfCodec(streams, "mp2"));
    const Fields* dolby = StreamOfCodec(streams, "ac3");
    ASSERT_TRUE(dolby);
    EXPECT_NEAR(Number(*dolby, "duration"), 1.0, 0.1);
    ExpectDecodesCleanly(out);
    // "0:a:1" selects the second audio stream, so the mp2 track must come first. The copied AC-3
    // bytes must equal the input file.
    r = test::Run(
        {"ffmpeg", "-v", "error", "-y", "-i", out, "-map", "0:a:1", "-c", "copy", "-f", "ac3", demuxed});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::ReadFileBytes(demuxed), test::ReadFileBytes(ac3));
}

TEST(KvencSystem, BadCombinationsFailClearlyAndLeaveNoOutput) {
    test::ScratchDir dir;
    const std::string wave = dir.File("in.wav"), ac3 = dir.File("in.ac3");
    WriteWave(wave, 44100, 2, 0.5);
    // The zero-filled file only has to exist, because every case that names it is expected to be
    // refused before it is read.
    test::WriteFileBytes(ac3, Bytes(64, 0)); // never read: refused before
    struct Case {
        std::vector<std::string> options;
        const char* message;
    } cases[] = {
        {{"--demo", "--system", "vcd", "--ac3", ac3}, "can not include"},
        {{"--demo", "--system", "none", "-a", wave}, "elementary stream"},
        {{"--demo", "--system", "bluray"}, "option --system"},
        {{"-a", wave, "--audio-bitrate", "100"}, "Illegal bitrate"},
        {{"--demo", "--system", "mpeg2", "-a", wave, "--audio-layer", "1", "--audio-bitrate", "112"},
         "Illegal bitrate"},
        {{"-a", wave, "--audio-mode", "surround"}, "option --audio-mode"},
        {{"-a", wave, "--audio-rate", "22050"}, "option --audio-rate"},
        {{"-a", wave, "--demo-audio"}, "--demo-audio needs --demo"},
        {{"-a", wave, "--ac3", ac3}, "--ac3 needs"},
    };
    // All cases share one output path. It is unlinked after each run so that a file left by a
    // failing case cannot affect the next case's existence check.
    const std::string out = dir.File("out.mpg");
    for (const Case& c : cases) {
        std::vector<std::string> argv = {test::Tool("kvenc"), "-o", out};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        // Joins the options with spaces so that a failure message shows which command line failed.
        std::string shown;
        for (const auto& a : c.options)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const test::CommandResult r = test::Run(argv);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        EXPECT_FALSE(Exists(out)) << "a failed run left its output";
        ::unlink(out.c_str());
    }
    // An output naming the input is refused before the input is touched.
    const Bytes before = test::ReadFileBytes(wave);
    // The output path is the same as the input path. The run must fail with the "is the input
    // file" message, and the WAVE bytes must be unchanged afterwards.
    const test::CommandResult r = test::Run({test::Tool("kvenc"), "-a", wave, "-o", wave});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("is the input file"), std::string::npos) << r.output;
    EXPECT_EQ(test::ReadFileBytes(wave), before);
}

} // namespace
} // namespace korvane
