// The MPEG tool commands on streams made by ffmpeg (Video-CD, Super Video-CD, VOB,
// plain MPEG-1) and by kvenc: demultiplexing gives the bytes ffmpeg's stream copy
// extracts, multiplexing them again gives discs vcdimager accepts and files ffmpeg
// decodes, damaged input ends with a warning, and outputs never replace inputs.
#include "support/TestSupport.h"
#include "system/tool/MPEGTool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>

namespace korvane {
namespace {

using test::Tool;

// One generated input: its file name in the scratch directory and the ffmpeg muxers that extract
// its video and audio by stream copy.
struct Source {
    const char* name;
    const char* videoFormat; // ffmpeg muxer of the video elementary stream
    const char* audioFormat;
};

// Four files come from ffmpeg and two from kvenc, all made in SetUpTestSuite; only ff.vob carries
// AC-3 audio.
const Source kSources[] = {
    {"ffvcd.mpg", "mpeg1video", "mp2"}, {"ffsvcd.mpg", "mpeg2video", "mp2"},
    {"ff.vob", "mpeg2video", "ac3"},    {"ffplain.mpg", "mpeg1video", "mp2"},
    {"kvvcd.mpg", "mpeg1video", "mp2"}, {"kvsvcd.mpg", "mpeg2video", "mp2"},
};

class MPEGToolE2E : public testing::Test {
protected:
    // Builds every input once for the whole suite in one scratch directory, which dir_ keeps alive
    // until TearDownTestSuite. Later tests also read files that earlier tests write there, so they
    // rely on running in the order declared.
    static void SetUpTestSuite() {
        dir_ = new test::ScratchDir();
        const std::string tone = "sine=frequency=440:sample_rate=44100:duration=2";
        // Each entry is the ffmpeg arguments after the common prefix. They make NTSC Video-CD at
        // 352x240, PAL Super Video-CD at 480x576, a VOB of 720x480 MPEG-2 video with 48 kHz AC-3,
        // and a plain 320x240 MPEG-1 program stream, each two seconds long.
        const std::vector<std::vector<std::string>> gens = {
            {"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001:duration=2", "-f", "lavfi", "-i",
             tone, "-target", "ntsc-vcd", F("ffvcd.mpg")},
            {"-f", "lavfi", "-i", "testsrc=size=480x576:rate=25:duration=2", "-f", "lavfi", "-i", tone,
             "-target", "pal-svcd", F("ffsvcd.mpg")},
            {"-f",       "lavfi",      "-i",       "testsrc=size=720x480:rate=30000/1001:duration=2",
             "-f",       "lavfi",      "-i",       "sine=frequency=440:sample_rate=48000:duration=2",
             "-c:v",     "mpeg2video", "-b:v",     "4000k",
             "-maxrate", "6000k",      "-bufsize", "1835008",
             "-c:a",     "ac3",        "-f",       "vob",
             F("ff.vob")},
            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i", tone,
             "-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg", F("ffplain.mpg")},
        };
        for (const auto& g : gens) {
            // -nostdin keeps ffmpeg from waiting on input, -v error keeps r.output to errors only,
            // and -y overwrites an existing output.
            std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
            argv.insert(argv.end(), g.begin(), g.end());
            const auto r = test::Run(argv);
            ASSERT_EQ(r.exitCode, 0) << r.output;
        }
        // kvenc writes 60 demo frames. The Video-CD file also stores the comment that
        // CommentShowsTheStoredTextAndTheStreams expects at the start of its output.
        const auto kv = [](const std::string& size, const std::string& system, const std::string& out,
                           const std::vector<std::string>& extra) {
            std::vector<std::string> argv = {Tool("kvenc"), "--demo",   "--demo-size", size, "--frames",
                                             "60",          "--system", system,        "-o", F(out)};
            argv.insert(argv.end(), extra.begin(), extra.end());
            const auto r = test::Run(argv);
            ASSERT_EQ(r.exitCode, 0) << r.output;
        };
        kv("352x240", "vcd", "kvvcd.mpg", {"--comment", "First comment"});
        kv("480x480", "svcd", "kvsvcd.mpg", {});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string F(const std::string& name) { return dir_->File(name); }
    static test::CommandResult Cli(std::vector<std::string> args) {
        // Every command runs as korvane-cli mpegtool followed by the given arguments.
        args.insert(args.begin(), {Tool("korvane-cli"), "mpegtool"});
        return test::Run(args);
    }
    static std::string FfmpegCopy(const std::string& in, const std::string& map, const std::string& format) {
        // The name joins the input's file name, the map and ".ff", so each input and stream kind
        // gets its own reference file.
        const std::string out = F(std::filesystem::path(in).filename().string() + "." + map + ".ff");
        // -map 0:v or 0:a picks the input's streams of that kind, and -c copy writes them
        // unchanged; these are the reference bytes for demux.
        const auto r = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", in, "-map", "0:" + map,
                                  "-c", "copy", "-f", format, out});
        // EXPECT and not ASSERT, because a fatal gtest assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return out;
    }
    // ffmpeg's complaints while decoding every stream of a file (empty when clean).
    static std::string DecodeErrors(const std::string& file) {
        const auto r = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
        // A failing exit code is folded into the text, so comparing with "" also catches a failure
        // that printed nothing.
        return r.exitCode == 0 ? r.output : "exit " + std::to_string(r.exitCode) + ": " + r.output;
    }
    static test::ScratchDir* dir_;
};
test::ScratchDir* MPEGToolE2E::dir_ = nullptr;

std::string Complaints(const std::string& output) {
    std::istringstream in(output);
    std::string line, found;
    while (std::getline(in, line))
        if (line.find("WARN") != std::string::npos || line.find("ERROR") != std::string::npos)
            found += line + "\n";
    return found;
}

// Differing bytes of two equally long video streams that do not lie in the 14 bytes
// after a user data start code followed by the scan-information tag 0x10 0x0E.
size_t BytesOutsideScanInformation(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // Different lengths return the larger size, a nonzero count, so the caller's check fails.
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    size_t outside = 0, scanEnd = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // The tag is searched for in b only. When found, bytes i to i + 19 (start code, tag and
        // the 14 bytes after them) are not counted; for example, a tag at offset 100 excludes
        // bytes 100 to 119.
        if (i + 6 <= b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB2 &&
            b[i + 4] == 0x10 && b[i + 5] == 0x0E)
            scanEnd = i + 6 + 14;
        if (a[i] != b[i] && i >= scanEnd) ++outside;
    }
    return outside;
}

TEST_F(MPEGToolE2E, DemuxEqualsFfmpegStreamCopy) {
    for (const Source& s : kSources) {
        const std::string in = F(s.name);
        const std::string v = in + ".v", a = in + ".a";
        const auto r = Cli({"demux", in, "--video", v, "--audio", a});
        ASSERT_EQ(r.exitCode, 0) << s.name << ": " << r.output;
        const auto video = test::ReadFileBytes(v);
        const auto audio = test::ReadFileBytes(a);
        // Both streams must be over 10000 bytes, so an empty extraction cannot pass by matching an
        // equally empty ffmpeg output.
        EXPECT_GT(video.size(), 10000u) << s.name;
        EXPECT_GT(audio.size(), 10000u) << s.name;
        EXPECT_TRUE(video == test::ReadFileBytes(FfmpegCopy(in, "v", s.videoFormat))) << s.name;
        EXPECT_TRUE(audio == test::ReadFileBytes(FfmpegCopy(in, "a", s.audioFormat))) << s.name;
        // The same streams addressed by their ids, and all streams at once.
        const std::string folder = F(std::string(s.name) + ".all");
        std::filesystem::create_directory(folder);
        // --all writes every stream into the folder. Each file is named by the input's stem and an
        // extension chosen by the stream's format, and must equal the file written under an
        // explicit name above.
        const auto all = Cli({"demux", in, "--all", folder});
        ASSERT_EQ(all.exitCode, 0) << all.output;
        const std::string stem = std::filesystem::path(s.name).stem().string();
        const std::string vext = std::string(s.videoFormat) == "mpeg1video" ? "m1v" : "m2v";
        EXPECT_TRUE(test::ReadFileBytes(folder + "/" + stem + "." + vext) == video) << s.name;
        EXPECT_TRUE(test::ReadFileBytes(folder + "/" + stem + "." +
                                        (std::string(s.audioFormat) == "ac3" ? "ac3" : "mp2")) == audio)
            << s.name;
    }
}

TEST_F(MPEGToolE2E, ListNamesEveryStream) {
    const auto r = Cli({"list", F("ff.vob"), "--info"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Columns are separated by tabs: stream id, sub-stream id or "-", kind, description and the
    // default output file, here ff.ac3 beside the input. AC-3 in the VOB sits in stream 0xbd with
    // sub-stream 0x80.
    EXPECT_NE(r.output.find("0xe0\t-\tvideo\tMPEG-2 Video 720x480 29.97fps"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("0xbd\t0x80\tac3\tDolby AC-3 48000Hz"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(F("ff.ac3")), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Main Profile & Main Level (MP@ML)"), std::string::npos) << r.output;
    const auto v = Cli({"list", F("kvvcd.mpg")});
    ASSERT_EQ(v.exitCode, 0) << v.output;
    EXPECT_NE(v.output.find("0xc0\t-\taudio\tMPEG-1 Audio Layer-2 44100Hz 224kbps\t" + F("kvvcd.mp2")),
              std::string::npos)
        << v.output;
}

TEST_F(MPEGToolE2E, MuxIntoVideoCDAndSuperVideoCDIsAcceptedByVcdimager) {
    struct Case {
        const char* source;
        const char* type;
        const char* disc;
    };
    // Two ffmpeg sources and two kvenc sources for each disc type. Each goes through demux, mux,
    // vcdimager and an ffmpeg decode.
    for (const Case c : {Case{"ffvcd.mpg", "vcd", "vcd2"}, Case{"kvvcd.mpg", "vcd", "vcd2"},
                         Case{"ffsvcd.mpg", "svcd", "svcd"}, Case{"kvsvcd.mpg", "svcd", "svcd"}}) {
        const std::string in = F(c.source);
        const std::string v = in + ".mv", a = in + ".ma", out = in + ".remux.mpg";
        ASSERT_EQ(Cli({"demux", in, "--video", v, "--audio", a}).exitCode, 0);
        const auto mux = Cli({"mux", "--type", c.type, "--video", v, "--audio", a, "-o", out});
        ASSERT_EQ(mux.exitCode, 0) << c.source << ": " << mux.output;
        const auto image =
            test::Run({"vcdimager", "-t", c.disc, "-c", out + ".cue", "-b", out + ".bin", out});
        EXPECT_EQ(image.exitCode, 0) << c.source << ": " << image.output;
        EXPECT_EQ(Complaints(image.output), "") << c.source;
        EXPECT_EQ(DecodeErrors(out), "") << c.source;
        // Round trip: the multiplexed file gives back the elementary streams; in Super
        // Video-CD the multiplexer fills in the scan-information user data, nothing else.
        ASSERT_EQ(Cli({"demux", out, "--video", out + ".v", "--audio", out + ".a"}).exitCode, 0);
        // Passes only when the lengths are equal and no byte differs outside the skipped
        // scan-information runs.
        EXPECT_EQ(BytesOutsideScanInformation(test::ReadFileBytes(out + ".v"), test::ReadFileBytes(v)), 0u)
            << c.source;
        EXPECT_TRUE(test::ReadFileBytes(out + ".a") == test::ReadFileBytes(a)) << c.source;
        // Streams taken straight out of the MPEG file give the same multiplex.
        const std::string direct = in + ".direct.mpg";
        // --stream id=file takes the stream with that id straight from the program stream; the
        // result must equal, byte for byte, the multiplex made from the extracted files.
        ASSERT_EQ(
            Cli({"mux", "--type", c.type, "--stream", "0xe0=" + in, "--stream", "0xc0=" + in, "-o", direct})
                .exitCode,
            0);
        EXPECT_TRUE(test::ReadFileBytes(direct) == test::ReadFileBytes(out)) << c.source;
    }
    // AC-3 goes into a program stream; MPEG-1 types refuse it.
    const std::string ps = F("vob.remux.mpg");
    // The VOB is given as both video and audio input, and the matching stream of each kind is
    // taken from it.
    const auto ok = Cli({"mux", "--type", "mpeg2", "--video", F("ff.vob"), "--audio", F("ff.vob"), "-o", ps});
    EXPECT_EQ(ok.exitCode, 0) << ok.output;
    EXPECT_EQ(DecodeErrors(ps), "");
    // Type mpeg1 must refuse AC-3 with exit code 1 and leave no output file behind.
    const auto refused = Cli({"mux", "--type", "mpeg1", "--audio", F("ff.vob"), "-o", F("ac3.mpg")});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("can not include"), std::string::npos) << refused.output;
    EXPECT_FALSE(std::filesystem::exists(F("ac3.mpg")));
}

TEST_F(MPEGToolE2E, ElementaryFilesListAndMuxAlone) {
    // The audio of a Video-CD alone, as an elementary file.
    const std::string mp2 = F("alone.mp2");
    ASSERT_EQ(Cli({"demux", F("kvvcd.mpg"), "--audio", mp2}).exitCode, 0);
    const auto l = Cli({"list", mp2});
    ASSERT_EQ(l.exitCode, 0) << l.output;
    // An elementary file lists as one line that starts with index 0, followed by the same columns
    // as for a program stream.
    EXPECT_EQ(l.output, "0\t0xc0\t-\taudio\tMPEG-1 Audio Layer-2 44100Hz 224kbps\t" + F("alone.mp2") + "\n");
    const std::string out = F("alone.mpg");
    // An audio-only mpeg1 multiplex must decode cleanly and demultiplex back to the same bytes.
    const auto mux = Cli({"mux", "--type", "mpeg1", "--audio", mp2, "-o", out});
    ASSERT_EQ(mux.exitCode, 0) << mux.output;
    EXPECT_EQ(DecodeErrors(out), "");
    ASSERT_EQ(Cli({"demux", out, "--audio", out + ".a"}).exitCode, 0);
    EXPECT_TRUE(test::ReadFileBytes(out + ".a") == test::ReadFileBytes(mp2));
}

TEST_F(MPEGToolE2E, StreamTypeFallsBackToTheLowestTheStreamsAllow) {
    // Streams that only a program stream carries (MPEG-2 video, AC-3) move a type
    // they do not fit to type 5; others keep what was asked, and no type means the lowest.
    struct Case {
        const char* file;
        TStreamRole role;
        int32_t requested, expected;
    };
    // No type (-1) or type 0 gives 1 for MPEG-1 video and 5 for MPEG-2 video. A requested 3 is
    // kept for MPEG-1 video but becomes 5 for MPEG-2, and 6 and 7 are kept. AC-3 turns 1 into 5,
    // while MPEG audio keeps 2.
    const Case cases[] = {
        {"kvvcd.mpg", TStreamRole::Video, -1, 1}, {"kvvcd.mpg", TStreamRole::Video, 3, 3},
        {"kvvcd.mpg", TStreamRole::Video, 6, 6},  {"kvsvcd.mpg", TStreamRole::Video, -1, 5},
        {"kvsvcd.mpg", TStreamRole::Video, 3, 5}, {"kvsvcd.mpg", TStreamRole::Video, 6, 6},
        {"kvsvcd.mpg", TStreamRole::Video, 7, 7}, {"ff.vob", TStreamRole::Audio, 1, 5},
        {"ffvcd.mpg", TStreamRole::Audio, 2, 2},  {"kvvcd.mpg", TStreamRole::Video, 0, 1},
    };
    for (const auto& c : cases) {
        TMuxInput in;
        in.FileName = F(c.file);
        in.Stream.Role = c.role;
        // Only each input's file name and role are filled in here; the stream itself is read from
        // the file.
        EXPECT_EQ(AllowedMuxStreamType(c.requested, {in}), c.expected) << c.file << " " << c.requested;
    }
    // Without a type the command takes the lowest allowed: MPEG-2 video gives a program stream.
    const std::string es = F("svcd.m2v");
    ASSERT_EQ(Cli({"demux", F("kvsvcd.mpg"), "--video", es}).exitCode, 0);
    const auto mux = Cli({"mux", "--video", es, "-o", F("auto-type.mpg")});
    ASSERT_EQ(mux.exitCode, 0) << mux.output;
    const auto bytes = test::ReadFileBytes(F("auto-type.mpg"));
    ASSERT_GT(bytes.size(), 4u);
    // The fifth byte of a pack header starts with bits 01 in MPEG-2 and 0010 in MPEG-1, so masking
    // with 0xC0 tells them apart.
    EXPECT_EQ(bytes[4] & 0xC0, 0x40) << "an MPEG-2 pack header";
    EXPECT_EQ(DecodeErrors(F("auto-type.mpg")), "");
}

TEST_F(MPEGToolE2E, VideoCDSectorFileGivesTheSameStreams) {
    // A ".dat" file as a Video-CD holds it: RIFF/CDXA around raw 2352-byte sectors.
    const auto mpg = test::ReadFileBytes(F("ffvcd.mpg"));
    // A Video-CD sector holds 2324 bytes of user data, so the ffmpeg Video-CD file must split into
    // whole sectors for the wrapping below.
    ASSERT_EQ(mpg.size() % 2324, 0u);
    std::vector<uint8_t> body;
    for (size_t i = 0; i < mpg.size(); i += 2324) {
        // Each raw sector is 24 header bytes, the 2324 data bytes and 4 trailing bytes, 2352 in
        // all; header and trailer are zero here.
        body.insert(body.end(), 24, 0);
        body.insert(body.end(), mpg.begin() + static_cast<long>(i),
                    mpg.begin() + static_cast<long>(i + 2324));
        body.insert(body.end(), 4, 0);
    }
    // Appends x as 32 bits, least significant byte first, as RIFF sizes are stored.
    const auto le32 = [](std::vector<uint8_t>& v, uint32_t x) {
        for (int k = 0; k < 4; ++k)
            v.push_back(static_cast<uint8_t>(x >> (8 * k)));
    };
    std::vector<uint8_t> dat = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after itself: the CDXA form type (4), the fmt chunk header
    // and its 16-byte body (24), the data chunk header (8) and the sectors.
    le32(dat, static_cast<uint32_t>(4 + 24 + 8 + body.size()));
    for (char c : std::string("CDXAfmt "))
        dat.push_back(static_cast<uint8_t>(c));
    le32(dat, 16);
    dat.insert(dat.end(), 16, 0);
    for (char c : std::string("data"))
        dat.push_back(static_cast<uint8_t>(c));
    le32(dat, static_cast<uint32_t>(body.size()));
    dat.insert(dat.end(), body.begin(), body.end());
    test::WriteFileBytes(F("avseq01.dat"), dat);
    const auto r = Cli({"demux", F("avseq01.dat"), "--video", F("dat.v"), "--audio", F("dat.a")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The references ffvcd.mpg.v and .a are written by DemuxEqualsFfmpegStreamCopy, so that test
    // must have run first.
    EXPECT_TRUE(test::ReadFileBytes(F("dat.v")) == test::ReadFileBytes(F("ffvcd.mpg.v")));
    EXPECT_TRUE(test::ReadFileBytes(F("dat.a")) == test::ReadFileBytes(F("ffvcd.mpg.a")));
}

TEST_F(MPEGToolE2E, DamagedInputEndsWithAWarning) {
    const auto src = test::ReadFileBytes(F("ffplain.mpg"));
    // The tenth video packet.
    size_t at = 0;
    // Stops at the tenth 00 00 01 E0, so the damage falls after packets that still demultiplex.
    for (size_t i = 0, seen = 0; i + 4 < src.size(); ++i)
        if (src[i] == 0 && src[i + 1] == 0 && src[i + 2] == 1 && src[i + 3] == 0xE0 && ++seen == 10) {
            at = i;
            break;
        }
    // at stays 0 when the file has fewer than ten video packets.
    ASSERT_GT(at, 0u);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"zero-length", src});
    cases.back().bytes[at + 4] = cases.back().bytes[at + 5] = 0;
    cases.push_back({"long-header", src});
    {
        auto& b = cases.back().bytes;
        // Length 16 with 0x80 0x80 0xF0 declares 240 bytes of header data, far more than the
        // 16-byte packet.
        b[at + 4] = 0, b[at + 5] = 16, b[at + 6] = 0x80, b[at + 7] = 0x80, b[at + 8] = 0xF0;
    }
    cases.push_back(
        {"truncated", std::vector<uint8_t>(src.begin(), src.begin() + static_cast<long>(at + 100))});
    for (const Case& c : cases) {
        const std::string in = F(std::string("damaged-") + c.name + ".mpg");
        test::WriteFileBytes(in, c.bytes);
        const auto r = Cli({"demux", in, "--video", in + ".v", "--audio", in + ".a"});
        // Damage ends demux with exit code 3 and a warning, yet the more than 1000 bytes of video
        // written before it must remain; list must not fail with exit code 1 on the same file.
        EXPECT_EQ(r.exitCode, 3) << c.name << ": " << r.output;
        EXPECT_NE(r.output.find("warning"), std::string::npos) << c.name << ": " << r.output;
        EXPECT_GT(test::ReadFileBytes(in + ".v").size(), 1000u) << c.name;
        const auto l = Cli({"list", in});
        EXPECT_NE(l.exitCode, 1) << c.name << ": " << l.output;
    }
}

TEST_F(MPEGToolE2E, OutputsNeverReplaceInputsAndErrorsAreClear) {
    const std::string in = F("ffplain.mpg");
    const auto before = test::ReadFileBytes(in);
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* message;
    };
    // Exit code 1 marks a refused operation and 2 a usage error; each case also looks for part of
    // the message.
    const std::vector<Case> cases = {
        {{"demux", in, "--video", in}, 1, "is the input file"},
        {{"demux", in, "--video", F("same.v"), "--audio", F("same.v")}, 1, "named twice"},
        {{"mux", "--video", in, "-o", in}, 1, "is the input file"},
        {{"demux", F("kvvcd.mpg.v"), "--audio", F("no.a")}, 1, "Illegal MPEG audiostream"},
        {{"demux", F("missing.mpg"), "--video", F("no.v")}, 1, "missing.mpg"},
        {{"mux", "-o", F("none.mpg")}, 1, "No input file name is specified."},
        {{"mux", "--type", "dvd9", "--video", in, "-o", F("x.mpg")}, 2, "unknown stream type"},
        {{"demux", in}, 2, "Usage"},
        {{"frobnicate"}, 2, "Usage"},
    };
    for (const Case& c : cases) {
        const auto r = Cli(c.args);
        EXPECT_EQ(r.exitCode, c.exit) << c.args[0] << " " << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
    // The input must be unchanged after all the commands, including those that named it as an
    // output.
    EXPECT_TRUE(test::ReadFileBytes(in) == before);
    // The failed audio demux must not leave its output file behind.
    EXPECT_FALSE(std::filesystem::exists(F("no.a")));
    // No temporary files are left beside the outputs.
    for (const auto& e : std::filesystem::directory_iterator(dir_->Path()))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(MPEGToolE2E, CommentShowsTheStoredTextAndTheStreams) {
    const auto r = test::Run({Tool("korvane-cli"), "comment", F("kvvcd.mpg")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // rfind from position 0 checks that the output starts with the stored comment.
    EXPECT_EQ(r.output.rfind("First comment", 0), 0u) << r.output;
    // A line of dashes separates the comment from the stream descriptions, which follow one per
    // line.
    EXPECT_NE(r.output.find("\n----------"), std::string::npos) << r.output;
    EXPECT_NE(
        r.output.find("-\nMPEG-1 Video 352x240 29.97fps 1150kbps\nMPEG-1 Audio Layer-2 44100Hz 224kbps\n"),
        std::string::npos)
        << r.output;
    const auto plain = test::Run({Tool("korvane-cli"), "comment", F("ff.vob")});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    // ff.vob has no stored comment, so no separator is printed, but its stream descriptions still
    // are.
    EXPECT_EQ(plain.output.find("---"), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("Dolby AC-3 48000Hz"), std::string::npos) << plain.output;
    // kvvcd.mpg.a, elementary audio written by DemuxEqualsFfmpegStreamCopy, is not an MPEG system
    // file, so the command exits with code 1.
    const auto bad = test::Run({Tool("korvane-cli"), "comment", F("kvvcd.mpg.a")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("Illegal MPEG file"), std::string::npos) << bad.output;
}

} // namespace
} // namespace korvane
