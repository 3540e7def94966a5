// End to end: DVD-Video program streams multiplexed from elementary streams made
// by the ffmpeg program. dvdauthor must take them without a warning and finish the
// disc structure; ffprobe must see every stream; a pack walker checks the pack and
// navigation layout; the demultiplexed streams must be what went in; the video and
// audio decoder buffers, replayed from the time stamps, never run dry or over.
// Streams outside the DVD rules are refused with a message naming the rule.
#include "DVDStreamCheck.h"
#include "SystemStreamCheck.h"
#include "base/MPEGError.h"
#include "support/TestSupport.h"
#include "system/DVDRules.h"
#include "system/MPEGSystemEncoder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace korvane {
namespace {

using systest::Bytes;

// Fixture that makes all media once for the whole suite in one scratch directory, which every test
// then reads and writes through F.
class DVDE2E : public testing::Test {
protected:
    // Runs once before the first test: each recipe is rendered by ffmpeg into the scratch
    // directory before any test body uses the files.
    static void SetUpTestSuite() {
        dir_ = new test::ScratchDir();
        // Builds ffmpeg arguments for 1.2 s of test pattern coded as MPEG-2 video with two
        // B-pictures, a GOP of gop pictures and the given peak rate. At 29.97 fps with a GOP of
        // 18, 1.2 s gives about 36 pictures, so two groups.
        auto video = [](const char* size, const char* rate, int gop, const char* aspect,
                        const char* maxrate) {
            return std::vector<std::string>{
                "-f",       "lavfi",   "-i",       std::string("testsrc=size=") + size + ":rate=" + rate,
                "-t",       "1.2",     "-c:v",     "mpeg2video",
                "-b:v",     "4000k",   "-maxrate", maxrate,
                "-bufsize", "1835008", "-g",       std::to_string(gop),
                "-bf",      "2",       "-aspect",  aspect};
        };
        // Some recipes fall outside the DVD rules on purpose and feed the refusal test: gop30
        // exceeds 18 pictures per GOP at 29.97 fps, peak12 peaks at 12000 kbit/s, vga is 640x480,
        // and a44 is sampled at 44.1 kHz.
        const std::vector<test::MediaRecipe> gens = {
            {"ntsc.m2v", video("720x480", "30000/1001", 18, "4:3", "8000k")},
            {"pal.m2v", video("720x576", "25", 15, "16:9", "8000k")},
            {"cif.m2v", video("352x288", "25", 12, "4:3", "8000k")},
            {"gop30.m2v", video("720x480", "30000/1001", 30, "4:3", "8000k")},
            {"peak12.m2v", video("720x480", "30000/1001", 18, "4:3", "12000k")},
            {"vga.m2v", video("640x480", "30000/1001", 18, "4:3", "8000k")},
            {"a48.mp2",
             {"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000", "-t", "1.2", "-c:a", "mp2", "-b:a",
              "224k"}},
            {"a44.mp2",
             {"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=44100", "-t", "1.2", "-c:a", "mp2", "-b:a",
              "224k"}},
            {"a.ac3",
             {"-f", "lavfi", "-i", "sine=frequency=550:sample_rate=48000", "-t", "1.2", "-ac", "2", "-c:a",
              "ac3", "-b:a", "192k"}},
            {"a48.wav",
             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1.2", "-ac", "2", "-c:a",
              "pcm_s16le"}},
        };
        // MakeMedia returns an empty string on success; any other text fails the suite setup and
        // is shown as the message.
        ASSERT_EQ(test::MakeMedia(*dir_, gens), "");
    }
    // Runs once after the last test and releases the scratch directory created in SetUpTestSuite.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string F(const std::string& name) { return dir_->File(name); }
    static test::ScratchDir* dir_;
};
test::ScratchDir* DVDE2E::dir_ = nullptr;

// The sample data of a 16-bit WAVE file as DVD LPCM carries it (big-endian).
Bytes BigEndianSamples(const Bytes& wave) {
    // Skips the 12-byte RIFF header (tag, size, form type) to reach the first chunk.
    size_t pos = 12;
    // Each chunk has an 8-byte header: a four-character id and a little-endian 32-bit length.
    while (pos + 8 <= wave.size()) {
        const size_t length =
            wave[pos + 4] | wave[pos + 5] << 8 | wave[pos + 6] << 16 | size_t{wave[pos + 7]} << 24;
        // Only the first four characters of the literal are compared, so its terminating zero
        // plays no part.
        if (std::equal(wave.begin() + static_cast<std::ptrdiff_t>(pos),
                       wave.begin() + static_cast<std::ptrdiff_t>(pos + 4), "data")) {
            // The end is clamped to the file size, so a declared length past the end, as in
            // streamed files, takes what is there.
            Bytes out(wave.begin() + static_cast<std::ptrdiff_t>(pos + 8),
                      wave.begin() + static_cast<std::ptrdiff_t>(std::min(wave.size(), pos + 8 + length)));
            // Swaps each byte pair so little-endian 16-bit samples become big-endian; an odd
            // trailing byte stays as it is.
            for (size_t i = 0; i + 1 < out.size(); i += 2)
                std::swap(out[i], out[i + 1]);
            return out;
        }
        // A chunk of odd length is followed by one pad byte, so the next header starts at an even
        // offset.
        pos += 8 + length + (length & 1);
    }
    // A file without a data chunk yields no samples.
    return {};
}

// Returns ffprobe's CSV lines for every stream without the section prefix; the first test searches
// them for lines such as "mp2,48000".
std::string ProbeCodecs(const std::string& file) {
    const auto r = test::Run({"ffprobe", "-v", "error", "-show_entries",
                              "stream=codec_name,sample_rate,width,height", "-of", "csv=p=0", file});
    return r.output;
}

// Multiplexes four DVD cases covering NTSC and PAL, full and 352-wide pictures, and every audio
// kind. Each output is then put through the pack walker, dvdauthor, ffprobe, a demultiplex round
// trip and a buffer replay.
TEST_F(DVDE2E, DvdauthorTakesTheStreamsAndEveryLayoutRuleHolds) {
    struct Input {
        std::string file;
        uint8_t id, sub;
        // kind selects the big-endian conversion for LPCM and the video and AC-3 flags passed to
        // ReplayBuffer.
        int kind; // 0 video, 1 MPEG audio, 2 AC-3, 3 LPCM
    };
    struct Case {
        const char* name;
        // GOP limit handed to the pack walker; a value of 15 also marks the case as PAL for
        // dvdauthor.
        int maxGroup;
        std::vector<Input> inputs;
        std::vector<std::string> codecs; // ffprobe lines that must appear
    };
    // 0xE0 is the first video stream. 0xC0 is the first MPEG audio stream. 0xBD is private stream
    // 1, where sub-stream 0x80 carries AC-3 and 0xA0 carries LPCM.
    const Input ntsc{"ntsc.m2v", 0xE0, 0, 0}, pal{"pal.m2v", 0xE0, 0, 0}, cif{"cif.m2v", 0xE0, 0, 0};
    const Input mp2{"a48.mp2", 0xC0, 0, 1}, ac3{"a.ac3", 0xBD, 0x80, 2}, lpcm{"a48.wav", 0xBD, 0xA0, 3};
    const std::vector<Case> cases = {
        {"NTSC 4:3 Layer II", 18, {ntsc, mp2}, {"mpeg2video,720,480", "mp2,48000"}},
        {"NTSC 4:3 AC-3 and LPCM",
         18,
         {ntsc, ac3, lpcm},
         {"mpeg2video,720,480", "ac3,48000", "pcm_dvd,48000"}},
        {"PAL 16:9 LPCM", 15, {pal, lpcm}, {"mpeg2video,720,576", "pcm_dvd,48000"}},
        {"PAL 352x288 AC-3 and Layer II",
         15,
         {cif, ac3, mp2},
         {"mpeg2video,352,288", "ac3,48000", "mp2,48000"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = F("dvd" + std::to_string(index++) + ".mpg");
        std::vector<TMultiplexInputFile> files;
        for (const auto& in : c.inputs)
            files.push_back({F(in.file), -1, 0, 0}); // kinds detected from the files' first bytes
        const TMultiplexFilesResult result = MultiplexFiles(out, MPEGSystemEncoder_StreamType_DVD, files);
        EXPECT_EQ(result.UnderflowCount, 0);
        const Bytes bytes = test::ReadFileBytes(out);

        const systest::DVDWalk walk = systest::WalkDVDPacks(bytes, c.maxGroup);
        // The failure message streams only when the expectation fails, so front() is read only
        // when problems is non-empty.
        EXPECT_TRUE(walk.problems.empty()) << walk.problems.front();
        // Each video object unit opens with one navigation pack and must hold exactly one GOP, so
        // the two counts match.
        EXPECT_EQ(walk.navigationPacks, walk.groups) << "one navigation pack per group of pictures";
        // 1.2 s gives about 36 pictures at 29.97 fps in groups of 18, and 30 pictures at 25 fps in
        // groups of 15, so at least two groups either way.
        EXPECT_GE(walk.groups, 2);

        // The disc folder sits next to the stream, one per case, so dvdauthor runs do not share
        // output.
        const std::string complaints = systest::DvdauthorComplaints(out + ".disc", out, c.maxGroup == 15);
        EXPECT_EQ(complaints, "");

        const std::string probed = ProbeCodecs(out);
        for (const auto& codec : c.codecs)
            EXPECT_NE(probed.find(codec), std::string::npos) << codec << " not in\n" << probed;

        const systest::SystemStream parsed = systest::ParseSystemStream(bytes);
        // System header buffer bounds: 0xB9 stands for all video streams and 0xB8 for all audio
        // streams, as MPEG-2 defines; 0xBD is private stream 1.
        EXPECT_EQ(parsed.stdBound.at(0xB9), 232 * 1024);
        EXPECT_EQ(parsed.stdBound.at(0xB8), 4 * 1024);
        EXPECT_EQ(parsed.stdBound.at(0xBD), 58 * 1024);
        for (const auto& in : c.inputs) {
            SCOPED_TRACE(in.file);
            const Bytes fed = test::ReadFileBytes(F(in.file));
            const Bytes back = systest::Demux(parsed, bytes, in.id, in.sub);
            // LPCM comes back big-endian without the WAVE header, so the input is converted first;
            // all other inputs must return byte for byte.
            EXPECT_TRUE(back == (in.kind == 3 ? BigEndianSamples(fed) : fed)) << back.size() << " bytes back";
            // 80 samples × 2 channels × 2 bytes = 320 bytes; at 48 kHz, 80 samples last 1/600 s.
            const int64_t lpcmFrame = in.kind == 3 ? 80 * 4 : 0; // 1/600 s of 48 kHz stereo
            const auto problems =
                systest::ReplayBuffer(parsed, bytes, in.id, in.sub, in.kind == 0, in.kind == 2, lpcmFrame);
            EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
        }
    }
}

// Counter-check showing the walker and dvdauthor can fail at all: the same inputs in the plain
// MPEG-2 program layout.
TEST_F(DVDE2E, ThePlainProgramStreamFailsTheSameChecks) {
    // The checks above can tell: the MPEG-2 program layout has no navigation packs
    // and ends with an end code, and dvdauthor says so.
    const std::string out = F("plain.mpg");
    // The result is ignored; only the file on disk is judged.
    MultiplexFiles(out, MPEGSystemEncoder_StreamType_MPEG2_Program, {{F("ntsc.m2v")}, {F("a48.mp2")}});
    const systest::DVDWalk walk = systest::WalkDVDPacks(test::ReadFileBytes(out), 18);
    EXPECT_FALSE(walk.problems.empty());
    EXPECT_EQ(walk.navigationPacks, 0);
    // A non-empty return means dvdauthor printed a warning or error, failed, or left no
    // VIDEO_TS.IFO.
    EXPECT_NE(systest::DvdauthorComplaints(out + ".disc", out, false), "");
}

// Checks the six-byte private header of each LPCM packet against frame positions computed from the
// running offset into the sample data.
TEST_F(DVDE2E, LPCMPacketsCarryTheirFrameHeader) {
    const std::string out = F("lpcm.mpg");
    MultiplexFiles(out, MPEGSystemEncoder_StreamType_DVD, {{F("ntsc.m2v")}, {F("a48.wav")}});
    const Bytes bytes = test::ReadFileBytes(out);
    const systest::SystemStream parsed = systest::ParseSystemStream(bytes);
    // esStart is the offset of this packet's first sample byte within all LPCM sample data sent so
    // far.
    int64_t esStart = 0, packets = 0, firstPts = -1;
    for (const auto& p : parsed.packets) {
        if (p.id != 0xBD) continue;
        ++packets;
        ASSERT_EQ(p.subId, 0xA0);
        ASSERT_EQ(p.privateHeader.size(), 6u);
        EXPECT_EQ(p.payloadLen % 4, 0) << "whole stereo samples";
        // Frames of 320 bytes start at multiples of 320 of the sample data.
        const int64_t first = (esStart + 319) / 320 * 320;
        const int64_t end = esStart + p.payloadLen;
        // Counts frame starts in [esStart, end): with esStart 1000 and a 2000-byte payload, end is
        // 3000 and frames are at 1280 through 2880, giving (2999 − 1280) / 320 + 1 = 6.
        const int frames = first < end ? static_cast<int>((end - 1 - first) / 320 + 1) : 0;
        EXPECT_EQ(p.privateHeader[0], frames);
        const int pointer = p.privateHeader[1] << 8 | p.privateHeader[2];
        // The pointer is the first frame's offset in the payload plus 4, so 280 + 4 = 284 in the
        // example; it is zero when no frame starts here.
        EXPECT_EQ(pointer, frames ? static_cast<int>(first - esStart) + 4 : 0);
        // The frame number wraps at 20: first 1280 is frame 4.
        EXPECT_EQ(p.privateHeader[3], (first / 320) % 20) << "frame number";
        EXPECT_EQ(p.privateHeader[4], 0x01) << "16-bit, 48 kHz, two channels";
        EXPECT_EQ(p.privateHeader[5], 0x80);
        // A stamp belongs to the first frame starting in the packet: 150 ticks per frame.
        if (firstPts < 0) firstPts = p.pts;
        if (p.tsKind) {
            EXPECT_GT(frames, 0);
            // 90 kHz / 600 frames per second = 150 ticks, so the frame starting at byte 1280 is
            // stamped 600 ticks after the first.
            EXPECT_EQ(p.pts - firstPts, first / 320 * 150);
        }
        esStart = end;
    }
    // 1.2 s of 48 kHz 16-bit stereo is 230400 bytes, far more than 30 packets' worth in 2048-byte
    // packs.
    EXPECT_GT(packets, 30);
}

TEST_F(DVDE2E, StreamsOutsideTheRulesAreRefusedNamingTheRule) {
    struct Case {
        std::vector<std::string> files;
        const char* rule;
    };
    // Each rule text is a substring that must appear in the EDVDRuleError message.
    const std::vector<Case> cases = {
        {{"ntsc.m2v", "a44.mp2"}, "audio must be sampled at 48 kHz: this MPEG-Audio stream has 44100 Hz"},
        {{"gop30.m2v", "a48.mp2"}, "at most 18 pictures in a GOP at 29.97 fps: this video has a GOP of"},
        {{"peak12.m2v", "a48.mp2"},
         "peak video rate of at most 9800 kbit/s: this video's peak is 12000 kbit/s"},
        {{"vga.m2v", "a48.mp2"}, "this video is 640x480 at 29.97 fps"},
        {{"a48.mp2"}, "exactly one video stream"},
    };
    int index = 0;
    for (const auto& c : cases) {
        const std::string out = F("refused" + std::to_string(index++) + ".mpg");
        std::vector<TMultiplexInputFile> files;
        for (const auto& f : c.files)
            files.push_back({F(f)});
        try {
            MultiplexFiles(out, MPEGSystemEncoder_StreamType_DVD, files);
            // Reaching here means the streams were accepted, which fails the case.
            ADD_FAILURE() << c.rule << ": accepted";
        } catch (const EDVDRuleError& e) {
            EXPECT_NE(std::string(e.what()).find(c.rule), std::string::npos) << e.what();
        }
        // A refused multiplex must leave no output file behind.
        EXPECT_FALSE(std::filesystem::exists(out)) << "no partial output is left";
    }
    // The other layouts take LPCM nowhere.
    try {
        // LPCM is refused by the plain program layout with an encoder error rather than a DVD rule
        // error.
        MultiplexFiles(F("lpcm2.mpg"), MPEGSystemEncoder_StreamType_MPEG2_Program,
                       {{F("ntsc.m2v")}, {F("a48.wav")}});
        ADD_FAILURE() << "LPCM accepted in a plain program stream";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_EQ(e.Code, 0xD0612032u);
        EXPECT_NE(std::string(e.what()).find("Linear PCM"), std::string::npos);
    }
}

} // namespace
} // namespace korvane
