// Predicted pictures end to end: our streams decoded by ffmpeg and by libmpeg2's
// mpeg2dec, compared with the encoder's own reconstruction and with the source.
#include "PredictedClips.h"
#include "support/TestSupport.h"

#include "streams/LargeStream.h"
#include "video/MPEGVideoEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace korvane::test {
namespace {

// One planar 4:2:0 picture is w*h luma plus two quarter-size chroma planes; 176 x 144 gives 38016
// bytes.
size_t FrameBytes(int w, int h) {
    return static_cast<size_t>(w) * h * 3 / 2;
}

// Picture types in display order as ffprobe reports them ("IBBP...").
std::string PictureTypes(const std::string& path) {
    // Only the picture-type letters are kept, dropping the separators and line breaks of the csv
    // output.
    const std::string out = Probe(path, {"-show_entries", "frame=pict_type", "-of", "csv=p=0"});
    std::string types;
    for (char c : out)
        if (c == 'I' || c == 'P' || c == 'B') types += c;
    return types;
}

// Smallest per-picture PSNR over the whole pictures both buffers share. A trailing partial
// picture, or the tail of the longer buffer, is ignored; with no shared picture the result stays
// 99.
double WorstPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t frameBytes) {
    double worst = 99;
    for (size_t off = 0; off + frameBytes <= std::min(a.size(), b.size()); off += frameBytes)
        worst = std::min(worst, Psnr(a.data() + off, b.data() + off, frameBytes));
    return worst;
}

TEST(PredictedEndToEnd, LongGOPDecodesWithoutDrift) {
    // Picture counts follow the gop string: one I, then two B pictures before each P in display
    // order. That gives 1 + 50 * 3 = 151 with 100 B, and 1 + 12 * 3 = 37 with 24 B.
    struct Case {
        const char* videoType;
        const char* gop;
        int pictures, p, b;
        const char* motion;
    } cases[] = {
        // One I, fifty P and two B between references: 151 pictures in one GOP.
        {"mpeg2", "1,50,2", 151, 50, 100, "normal"},
        {"mpeg1", "1,12,2", 37, 12, 24, "slow"},
    };
    const int w = 176, h = 144;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoType);
        const int n = c.pictures;
        ScratchDir dir;
        std::vector<std::vector<uint8_t>> frames;
        for (int t = 0; t < n; ++t)
            frames.push_back(ClipPicture(w, h, t, 1.5, 0.5, 0, true));
        WriteY4M(dir.File("in.y4m"), w, h, frames);
        // --recon makes kvenc also write its own reconstructed pictures, which the decoded stream
        // is compared with below.
        const auto run = test::Run({Tool("kvenc"), "-i", dir.File("in.y4m"), "-o", dir.File("out.m2v"),
                                    "--video-type", c.videoType, "--gop", c.gop, "-q", "3", "--motion",
                                    c.motion, "--recon", dir.File("recon.yuv")});
        ASSERT_EQ(run.exitCode, 0) << run.output;

        const std::string types = PictureTypes(dir.File("out.m2v"));
        ASSERT_EQ(types.size(), static_cast<size_t>(n));
        EXPECT_EQ(std::count(types.begin(), types.end(), 'I'), 1);
        EXPECT_EQ(std::count(types.begin(), types.end(), 'P'), c.p);
        EXPECT_EQ(std::count(types.begin(), types.end(), 'B'), c.b);
        // The stream must open in display order I B B P B B P.
        EXPECT_EQ(types.substr(0, 7), "IBBPBBP");

        std::string errors;
        const auto decoded = DecodeToRaw(dir.File("out.m2v"), "yuv420p", &errors);
        ASSERT_EQ(decoded.size(), FrameBytes(w, h) * n) << errors;
        const auto recon = ReadFileBytes(dir.File("recon.yuv"));
        ASSERT_EQ(recon.size(), decoded.size());
        const size_t fb = FrameBytes(w, h);
        // Offset of the last picture in display order, a P picture at the end of the longest chain
        // of predictions, where any encoder/decoder mismatch would have built up most.
        const size_t last = (n - 1) * fb;
        EXPECT_GE(Psnr(decoded.data() + last, recon.data() + last, fb), 50.0) << "the last P picture drifted";
        // 50 dB is demanded for every picture, not just the last.
        EXPECT_GE(WorstPsnr(decoded, recon, fb), 50.0);
        // And the pictures are the clip, not just self-consistent.
        std::vector<uint8_t> source;
        for (const auto& f : frames)
            source.insert(source.end(), f.begin(), f.end());
        // Against the source the bar is lower, since quantisation loss is expected there.
        EXPECT_GE(WorstPsnr(decoded, source, fb), 34.0);
    }
}

// Reads mpeg2dec's pgmpipe output (per picture: Y rows, then rows of Cb and Cr
// side by side) into planar 4:2:0 pictures.
std::vector<uint8_t> ReadPgmPipe(const std::string& path, int w, int h) {
    const auto bytes = ReadFileBytes(path);
    std::vector<uint8_t> out;
    size_t pos = 0;
    const int cw = w / 2, ch = h / 2;
    while (pos < bytes.size()) {
        std::string header;
        int fields = 0;
        // "P5", width, height, 255: four tokens then one whitespace byte.
        while (pos < bytes.size() && fields < 4) {
            std::string token;
            while (pos < bytes.size() && std::isspace(bytes[pos]))
                ++pos;
            while (pos < bytes.size() && !std::isspace(bytes[pos]))
                token += static_cast<char>(bytes[pos++]);
            header += token + " ";
            ++fields;
        }
        // Skips the one whitespace byte after the maxval, so pos lands on the first pixel.
        ++pos;
        std::istringstream in(header);
        std::string magic;
        int pw = 0, ph = 0;
        in >> magic >> pw >> ph;
        // ph must be h + ch because the chroma rows sit below the luma rows.
        if (magic != "P5" || pw != w || ph != h + ch || pos + static_cast<size_t>(pw) * ph > bytes.size())
            return {};
        const uint8_t* p = bytes.data() + pos;
        out.insert(out.end(), p, p + static_cast<size_t>(w) * h);
        for (int plane = 0; plane < 2; ++plane)
            for (int y = 0; y < ch; ++y) {
                // plane * cw moves from the Cb half to the Cr half of the same row.
                const uint8_t* row = p + static_cast<size_t>(w) * (h + y) + plane * cw;
                out.insert(out.end(), row, row + cw);
            }
        pos += static_cast<size_t>(pw) * ph;
    }
    return out;
}

// Converts a 4:2:0 picture to 4:2:2 by repeating chroma lines.
std::vector<uint8_t> To422(const std::vector<uint8_t>& p, int w, int h) {
    // Luma is copied as is. Each of the h output chroma rows takes source row y / 2, so rows 0 and
    // 1 both come from row 0.
    std::vector<uint8_t> out(p.begin(), p.begin() + static_cast<ptrdiff_t>(w) * h);
    const int cw = w / 2, ch = h / 2;
    for (int plane = 0; plane < 2; ++plane)
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = p.data() + static_cast<size_t>(w) * h +
                                 static_cast<size_t>(plane) * cw * ch + static_cast<size_t>(y / 2) * cw;
            out.insert(out.end(), row, row + cw);
        }
    return out;
}

TEST(PredictedEndToEnd, InterlacedStreamsAgreeInTwoDecoders) {
    struct Case {
        const char* name;
        int i, p, b;
        double fieldShift;
        bool chroma422;
    } cases[] = {{"IBBP with field motion", 1, 3, 2, 3.0, false},
                 {"IP only", 1, 5, 0, 2.0, false},
                 {"IBBP 4:2:2", 1, 3, 2, 3.0, true}};
    // 352 x 288, ten pictures. Each case sets the GOP counts and the extra horizontal motion of
    // the bottom field; the third feeds 4:2:2 pictures to the 4:2:2 profile.
    const int w = 352, h = 288, n = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        TMPEGVideoEncoder_Config cfg;
        cfg.StreamType = MPEGVideoEncoder_StreamType_MPEG2;
        cfg.Width = w;
        cfg.Height = h;
        cfg.YUVFormat = c.chroma422 ? MPEGVideoEncoder_YUVFormat_422 : MPEGVideoEncoder_YUVFormat_420;
        cfg.Profile = c.chroma422 ? MPEGVideoEncoder_Profile_422 : MPEGVideoEncoder_Profile_Main;
        cfg.Level = MPEGVideoEncoder_Level_Main;
        cfg.AspectRatio = 2;
        cfg.FrameRate = 3;
        cfg.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Interlace;
        cfg.TopFieldFirst = 1;
        cfg.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
        cfg.MaxBitRate = 15000000;
        cfg.BitRate = 15000000;
        cfg.GOP_I_FrameCount = c.i;
        cfg.GOP_P_FrameCount = c.p;
        cfg.GOP_B_FrameCount = c.b;
        cfg.MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Normal;
        const size_t pictureBytes = c.chroma422 ? static_cast<size_t>(w) * h * 2 : FrameBytes(w, h);
        // Holds each reconstructed picture in the slot given by the preview callback's low
        // argument.
        std::vector<uint8_t> recon(pictureBytes * n);
        TPredictedPictureCounts counts;
        {
            // The stream and encoder live in this block, so both are destroyed before the file is
            // decoded.
            TLargeFileStream out(dir.File("il.m2v"), 0, fmCreate);
            TMPEGVideoEncoder enc(&out, cfg);
            enc.SetFixedQuantiser(4);
            // Preview frequency 1 makes the callback see pictures for reconstruction. It copies Y,
            // then Cb, then Cr rows into the slot picked by low, which must be below n; chroma has
            // h rows for 4:2:2 and h / 2 for 4:2:0.
            enc.SetPreviewFrequency(1);
            enc.OnPreview = [&](TMPEGBaseVideoEncoder*, TMPEGVideoEncoder_YUVImage* image, uint32_t low,
                                uint32_t) {
                ASSERT_TRUE(image);
                ASSERT_LT(low, static_cast<uint32_t>(n));
                uint8_t* dst = recon.data() + low * pictureBytes;
                for (int y = 0; y < h; ++y, dst += w)
                    std::copy(image->YRow(y), image->YRow(y) + w, dst);
                const int ch = c.chroma422 ? h : h / 2;
                for (int y = 0; y < ch; ++y, dst += w / 2)
                    std::copy(image->CbRow(y), image->CbRow(y) + w / 2, dst);
                for (int y = 0; y < ch; ++y, dst += w / 2)
                    std::copy(image->CrRow(y), image->CrRow(y) + w / 2, dst);
            };
            enc.BeginEncode();
            for (int t = 0; t < n; ++t) {
                // Pan of 4 and 1 pixels a frame. For 4:2:2 the 4:2:0 picture is converted by
                // repeating chroma rows.
                auto planes = ClipPicture(w, h, t, 4.0, 1.0, c.fieldShift, true);
                if (c.chroma422) planes = To422(planes, w, h);
                TMPEGVideoEncoder_Picture pic;
                pic.Image = {c.chroma422 ? MPEGVideoEncoder_ImageFormat_YUV422Planar
                                         : MPEGVideoEncoder_ImageFormat_YUV420Planar,
                             w, h, planes.data(), 0};
                enc.EncodePicture(pic);
            }
            enc.EndEncode();
            counts = enc.PredictedCounts();
        }
        // Field prediction, field DCT and predicted macroblocks must each have been chosen at
        // least once.
        EXPECT_GT(counts.FieldPredicted, 0) << "field prediction never chosen";
        EXPECT_GT(counts.FieldDCT, 0) << "field DCT never chosen";
        EXPECT_GT(counts.Forward + counts.Bidirectional + counts.Backward, 0);

        std::string errors;
        const auto ff = DecodeToRaw(dir.File("il.m2v"), c.chroma422 ? "yuv422p" : "yuv420p", &errors);
        ASSERT_EQ(ff.size(), pictureBytes * n) << errors;
        // ffmpeg's output must agree with the callback's reconstruction within 50 dB on every
        // picture.
        EXPECT_GE(WorstPsnr(ff, recon, pictureBytes), 50.0) << "ffmpeg and our reconstruction disagree";
        if (c.chroma422) continue; // the pgm pipe below carries 4:2:0 pictures
        // pgmpipe writes the pictures to standard output, which Run merges with
        // the messages; the paths go in as arguments, never into the command text.
        const auto r2 = test::Run(
            {"sh", "-c", "exec mpeg2dec -o pgmpipe \"$0\" > \"$1\"", dir.File("il.m2v"), dir.File("il.pgm")});
        ASSERT_EQ(r2.exitCode, 0) << r2.output;
        const auto lib = ReadPgmPipe(dir.File("il.pgm"), w, h);
        ASSERT_EQ(lib.size(), ff.size());
        // The two decoders must agree picture by picture.
        EXPECT_GE(WorstPsnr(ff, lib, FrameBytes(w, h)), 50.0) << "the two decoders disagree";
    }
}

TEST(PredictedEndToEnd, PanningIBBPIsFarSmallerThanIntraAtEqualQuality) {
    // 24 pictures of 352 x 240, panned by 2 and 1 pixels a frame, with grain of 0.5 and no block.
    const int w = 352, h = 240, n = 24;
    ScratchDir dir;
    std::vector<std::vector<uint8_t>> frames;
    for (int t = 0; t < n; ++t)
        frames.push_back(ClipPicture(w, h, t, 2.0, 1.0, 0, false, 0.5));
    WriteY4M(dir.File("pan.y4m"), w, h, frames);
    std::vector<uint8_t> source;
    for (const auto& f : frames)
        source.insert(source.end(), f.begin(), f.end());

    struct Result {
        size_t bytes;
        double psnr;
    };
    // Runs kvenc at quantiser 4 with the given GOP and decodes the result. It returns the stream
    // size and the PSNR over the shorter of the decoded and source lengths.
    auto encode = [&](const std::string& gop) {
        const std::string out = dir.File("pan_" + gop + ".m2v");
        const auto r =
            test::Run({Tool("kvenc"), "-i", dir.File("pan.y4m"), "-o", out, "--gop", gop, "-q", "4"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const auto decoded = DecodeToRaw(out, "yuv420p");
        EXPECT_EQ(decoded.size(), source.size());
        return Result{ReadFileBytes(out).size(),
                      Psnr(decoded.data(), source.data(), std::min(decoded.size(), source.size()))};
    };
    const Result intra = encode("1,0,0");
    const Result ibbp = encode("1,4,2");
    // The IBBP stream must be at most a third of the I-only size.
    EXPECT_GE(static_cast<double>(intra.bytes), 3.0 * static_cast<double>(ibbp.bytes))
        << "I-only " << intra.bytes << " bytes, IBBP " << ibbp.bytes << " bytes";
    // Predicted macroblocks use the flat non-intra matrix, so at one quantiser code
    // they may come out finer than intra ones; what must not happen is a loss.
    EXPECT_GE(ibbp.psnr, intra.psnr - 0.5) << "I-only " << intra.psnr << " dB, IBBP " << ibbp.psnr << " dB";
    EXPECT_LE(ibbp.psnr, intra.psnr + 4.0) << "the two runs did not code at a comparable quantiser";
    // Printed for information only; nothing checks it.
    std::printf("panning clip: I-only %zu bytes %.2f dB, IBBP %zu bytes %.2f dB\n", intra.bytes, intra.psnr,
                ibbp.bytes, ibbp.psnr);
}

} // namespace
} // namespace korvane::test
