// End to end: elementary streams made by the ffmpeg program are multiplexed
// into every system stream type; ffprobe and ffmpeg must read the result, the
// demultiplexed streams must be the bytes we fed in, and the decoder buffers
// replayed from the packets must never overflow or run dry.
#include "SystemStreamCheck.h"
#include "support/TestSupport.h"
#include "system/MPEGSystemEncoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

namespace korvane {
namespace {

using systest::Bytes;

// Makes the media files once per suite with the ffmpeg program, in a scratch directory shared by
// every test; F gives a path inside it.
class SystemE2E : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A raw pointer because the directory must outlive each test; TearDownTestSuite deletes
        // it.
        dir_ = new test::ScratchDir();
        // Three seconds of each input; the videos are 30000/1001 frames per second with GOPs of
        // 15.
        const std::vector<test::MediaRecipe> gens = {
            {"v.m1v",
             {"-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001", "-t", "3", "-c:v", "mpeg1video",
              "-b:v", "1150k", "-minrate", "1150k", "-maxrate", "1150k", "-bufsize", "327680", "-g", "15"}},
            {"s.m2v",
             {"-f", "lavfi", "-i", "testsrc=size=480x480:rate=30000/1001", "-t", "3", "-c:v", "mpeg2video",
              "-b:v", "2000k", "-maxrate", "2000k", "-bufsize", "1835008", "-g", "15"}},
            {"m.m2v",
             {"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001", "-t", "3", "-c:v", "mpeg2video",
              "-b:v", "5000k", "-maxrate", "5000k", "-bufsize", "1835008", "-g", "15"}},
            {"a.mp2",
             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "3", "-c:a", "mp2", "-b:a",
              "224k"}},
            {"a48.mp2",
             {"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000", "-t", "3", "-c:a", "mp2", "-b:a",
              "192k"}},
            {"a.ac3",
             {"-f", "lavfi", "-i", "sine=frequency=550:sample_rate=48000", "-t", "3", "-c:a", "ac3", "-b:a",
              "192k"}},
        };
        // MakeMedia's result must be empty for every file to count as made.
        ASSERT_EQ(test::MakeMedia(*dir_, gens), "");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string F(const std::string& name) { return dir_->File(name); }
    static test::ScratchDir* dir_;
};
test::ScratchDir* SystemE2E::dir_ = nullptr;

// One input file: how ffprobe and ffmpeg name it, and the stream id and substream the parser uses
// to find its packets.
struct Feed {
    std::string file;
    std::string codec;    // ffprobe codec_name
    std::string ffmpegId; // ffmpeg stream id for -map 0:i:...
    std::string format;   // raw muxer for -c copy
    uint8_t id, sub;
    // video and ac3 choose the access-unit finder; seconds is the expected duration, used only for
    // video, since audio is timed from its frames.
    bool video, ac3;
    double seconds;
};

// One stream type to multiplex, with the inputs it takes.
struct TypeCase {
    const char* name;
    int type;
    bool standard; // a buffer model the stream must honour
    int disk;      // pack size on disk
    std::vector<Feed> feeds;
};

// 90 frames at 30000/1001 frames per second: 3.003 seconds.
const double kVideoSeconds = 90 * 1001 / 30000.0;

// Video-CD and Super Video-CD use 2324-byte packs, the others 2048. Only cases marked standard get
// the underflow count check and the buffer replay.
std::vector<TypeCase> Cases() {
    const Feed v1 = {"v.m1v", "mpeg1video", "0x1e0", "mpeg1video", 0xE0, 0, true, false, kVideoSeconds};
    const Feed a44 = {"a.mp2", "mp2", "0x1c0", "mp2", 0xC0, 0, false, false, 0};
    const Feed sv = {"s.m2v", "mpeg2video", "0x1e0", "mpeg2video", 0xE0, 0, true, false, kVideoSeconds};
    const Feed mv = {"m.m2v", "mpeg2video", "0x1e0", "mpeg2video", 0xE0, 0, true, false, kVideoSeconds};
    const Feed a48 = {"a48.mp2", "mp2", "0x1c0", "mp2", 0xC0, 0, false, false, 0};
    // AC-3 goes in private_stream_1 under substream 0x80, which ffmpeg also names 0x80.
    const Feed ac3 = {"a.ac3", "ac3", "0x80", "ac3", 0xBD, 0x80, false, true, 0};
    return {
        {"MPEG-1", MPEGSystemEncoder_StreamType_MPEG1, true, 2048, {v1, a44}},
        {"MPEG-1 VBR", MPEGSystemEncoder_StreamType_MPEG1_VBR, false, 2048, {v1, a44}},
        {"Video-CD", MPEGSystemEncoder_StreamType_MPEG1_VideoCD, true, 2324, {v1, a44}},
        {"Video-CD without limits",
         MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal,
         false,
         2324,
         {v1, a44}},
        {"MPEG-2 program", MPEGSystemEncoder_StreamType_MPEG2_Program, true, 2048, {mv, a48, ac3}},
        {"Super Video-CD", MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR, true, 2324, {sv, a44}},
    };
}

// Removes the 18-byte scan-information user data blocks.
Bytes WithoutScanInformation(const Bytes& es, int* removed) {
    // Each block starts with a user data code followed by 0x10 0x0E, and all 18 bytes from its
    // start code are dropped.
    Bytes out;
    *removed = 0;
    for (size_t i = 0; i < es.size();) {
        if (i + 6 <= es.size() && es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB2 &&
            es[i + 4] == 0x10 && es[i + 5] == 0x0E) {
            i += 18;
            ++*removed;
            continue;
        }
        out.push_back(es[i++]);
    }
    return out;
}

// Returns ffprobe's key=value lines for the stream with the given ffmpeg id; lines without '=' are
// ignored, and a repeated key keeps its last value.
std::map<std::string, std::string> ProbeStream(const std::string& file, const std::string& id) {
    const std::string out =
        test::Probe(file, {"-select_streams", "i:" + id, "-show_entries", "stream=codec_name,duration", "-of",
                           "default=noprint_wrappers=1"});
    std::map<std::string, std::string> kv;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return kv;
}

// For each stream type: multiplex the inputs, then require a clean ffmpeg decode. Then, per input,
// check ffprobe's codec and duration, ffmpeg's copy-out, the parser's demultiplex and the buffer
// replay. Finally check pack sizes and that a second run gives identical bytes.
TEST_F(SystemE2E, EveryTypeDecodesAndDemultiplexesToTheInputBytes) {
    for (const auto& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<TMultiplexInputFile> inputs;
        for (const auto& f : c.feeds)
            inputs.push_back({F(f.file)});
        const std::string out = F(std::string("out_") + std::to_string(c.type) + ".mpg");
        const auto result = MultiplexFiles(out, c.type, inputs);
        const Bytes bytes = test::ReadFileBytes(out);
        ASSERT_EQ(result.OutputBytes, static_cast<int64_t>(bytes.size()));
        if (c.standard) {
            EXPECT_EQ(result.UnderflowCount, 0);
        }

        // The reference decoder reads everything without an error.
        const auto decode =
            test::Run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", out, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0) << decode.output;
        EXPECT_EQ(decode.output, "");

        const auto parsed = systest::ParseSystemStream(bytes);
        for (const auto& f : c.feeds) {
            SCOPED_TRACE(f.file);
            const Bytes fed = test::ReadFileBytes(F(f.file));
            // Stream layout and durations as ffprobe sees them.
            auto kv = ProbeStream(out, f.ffmpegId);
            EXPECT_EQ(kv["codec_name"], f.codec);
            double seconds = f.seconds;
            // Audio length is the frame count times the frame duration, e.g. 1152 samples per
            // frame at 44.1 kHz.
            if (!f.video) {
                double ticks = 0;
                const auto units = systest::AudioUnits(fed, f.ac3, ticks);
                seconds = units.size() * ticks / 90000.0;
            }
            ASSERT_FALSE(kv["duration"].empty());
            EXPECT_NEAR(std::stod(kv["duration"]), seconds, 0.07);

            // ffmpeg's own demultiplexer gives back the bytes we fed in.
            const std::string copy = out + "." + f.format;
            const auto r = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", out, "-map",
                                      "0:i:" + f.ffmpegId, "-c", "copy", "-f", f.format, copy});
            ASSERT_EQ(r.exitCode, 0) << r.output;
            Bytes back = test::ReadFileBytes(copy);
            // For Super Video-CD the video comes back with scan-information blocks added, so they
            // are removed before the byte comparison.
            if (c.type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR && f.video) {
                int removed = 0;
                back = WithoutScanInformation(back, &removed);
                EXPECT_EQ(removed, 6) << "one block per intra picture (GOPs of 15 in 90 frames)";
            }
            EXPECT_TRUE(back == fed) << "demultiplexed " << back.size() << " bytes, fed " << fed.size();
            // The parser's demultiplex keeps those blocks, so when the condition holds, 6 × 18 =
            // 108 bytes are added to the expected size.
            EXPECT_EQ(systest::Demux(parsed, bytes, f.id, f.sub).size(),
                      fed.size() + (c.type == 6 && f.video ? 6 * 18 : 0));

            // The system target decoder buffers never overflow or run dry.
            if (c.standard) {
                const auto problems = systest::ReplayBuffer(parsed, bytes, f.id, f.sub, f.video, f.ac3);
                EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
            }
        }
        // Every pack but the last must be exactly the disk pack size; the last may be shorter.
        for (size_t i = 0; i + 1 < parsed.packs.size(); ++i)
            ASSERT_EQ(parsed.packs[i].size, c.disk) << "pack " << i;

        // The same job gives the same bytes.
        MultiplexFiles(out + ".again", c.type, inputs);
        EXPECT_TRUE(test::ReadFileBytes(out + ".again") == bytes);
    }
}

TEST_F(SystemE2E, VideoCDPacksFollowTheDiscLayout) {
    const std::string out = F("vcd.mpg");
    MultiplexFiles(out, MPEGSystemEncoder_StreamType_MPEG1_VideoCD, {{F("v.m1v")}, {F("a.mp2")}});
    const Bytes bytes = test::ReadFileBytes(out);
    // The file is whole 2324-byte packs, and the parser must find one pack per 2324 bytes.
    ASSERT_EQ(bytes.size() % 2324, 0u);
    const auto parsed = systest::ParseSystemStream(bytes);
    ASSERT_EQ(parsed.packs.size(), bytes.size() / 2324);
    std::vector<bool> audioPack(parsed.packs.size(), false);
    int audioPacks = 0;
    for (const auto& p : parsed.packets)
        if (p.id == 0xC0) {
            audioPack[static_cast<size_t>(p.packIndex)] = true;
            ++audioPacks;
        }
    // Audio packets leave exactly 20 bytes of the pack: the tail is not padding of a shorter packet.
    for (const auto& p : parsed.packets)
        if (p.id == 0xC0 && p.payloadLen == 2279) {
            const auto& pack = parsed.packs[static_cast<size_t>(p.packIndex)];
            EXPECT_EQ(p.payloadPos + p.payloadLen, pack.position + pack.size - 20);
        }
    EXPECT_GT(audioPacks, 30);
    int videoWithStd = 0;
    for (const auto& p : parsed.packets) {
        if (p.id == 0xE0 && p.hasStd) ++videoWithStd;
        if (p.id == 0xC0) {
            EXPECT_TRUE(p.hasStd);
        }
    }
    EXPECT_EQ(videoWithStd, 1) << "only the first video packet carries the buffer size";
    for (size_t i = 0; i < parsed.packs.size(); ++i) {
        const auto& pack = parsed.packs[i];
        ASSERT_EQ(pack.size, 2324);
        ASSERT_EQ(pack.muxRate, 3528);
        if (pack.systemHeader) {
            EXPECT_EQ(pack.rateBound, 3528);
        }
        // 75 packs per second of mux clock, each counting 2352 bytes.
        const int64_t expectedScr = (static_cast<int64_t>(i) * 2352 + 9) * 90000 / 176400;
        ASSERT_EQ(pack.scr, expectedScr) << "pack " << i;
        if (audioPack[i]) {
            EXPECT_TRUE(pack.zeroTail20) << "audio pack " << i << " lacks its 20-byte tail";
        }
    }
    // The first packs carry one system header each, for one stream.
    EXPECT_TRUE(parsed.packs[0].systemHeader);
    EXPECT_TRUE(parsed.packs[1].systemHeader);
    // 47104 is 46 units of 1024 bytes; 4096 is 32 units of 128 bytes.
    EXPECT_EQ(parsed.stdBound.at(0xE0), 47104);
    EXPECT_EQ(parsed.stdBound.at(0xC0), 4096);
    // Each stream's last pack ends with an end code.
    int ends = 0;
    for (const auto& p : parsed.packs)
        ends += p.endsWithEndCode;
    EXPECT_EQ(ends, 2);
}

TEST_F(SystemE2E, SuperVideoCDScanInformationPointsAtNeighbouringIntraPictures) {
    const std::string out = F("svcd.mpg");
    MultiplexFiles(out, MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR, {{F("s.m2v")}, {F("a.mp2")}});
    const Bytes bytes = test::ReadFileBytes(out);
    const auto parsed = systest::ParseSystemStream(bytes);
    // Elementary-stream offset -> pack index.
    std::vector<std::pair<int64_t, int64_t>> starts;
    Bytes es;
    for (const auto& p : parsed.packets) {
        if (p.id != 0xE0) continue;
        starts.push_back({static_cast<int64_t>(es.size()), p.packIndex});
        es.insert(es.end(), bytes.begin() + p.payloadPos, bytes.begin() + p.payloadPos + p.payloadLen);
    }
    // Finds the pack of the last payload starting at or before the offset; pairing with INT64_MAX
    // makes an equal start count as at or before.
    auto packOf = [&](int64_t offset) {
        auto it = std::upper_bound(starts.begin(), starts.end(), std::make_pair(offset, INT64_MAX));
        return std::prev(it)->second;
    };
    // Each intra picture here opens with a sequence header; its scan data follows.
    std::vector<int64_t> packs;
    std::vector<size_t> scanAt;
    int64_t lastSequence = -1;
    for (size_t i = 0; i + 6 <= es.size(); ++i) {
        if (!(es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)) continue;
        if (es[i + 3] == 0xB3) lastSequence = static_cast<int64_t>(i);
        if (es[i + 3] == 0xB2 && es[i + 4] == 0x10 && es[i + 5] == 0x0E) {
            // The pack recorded is the one holding the preceding sequence header, which is where
            // the intra picture begins.
            packs.push_back(packOf(lastSequence));
            scanAt.push_back(i + 6);
        }
    }
    ASSERT_EQ(packs.size(), 6u);
    // Each entry is three bytes, and all 0xFF means no picture that way; otherwise the two lower
    // bytes must have their top bit set.
    auto entry = [&](size_t k, int which) -> int64_t {
        const uint8_t* e = &es[scanAt[k] + 3 * static_cast<size_t>(which)];
        if (e[0] == 0xFF && e[1] == 0xFF && e[2] == 0xFF) return -1;
        EXPECT_EQ(e[1] & 0x80, 0x80);
        EXPECT_EQ(e[2] & 0x80, 0x80);
        // Minutes, seconds and sectors in BCD.
        auto bcd = [](uint8_t v) {
            EXPECT_LE(v >> 4, 9);
            EXPECT_LE(v & 15, 9);
            return int64_t(v >> 4) * 10 + (v & 15);
        };
        // Turned into a sector count: 4500 per minute (60 × 75) plus 75 per second.
        return bcd(e[0]) * 4500 + bcd(e[1] & 0x7F) * 75 + bcd(e[2] & 0x7F);
    };
    for (size_t k = 0; k < packs.size(); ++k) {
        // Entries 0 and 1 give the distance in packs to the previous and next intra picture; the
        // first and last pictures have none on their open side.
        EXPECT_EQ(entry(k, 0), k == 0 ? -1 : packs[k] - packs[k - 1]) << k;
        EXPECT_EQ(entry(k, 1), k + 1 == packs.size() ? -1 : packs[k + 1] - packs[k]) << k;
        EXPECT_EQ(entry(k, 2), -1) << "nothing 5 to 10 seconds away in 3 seconds";
        EXPECT_EQ(entry(k, 3), -1);
    }
}

TEST_F(SystemE2E, ElementaryStreamOutputIsTheInput) {
    const std::string out = F("es.m1v");
    // The elementary-stream type must write the input unchanged, byte for byte.
    const auto r = MultiplexFiles(out, MPEGSystemEncoder_StreamType_ElementaryStream, {{F("v.m1v")}});
    const Bytes fed = test::ReadFileBytes(F("v.m1v"));
    EXPECT_EQ(r.OutputBytes, static_cast<int64_t>(fed.size()));
    EXPECT_TRUE(test::ReadFileBytes(out) == fed);
}

} // namespace
} // namespace korvane
