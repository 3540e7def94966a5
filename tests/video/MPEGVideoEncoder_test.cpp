// The encoder driven through its library interface: stream structure, repeat
// pictures, the summary log and the checks on pictures handed in.
#include "base/MPEGError.h"
#include "streams/LargeBitStream.h"
#include "streams/LargeStream.h"
#include "video/MPEGVideoEncoder.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace korvane {
namespace {

// Every test encodes 64 × 48 pictures, which keeps each encode small; mpeg2 selects the stream
// type handed to the shared CQ test configuration.
TMPEGVideoEncoder_Config SmallConfig(bool mpeg2 = true) { return test::CQVideoConfig(64, 48, mpeg2, 0, 0); }

// Builds one 4:2:0 picture of w × h luma bytes followed by w × h / 2 chroma bytes (4608 bytes in
// all for 64 × 48). Luma is a sine–cosine pattern in the range 28 to 228 that moves 2 pixels for
// each step of n, so consecutive pictures differ. Chroma is a fixed ramp in the range 90 to 169.
std::vector<uint8_t> Textured(int w, int h, int n) {
    std::vector<uint8_t> v(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v[y * w + x] = static_cast<uint8_t>(128 + 100 * std::sin((x + 2 * n) * 0.7) * std::cos(y * 0.45));
    for (size_t i = static_cast<size_t>(w) * h; i < v.size(); ++i)
        v[i] = static_cast<uint8_t>(90 + (i * 13) % 80);
    return v;
}

// The picture only points into planes, so planes must stay alive until EncodePicture returns; this
// is why the vector is taken by non-const reference.
TMPEGVideoEncoder_Picture Record(std::vector<uint8_t>& planes, int w, int h) {
    TMPEGVideoEncoder_Picture p;
    p.Image = {MPEGVideoEncoder_ImageFormat_YUV420Planar, w, h, planes.data(), 0};
    return p;
}

// Encodes n pictures and returns the stream bytes and the log.
struct TRun {
    std::vector<uint8_t> bytes;
    std::vector<std::string> log;
};
// The encoder lives in an inner scope, so its lifetime ends before the memory stream is copied
// out. rc is optional; without it the encoder keeps its own rate control. A null log text is
// stored as an empty string.
TRun Encode(const TMPEGVideoEncoder_Config& c, int n, std::unique_ptr<TMPEGVideoRateControl> rc = nullptr) {
    TLargeMemoryStream out;
    TRun run;
    {
        TMPEGVideoEncoder enc(&out, c);
        if (rc) enc.SetRateControl(std::move(rc));
        enc.OnLog = [&](TMPEGBaseEncoder*, const char* t) { run.log.push_back(t ? t : ""); };
        enc.BeginEncode();
        for (int i = 0; i < n; ++i) {
            auto planes = Textured(c.Width, c.Height, i);
            enc.EncodePicture(Record(planes, c.Width, c.Height));
        }
        enc.EndEncode();
    }
    run.bytes.assign(out.Memory(), out.Memory() + out.GetSize());
    return run;
}

// Holds the picture header's 10-bit temporal_reference and its 3-bit picture_coding_type (1 = I, 2
// = P, 3 = B).
struct TPictureInfo {
    uint32_t temporalReference, type;
};
struct TStreamInfo {
    int sequenceHeaders = 0, gops = 0, userData = 0, sequenceEnds = 0;
    std::vector<TPictureInfo> pictures;
    std::vector<uint32_t> gopPictureFields; // the time code's picture field
    std::vector<uint32_t> closedGop;
};
// Walks the stream from one start code to the next until NextStartCode returns 0. It counts
// sequence headers (0x1B3), user data (0x1B2), sequence ends (0x1B7) and GOP headers (0x1B8), and
// reads fields from GOP and picture headers. Codes it does not list, such as slices and
// extensions, are skipped.
TStreamInfo Scan(std::vector<uint8_t> bytes) {
    TLargeMemoryStream s;
    s.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    s.SetPosition(0);
    TLargeBitStreamReader r(&s);
    TStreamInfo info;
    for (uint32_t code; (code = r.NextStartCode()) != 0;) {
        if (code == 0x1B3) ++info.sequenceHeaders;
        if (code == 0x1B2) ++info.userData;
        if (code == 0x1B7) ++info.sequenceEnds;
        if (code == 0x1B8) {
            ++info.gops;
            // Skips drop_frame, hours, minutes, the marker bit and seconds (1 + 5 + 6 + 1 + 6 = 19
            // bits), so the next 6 bits are the time code's picture count, followed by closed_gop.
            r.GetBits(19);
            info.gopPictureFields.push_back(r.GetBits(6));
            info.closedGop.push_back(r.GetBits(1));
        }
        if (code == 0x100) {
            const uint32_t tr = r.GetBits(10);
            info.pictures.push_back({tr, r.GetBits(3)});
        }
    }
    return info;
}

// Six pictures form six GOPs under the default pattern, so the interval counts GOPs: 0 gives only
// the first header, 1 gives one per GOP, 2 gives GOPs 1, 3 and 5, and 4 gives GOPs 1 and 5.
TEST(MPEGVideoEncoder, SequenceHeaderIntervalAndUserData) {
    struct {
        int32_t interval;
        int expectedHeaders;
    } cases[] = {{0, 1}, {1, 6}, {2, 3}, {4, 2}};
    for (const auto& c : cases) {
        auto cfg = SmallConfig();
        cfg.GOP_SeqHeaderInterval = c.interval;
        cfg.UserDataText = "note";
        const TStreamInfo info = Scan(Encode(cfg, 6).bytes);
        EXPECT_EQ(info.sequenceHeaders, c.expectedHeaders) << c.interval;
        EXPECT_EQ(info.gops, 6);
        EXPECT_EQ(info.userData, 1) << "user data only after the first sequence header";
        EXPECT_EQ(info.sequenceEnds, 1);
    }
}

// The expected GOP count is the picture count divided by the pattern length, rounded up. For
// example, 30 pictures at 13 per GOP give 13 + 13 + 4, which is 3 GOPs.
TEST(MPEGVideoEncoder, GOPsFollowThePatternLength) {
    struct {
        int32_t i, p, b;
        bool closed;
        int pictures, expectedGops;
    } cases[] = {
        {1, 0, 0, false, 5, 5}, // every picture its own GOP
        {3, 0, 0, false, 7, 3}, // 3 + 3 + 1
        {1, 4, 2, true, 30, 3}, // closed: 1 + 4 x 3 = 13 pictures per GOP
    };
    for (const auto& c : cases) {
        auto cfg = SmallConfig();
        cfg.GOP_I_FrameCount = c.i;
        cfg.GOP_P_FrameCount = c.p;
        cfg.GOP_B_FrameCount = c.b;
        cfg.GOP_BitStreamForEdit = c.closed;
        const TStreamInfo info = Scan(Encode(cfg, c.pictures).bytes);
        EXPECT_EQ(info.gops, c.expectedGops) << c.i << "," << c.p << "," << c.b;
        // With no frame-rate divisor, each picture handed in is coded exactly once.
        ASSERT_EQ(info.pictures.size(), static_cast<size_t>(c.pictures));
        // closed_gop is expected to be set in every GOP of all three cases, including the two that
        // leave GOP_BitStreamForEdit false.
        for (uint32_t closed : info.closedGop)
            EXPECT_EQ(closed, 1u);
    }
}

// Each picture forms its own GOP, and the picture field wraps after 29. Using 33 pictures makes
// the count cross that wrap: GOP 30 reads 0 and GOP 32 reads 2.
TEST(MPEGVideoEncoder, TimeCodeCountsPictures) {
    auto cfg = SmallConfig();
    const TStreamInfo info = Scan(Encode(cfg, 33).bytes);
    ASSERT_EQ(info.gopPictureFields.size(), 33u);
    for (size_t i = 0; i < 33; ++i)
        EXPECT_EQ(info.gopPictureFields[i], i % 30) << i;
}

// The picture field is picture i × 1.25, rounded to nearest with halves going up. Picture 2 gives
// 2.5, which becomes 3; picture 6 gives 7.5, which becomes 8; picture 7 gives 8.75, which becomes
// 9.
TEST(MPEGVideoEncoder, PulldownTimeCodeAdvancesOneAndAQuarterPerPicture) {
    auto cfg = SmallConfig();
    cfg.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown;
    cfg.FrameRate = 1; // coded as 29.97 with repeat flags
    const TStreamInfo info = Scan(Encode(cfg, 8).bytes);
    EXPECT_EQ(info.gopPictureFields, (std::vector<uint32_t>{0, 1, 3, 4, 5, 6, 8, 9}));
}

TEST(MPEGVideoEncoder, FrameRateDivisorInsertsRepeatPictures) {
    auto cfg = SmallConfig();
    cfg.FrameRate = 0x40002; // 6 fps from 24: every source picture is shown four times
    cfg.GOP_I_FrameCount = 2;
    const TStreamInfo info = Scan(Encode(cfg, 3).bytes);
    // GOP 1: I(0) PPP I(4) PPP; GOP 2: I(0) and its closing repeats.
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 1}, {5, 2}, {6, 2}, {7, 2}, {0, 1}, {1, 2}, {2, 2}, {3, 2}};
    ASSERT_EQ(info.pictures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.pictures[i].temporalReference, expected[i].first) << i;
        EXPECT_EQ(info.pictures[i].type, expected[i].second) << i;
    }
    // The time code of GOP 2 counts the repeats: 8 pictures at 24 fps.
    ASSERT_EQ(info.gopPictureFields.size(), 2u);
    EXPECT_EQ(info.gopPictureFields[1], 8u);
}

// Checks the fixed tail of the log and the average-rate figure. For example, 1001 bytes gives 8008
// bits over 3 × 1001 / 30000 = 0.1001 s, which is 80.00 kbps.
TEST(MPEGVideoEncoder, SummaryLog) {
    auto cfg = SmallConfig();
    TRun run = Encode(cfg, 3);
    // The ASSERT stops the test before any indexing, so n - 8 can never fall below zero.
    ASSERT_GE(run.log.size(), 8u);
    const size_t n = run.log.size();
    EXPECT_EQ(run.log[n - 1], "-------------------------------------------------------------");
    EXPECT_EQ(run.log[n - 2], "");
    EXPECT_EQ(run.log[n - 3], "Finished encoding video");
    EXPECT_EQ(run.log[n - 4], "");
    // rfind(prefix, 0) == 0 is a starts-with test; the buffer size itself is not checked here.
    EXPECT_EQ(run.log[n - 5].rfind("VBV buffer size = ", 0), 0u) << run.log[n - 5];
    EXPECT_EQ(run.log[n - 6].rfind("Average bitrate of video = ", 0), 0u);
    EXPECT_EQ(run.log[n - 7], "Number of encode frame = 3");
    EXPECT_EQ(run.log[n - 8], "");
    // Average bit rate: all bits over 3 pictures at 29.97 fps.
    const double kbps = run.bytes.size() * 8.0 / (3 * 1001.0 / 30000) / 1000;
    EXPECT_EQ(run.log[n - 6], Format("Average bitrate of video = %.2f kbps", kbps));
    EXPECT_EQ(run.log[0].rfind("frame=       0 [I] compressed size=", 0), 0u) << run.log[0];

    // Once VBVBufferSize is set explicitly, the summary no longer reports a buffer size.
    cfg.VBVBufferSize = 40960;
    run = Encode(cfg, 1);
    for (const auto& line : run.log)
        EXPECT_EQ(line.find("VBV buffer size"), std::string::npos);
}

// Alternates the quantiser between macroblocks.
class TAlternatingQuantiser : public TMPEGVideoRateControl {
public:
    // Even macroblocks get 3 and odd ones get 9, so a quantiser change would be needed at every
    // macroblock.
    int32_t MacroblockQuantiser(int32_t mb) override { return mb % 2 ? 9 : 3; }
};

// Uses the MPEG-1 configuration (false). If the stream matched while the quantiser alternated, the
// change would have to be dropped on the flat picture.
TEST(MPEGVideoEncoder, DCOnlyMacroblocksNeverCarryAQuantiser) {
    // A flat picture: every block is DC only, so the alternating quantiser must
    // leave no trace and the stream equals the one at a fixed code.
    auto cfg = SmallConfig(false);
    // The same flat picture (every byte 100) is encoded with each rate control, so any difference
    // in the streams can only come from the quantiser.
    auto encodeFlat = [&](std::unique_ptr<TMPEGVideoRateControl> rc) {
        TLargeMemoryStream out;
        TMPEGVideoEncoder enc(&out, cfg);
        enc.SetRateControl(std::move(rc));
        enc.BeginEncode();
        std::vector<uint8_t> flat(64 * 48 * 3 / 2, 100);
        enc.EncodePicture(Record(flat, 64, 48));
        enc.EndEncode();
        return std::vector<uint8_t>(out.Memory(), out.Memory() + out.GetSize());
    };
    const auto fixed = encodeFlat(std::make_unique<TMPEGVideoFixedQuantiser>(3));
    const auto alternating = encodeFlat(std::make_unique<TAlternatingQuantiser>());
    EXPECT_EQ(fixed, alternating);
    // On a textured picture the quantiser changes do reach the stream.
    EXPECT_NE(Encode(cfg, 1, std::make_unique<TMPEGVideoFixedQuantiser>(3)).bytes,
              Encode(cfg, 1, std::make_unique<TAlternatingQuantiser>()).bytes);
}

// Each wrong image differs from the encoder's 64 × 48 format in one argument of MakeImageFormat. A
// null Pixels is rejected with the same code. A rejected picture leaves the encoder usable for the
// next case.
TEST(MPEGVideoEncoder, ReadyImagesMustHaveTheEncodersFormat) {
    auto cfg = SmallConfig();
    TLargeMemoryStream out;
    TMPEGVideoEncoder enc(&out, cfg);
    enc.BeginEncode();
    auto good = enc.CreateImage();
    TMPEGVideoEncoder_YUVImage wrongSize(MakeImageFormat(1, 64, 64, false));
    TMPEGVideoEncoder_YUVImage wrongChroma(MakeImageFormat(2, 64, 48, false));
    TMPEGVideoEncoder_YUVImage wrongCoding(MakeImageFormat(1, 64, 48, true));
    struct {
        TMPEGVideoEncoder_YUVImage* image;
        uint32_t code;
    } cases[] = {{good.get(), 0},
                 {&wrongSize, 0xD0612029},
                 {&wrongChroma, 0xD0612029},
                 {&wrongCoding, 0xD0612029},
                 {nullptr, 0xD0612029}};
    for (const auto& c : cases) {
        TMPEGVideoEncoder_Picture p;
        p.Image.Format = MPEGVideoEncoder_ImageFormat_YUVImage;
        p.Image.Pixels = c.image;
        // Stays 0 when EncodePicture does not throw, which is the expectation for the image from
        // CreateImage.
        uint32_t code = 0;
        try {
            enc.EncodePicture(p);
        } catch (const EMPEGVideoEncoderError& e) {
            code = e.Code;
        }
        EXPECT_EQ(code, c.code);
    }
    // The encoder shares the ready image's store instead of copying it; the
    // last reference is kept for the next GOP until the encode ends.
    enc.EndEncode();
    EXPECT_EQ(good->ShareCount(), 1) << "a coded I picture is released once written";
    // Only the one accepted image counts; the four rejected calls add no pictures.
    EXPECT_EQ(enc.GetOutputPictureCount(), 1);
}

// Fixed quantiser 1 and a preview after every picture. Each picture is coded during its own
// EncodePicture call, so planes still holds that picture's source when the callback compares it.
TEST(MPEGVideoEncoder, PreviewsCarryTheReconstruction) {
    auto cfg = SmallConfig();
    TLargeMemoryStream out;
    TMPEGVideoEncoder enc(&out, cfg);
    enc.SetFixedQuantiser(1);
    enc.SetPreviewFrequency(1);
    std::vector<int64_t> shown;
    double worst = 1e9;
    std::vector<uint8_t> planes;
    enc.OnPreview = [&](TMPEGBaseVideoEncoder*, TMPEGVideoEncoder_YUVImage* image, uint32_t lo, uint32_t hi) {
        ASSERT_NE(image, nullptr);
        // The display number arrives as two 32-bit halves, which are joined here with hi on top.
        shown.push_back(static_cast<int64_t>(uint64_t{hi} << 32 | lo));
        double se = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const double d = image->YRow(y)[x] - planes[y * 64 + x];
                se += d * d;
            }
        // PSNR is 10 log10(255² / MSE). The floor of 1e-9 keeps a perfect match from dividing by
        // zero, and worst keeps the lowest value over the four pictures.
        worst = std::min(worst, 10 * std::log10(255.0 * 255.0 / std::max(se / (64 * 48), 1e-9)));
    };
    enc.BeginEncode();
    for (int i = 0; i < 4; ++i) {
        planes = Textured(64, 48, i);
        enc.EncodePicture(Record(planes, 64, 48));
    }
    enc.EndEncode();
    EXPECT_EQ(shown, (std::vector<int64_t>{0, 1, 2, 3}));
    EXPECT_GT(worst, 40.0);
}

// At half of 29.97, each call is coded twice (3 calls give 6 pictures). At double the rate, every
// other call is dropped (6 calls give 3). A rate of 0 means one picture per call.
TEST(MPEGVideoEncoder, SourceFrameRateRepeatsAndDrops) {
    struct {
        long double sourceRate;
        int calls, expectedPictures;
        bool pulldown;
    } cases[] = {{30000.0L / 1001 / 2, 3, 6, false},
                 {30000.0L / 1001 * 2, 6, 3, false},
                 {0, 4, 4, false},
                 // 3:2 pulldown takes 23.976 pictures a second although it codes 29.97.
                 {24000.0L / 1001, 5, 5, true}};
    for (const auto& c : cases) {
        auto cfg = SmallConfig();
        if (c.pulldown) {
            cfg.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown;
            cfg.FrameRate = 1;
        }
        TLargeMemoryStream out;
        TMPEGVideoEncoder enc(&out, cfg);
        enc.BeginEncode();
        auto planes = Textured(64, 48, 0);
        for (int i = 0; i < c.calls; ++i) {
            auto r = Record(planes, 64, 48);
            r.SourceFrameRate = c.sourceRate;
            enc.EncodePicture(r);
        }
        enc.EndEncode();
        EXPECT_EQ(enc.GetOutputPictureCount(), c.expectedPictures) << static_cast<double>(c.sourceRate);
    }
}

TEST(MPEGVideoEncoder, ProgressAndStatisticsEvents) {
    auto cfg = SmallConfig();
    cfg.GOP_I_FrameCount = 3; // pictures wait in the GOP list before they are coded
    cfg.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown;
    cfg.FrameRate = 1;
    TLargeMemoryStream out;
    TMPEGVideoEncoder enc(&out, cfg);
    int progress = 0;
    std::vector<TMPEGVideoEncoder_PictureStatistics> stats;
    int64_t bitsBefore = 0;
    enc.OnProgress = [&](TMPEGBaseEncoder*) { ++progress; };
    enc.OnPictureStatistics = [&](TMPEGBaseVideoEncoder*, const TMPEGVideoEncoder_PictureStatistics* s) {
        stats.push_back(*s);
    };
    enc.BeginEncode();
    for (int i = 0; i < 5; ++i) {
        auto planes = Textured(64, 48, i);
        enc.EncodePicture(Record(planes, 64, 48));
        if (i == 0) bitsBefore = enc.TotalBits();
    }
    EXPECT_EQ(bitsBefore, 0) << "nothing is written before the GOP is complete";
    enc.EndEncode();
    EXPECT_EQ(progress, 5 + 5) << "one per picture handed in and one per picture coded";
    ASSERT_EQ(stats.size(), 5u);
    int64_t coded = 0;
    for (size_t i = 0; i < stats.size(); ++i) {
        EXPECT_EQ(stats[i].DisplayNumber, static_cast<int64_t>(i));
        EXPECT_EQ(stats[i].CodedIndex, static_cast<int64_t>(i));
        // 3:2 pulldown flags cycle (tff, rff) = (1,0), (1,1), (0,0), (0,1).
        EXPECT_EQ(stats[i].TopFieldFirst, i % 4 < 2 ? 1 : 0) << i;
        EXPECT_EQ(stats[i].RepeatFirstField, i % 2) << i;
        // FieldCount adds 2 fields per picture, or 3 when RepeatFirstField is set: 0, then +2 = 2,
        // +3 = 5, +2 = 7, +3 = 10.
        EXPECT_EQ(stats[i].FieldCount, std::vector<int64_t>({0, 2, 5, 7, 10})[i]);
        coded += stats[i].CodedBits;
    }
    // The pictures' coded bits leave out sequence and GOP headers and the sequence end, so their
    // sum must stay below TotalBits while still making up more than half of it.
    EXPECT_LT(coded, enc.TotalBits());
    EXPECT_GT(coded, enc.TotalBits() / 2);
}

// With width 60 the constructor throws, so FAIL is only reached if construction succeeds.
TEST(MPEGVideoEncoder, ConstructorRaisesValidationErrors) {
    auto cfg = SmallConfig();
    cfg.Width = 60;
    TLargeMemoryStream out;
    try {
        TMPEGVideoEncoder enc(&out, cfg);
        FAIL() << "accepted";
    } catch (const EMPEGVideoEncoderError& e) {
        EXPECT_EQ(e.Code, 0xD0612015u);
    }
}

} // namespace
} // namespace korvane
