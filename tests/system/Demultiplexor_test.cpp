// The demultiplexing stream, the demultiplexor and the header readers on small
// streams built here byte by byte, and the fuzz target's seed corpus replayed in
// this process and through the fuzz program.
#include "../../fuzz/MPEGDemuxTarget.h"
#include "base/MPEGError.h"
#include "sources/PassThrough.h"
#include "support/TestSupport.h"
#include "system/demux/MPEGDemultiplexor.h"
#include "system/demux/MPEGDemultiplexorStream.h"
#include "system/demux/StreamInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvane {
namespace {

using Bytes = std::vector<uint8_t>;

// An MPEG-1 sequence header (352x240, frame_rate_code as given, 1150 kbit/s) and a
// picture start code.
Bytes SequenceHeader(int frameRateCode = 4, int bitRate = 2875) {
    // Bytes 4 to 6 hold the two 12-bit sizes, 0x160 = 352 and 0x0F0 = 240. The high nibble of byte
    // 7 is aspect ratio code 1 and the low nibble is the frame rate code, which the tests below
    // expect as 29.97 fps for 4 and 25 fps for 3.
    Bytes b = {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0, static_cast<uint8_t>(0x10 | frameRateCode)};
    // bit_rate fills the top 18 bits in units of 400 bit/s, so the default 2875 gives 1,150,000
    // bit/s. The marker bit and the 10-bit buffer size follow, and the three low flag bits stay
    // zero; 0x3FFFF sets every bit_rate bit.
    const uint32_t v = (static_cast<uint32_t>(bitRate) << 14) | (1u << 13) | (20u << 3); // marker, vbv 20
    b.push_back(static_cast<uint8_t>(v >> 24));
    b.push_back(static_cast<uint8_t>(v >> 16));
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
    // The picture start code follows the 12 header bytes directly, so every video start built here
    // is 16 bytes long.
    for (uint8_t c : {0, 0, 1, 0})
        b.push_back(c); // picture start
    return b;
}

Bytes Audio() {
    return {0xFF, 0xFD, 0xA4, 0x00};
} // Layer II, 192 kbit/s, 48 kHz, stereo

struct StreamBuilder {
    Bytes data;
    // Twelve bytes, the fixed size of an MPEG-1 pack header, with the same clock reference and mux
    // rate in every pack built here.
    void Pack() {
        for (uint8_t c : {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1})
            data.push_back(c);
    }
    void SystemHeader(const Bytes& ids) {
        // The length field counts the bytes after itself: six fixed bytes plus three per listed
        // stream, so {0xE0, 0xC0} gives 12.
        const size_t length = 6 + 3 * ids.size();
        for (uint8_t c : {0, 0, 1, 0xBB})
            data.push_back(c);
        data.push_back(static_cast<uint8_t>(length >> 8));
        data.push_back(static_cast<uint8_t>(length));
        for (uint8_t c : {0x80, 0, 1, 0x04, 0xE1, 0xFF})
            data.push_back(c);
        // Each entry is the stream id followed by the same two buffer-bound bytes, whatever the
        // stream.
        for (uint8_t id : ids)
            for (uint8_t c : {id, static_cast<uint8_t>(0xE0), static_cast<uint8_t>(0x20)})
                data.push_back(c);
    }
    // An MPEG-1 packet: stuffing, STD field, no time stamps.
    void Packet(uint8_t id, const Bytes& payload) {
        // The length counts everything after the length field: one stuffing byte, two STD bytes,
        // the 0x0F byte and the payload. It must fit 16 bits, which the payloads of at most 1259
        // bytes used here do.
        const size_t length = 1 + 2 + 1 + payload.size();
        for (uint8_t c : {0, 0, 1})
            data.push_back(c);
        data.push_back(id);
        data.push_back(static_cast<uint8_t>(length >> 8));
        data.push_back(static_cast<uint8_t>(length));
        for (uint8_t c : {0xFF, 0x60, 0x20, 0x0F})
            data.push_back(c);
        data.insert(data.end(), payload.begin(), payload.end());
    }
    void EndCode() {
        for (uint8_t c : {0, 0, 1, 0xB9})
            data.push_back(c);
    }
};

struct MemoryFile {
    TLargeMemoryStream stream;
    explicit MemoryFile(const Bytes& bytes) {
        stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        stream.Seek(0, soFromBeginning);
    }
};

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>((i * 7 + seed) % 251 + 2); // never 00 00 01
    return b;
}

// Video in several packets with audio between and a program end in the middle.
struct TwoStreams {
    StreamBuilder s;
    Bytes video, audio;
    TwoStreams() {
        // Video is the 16-byte start plus 9000 pattern bytes, 9016 in all; audio is the 4-byte
        // frame header plus 3000, 3004 in all.
        video = SequenceHeader();
        const Bytes rest = Pattern(9000, 1);
        video.insert(video.end(), rest.begin(), rest.end());
        audio = Audio();
        const Bytes a = Pattern(3000, 5);
        audio.insert(audio.end(), a.begin(), a.end());
        s.Pack();
        s.SystemHeader({0xE0, 0xC0});
        size_t v = 0, a2 = 0;
        // Pack i carries 1000 + 37·i video bytes and 700 audio bytes until a stream runs out.
        // Packet sizes therefore differ: audio ends in the fifth pack with 204 bytes, and video
        // needs eight packs, from 1000 up to a last one of 1239.
        for (int i = 0; v < video.size() || a2 < audio.size(); ++i) {
            s.Pack();
            const size_t nv = std::min<size_t>(video.size() - v, 1000 + 37 * i);
            // The if stops an exhausted stream from getting a zero-length packet.
            if (nv) s.Packet(0xE0, Bytes(video.begin() + v, video.begin() + v + nv));
            v += nv;
            const size_t na = std::min<size_t>(audio.size() - a2, 700);
            if (na) s.Packet(0xC0, Bytes(audio.begin() + a2, audio.begin() + a2 + na));
            a2 += na;
            // This end code sits between packs, so a reader must continue past it to reach the
            // remaining five packs.
            if (i == 2) s.EndCode(); // as our Video-CD layout writes after a stream's last pack
        }
        s.EndCode();
    }
};

TEST(DemultiplexorStream, DeliversThePayloadWhateverTheReadPattern) {
    TwoStreams t;
    MemoryFile f(t.s.data);
    TMPEGDemultiplexorStream video(&f.stream, MPEGStreamKind_Video, 0);
    TMPEGDemultiplexorStream audio(&f.stream, MPEGStreamKind_Audio, 0);
    // Chunks of 333 and 4096 bytes match no packet size, so reads straddle packet boundaries; for
    // audio one chunk is larger than the whole stream.
    EXPECT_EQ(fuzz::ReadAllOf(video, 333), t.video);
    EXPECT_EQ(fuzz::ReadAllOf(audio, 4096), t.audio);
    EXPECT_EQ(video.GetSize(), static_cast<int64_t>(t.video.size()));
    EXPECT_EQ(video.DamageCount(), 0);
    // Backward and forward seeks land on the right byte.
    for (int64_t at :
         std::vector<int64_t>{5000, 10, 8999, 0, 4321, static_cast<int64_t>(t.video.size()) - 1}) {
        ASSERT_EQ(video.Seek(at, soFromBeginning), at);
        uint8_t b = 0;
        ASSERT_EQ(video.Read(&b, 1), 1);
        EXPECT_EQ(b, t.video[static_cast<size_t>(at)]) << at;
    }
    // A seek past the end is clamped to the payload size, 9016, and does not fail.
    EXPECT_EQ(video.Seek(1 << 30, soFromBeginning), static_cast<int64_t>(t.video.size()));
    // soFromEnd counts from the payload end, so -1 gives 9015.
    EXPECT_EQ(video.Seek(-1, soFromEnd), static_cast<int64_t>(t.video.size()) - 1);
    EXPECT_EQ(video.Info().Video.HorizontalSize, 352);
    // The description comes from the parsed sequence header: size, frame rate code 4 and 2875 ×
    // 400 bit/s.
    EXPECT_EQ(Describe(video.Info()).Description, "MPEG-1 Video 352x240 29.97fps 1150kbps");
    EXPECT_EQ(Describe(audio.Info()).Description, "MPEG-1 Audio Layer-2 48000Hz 192kbps");
}

TEST(DemultiplexorStream, WritesPatchPayloadBytesInPlace) {
    TwoStreams t;
    MemoryFile f(t.s.data);
    TMPEGDemultiplexorStream video(&f.stream, MPEGStreamKind_Video, 0);
    const Bytes patch = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    video.Seek(2998, soFromBeginning); // spans a packet boundary
    // Write changes the payload bytes inside the packets of the memory stream. Reading from the
    // start afterwards gives the original payload with these five bytes replaced.
    EXPECT_EQ(video.Write(patch.data(), 5), 5);
    video.Seek(0, soFromBeginning);
    Bytes expected = t.video;
    std::copy(patch.begin(), patch.end(), expected.begin() + 2998);
    EXPECT_EQ(fuzz::ReadAllOf(video, 1000), expected);
}

TEST(DemultiplexorStream, UnlistedOrMissingStreamIsAbsent) {
    // The system header lists video only: audio is taken as absent.
    StreamBuilder s;
    s.Pack();
    s.SystemHeader({0xE0});
    const Bytes v = SequenceHeader();
    for (int i = 0; i < 100; ++i) {
        s.Pack();
        s.Packet(0xE0, i == 0 ? v : Pattern(100, 3));
    }
    s.Packet(0xC0, Audio()); // late, after the other stream's data: not looked for
    MemoryFile f(s.data);
    // The constructor itself raises EMPEGSystemEncoderError when the requested stream is not
    // found.
    EXPECT_THROW(TMPEGDemultiplexorStream(&f.stream, MPEGStreamKind_Audio, 0), EMPEGSystemEncoderError);
    TMPEGDemultiplexorStream video(&f.stream, MPEGStreamKind_Video, 0);
    // The size is the 16-byte video start plus 99 packets of 100 pattern bytes, 9916 in all.
    EXPECT_EQ(video.GetSize(), static_cast<int64_t>(v.size() + 99 * 100));
    // A second system header may still list it (one header per stream).
    StreamBuilder vcd;
    vcd.Pack();
    vcd.SystemHeader({0xE0});
    vcd.Packet(0xE0, v);
    vcd.Pack();
    // Audio appears only in this second system header and is still found, with a size of just its
    // 4-byte frame header.
    vcd.SystemHeader({0xC0});
    vcd.Packet(0xC0, Audio());
    MemoryFile g(vcd.data);
    TMPEGDemultiplexorStream audio(&g.stream, MPEGStreamKind_Audio, 0);
    EXPECT_EQ(audio.GetSize(), 4);
}

TEST(DemultiplexorStream, ElementaryFilesPassThroughOrAreRefused) {
    Bytes v = SequenceHeader();
    const Bytes rest = Pattern(500, 9);
    v.insert(v.end(), rest.begin(), rest.end());
    MemoryFile f(v);
    TMPEGDemultiplexorStream video(&f.stream, MPEGStreamKind_Video, 0);
    // A file that starts with a sequence header and has no pack is read as elementary, and reading
    // gives the file byte for byte.
    EXPECT_TRUE(video.Elementary());
    EXPECT_EQ(fuzz::ReadAllOf(video, 64), v);
    try {
        TMPEGDemultiplexorStream audio(&f.stream, MPEGStreamKind_Audio, 0);
        FAIL() << "opened video as audio";
    } catch (const EMPEGSystemEncoderError& e) {
        EXPECT_STREQ(e.what(), "Illegal MPEG audiostream");
    }
    struct Bad {
        int32_t kind, index;
    };
    // StreamIdsOfIndex must refuse each pair: index 16, 32 or 10 for kinds 0, 1 and 2, kind 3, and
    // a negative index.
    for (const Bad b : {Bad{0, 16}, Bad{1, 32}, Bad{2, 10}, Bad{3, 0}, Bad{0, -1}}) {
        uint8_t id = 0;
        int32_t sub = 0;
        EXPECT_THROW(StreamIdsOfIndex(b.kind, b.index, id, sub), EMPEGSystemEncoderError)
            << b.kind << "/" << b.index;
    }
}

TEST(DemultiplexorStream, DamageIsCountedAndNeverHangs) {
    TwoStreams t;
    struct Case {
        const char* name;
        std::function<void(Bytes&, size_t)> damage;
        bool shorter;
    };
    // Returns the offset of the second 00 00 01 E0, or 0 when there are fewer than two. The first
    // video packet before it stays intact, and the last check of the loop relies on that.
    const auto secondVideoPacket = [](const Bytes& d) {
        int seen = 0;
        for (size_t i = 0; i + 4 < d.size(); ++i)
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xE0 && ++seen == 2) return i;
        return size_t{0};
    };
    const Case cases[] = {
        {"zero-length packet", [](Bytes& d, size_t p) { d[p + 4] = d[p + 5] = 0; }, true},
        {"over-long PES header",
         [](Bytes& d, size_t p) {
             // Length 20 with 0x80 0x80 0xFF gives an MPEG-2 style header whose header-data
             // length, 0xFF, runs far past the 20-byte packet.
             d[p + 4] = 0, d[p + 5] = 20, d[p + 6] = 0x80, d[p + 7] = 0x80, d[p + 8] = 0xFF;
         },
         true},
        {"truncated file", [](Bytes& d, size_t) { d.resize(d.size() - 500); }, true},
        {"malformed header", [](Bytes& d, size_t p) { d[p + 6] = 0x11; }, true},
    };
    for (const Case& c : cases) {
        Bytes d = t.s.data;
        c.damage(d, secondVideoPacket(d));
        MemoryFile f(d);
        TMPEGDemultiplexorStream video(&f.stream, MPEGStreamKind_Video, 0);
        // ReadAllOf must return in every case; a reader that looped on the damage would hang here.
        const Bytes got = fuzz::ReadAllOf(video, 1000);
        EXPECT_GT(video.DamageCount(), 0) << c.name;
        EXPECT_FALSE(video.DamageText().empty()) << c.name;
        // Every case loses some payload, yet the first 1000 bytes, which come from the undamaged
        // first packet, must still be correct.
        EXPECT_LT(got.size(), t.video.size()) << c.name;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + 1000, t.video.begin())) << c.name;
    }
}

TEST(Demultiplexor, ClassifiesEveryPacket) {
    TwoStreams t;
    MemoryFile f(t.s.data);
    TMPEGDemultiplexor demux(&f.stream);
    Bytes video, audio;
    while (demux.ReadNextPacket()) {
        Bytes& to = demux.Kind == MPEGStreamKind_Video ? video : audio;
        // A negative Kind would otherwise be appended silently to audio.
        ASSERT_GE(demux.Kind, 0);
        // Payload() and PayloadLength cover only the current packet's payload, so joining them per
        // kind rebuilds both elementary streams.
        to.insert(to.end(), demux.Payload(), demux.Payload() + demux.PayloadLength);
    }
    EXPECT_EQ(video, t.video);
    EXPECT_EQ(audio, t.audio);
    // A valid pack header is followed by 00 00 01 00, a picture start code where a packet start is
    // expected, so reading must raise and not skip it.
    Bytes junk = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1, 0, 0, 1, 0x00, 1, 2, 3};
    MemoryFile g(junk);
    TMPEGDemultiplexor bad(&g.stream);
    EXPECT_THROW(bad.ReadNextPacket(), EMPEGSystemEncoderError);
}

TEST(StreamInfo, HeadersAndDescriptions) {
    // Forbidden and reserved frame rates, zero sizes and bad audio headers raise.
    for (int code : {0, 9, 15}) {
        const Bytes b = SequenceHeader(code);
        EXPECT_THROW(ReadStreamInfo(MPEGStreamKind_Video, b.data(), b.size()), EMPEGSystemEncoderError)
            << code;
    }
    Bytes zero = SequenceHeader();
    // Clearing bytes 4 and 5 and the high nibble of byte 6 (the set bits of 0xF0) sets both 12-bit
    // sizes to zero.
    zero[4] = zero[5] = 0;
    zero[6] &= 0x0F;
    EXPECT_THROW(ReadStreamInfo(MPEGStreamKind_Video, zero.data(), zero.size()), EMPEGSystemEncoderError);
    // With every bit_rate bit set and frame rate code 3, the stream is described as 25 fps VBR.
    const Bytes vbr = SequenceHeader(3, 0x3FFFF);
    EXPECT_EQ(Describe(ReadStreamInfo(MPEGStreamKind_Video, vbr.data(), vbr.size())).Description,
              "MPEG-1 Video 352x240 25fps VBR");
    for (const Bytes& a : {Bytes{0xFF, 0xFD, 0x04, 0}, Bytes{0xFF, 0xFD, 0xF4, 0}, Bytes{0xFF, 0xF9, 0xA4, 0},
                           Bytes{0xFF, 0xFD, 0xAC, 0}}) {
        EXPECT_THROW(ReadStreamInfo(MPEGStreamKind_Audio, a.data(), a.size()), EMPEGSystemEncoderError);
    }
    // 0x0B 0x77 is the AC-3 sync word, and the fifth byte holds the sample-rate and frame-size
    // codes; 0x1E reads as 48000 Hz at 448 kbps.
    const Bytes ac3 = {0x0B, 0x77, 0, 0, 0x1E};
    const TMPEGStreamInfo info = ReadStreamInfo(MPEGStreamKind_DolbyAC3, ac3.data(), ac3.size());
    EXPECT_EQ(Describe(info).Description, "Dolby AC-3 48000Hz 448kbps");
    EXPECT_EQ(Describe(info).DefaultExtension, "ac3");
    // 0xC0 sets both sample-rate code bits, a code the reader refuses.
    const Bytes badAc3 = {0x0B, 0x77, 0, 0, 0xC0};
    EXPECT_THROW(ReadStreamInfo(MPEGStreamKind_DolbyAC3, badAc3.data(), badAc3.size()),
                 EMPEGSystemEncoderError);
    // The stream position is restored.
    Bytes v = SequenceHeader();
    MemoryFile f(v);
    f.stream.Seek(0, soFromBeginning);
    // The stream overload reads from the current position and seeks back, leaving the position at
    // 0.
    ReadStreamInfo(MPEGStreamKind_Video, f.stream);
    EXPECT_EQ(f.stream.GetPosition(), 0);
    EXPECT_EQ(ProfileLevelText(4, 8), "Main Profile & Main Level (MP@ML)");
    EXPECT_EQ(ProfileLevelText(133, 8), "4:2:2 Profile & Main Level (422P@ML)");
    EXPECT_EQ(ProfileLevelText(5, 8), "Simple Profile & Main Level");
    // Numbers with no known name are shown with a # prefix.
    EXPECT_EQ(ProfileLevelText(7, 3), "#7 Profile & #3 Level");
}

TEST(PassThrough, OpensTheFirstVideoOrAudioStreamOfAFile) {
    TwoStreams t;
    test::ScratchDir dir;
    const std::string file = dir.File("two.mpg");
    test::WriteFileBytes(file, t.s.data);
    int32_t kind = -1;
    // true asks for the first video stream and false for the first audio stream; kind receives the
    // kind that was opened.
    auto video = OpenMPEGPassThrough(file, true, kind);
    EXPECT_EQ(kind, MPEGStreamKind_Video);
    EXPECT_EQ(fuzz::ReadAllOf(*video, 5000), t.video);
    auto audio = OpenMPEGPassThrough(file, false, kind);
    EXPECT_EQ(kind, MPEGStreamKind_Audio);
    EXPECT_EQ(fuzz::ReadAllOf(*audio, 5000), t.audio);
    test::WriteFileBytes(dir.File("video.m1v"), t.video);
    // An elementary video file holds no audio, so asking for audio raises; a missing file raises
    // some std::exception.
    EXPECT_THROW(OpenMPEGPassThrough(dir.File("video.m1v"), false, kind), EMPEGSystemEncoderError);
    EXPECT_THROW(OpenMPEGPassThrough(dir.File("absent.mpg"), true, kind), std::exception);
}

std::vector<std::string> CorpusFiles() {
    return test::FuzzCorpusFiles("mpeg_demux");
}

TEST(MPEGDemuxFuzzCorpus, SeedCorpusRunsCleanInProcess) {
    const auto files = CorpusFiles();
    // At least ten seeds are required, so an empty or misplaced corpus directory fails here and
    // does not pass with nothing run.
    ASSERT_GE(files.size(), 10u);
    int withVideo = 0;
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        ASSERT_LE(bytes.size(), 8192u) << f;
        // Any exception escaping the fuzz entry point fails this test.
        fuzz::RunMPEGDemuxInput(bytes.data(), bytes.size());
        MemoryFile m(bytes);
        try {
            // Counts the seeds that open as video. The EMPEGError raised by the others is
            // swallowed, because damaged seeds are expected.
            TMPEGDemultiplexorStream s(&m.stream, MPEGStreamKind_Video, 0);
            ++withVideo;
        } catch (const EMPEGError&) {
        }
    }
    EXPECT_GE(withVideo, 5); // the corpus holds good streams, not only damaged ones
}

TEST(MPEGDemuxFuzzCorpus, FuzzProgramReplaysTheCorpus) {
    // All corpus files are given to one run of the fuzz program, and exit code 0 means every input
    // ran through.
    std::vector<std::string> argv = {test::Tool("mpeg_demux_fuzz")};
    for (const auto& f : CorpusFiles())
        argv.push_back(f);
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
