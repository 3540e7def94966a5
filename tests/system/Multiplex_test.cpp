// Multiplex engines on synthetic elementary streams: input rules, encoder-fed
// versus file-fed output, spilling, stuffing limits, the mux-rate patch and the
// output-is-input refusal.
#include "SystemStreamCheck.h"
#include "base/MPEGError.h"
#include "support/TestSupport.h"
#include "system/MPEGSystemEncoder.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <unistd.h>

namespace korvane {
namespace {

using systest::Bytes;

// Builds gops groups. Each is a sequence header at frame rate code 4 with the given rate field, a
// GOP header and the same 13 pictures in coded order, followed at the end by an end code. Each
// picture gets ceil(bytes/1000) Slice(996, …) calls: 12 for type 1, 5 for type 2 and 3 for type 3.
// The size of every GOP stays fixed while the slice fill byte keeps changing.
Bytes SyntheticVideo(int gops, int64_t bitRate400 = 2875) {
    systest::VideoBuilder v;
    // Pairs of temporal reference and picture type in coded order. An anchor comes before the
    // pictures shown ahead of it, e.g. type 2 at reference 3 precedes references 1 and 2.
    const std::vector<std::pair<int, int>> order = {{0, 1}, {3, 2}, {1, 3}, {2, 3},  {6, 2},  {4, 3}, {5, 3},
                                                    {9, 2}, {7, 3}, {8, 3}, {12, 2}, {10, 3}, {11, 3}};
    // Runs across all GOPs, and fill % 200 keeps the fill byte within 0x10..0xD7.
    int fill = 1;
    for (int g = 0; g < gops; ++g) {
        v.SequenceHeader(4, bitRate400, 20);
        v.Gop();
        for (auto [tr, type] : order) {
            v.Picture(tr, type);
            const int bytes = type == 1 ? 12000 : type == 2 ? 5000 : 2500;
            for (int k = 0; k < bytes; k += 1000)
                v.Slice(996, static_cast<uint8_t>(0x10 + (fill++ % 200)));
        }
    }
    v.End();
    return v.b;
}

// Frames with layer 2, bitrate index 11 and sampling code 0. Padding is set on frames 1, 4, 7, …,
// so frame sizes vary. The last argument is the frame index cut to a byte.
Bytes SyntheticAudio(int frames) {
    Bytes a;
    for (int i = 0; i < frames; ++i)
        systest::Append(a, systest::AudioFrame(2, 11, 0, i % 3 == 1, static_cast<uint8_t>(i)));
    return a;
}

// Identical AC-3 frames with fscod 0 and frame size code 20, built with the flag the
// private-stream test relies on for fake sync words inside each frame.
Bytes SyntheticAC3(int frames) {
    Bytes a;
    for (int i = 0; i < frames; ++i)
        systest::Append(a, systest::AC3Frame(0, 20, true));
    return a;
}

// One elementary stream to multiplex: kind is an MPEGStreamKind value and bytes is its whole
// content.
struct Input {
    int kind;
    Bytes bytes;
};

// Multiplexes inputs that are already complete. Each input is copied into its own memory stream
// and handed to AddStream, then EndEncode produces the output. The config's first byte is the
// spill flag and the second is the stream type. When underflow is given it receives the engine's
// underflow count.
Bytes MuxFromMemoryFiles(int type, const std::vector<Input>& inputs, bool spill = false,
                         int32_t* underflow = nullptr) {
    TLargeMemoryStream out;
    // unique_ptr keeps each stream at a fixed address while the vector grows. The vector sits
    // outside the encoder's block, so the streams outlive the encoder that was given references to
    // them.
    std::vector<std::unique_ptr<TLargeMemoryStream>> files;
    {
        TMPEGSystemEncoder enc(
            out, TMPEGSystemEncoderConfig{static_cast<uint8_t>(spill), static_cast<uint8_t>(type)});
        for (const auto& in : inputs) {
            files.push_back(std::make_unique<TLargeMemoryStream>());
            files.back()->Write(in.bytes.data(), static_cast<int32_t>(in.bytes.size()));
            enc.AddStream({in.kind, 0, 0}, *files.back());
        }
        enc.EndEncode();
        // Read inside the block, while the encoder still exists.
        if (underflow) *underflow = enc.GetUnderflowCount();
    }
    // Copied only after the block closes, so the encoder has already been destroyed.
    return Bytes(out.Memory(), out.Memory() + out.GetSize());
}

// A stand-in encoder: writes its elementary stream from its own thread in
// chunks of varying size, as a real encoder thread would.
class ThreadedWriter : public TMPEGBaseEncoder {
public:
    // input is the stream the engine passed to the factory, bytes is the whole elementary stream
    // owned by the writer, and seed fixes how it is chunked.
    ThreadedWriter(TLargeStream& input, Bytes bytes, unsigned seed)
        : input_(input), bytes_(std::move(bytes)), seed_(seed) {}
    // Starts one thread that pushes bytes_ through WriteBuffer in chunks of 1 to 9000 bytes drawn
    // from an mt19937 seeded with seed_. Each seed therefore gives a repeatable but different
    // split. A joinable std::thread that is destroyed calls std::terminate, so EndEncode must run
    // before the writer goes away.
    void BeginEncode() override {
        thread_ = std::thread([this] {
            std::mt19937 rng(seed_);
            size_t pos = 0;
            while (pos < bytes_.size()) {
                // min clips the last chunk to what is left, e.g. with 500 bytes remaining and a
                // draw of 7000 the chunk is 500.
                const size_t n = std::min<size_t>(bytes_.size() - pos, 1 + rng() % 9000);
                input_.WriteBuffer(bytes_.data() + pos, static_cast<int32_t>(n));
                pos += n;
            }
        });
    }
    // The joinable check makes a call without BeginEncode, or a second call, do nothing.
    void EndEncode() override {
        if (thread_.joinable()) thread_.join();
    }

private:
    TLargeStream& input_;
    Bytes bytes_;
    unsigned seed_;
    std::thread thread_;
};

// Multiplexes the same inputs as MuxFromMemoryFiles, but each stream is written by a
// ThreadedWriter that the engine creates through a factory. Video goes through AddVideoEncoder and
// any other kind through AddAudioEncoder with its record. BeginEncode starts the writers and
// EndEncode finishes the output.
Bytes MuxFromEncoders(int type, const std::vector<Input>& inputs, unsigned seed, bool spill = false) {
    TLargeMemoryStream out;
    {
        TMPEGSystemEncoder enc(
            out, TMPEGSystemEncoderConfig{static_cast<uint8_t>(spill), static_cast<uint8_t>(type)});
        unsigned k = 0;
        for (const auto& in : inputs) {
            // s is captured by value and k advances as each lambda is built, so input i gets seed
            // + i. in is captured by reference and stays valid because inputs outlives the call.
            auto factory = [&, s = seed + k++](TLargeStream& input) -> std::unique_ptr<TMPEGBaseEncoder> {
                return std::make_unique<ThreadedWriter>(input, in.bytes, s);
            };
            if (in.kind == MPEGStreamKind_Video)
                enc.AddVideoEncoder(factory);
            else
                enc.AddAudioEncoder(factory, {in.kind, 0, 0});
        }
        enc.BeginEncode();
        enc.EndEncode();
    }
    return Bytes(out.Memory(), out.Memory() + out.GetSize());
}

// Output must not depend on how or when bytes arrive. File-fed runs, thread-fed runs under two
// chunkings and spilled runs must give identical bytes for each of the six stream types.
TEST(MultiplexEngine, EncoderThreadsAndFilesGiveTheSameBytes) {
    const Bytes video = SyntheticVideo(3);
    const Bytes audio = SyntheticAudio(60);
    for (int type : {1, 2, 3, 4, 5, 6}) {
        SCOPED_TRACE(type);
        const std::vector<Input> inputs = {{MPEGStreamKind_Video, video}, {MPEGStreamKind_Audio, audio}};
        const Bytes fromFiles = MuxFromMemoryFiles(type, inputs);
        // The system layer only adds headers, so the multiplexed file is strictly larger than its
        // inputs together.
        ASSERT_GT(fromFiles.size(), video.size() + audio.size());
        EXPECT_EQ(MuxFromEncoders(type, inputs, 7), fromFiles);
        EXPECT_EQ(MuxFromEncoders(type, inputs, 99), fromFiles);
        // Spilling everything and multiplexing at the end changes nothing when the rates are known.
        EXPECT_EQ(MuxFromEncoders(type, inputs, 5, true), fromFiles);
        const auto parsed = systest::ParseSystemStream(fromFiles);
        const uint8_t expectedSvcdVideo = 0xE0;
        if (type != 6) {
            EXPECT_EQ(systest::Demux(parsed, fromFiles, expectedSvcdVideo), video);
        }
        // 0xC0 is the id the first audio stream receives, and its payload must rebuild the audio
        // byte for byte.
        EXPECT_EQ(systest::Demux(parsed, fromFiles, 0xC0), audio);
    }
}

// Each case adds its records in order to a fresh engine of the given type. Records are {kind,
// stream id, substream id}, and id 0 lets the engine choose. In successful cases audio takes 0xC0
// then 0xC1, AC-3 takes 0xBD with substream 0x80 then 0x81, and video takes 0xE0.
TEST(MultiplexEngine, KindAndStreamIdRules) {
    struct Case {
        const char* name;
        int type;
        std::vector<TMPEGStreamKindRecord> records;
        uint32_t code;                        // error of the last record, 0 when all succeed
        std::vector<std::pair<int, int>> ids; // stream id, substream id
    };
    // Type numbers as the case names show: 0 elementary, 1 MPEG-1, 2 MPEG-1 VBR, 3 Video-CD, 5
    // MPEG-2, 6 Super Video-CD. Record kinds are 0 video, 1 audio and 2 AC-3.
    const std::vector<Case> cases = {
        {"AC-3 in MPEG-1", 1, {{2, 0, 0}}, 0xD0612032, {}},
        {"AC-3 in Video-CD", 3, {{2, 0, 0}}, 0xD0612032, {}},
        {"AC-3 in MPEG-1 VBR", 2, {{2, 0, 0}}, 0xD0612032, {}},
        {"two audio and AC-3 in MPEG-2",
         5,
         {{1, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}},
         0,
         {{0xC0, 0}, {0xC1, 0}, {0xBD, 0x80}, {0xE0, 0}}},
        {"AC-3 in Super Video-CD", 6, {{2, 0, 0}, {2, 0, 0}}, 0, {{0xBD, 0x80}, {0xBD, 0x81}}},
        {"explicit id used twice", 1, {{1, 0xC3, 0}, {1, 0xC3, 0}}, 0xD0612034, {}},
        {"id outside the ranges", 1, {{0, 0xB0, 0}}, 0xD0612034, {}},
        {"substream id used twice", 5, {{2, 0xBD, 0x82}, {2, 0xBD, 0x82}}, 0xD0612034, {}},
        {"second elementary stream", 0, {{0, 0, 0}, {1, 0, 0}}, 0xD0612033, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLargeMemoryStream out;
        TMPEGSystemEncoder enc(out, TMPEGSystemEncoderConfig{0, static_cast<uint8_t>(c.type)});
        uint32_t code = 0;
        std::vector<std::pair<int, int>> ids;
        // A throw leaves the remaining records unadded, so code holds the first failure. Every
        // error case puts its failing record last.
        try {
            for (const auto& r : c.records) {
                auto& input = enc.CreateInput(r);
                // Only inputs that are packetizer streams report ids; any other input adds nothing
                // to ids.
                if (auto* p = dynamic_cast<TMPEGPacketizerStream*>(&input))
                    ids.push_back({p->StreamId(), p->SubStreamId()});
            }
        } catch (const EMPEGSystemEncoderError& e) {
            code = e.Code;
            // what() must give the text fixed for each code. at() throws std::out_of_range for a
            // code missing from the map, which fails the test.
            const std::map<uint32_t, std::string> texts = {
                {0xD0612032, "Current system stream format can not include Dolby AC-3 stream."},
                {0xD0612033, "More than 2 streams can not be included if it is elementary stream."},
                {0xD0612034, "This stream ID cannot be used."}};
            EXPECT_EQ(e.what(), texts.at(code));
        }
        EXPECT_EQ(code, c.code);
        // Ids are compared only for cases that succeed.
        if (c.code == 0) {
            EXPECT_EQ(ids, c.ids);
        }
    }
}

// A factory that throws must not keep the explicit id it asked for. The same 0xE0 is accepted
// right afterwards, whereas an id used twice otherwise raises 0xD0612034.
TEST(MultiplexEngine, FailedEncoderReleasesItsStreamId) {
    TLargeMemoryStream out;
    TMPEGSystemEncoder enc(out, TMPEGSystemEncoderConfig{0, 1});
    EXPECT_THROW(enc.AddVideoEncoder(
                     [](TLargeStream&) -> std::unique_ptr<TMPEGBaseEncoder> {
                         throw std::runtime_error("encoder failed");
                     },
                     {0, 0xE0, 0}),
                 std::runtime_error);
    auto& input = enc.CreateInput({0, 0xE0, 0});
    EXPECT_EQ(dynamic_cast<TMPEGPacketizerStream&>(input).StreamId(), 0xE0);
}

// Type 0 is elementary output, so the single video input comes out unchanged whether read from a
// file or written by an encoder thread.
TEST(MultiplexEngine, ElementaryStreamOutputCopiesItsInput) {
    const Bytes video = SyntheticVideo(1);
    EXPECT_EQ(MuxFromMemoryFiles(0, {{MPEGStreamKind_Video, video}}), video);
    EXPECT_EQ(MuxFromEncoders(0, {{MPEGStreamKind_Video, video}}, 3), video);
}

TEST(MultiplexEngine, PacketStuffingStaysWithinTheSystemLayerLimits) {
    // Junk after the last audio frame shifts the size of the final packet byte by byte,
    // so every leftover size of a pack is met.
    const Bytes frames = SyntheticAudio(4);
    // Types 5 and 6 are MPEG-2 and may use up to 32 stuffing bytes per packet, against 16 for
    // MPEG-1. The Video-CD types 3 and 6 have 2324-byte packs, the others 2048.
    for (int type : {1, 3, 5, 6}) {
        const bool mpeg2 = type >= 5;
        const int limit = mpeg2 ? 32 : 16;
        const int disk = (type == 3 || type == 6) ? 2324 : 2048;
        // 46 runs per type with 0 to 45 zero bytes appended. The appended bytes must come back
        // through demux as part of the audio.
        for (int junk = 0; junk <= 45; ++junk) {
            SCOPED_TRACE(testing::Message() << "type " << type << " junk " << junk);
            Bytes audio = frames;
            audio.insert(audio.end(), static_cast<size_t>(junk), 0x00);
            const Bytes out = MuxFromMemoryFiles(type, {{MPEGStreamKind_Audio, audio}});
            const auto parsed = systest::ParseSystemStream(out);
            EXPECT_EQ(parsed.mpeg2, mpeg2);
            for (const auto& p : parsed.packets)
                ASSERT_LE(p.stuffing, limit);
            // Every pack except the last must have exactly the fixed size; the last may be
            // shorter.
            for (size_t i = 0; i + 1 < parsed.packs.size(); ++i)
                ASSERT_EQ(parsed.packs[i].size, disk);
            EXPECT_EQ(systest::Demux(parsed, out, 0xC0), audio);
        }
    }
}

// With the header rate field 0x3FFFF the rate comes from analysis. The result must be above 1 and
// the same in every pack, and the first pack's rate bound must match it.
TEST(MultiplexEngine, VariableRateVideoIsAnalysedAndEveryPackGetsTheFinalRate) {
    const Bytes video = SyntheticVideo(3, 0x3FFFF);
    const Bytes audio = SyntheticAudio(60);
    for (int type : {1, 5}) {
        SCOPED_TRACE(type);
        const Bytes out =
            MuxFromMemoryFiles(type, {{MPEGStreamKind_Video, video}, {MPEGStreamKind_Audio, audio}});
        const auto parsed = systest::ParseSystemStream(out);
        ASSERT_FALSE(parsed.packs.empty());
        EXPECT_EQ(systest::Demux(parsed, out, 0xE0), video);
        EXPECT_EQ(systest::Demux(parsed, out, 0xC0), audio);
        const int32_t rate = parsed.packs[0].muxRate;
        EXPECT_GT(rate, 1);
        for (const auto& p : parsed.packs)
            ASSERT_EQ(p.muxRate, rate);
        EXPECT_EQ(parsed.packs[0].rateBound, rate);
    }
}

TEST(MultiplexEngine, AverageRateLearnedAtTheEndIsPatchedIntoEveryPack) {
    // Peak rate from user data, average unknown: the packs are written first and patched at the end.
    systest::VideoBuilder v;
    v.SequenceHeader(4, 0x3FFFF);
    Bytes peak = {0x00, 0x81};
    const int64_t peakRate = 1500000;
    const uint32_t low = peakRate & 0x7FFF, high = static_cast<uint32_t>(peakRate >> 15);
    // Packs the rate as user data carries it: low 15 bits at bits 31-17, a 1 at bit 16, the high
    // part at bits 15-1 and a 1 at bit 0. For 1500000 the low part is 25440 and the high part is
    // 45.
    const uint32_t field = (low << 17) | (1u << 16) | (high << 1) | 1u;
    systest::Append(peak, {static_cast<uint8_t>(field >> 24), static_cast<uint8_t>(field >> 16),
                           static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field)});
    v.UserData(peak);
    const Bytes body = SyntheticVideo(2);
    const size_t skip = 12; // the synthetic stream's own first sequence header
    // The appended body then starts at its GOP header, so the sequence header followed by the
    // peak-rate user data leads the stream.
    v.b.insert(v.b.end(), body.begin() + skip, body.end());
    const Bytes audio = SyntheticAudio(50);
    for (int type : {1, 5}) {
        SCOPED_TRACE(type);
        const Bytes out =
            MuxFromMemoryFiles(type, {{MPEGStreamKind_Video, v.b}, {MPEGStreamKind_Audio, audio}});
        const auto parsed = systest::ParseSystemStream(out);
        EXPECT_EQ(systest::Demux(parsed, out, 0xE0), v.b);
        // Average over the streams of bytes per second, in units of 50 bytes/s.
        const double videoSeconds = 26 * 1001.0 / 30000.0;
        const double audioSeconds = 50 * 1152.0 / 44100.0;
        const int expected = static_cast<int>((v.b.size() / videoSeconds + audio.size() / audioSeconds) / 50);
        for (const auto& p : parsed.packs)
            ASSERT_EQ(p.muxRate, expected);
        EXPECT_EQ(parsed.packs[0].rateBound, expected);
        if (type == 5) {
            EXPECT_EQ(out.size() % 2048, 4u) << "pack-aligned file plus the end code";
        }
    }
}

TEST(MultiplexEngine, BytesOutsideAnyPictureAreStillDelivered) {
    // A video stream of headers only: its bytes form one unit without time stamps.
    systest::VideoBuilder v;
    v.SequenceHeader(4);
    v.Gop();
    v.End();
    const Bytes audio = SyntheticAudio(10);
    // Both streams must come back whole for MPEG-1, Video-CD, MPEG-2 and Super Video-CD output.
    for (int type : {1, 3, 5, 6}) {
        SCOPED_TRACE(type);
        const Bytes out =
            MuxFromMemoryFiles(type, {{MPEGStreamKind_Video, v.b}, {MPEGStreamKind_Audio, audio}});
        const auto parsed = systest::ParseSystemStream(out);
        EXPECT_EQ(systest::Demux(parsed, out, 0xE0), v.b);
        EXPECT_EQ(systest::Demux(parsed, out, 0xC0), audio);
    }
}

TEST(MultiplexEngine, AC3TravelsInPrivateStreamOneWithFramePointers) {
    const Bytes video = SyntheticVideo(2);
    const Bytes ac3 = SyntheticAC3(40); // fake sync words inside every frame
    const Bytes out = MuxFromMemoryFiles(5, {{MPEGStreamKind_Video, video}, {MPEGStreamKind_DolbyAC3, ac3}});
    const auto parsed = systest::ParseSystemStream(out);
    EXPECT_EQ(systest::Demux(parsed, out, 0xBD, 0x80), ac3);
    // Each AC-3 packet's private header is rebuilt from the payload already sent. Byte 0 counts
    // the frames starting in the packet. Bytes 1-2 hold, big-endian, the first such frame's offset
    // plus 1, or 0 when no frame starts there.
    const int64_t frame = AC3FrameBytes(0, 20);
    int64_t esPos = 0;
    for (const auto& p : parsed.packets) {
        if (p.id != 0xBD) continue;
        // Rounds esPos up to a frame boundary. With 512-byte frames and esPos 500 the first frame
        // starts at 512, 12 bytes into the packet, so the pointer must be 13.
        const int64_t firstFrame = (esPos + frame - 1) / frame * frame;
        int count = 0;
        for (int64_t f = firstFrame; f < esPos + p.payloadLen; f += frame)
            ++count;
        ASSERT_EQ(p.privateHeader[0], count);
        const int pointer = (p.privateHeader[1] << 8) | p.privateHeader[2];
        ASSERT_EQ(pointer, count ? firstFrame - esPos + 1 : 0);
        esPos += p.payloadLen;
    }
}

TEST(MuxRatePatch, WalksPastEndCodesToTheRealEndOfTheFile) {
    // Two MPEG-1 packs separated by an end code, as Video-CD streams end each stream.
    auto pack = [](bool systemHeader) {
        Bytes b = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};
        if (systemHeader)
            systest::Append(b, {0, 0, 1, 0xBB, 0, 9, 0x80, 0, 1, 0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0x2E});
        systest::Append(b, {0, 0, 1, 0xBE, 0, 4, 0x0F, 0xFF, 0xFF, 0xFF});
        return b;
    };
    // Layout is pack, end code, 20 zero bytes, pack, end code. The second pack is reached only if
    // the walk continues past the first end code and the zeros.
    Bytes file = pack(true);
    systest::Append(file, {0, 0, 1, 0xB9});
    systest::Append(file, Bytes(20, 0));
    systest::Append(file, pack(true));
    systest::Append(file, {0, 0, 1, 0xB9});
    TLargeMemoryStream s;
    s.Write(file.data(), static_cast<int32_t>(file.size()));
    int calls = 0;
    PatchSystemStreamMuxRate(s, 3528, false, [&] { ++calls; });
    // The file length is unchanged, so the rates are rewritten where they stand.
    ASSERT_EQ(s.GetSize(), static_cast<int64_t>(file.size()));
    const Bytes patched(s.Memory(), s.Memory() + s.GetSize());
    const auto parsed = systest::ParseSystemStream(patched);
    // Both packs, and each system header's rate bound, must carry 3528.
    ASSERT_EQ(parsed.packs.size(), 2u);
    for (const auto& p : parsed.packs) {
        EXPECT_EQ(p.muxRate, 3528);
        EXPECT_EQ(p.rateBound, 3528);
    }
    // A start code that no system stream holds at this level is an error.
    Bytes bad = pack(false);
    systest::Append(bad, {0, 0, 1, 0x00, 1, 2});
    TLargeMemoryStream b;
    b.Write(bad.data(), static_cast<int32_t>(bad.size()));
    // try and ADD_FAILURE rather than EXPECT_THROW, so that the code and text of the error can be
    // checked.
    try {
        PatchSystemStreamMuxRate(b, 100, false, {});
        ADD_FAILURE() << "no error";
    } catch (const EMPEGVideoEncoderError& e) {
        EXPECT_EQ(e.Code, 0xD061200Du);
        EXPECT_STREQ(e.what(), "Illegal MPEG system stream");
    }
}

// Each output naming an input must raise ESystemOutputIsInput. This includes same.mpg, a hard link
// to a.mp2 under another name, so the match goes by the file rather than by the path string.
TEST(MultiplexFiles, RefusesAnOutputThatIsOneOfTheInputs) {
    test::ScratchDir dir;
    const Bytes video = SyntheticVideo(1);
    const Bytes audio = SyntheticAudio(20);
    test::WriteFileBytes(dir.File("v.m1v"), video);
    test::WriteFileBytes(dir.File("a.mp2"), audio);
    ASSERT_EQ(::link(dir.File("a.mp2").c_str(), dir.File("same.mpg").c_str()), 0);
    const std::vector<TMultiplexInputFile> inputs = {{dir.File("v.m1v")}, {dir.File("a.mp2")}};
    for (const char* out : {"v.m1v", "a.mp2", "same.mpg"}) {
        SCOPED_TRACE(out);
        EXPECT_THROW(MultiplexFiles(dir.File(out), MPEGSystemEncoder_StreamType_MPEG1, inputs),
                     ESystemOutputIsInput);
    }
    // Refused runs leave both inputs byte for byte as they were.
    EXPECT_EQ(test::ReadFileBytes(dir.File("v.m1v")), video);
    EXPECT_EQ(test::ReadFileBytes(dir.File("a.mp2")), audio);
    // A distinct output works and holds both streams.
    const auto r = MultiplexFiles(dir.File("ok.mpg"), MPEGSystemEncoder_StreamType_MPEG1, inputs);
    const Bytes out = test::ReadFileBytes(dir.File("ok.mpg"));
    // OutputBytes reports the size of the file actually written.
    EXPECT_EQ(r.OutputBytes, static_cast<int64_t>(out.size()));
    const auto parsed = systest::ParseSystemStream(out);
    EXPECT_EQ(systest::Demux(parsed, out, 0xE0), video);
    EXPECT_EQ(systest::Demux(parsed, out, 0xC0), audio);
}

// A failed run must leave no output. 5000 bytes of 0x42 are rejected as video with
// EMPEGSystemEncoderError, and an empty input list raises std::invalid_argument. out.mpg must not
// exist after either.
TEST(MultiplexFiles, BadInputLeavesNoOutputBehind) {
    test::ScratchDir dir;
    test::WriteFileBytes(dir.File("bad.m1v"), Bytes(5000, 0x42));
    EXPECT_THROW(MultiplexFiles(dir.File("out.mpg"), 1, {{dir.File("bad.m1v"), MPEGStreamKind_Video}}),
                 EMPEGSystemEncoderError);
    EXPECT_NE(::access(dir.File("out.mpg").c_str(), F_OK), 0);
    EXPECT_THROW(MultiplexFiles(dir.File("out.mpg"), 1, {}), std::invalid_argument);
    EXPECT_NE(::access(dir.File("out.mpg").c_str(), F_OK), 0);
}

} // namespace
} // namespace korvane

namespace korvane {
namespace {

TEST(MultiplexSpill, TakesFreshTemporaryFilesAndLeavesOthersAlone) {
    test::ScratchDir dir;
    // Occupy the next names of the process-wide counter: spill files must skip
    // them, never reuse or truncate them, and leave nothing behind.
    const std::string probe = MakeTempFileName(dir.Path(), "mplx", "dat");
    const int n = std::stoi(probe.substr(probe.rfind('_') + 1));
    // Files n+1 to n+3 each hold the single byte 42 and must survive unchanged.
    for (int k = 1; k <= 3; ++k)
        test::WriteFileBytes(dir.File("mplx_" + std::to_string(n + k) + ".dat"), {42});
    const Bytes video = SyntheticVideo(2);
    const Bytes audio = SyntheticAudio(40);
    TLargeMemoryStream out;
    {
        // Spill flag 1 and type 1, with TempFolder pointing at the scratch folder so that spill
        // files can be checked there.
        TMPEGSystemEncoder enc(out, TMPEGSystemEncoderConfig{1, 1});
        enc.TempFolder = dir.Path();
        TLargeStream& v = enc.CreateInput({MPEGStreamKind_Video, 0, 0});
        TLargeStream& a = enc.CreateInput({MPEGStreamKind_Audio, 0, 0});
        enc.BeginEncode();
        // Each stream is written in one call between BeginEncode and EndEncode, from this thread.
        v.WriteBuffer(video.data(), static_cast<int32_t>(video.size()));
        a.WriteBuffer(audio.data(), static_cast<int32_t>(audio.size()));
        enc.EndEncode();
    }
    const Bytes spilled(out.Memory(), out.Memory() + out.GetSize());
    // Spilled output must equal the direct multiplex of the same streams.
    EXPECT_EQ(spilled, MuxFromMemoryFiles(1, {{MPEGStreamKind_Video, video}, {MPEGStreamKind_Audio, audio}}));
    for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(test::ReadFileBytes(dir.File("mplx_" + std::to_string(n + k) + ".dat")), Bytes{42});
    // Names n+4 to n+8 cover the spill files a run may take after skipping the occupied ones, and
    // none may remain.
    for (int k = 4; k <= 8; ++k)
        EXPECT_NE(::access(dir.File("mplx_" + std::to_string(n + k) + ".dat").c_str(), F_OK), 0)
            << "spill file " << n + k << " was left behind";
}

} // namespace
} // namespace korvane
