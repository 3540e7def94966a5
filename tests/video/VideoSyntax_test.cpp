// Headers written by the syntax writer, read back field by field.
#include "streams/LargeBitStream.h"
#include "streams/LargeStream.h"
#include "video/VideoSyntax.h"

#include <gtest/gtest.h>

#include <memory>

namespace korvane {
namespace {

// Runs single TMPEGVideoSyntaxWriter calls into an in-memory stream, then reads the result back
// bit by bit and compares each field with the value the params imply. Params validates a small
// record, in CQ mode by default, so every test works from derived encode params. TBits owns the
// stream and the reader, and it flushes the writer and rewinds the stream before any reading
// starts. The tests cover sequence, GOP, picture and slice headers, user data, coefficient codes
// and escapes, DC differentials, and address and motion codes.
TMPEGVideoEncodeParams Params(bool mpeg2, uint8_t mode = MPEGVideoEncoder_RateControlMode_CQ) {
    TMPEGVideoEncoder_Config c;
    c.StreamType = mpeg2 ? 1 : 0;
    c.Width = mpeg2 ? 720 : 352;
    c.Height = mpeg2 ? 480 : 240;
    c.AspectRatio = mpeg2 ? 3 : 12;
    c.RateControlMode = mode;
    c.BitRate = 1150000;
    c.MaxBitRate = mpeg2 ? 9800000 : 1856000;
    c.MinBitRate = 0;
    return ValidateVideoConfig(c);
}

// Writes with f, then hands a reader over the bytes to check.
struct TBits {
    TLargeMemoryStream stream;
    std::unique_ptr<TLargeBitStreamReader> reader;
    // The writer must Flush before the rewind so the last partial byte reaches the stream, and the
    // reader is created after SetPosition(0) so it starts at the first byte. Both writers are gone
    // once the constructor returns.
    template <typename F> TBits(const TMPEGVideoEncodeParams& p, F f) {
        TLargeBitStreamWriter w(&stream);
        TMPEGVideoSyntaxWriter s(w, p);
        f(s);
        w.Flush();
        stream.SetPosition(0);
        reader = std::make_unique<TLargeBitStreamReader>(&stream);
    }
    uint32_t Get(int n) { return reader->GetBits(n); }
    // Returns the next start code, such as 0x1B3, or 0 when none follows; the no-user-data case
    // relies on that 0.
    uint32_t NextStartCode() { return reader->NextStartCode(); }
};

TEST(VideoSyntax, Mpeg2SequenceHeaderAndExtensions) {
    const auto p = Params(true);
    TBits b(p, [&](TMPEGVideoSyntaxWriter& s) {
        s.WriteSequenceHeader(kDefaultIntraQuantizeMatrix.data(), kDefaultNonIntraQuantizeMatrix.data());
    });
    ASSERT_EQ(b.NextStartCode(), 0x1B3u);
    EXPECT_EQ(b.Get(12), 720u);
    EXPECT_EQ(b.Get(12), 480u);
    EXPECT_EQ(b.Get(4), 3u);
    EXPECT_EQ(b.Get(4), 4u);
    // MPEG-2 in CQ mode writes the maximum rate in 400 bit/s units: 9800000 / 400 = 24500, which
    // fits in 18 bits.
    EXPECT_EQ(b.Get(18), 9800000u / 400);
    EXPECT_EQ(b.Get(1), 1u);
    EXPECT_EQ(b.Get(10), static_cast<uint32_t>(p.VBVBufferSize / 2048));
    EXPECT_EQ(b.Get(1), 0u); // constrained
    EXPECT_EQ(b.Get(1), 0u); // default intra matrix
    EXPECT_EQ(b.Get(1), 0u); // default non-intra matrix
    ASSERT_EQ(b.NextStartCode(), 0x1B5u);
    EXPECT_EQ(b.Get(4), 1u);
    EXPECT_EQ(b.Get(8), 0x48u); // Main profile, Main level
    EXPECT_EQ(b.Get(1), 1u);    // progressive_sequence
    EXPECT_EQ(b.Get(2), 1u);    // 4:2:0
    // The size and rate extensions are zero because 720, 480 and 24500 fit the base fields.
    EXPECT_EQ(b.Get(4), 0u);
    EXPECT_EQ(b.Get(12), 0u);
    EXPECT_EQ(b.Get(1), 1u);
    ASSERT_EQ(b.NextStartCode(), 0x1B5u);
    // Extension 2 carries video format 2 and then, after the colour flag, three 8-bit colour codes
    // of 5 each, read as one 24-bit field.
    EXPECT_EQ(b.Get(4), 2u);
    EXPECT_EQ(b.Get(3), 2u); // video_format
    EXPECT_EQ(b.Get(1), 1u);
    EXPECT_EQ(b.Get(24), 0x050505u);
    EXPECT_EQ(b.Get(14), 720u);
    EXPECT_EQ(b.Get(1), 1u);
    EXPECT_EQ(b.Get(14), 480u);
}

TEST(VideoSyntax, Mpeg1VbrHeaderAndCustomMatrixInZigzagOrder) {
    const auto p = Params(false);
    TQuantizeMatrix intra = kDefaultIntraQuantizeMatrix;
    intra[1] = 99; // natural position 1 is zigzag position 1
    intra[8] = 77; // natural position 8 is zigzag position 2
    TBits b(p, [&](TMPEGVideoSyntaxWriter& s) {
        s.WriteSequenceHeader(intra.data(), kDefaultNonIntraQuantizeMatrix.data());
    });
    ASSERT_EQ(b.NextStartCode(), 0x1B3u);
    // Skips the width, height, aspect and frame-rate codes, 12 + 12 + 4 + 4 bits.
    b.Get(32);
    EXPECT_EQ(b.Get(18), 0x3FFFFu); // MPEG-1 outside CBR
    b.Get(1 + 10 + 1);
    // The intra matrix follows in zigzag order: 8 from the default matrix at position 0, then 99
    // and 77 from natural positions 1 and 8.
    ASSERT_EQ(b.Get(1), 1u);
    EXPECT_EQ(b.Get(8), 8u);
    EXPECT_EQ(b.Get(8), 99u);
    EXPECT_EQ(b.Get(8), 77u);
}

// Peak rate in the 15 + 1 + 15 + 1 layout.
uint32_t ReadRate(TBits& b) {
    const uint32_t low = b.Get(15);
    EXPECT_EQ(b.Get(1), 1u);
    const uint32_t high = b.Get(15);
    EXPECT_EQ(b.Get(1), 1u);
    // The low 15 bits come first, and each half is followed by a marker bit, so the value has at
    // most 30 bits.
    return high << 15 | low;
}

// By these rows: MPEG-1 CBR with empty text writes no block, and text alone adds tag 0x81. MPEG-1
// CQ adds peak tag 0x71, MPEG-2 CBR adds 0x71 and average tag 0x72, and MPEG-2 VBR_Auto gets 0x71
// without 0x72.
TEST(VideoSyntax, UserDataTagsFollowModeAndStreamType) {
    struct {
        bool mpeg2;
        uint8_t mode;
        const char* text;
        bool expectBlock, expect71, expect72;
    } cases[] = {
        {false, MPEGVideoEncoder_RateControlMode_CBR, "", false, false, false},
        {false, MPEGVideoEncoder_RateControlMode_CBR, "hi", true, false, false},
        {false, MPEGVideoEncoder_RateControlMode_CQ, "", true, true, false},
        {true, MPEGVideoEncoder_RateControlMode_CBR, "", true, true, true},
        {true, MPEGVideoEncoder_RateControlMode_VBR_Auto, "x", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mpeg2 ? "mpeg2 " : "mpeg1 ") + std::to_string(c.mode) + " '" + c.text +
                     "'");
        const auto p = Params(c.mpeg2, c.mode);
        TBits b(p, [&](TMPEGVideoSyntaxWriter& s) { s.WriteSequenceUserData(c.text); });
        if (!c.expectBlock) {
            EXPECT_EQ(b.NextStartCode(), 0u);
            continue;
        }
        ASSERT_EQ(b.NextStartCode(), 0x1B2u);
        EXPECT_EQ(b.Get(16), 0x0087u);
        if (c.expect71) {
            EXPECT_EQ(b.Get(8), 0x71u);
            EXPECT_EQ(ReadRate(b), static_cast<uint32_t>(p.PeakRate));
        }
        if (c.expect72) {
            EXPECT_EQ(b.Get(8), 0x72u);
            EXPECT_EQ(ReadRate(b), static_cast<uint32_t>(p.AverageRate));
        }
        // Non-empty text is a 16-bit byte count followed by the raw bytes.
        if (*c.text) {
            EXPECT_EQ(b.Get(8), 0x81u);
            const uint32_t n = b.Get(16);
            ASSERT_EQ(n, std::string(c.text).size());
            std::string got;
            for (uint32_t i = 0; i < n; ++i)
                got.push_back(static_cast<char>(b.Get(8)));
            EXPECT_EQ(got, c.text);
        }
    }
}

// The limit is 65535 bytes, the most the 16-bit count can hold. 65534 + 3 = 65537 would pass it,
// so the whole three-byte character and the tail are dropped, leaving 65534 bytes rather than a
// cut at 65535.
TEST(VideoSyntax, LongCommentIsCutOnACharacterBoundary) {
    // 65 534 ASCII bytes then a 3-byte character: the character would straddle the limit.
    std::string text(65534, 'a');
    text += "\xE2\x82\xAC"; // euro sign
    text += "tail";
    const std::string clipped = ClipUserDataText(text);
    EXPECT_EQ(clipped.size(), 65534u);
    EXPECT_EQ(ClipUserDataText(std::string(65535, 'b')).size(), 65535u);
    EXPECT_EQ(ClipUserDataText(std::string(70000, 'b')).size(), 65535u);

    const auto p = Params(true);
    TBits b(p, [&](TMPEGVideoSyntaxWriter& s) { s.WriteSequenceUserData(text); });
    ASSERT_EQ(b.NextStartCode(), 0x1B2u);
    b.Get(16);
    EXPECT_EQ(b.Get(8), 0x71u);
    ReadRate(b);
    EXPECT_EQ(b.Get(8), 0x81u);
    EXPECT_EQ(b.Get(16), 65534u);
}

// The time passed is stretched by 1.001 and must come out at 30 pictures per time-code second.
// 3725.5 gives 1 h, 2 min, 5 s and 0.5 x 30 = 15 pictures, and 1 + 3 x 1001/30000 gives 1 s and 3
// pictures.
TEST(VideoSyntax, GOPTimeCode) {
    struct {
        long double seconds;
        uint32_t h, m, s, pictures;
    } cases[] = {{0, 0, 0, 0, 0}, {1.0L + 3 * 1001.0L / 30000, 0, 0, 1, 3}, {3725.5L, 1, 2, 5, 15}};
    const auto p = Params(true); // 29.97: 30 pictures per time-code second
    for (const auto& c : cases) {
        TBits b(p, [&](TMPEGVideoSyntaxWriter& s) { s.WriteGOPHeader(c.seconds * 1.001L, true); });
        ASSERT_EQ(b.NextStartCode(), 0x1B8u);
        // Drop-frame flag 0 comes first, then hours, minutes, a marker bit, seconds and pictures.
        // The next bit is 1, matching the true passed above, and then a 0.
        EXPECT_EQ(b.Get(1), 0u);
        EXPECT_EQ(b.Get(5), c.h);
        EXPECT_EQ(b.Get(6), c.m);
        EXPECT_EQ(b.Get(1), 1u);
        EXPECT_EQ(b.Get(6), c.s);
        EXPECT_EQ(b.Get(6), c.pictures);
        EXPECT_EQ(b.Get(1), 1u);
        EXPECT_EQ(b.Get(1), 0u);
    }
}

TEST(VideoSyntax, PictureCodingExtensionChroma420TypeOnlyFor420) {
    for (int32_t yuv : {1, 2}) {
        TMPEGVideoEncoder_Config c;
        c.YUVFormat = yuv;
        // 4:2:2 needs profile 133 to pass validation, and DC_prec 2 reappears below as the 2-bit
        // intra_dc_precision.
        c.Profile = yuv == 2 ? 133 : 4;
        c.DC_prec = 2;
        const auto p = ValidateVideoConfig(c);
        TPictureHeaderValues v;
        v.TemporalReference = 1029;
        v.Chroma420Type = true;
        TBits b(p, [&](TMPEGVideoSyntaxWriter& s) { s.WritePictureHeader(v); });
        // The 10-bit temporal reference holds 1029 mod 1024 = 5, followed by picture type 1 and a
        // vbv_delay of 0xFFFF.
        ASSERT_EQ(b.NextStartCode(), 0x100u);
        EXPECT_EQ(b.Get(10), 5u); // modulo 1024
        EXPECT_EQ(b.Get(3), 1u);
        EXPECT_EQ(b.Get(16), 0xFFFFu);
        EXPECT_EQ(b.Get(1), 0u);
        ASSERT_EQ(b.NextStartCode(), 0x1B5u);
        EXPECT_EQ(b.Get(4), 8u);
        EXPECT_EQ(b.Get(16), 0xFFFFu); // f_codes 15
        EXPECT_EQ(b.Get(2), 2u);       // intra_dc_precision
        EXPECT_EQ(b.Get(2), 3u);       // frame picture
        b.Get(1 + 1 + 1);              // tff, frame_pred_frame_dct, concealment
        EXPECT_EQ(b.Get(1), 1u);       // q_scale_type
        EXPECT_EQ(b.Get(1), 1u);       // intra_vlc_format
        b.Get(2);                      // alternate_scan, repeat_first_field
        // Chroma420Type is set in both runs, but the bit is written as 1 only for format 1
        // (4:2:0).
        EXPECT_EQ(b.Get(1), yuv == 1 ? 1u : 0u) << "chroma_420_type, format " << yuv;
    }
}

// Above 2800 lines, the row splits into a low part added to the start code and a 3-bit extension.
// Row 130 = 1 x 128 + 2 gives 0x101 + 2 with extension 1, and row 175 gives 47 with 1. At 2800
// lines, row 174 goes straight into the start code.
TEST(VideoSyntax, SliceVerticalPositionExtensionAboveHeight2800) {
    struct {
        int32_t height;
        int32_t row;
        uint32_t code;
        int extension; // -1: none
    } cases[] = {{2800, 174, 0x101 + 174, -1},
                 {2816, 0, 0x101, 0},
                 {2816, 130, 0x101 + 2, 1},
                 {2816, 175, 0x101 + 47, 1}};
    for (const auto& c : cases) {
        TMPEGVideoEncoder_Config cfg;
        cfg.Width = 64;
        cfg.Height = c.height;
        cfg.Profile = 1;
        cfg.Level = 4;
        // MPEG-2 levels stop at 1152 lines; build the derived geometry directly.
        TMPEGVideoEncodeParams p;
        p.Config = cfg;
        p.MPEG2 = true;
        p.MbWidth = 4;
        p.MbHeight = (c.height + 15) / 16;
        TBits b(p, [&](TMPEGVideoSyntaxWriter& s) { s.WriteSliceHeader(c.row, 7); });
        ASSERT_EQ(b.NextStartCode(), c.code) << c.height << "/" << c.row;
        if (c.extension >= 0) {
            EXPECT_EQ(b.Get(3), static_cast<uint32_t>(c.extension));
        }
        EXPECT_EQ(b.Get(5), 7u);
        EXPECT_EQ(b.Get(1), 0u);
    }
}

// After the 6-bit escape and the 6-bit run, MPEG-2 writes a 12-bit two's-complement level, so
// -2047 is 0x801. MPEG-1 writes 8 bits for levels up to 127 in size. It writes a 0x00 byte before
// levels 128 to 255, and 0x80 before the low byte of -128 to -255, so -128 gives 0x80 and -255
// gives 0x01.
TEST(VideoSyntax, EscapeForms) {
    struct {
        bool mpeg2;
        int run, level;
        std::vector<std::pair<uint32_t, int>> fields; // after the 000001 escape code
    } cases[] = {
        {true, 0, 200, {{0, 6}, {200, 12}}},
        {true, 5, -2047, {{5, 6}, {0x801, 12}}},
        {false, 3, 100, {{3, 6}, {100, 8}}},
        {false, 3, -127, {{3, 6}, {0x81, 8}}},
        {false, 0, 128, {{0, 6}, {0x00, 8}, {128, 8}}},
        {false, 0, 255, {{0, 6}, {0x00, 8}, {255, 8}}},
        {false, 1, -128, {{1, 6}, {0x80, 8}, {0x80, 8}}},
        {false, 1, -255, {{1, 6}, {0x80, 8}, {0x01, 8}}},
        {true, 40, 1, {{40, 6}, {1, 12}}}, // a run the tables do not hold
    };
    for (const auto& c : cases) {
        const auto p = Params(c.mpeg2);
        TBits b(p, [&](TMPEGVideoSyntaxWriter& s) {
            s.WriteCoefficient(c.mpeg2 ? 1 : 0, c.run, c.level, false);
        });
        EXPECT_EQ(b.Get(6), 1u) << c.run << "/" << c.level;
        for (auto [value, bits] : c.fields)
            EXPECT_EQ(b.Get(bits), value) << c.run << "/" << c.level;
    }
}

TEST(VideoSyntax, TableCodesCarryTheirSignBit) {
    const auto p = Params(true);
    // Table one: (0,1) = 10s, (1,1) = 010s; table zero first non-intra (0,1) = 1s.
    TBits b(p, [&](TMPEGVideoSyntaxWriter& s) {
        s.WriteCoefficient(1, 0, -1, false);
        s.WriteCoefficient(1, 1, 1, false);
        s.WriteCoefficient(0, 0, -1, true);
        s.WriteCoefficient(0, 0, 1, false);
        s.WriteEndOfBlock(1);
        s.WriteEndOfBlock(0);
    });
    // Each code is followed by its sign bit, 1 for negative. The reads are 10+1, 010+0, the
    // first-coefficient 1+1, then 11+0 for a later (0,1) in table zero, then the end-of-block
    // codes 0110 and 10.
    EXPECT_EQ(b.Get(3), 0b101u);
    EXPECT_EQ(b.Get(4), 0b0100u);
    EXPECT_EQ(b.Get(2), 0b11u);
    EXPECT_EQ(b.Get(3), 0b110u);
    EXPECT_EQ(b.Get(4), 0b0110u);
    EXPECT_EQ(b.Get(2), 0b10u);
}

// Each differential is a size code followed by size bits, and negative values are stored as diff +
// 2^size - 1. So -5 at size 3 gives 2 (010), -1 at size 1 gives 0, and -1024 at size 11 gives
// 1023.
TEST(VideoSyntax, DCDifferentials) {
    struct {
        int component, diff;
        uint32_t bits;
        int length;
    } cases[] = {
        {0, 0, 0b100, 3},                       // luma size 0
        {1, 0, 0b00, 2},                        // chroma size 0
        {0, 1, 0b00'1, 3},                      // size 1, value 1
        {0, -1, 0b00'0, 3},                     // size 1, value -1 -> 0
        {0, 5, 0b101'101, 6},                   // size 3
        {1, -5, 0b110'010, 6},                  // chroma size 3, -5 + 7 = 2
        {0, 2047, 0b111111111'11111111111, 20}, // size 11
        {1, -1024, 0b1111111111'01111111111, 21},
    };
    const auto p = Params(true);
    for (const auto& c : cases) {
        TBits b(p, [&](TMPEGVideoSyntaxWriter& s) { s.WriteDCDifferential(c.component, c.diff); });
        EXPECT_EQ(b.Get(c.length), c.bits) << c.component << "/" << c.diff;
    }
}

TEST(VideoSyntax, MotionCodesAndAddressEscapes) {
    const auto p = Params(true);
    TBits b(p, [&](TMPEGVideoSyntaxWriter& s) {
        s.WriteAddressIncrement(34); // escape + 1
        s.WriteAddressIncrement(33);
        s.WriteMotionDelta(0, 1);
        s.WriteMotionDelta(-3, 1); // 0001 1
        s.WriteMotionDelta(5, 2);  // b = 2 + 5 - 1 = 6: code 3 (0001 0), residual 0
    });
    // 34 is beyond the table's range of 1 to 33, so it is written as the 11-bit escape followed by
    // the code for 1.
    EXPECT_EQ(b.Get(11), 0x008u);
    EXPECT_EQ(b.Get(1), 1u);
    EXPECT_EQ(b.Get(11), 0x018u);
    EXPECT_EQ(b.Get(1), 1u);
    EXPECT_EQ(b.Get(5), 0b00011u);
    // Code 0001, sign 0, then one residual bit, since f_code 2 gives an r_size of 1.
    EXPECT_EQ(b.Get(6), 0b0001'0'0u);
}

} // namespace
} // namespace korvane
