// Packetizers: access units, time stamps, rates and the rejected inputs.
#include "SystemStreamCheck.h"
#include "base/MPEGError.h"
#include "system/MPEGSystemEncoder.h"

#include <gtest/gtest.h>

#include <climits>

namespace korvane {
namespace {

using systest::Bytes;
using systest::VideoBuilder;

// A packetizer reading a memory copy of an elementary stream, inside an engine of the given type.
struct Harness {
    // Declared before encoder, so it is constructed before the encoder that is given it as output.
    TLargeMemoryStream out;
    TMPEGSystemEncoder encoder;
    // The source the packetizer reads. It is filled in the constructor body, before CreateInput
    // receives it.
    TLargeMemoryStream es;
    TMPEGPacketizerStream* p = nullptr;
    Harness(int type, int kind, const Bytes& bytes)
        : encoder(out, TMPEGSystemEncoderConfig{0, static_cast<uint8_t>(type)}) {
        es.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        // static_cast assumes the input created for this kind is a TMPEGPacketizerStream.
        p = static_cast<TMPEGPacketizerStream*>(encoder.Engine().CreateInput({kind, 0, 0}, &es));
    }
    // Pumps and parses the whole stream (no multiplexing happens).
    void ParseAll() { ASSERT_TRUE(p->Ready(INT32_MAX)); }
    // Sized by AvailableBytes. After ParseAll this is the whole output, including any bytes the
    // packetizer inserted.
    Bytes TakeAll() {
        Bytes b(static_cast<size_t>(p->AvailableBytes()));
        p->TakeBytes(b.data(), static_cast<int32_t>(b.size()));
        return b;
    }
};

// One coded picture: temporal reference, picture type (1 I, 2 P, 3 B, as the case names show) and
// repeat_first_field.
struct Pic {
    int tr, type;
    bool rff;
};
// In 90 kHz ticks, where one frame at frame rate code 4 is 3003.
struct Stamp {
    int64_t dts, pts;
};

// Sequence header, then an MPEG-2 sequence extension when mpeg2, then a GOP. Each picture follows
// with a picture coding extension carrying rff when mpeg2, and two slices. An end code closes the
// stream. leadingZeroWord prepends a single 0 byte.
Bytes BuildVideo(int frameRateCode, const std::vector<Pic>& pics, bool mpeg2, bool leadingZeroWord = false) {
    VideoBuilder v;
    if (leadingZeroWord) v.b.push_back(0); // 00 00 00 01 B3
    v.SequenceHeader(frameRateCode);
    if (mpeg2) v.SequenceExtension(0, 0);
    v.Gop();
    for (const auto& p : pics) {
        v.Picture(p.tr, p.type);
        if (mpeg2) v.PictureCodingExtension(p.rff);
        v.Slice(200);
        v.Slice(100);
    }
    v.End();
    return v.b;
}

struct StampCase {
    const char* name;
    int frameRateCode;
    std::vector<Pic> pics;
    std::vector<Stamp> expected;
};

// The expected stamps follow pts = (tr + 1) periods and dts = coded index periods. For the closed
// GOP P3: pts 4 × 3003 = 12012 and dts 1 × 3003. A picture with rff lasts 1.5 periods, so the
// pulldown case steps by 4504.5 and 3003 alternately.
TEST(VideoPacketizer, TimeStampsFollowCodedOrderAndRepeatedFields) {
    // With fractional periods the values fit DTS rounded up and PTS rounded down, and a DTS above
    // its PTS is lowered to it. At code 1 (3753.75 ticks) P gets DTS 3754, and B1 would get 7508
    // against PTS 7507, so it takes 7507. In pulldown the third picture's 7507.5 gives DTS 7508.
    const std::vector<StampCase> cases = {
        {"closed GOP I0 P3 B1 B2",
         4,
         {{0, 1, false}, {3, 2, false}, {1, 3, false}, {2, 3, false}},
         {{0, 3003}, {3003, 12012}, {6006, 6006}, {9009, 9009}}},
        {"open GOP I2 B0 B1 P5 B3 B4",
         4,
         {{2, 1, false}, {0, 3, false}, {1, 3, false}, {5, 2, false}, {3, 3, false}, {4, 3, false}},
         {{0, 9009}, {3003, 3003}, {6006, 6006}, {9009, 18018}, {12012, 12012}, {15015, 15015}}},
        {"3:2 pulldown alternates 1.5 and 1 periods",
         4,
         {{0, 1, true}, {1, 2, false}, {2, 2, true}, {3, 2, false}},
         {{0, 3003}, {4505, 7507}, {7508, 10510}, {12012, 15015}}},
        {"rounding excess of DTS over PTS is removed",
         1,
         {{0, 1, false}, {3, 2, false}, {1, 3, false}, {2, 3, false}},
         {{0, 3753}, {3754, 15015}, {7507, 7507}, {11261, 11261}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // MPEG-2, so that picture coding extensions carry the repeat_first_field flags.
        const bool mpeg2 = true;
        const Bytes es = BuildVideo(c.frameRateCode, c.pics, mpeg2);
        Harness h(MPEGSystemEncoder_StreamType_MPEG2_Program, MPEGStreamKind_Video, es);
        h.ParseAll();
        auto& units = h.p->Units();
        ASSERT_EQ(units.size(), c.expected.size());
        // next tracks where the following unit must begin.
        int64_t next = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].Dts, c.expected[i].dts) << "unit " << i;
            EXPECT_EQ(units[i].Pts, c.expected[i].pts) << "unit " << i;
            EXPECT_TRUE(units[i].TimeStampsFinal);
            EXPECT_EQ(units[i].TimeStampKind, c.pics[i].type == 3 ? 1 : 2);
            EXPECT_EQ(units[i].Start, next) << "units must tile the stream";
            next = units[i].End();
        }
        EXPECT_EQ(next, static_cast<int64_t>(es.size()));
    }
}

// In MPEG-1 without extensions, the headers before a picture join that picture's unit. The
// builder's default rate field 2875 and buffer field 20 come back as 2875 × 400 bit/s and 20 ×
// 2048 bytes, with VBR off.
TEST(VideoPacketizer, HeadersBelongToTheFollowingPictureAndTheEndCodeToTheLast) {
    const Bytes es = BuildVideo(4, {{0, 1, false}, {1, 2, false}}, false);
    Harness h(MPEGSystemEncoder_StreamType_MPEG1, MPEGStreamKind_Video, es);
    h.ParseAll();
    auto& units = h.p->Units();
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].Start, 0); // sequence and GOP headers open the first unit
    // The second unit starts at its picture start code.
    const int64_t s = units[1].Start;
    // Bytes s to s+3 are 00 00 01 00, the picture start code.
    EXPECT_EQ(es[static_cast<size_t>(s + 3)], 0x00);
    EXPECT_EQ(es[static_cast<size_t>(s + 2)], 0x01);
    EXPECT_EQ(units[1].End(), static_cast<int64_t>(es.size())); // includes 00 00 01 B7
    EXPECT_EQ(h.p->DecoderBufferSize, 20 * 2048);
    EXPECT_EQ(h.p->PeakBitRate, 2875 * 400);
    EXPECT_EQ(h.p->AverageBitRate, 2875 * 400);
    EXPECT_FALSE(h.p->VBR);
}

// A stream opening with 00 00 00 01 B3 gives one picture and passes through unchanged, extra zero
// included.
TEST(VideoPacketizer, LeadingZeroWordIsAccepted) {
    const Bytes es = BuildVideo(4, {{0, 1, false}}, false, true);
    ASSERT_EQ(Bytes(es.begin(), es.begin() + 5), (Bytes{0, 0, 0, 1, 0xB3}));
    Harness h(MPEGSystemEncoder_StreamType_MPEG1, MPEGStreamKind_Video, es);
    h.ParseAll();
    EXPECT_EQ(h.p->Units().size(), 1u);
    EXPECT_EQ(h.TakeAll(), es);
}

// Returns the Code of any EMPEGError that f throws, or 0 when f returns normally. Other exception
// types pass through.
uint32_t CodeOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EMPEGError& e) {
        return e.Code;
    }
    return 0;
}

// Video errors are 0xD061200E, MPEG audio errors 0xD061200F and AC-3 errors 0xD0612010.
TEST(Packetizers, RejectMalformedStreamsWithTheirErrors) {
    struct Case {
        const char* name;
        int kind;
        Bytes bytes;
        uint32_t code;
    };
    std::vector<Case> cases;
    {
        VideoBuilder v;
        v.Gop();
        v.Picture(0, 1);
        v.Slice(10);
        cases.push_back({"video starting with a GOP header", MPEGStreamKind_Video, v.b, 0xD061200E});
    }
    // In MPEG video, frame rate code 0 is forbidden and codes 9 to 15 are reserved.
    for (int frc : {0, 9, 12, 15}) {
        VideoBuilder v;
        v.SequenceHeader(frc);
        v.Gop();
        v.Picture(0, 1);
        v.Slice(10);
        cases.push_back({"reserved or forbidden frame rate code", MPEGStreamKind_Video, v.b, 0xD061200E});
    }
    {
        VideoBuilder v;
        v.b.push_back(0x12);
        v.SequenceHeader(4);
        cases.push_back({"junk before the sequence header", MPEGStreamKind_Video, v.b, 0xD061200E});
    }
    {
        Bytes a = {0x12, 0x34};
        systest::Append(a, systest::AudioFrame(2, 11, 0, false));
        cases.push_back({"audio not starting with a header", MPEGStreamKind_Audio, a, 0xD061200F});
    }
    {
        // Byte 2 of the audio header holds bitrate_index in its top four bits and
        // sampling_frequency in bits 3-2.
        Bytes a = systest::AudioFrame(2, 11, 0, false);
        a[2] = static_cast<uint8_t>(0xF0 | (a[2] & 0x0F)); // bitrate_index 15
        cases.push_back({"audio bitrate index 15", MPEGStreamKind_Audio, a, 0xD061200F});
    }
    {
        Bytes a = systest::AudioFrame(2, 11, 0, false);
        a[2] |= 0x0C; // sampling_frequency 3
        cases.push_back({"audio sampling frequency 3", MPEGStreamKind_Audio, a, 0xD061200F});
    }
    {
        Bytes a = systest::AudioFrame(2, 11, 0, false);
        // Clears bits 2-1 of byte 1, the layer field, leaving its reserved value 0.
        a[1] &= 0xF9; // layer 0
        cases.push_back({"audio layer 0", MPEGStreamKind_Audio, a, 0xD061200F});
    }
    // Byte 4 of an AC-3 frame is fscod in the top two bits and frmsizecod in the low six. The
    // table ends at code 37.
    for (int code : {38, 50, 63}) {
        Bytes a = systest::AC3Frame(0, 8);
        a[4] = static_cast<uint8_t>(code); // frame size code beyond the table
        cases.push_back({"AC-3 frame size code beyond the table", MPEGStreamKind_DolbyAC3, a, 0xD0612010});
    }
    {
        Bytes a = systest::AC3Frame(0, 8);
        a[4] = 0xC8; // fscod 3
        cases.push_back({"AC-3 fscod 3", MPEGStreamKind_DolbyAC3, a, 0xD0612010});
    }
    {
        Bytes a = systest::AC3Frame(0, 8);
        // The AC-3 sync word is 0B 77, so 0x78 in byte 1 breaks it.
        a[1] = 0x78;
        cases.push_back({"AC-3 without sync", MPEGStreamKind_DolbyAC3, a, 0xD0612010});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The harness is built inside the lambda so that errors raised while creating the input
        // are caught as well.
        const uint32_t code = CodeOf([&] {
            Harness h(MPEGSystemEncoder_StreamType_MPEG2_Program, c.kind, c.bytes);
            h.p->Ready(INT32_MAX);
        });
        EXPECT_EQ(code, c.code);
    }
    EXPECT_STREQ(EMPEGSystemEncoderError(0xD061200E).what(), "Illegal MPEG video stream");
}

// Same layout as the user-data rates: low 15 bits at bits 31-17, a 1 at bit 16, the high part at
// bits 15-1 and a 1 at bit 0. For 1234567 the low part is 22151 and the high part is 37.
Bytes SplitField(int64_t v) {
    const uint32_t low = static_cast<uint32_t>(v & 0x7FFF), high = static_cast<uint32_t>(v >> 15);
    const uint32_t f = (low << 17) | (1u << 16) | (high << 1) | 1u;
    return {static_cast<uint8_t>(f >> 24), static_cast<uint8_t>(f >> 16), static_cast<uint8_t>(f >> 8),
            static_cast<uint8_t>(f)};
}

TEST(VideoPacketizer, RatesFromUserDataAndSequenceExtension) {
    {
        VideoBuilder v;
        v.SequenceHeader(4, 2875);
        // 00 81 carries the peak rate and 00 82 the average, and both must appear before the first
        // picture.
        Bytes peak = {0x00, 0x81};
        systest::Append(peak, SplitField(1234567));
        Bytes avg = {0x00, 0x82};
        systest::Append(avg, SplitField(987654));
        v.UserData(peak);
        v.UserData(avg);
        v.Gop();
        v.Picture(0, 1);
        v.Slice(50);
        Bytes late = {0x00, 0x81}; // after the first picture: ignored
        systest::Append(late, SplitField(5));
        v.UserData(late);
        Harness h(MPEGSystemEncoder_StreamType_MPEG1, MPEGStreamKind_Video, v.b);
        h.ParseAll();
        EXPECT_EQ(h.p->PeakBitRate, 1234567);
        EXPECT_EQ(h.p->AverageBitRate, 987654);
    }
    {
        VideoBuilder v;
        v.SequenceHeader(4, 2875);
        // 00 87 opens a tagged list: 0x71 precedes the peak, 0x72 the average, and 0x00 ends the
        // list.
        Bytes list = {0x00, 0x87, 0x71};
        systest::Append(list, SplitField(3000000));
        list.push_back(0x72);
        systest::Append(list, SplitField(2000000));
        list.push_back(0x00);
        v.UserData(list);
        v.Gop();
        v.Picture(0, 1);
        v.Slice(50);
        Harness h(MPEGSystemEncoder_StreamType_MPEG1, MPEGStreamKind_Video, v.b);
        h.ParseAll();
        EXPECT_EQ(h.p->PeakBitRate, 3000000);
        EXPECT_EQ(h.p->AverageBitRate, 2000000);
    }
    {
        VideoBuilder v;
        // SequenceExtension(3, 1) supplies high bits. The rate is (10000 + 3 × 2^18) × 400 =
        // 318572800 bit/s and the buffer is (112 + 1 × 1024) × 2048 = 2326528 bytes. VBR is set
        // and the average stays 0.
        v.SequenceHeader(4, 10000, 112);
        v.SequenceExtension(3, 1);
        v.Gop();
        v.Picture(0, 1);
        v.PictureCodingExtension(false);
        v.Slice(50);
        Harness h(MPEGSystemEncoder_StreamType_MPEG2_Program, MPEGStreamKind_Video, v.b);
        h.ParseAll();
        EXPECT_TRUE(h.p->VBR);
        EXPECT_EQ(h.p->AverageBitRate, 0);
        EXPECT_EQ(h.p->PeakBitRate, (10000 + (3LL << 18)) * 400);
        EXPECT_EQ(h.p->DecoderBufferSize, (112 + 1024) * 2048);
    }
}

TEST(VideoPacketizer, SuperVideoCDScanInformationIsInsertedOncePerIntraPicture) {
    VideoBuilder v;
    v.SequenceHeader(4);
    v.SequenceExtension(0, 0);
    v.Gop();
    v.Picture(0, 1); // gets the placeholder
    v.PictureCodingExtension(false);
    v.Slice(40);
    v.Slice(40);
    v.Picture(1, 2); // P: none
    v.PictureCodingExtension(false);
    v.Slice(40);
    v.Gop();
    v.Picture(0, 1); // already carries scan information: none added
    v.PictureCodingExtension(false);
    v.UserData({0x10, 0x0E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    v.Slice(40);
    const Bytes es = v.b;
    for (int type :
         {MPEGSystemEncoder_StreamType_MPEG2_Program, MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR}) {
        const bool svcd = type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
        Harness h(type, MPEGStreamKind_Video, es);
        h.ParseAll();
        auto units = h.p->Units();
        ASSERT_EQ(units.size(), 3u);
        const Bytes out = h.TakeAll();
        ASSERT_EQ(out.size(), es.size() + (svcd ? 18 : 0));
        // ScanOffset is -1 for units that receive no placeholder.
        EXPECT_EQ(units[1].ScanOffset, -1);
        EXPECT_TRUE(units[2].HasScanInfo);
        if (!svcd) {
            EXPECT_EQ(out, es);
            continue;
        }
        // ScanOffset counts from the unit's start.
        const size_t at = static_cast<size_t>(units[0].Start + units[0].ScanOffset);
        const Bytes expected = {0,    0,    1,    0xB2, 0x10, 0x0E, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(Bytes(out.begin() + static_cast<std::ptrdiff_t>(at),
                        out.begin() + static_cast<std::ptrdiff_t>(at + 18)),
                  expected);
        // at+18 to at+20 hold the 00 00 01 prefix, and at+21 the slice code 01 of the first row.
        EXPECT_EQ(out[at + 21], 0x01) << "the placeholder sits right before the first slice";
        // Cutting the 18 bytes back out must give the input exactly.
        Bytes without = out;
        without.erase(without.begin() + static_cast<std::ptrdiff_t>(at),
                      without.begin() + static_cast<std::ptrdiff_t>(at + 18));
        EXPECT_EQ(without, es);
    }
}

// Layer II: 144 × 224000 / 44100 = 731 bytes, +1 when padded, and 144 × 192000 / 48000 = 576.
// Layer I: 4 × floor(12 × 32000 / 44100) = 32, +4 when padded. PTS is the index × samples × 90000
// / rate in integer division, e.g. 2351 for the second 44.1 kHz Layer II frame.
TEST(AudioPacketizer, FramesAtTheirRealLengthsWithTimeStamps) {
    struct Case {
        const char* name;
        int layer, bitrateIndex, sf;
        std::vector<bool> padding;
        std::vector<int> sizes;
        int samples, rate;
    };
    const std::vector<Case> cases = {
        {"Layer II 224 kbit/s 44.1 kHz",
         2,
         11,
         0,
         {false, true, false, true},
         {731, 732, 731, 732},
         1152,
         44100},
        {"Layer II 192 kbit/s 48 kHz", 2, 10, 1, {false, false, false}, {576, 576, 576}, 1152, 48000},
        {"Layer I 32 kbit/s 44.1 kHz padded",
         1,
         1,
         0,
         {false, true, true, false},
         {32, 36, 36, 32},
         384,
         44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes es;
        for (bool pad : c.padding)
            systest::Append(es, systest::AudioFrame(c.layer, c.bitrateIndex, c.sf, pad));
        Harness h(MPEGSystemEncoder_StreamType_MPEG1, MPEGStreamKind_Audio, es);
        h.ParseAll();
        auto& units = h.p->Units();
        ASSERT_EQ(units.size(), c.sizes.size());
        for (size_t i = 0; i < units.size(); ++i) {
            EXPECT_EQ(units[i].Size, c.sizes[i]);
            EXPECT_EQ(units[i].Pts, static_cast<int64_t>(i) * c.samples * 90000 / c.rate);
            EXPECT_EQ(units[i].Dts, units[i].Pts);
        }
    }
}

// A 128-byte block starting with TAG after the last frame adds no unit; it joins the last frame's
// unit and is delivered with it.
TEST(AudioPacketizer, TrailingTagBlockAndJunkTravelWithTheLastFrame) {
    Bytes es;
    for (int i = 0; i < 3; ++i)
        systest::Append(es, systest::AudioFrame(2, 11, 0, false));
    const size_t frames = es.size();
    Bytes tag(128, 'x');
    tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
    systest::Append(es, tag);
    Harness h(MPEGSystemEncoder_StreamType_MPEG1, MPEGStreamKind_Audio, es);
    h.ParseAll();
    auto& units = h.p->Units();
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units.back().End(), static_cast<int64_t>(frames + 128));
    EXPECT_EQ(h.TakeAll(), es);
}

// Bytes by fscod and frmsizecod. At fscod 0 codes 0, 8 and 16 give 128, 256 and 512. At fscod 1
// the odd code 1 adds one 16-bit word over code 0 (138, 140). fscod 2 starts at 192.
TEST(AC3Packetizer, FrameSizesFromTheTable) {
    struct Case {
        int fscod, code, bytes;
    };
    const std::vector<Case> cases = {{0, 0, 128}, {0, 8, 256},   {0, 16, 512}, {0, 37, 2560}, {1, 0, 138},
                                     {1, 1, 140}, {1, 37, 2788}, {2, 0, 192},  {2, 37, 3840}};
    for (const auto& c : cases)
        EXPECT_EQ(AC3FrameBytes(c.fscod, c.code), c.bytes) << c.fscod << "/" << c.code;
}

TEST(AC3Packetizer, AnalysisWalksEveryFrameAcrossReadBlocks) {
    // 44.1 kHz frames of 138 and 140 bytes, arranged so that a frame header
    // straddles the 1 MiB read block (it starts 2 bytes before the seam).
    Bytes es;
    int frames = 0;
    // 7573 × 138 + 25 × 140 = 1048574 bytes, two short of 2^20, so the next frame's header crosses
    // the block boundary.
    for (int i = 0; i < 7573; ++i, ++frames)
        systest::Append(es, systest::AC3Frame(1, 0));
    for (int i = 0; i < 25; ++i, ++frames)
        systest::Append(es, systest::AC3Frame(1, 1));
    ASSERT_EQ(es.size(), (1u << 20) - 2);
    for (int i = 0; i < 300; ++i, ++frames)
        systest::Append(es, systest::AC3Frame(1, 1));
    Harness h(MPEGSystemEncoder_StreamType_MPEG2_Program, MPEGStreamKind_DolbyAC3, es);
    EXPECT_EQ(h.p->AverageBitRate, 0) << "AC-3 rates are unknown until analysed";
    // Replay runs the analysis. average = bytes × 8 / (frames × 1536 / 44100 s) over all 7898
    // frames, and the peak gets the same value.
    h.p->Replay();
    const int64_t expected = static_cast<int64_t>(static_cast<long double>(es.size()) * 8 /
                                                  (static_cast<long double>(frames) * 1536 / 44100));
    EXPECT_EQ(h.p->AverageBitRate, expected);
    EXPECT_EQ(h.p->PeakBitRate, expected);
    EXPECT_TRUE(h.p->VBR);
    h.ParseAll();
    // Parsing after the analysis still finds each frame as a unit.
    EXPECT_EQ(h.p->Units().size(), static_cast<size_t>(frames));
}

TEST(AC3Packetizer, PrivateHeaderCountsFramesFromTheUnitList) {
    Bytes es;
    for (int i = 0; i < 3; ++i)
        systest::Append(es, systest::AC3Frame(0, 16, true)); // 512-byte frames
    Harness h(MPEGSystemEncoder_StreamType_MPEG2_Program, MPEGStreamKind_DolbyAC3, es);
    h.ParseAll();
    ASSERT_EQ(h.p->Units().size(), 3u);
    // Three 512-byte frames at 48 kHz, so the third PTS is 2 × 1536 × 90000 / 48000 = 5760.
    EXPECT_EQ(h.p->Units()[2].Pts, 2 * 1536 * 90000 / 48000);
    struct Case {
        int64_t start;
        int32_t length;
        Bytes header;
    };
    // Each case is a payload range. The header holds the frame count, then the big-endian offset
    // of the first frame start plus 1. E.g. 500+600 spans bytes 500 to 1099 with frames at 512 and
    // 1024, giving 2 and 512 − 500 + 1 = 13.
    const std::vector<Case> cases = {
        {0, 512, {1, 0, 1}},    // one frame at the first byte
        {100, 300, {0, 0, 0}},  // fake sync words only: no frame
        {500, 600, {2, 0, 13}}, // frames at 512 and 1024
        {0, 1536, {3, 0, 1}},
    };
    for (const auto& c : cases) {
        // Prefilled with 9, so each of the three bytes must be written.
        uint8_t out[3] = {9, 9, 9};
        h.p->BuildPrivateHeader(out, c.start, c.length);
        EXPECT_EQ(Bytes(out, out + 3), c.header) << c.start << "+" << c.length;
    }
}

} // namespace
} // namespace korvane
