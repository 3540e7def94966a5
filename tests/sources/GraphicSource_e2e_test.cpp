// The "GRAPHIC" source against the reference decoder: images made by ffmpeg (and
// by libjpeg where ffmpeg cannot), read through the source's function table, equal
// what ffmpeg decodes from the same files; our writers' files are accepted by
// ffprobe and decode to the pictures written.
#include "GraphicTestSupport.h"
#include "sources/graphic/GraphicWriters.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

namespace korvane {
namespace {

using test::TGraphicHandle;
using test::TPacked;

struct TStill {
    std::string path;
    std::string pixFmt;
    std::vector<std::string> extra; // encoder options
};

// Stills made by one ffmpeg run from its colour test pattern, cropped to the size.
bool MakeStills(const std::vector<TStill>& stills, int32_t width, int32_t height) {
    std::vector<std::string> argv = {
        "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1"};
    for (const auto& s : stills) {
        for (const std::string& a :
             {std::string("-frames:v"), std::string("1"), std::string("-vf"),
              "format=yuv444p,crop=" + std::to_string(width) + ":" + std::to_string(height),
              std::string("-pix_fmt"), s.pixFmt})
            argv.push_back(a);
        argv.insert(argv.end(), s.extra.begin(), s.extra.end());
        argv.push_back(s.path);
    }
    const auto r = test::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.exitCode == 0;
}

bool MakeStill(const std::string& path, const std::string& pixFmt, int32_t width, int32_t height,
               const std::vector<std::string>& extra = {}) {
    return MakeStills({{path, pixFmt, extra}}, width, height);
}

TPacked FfmpegDecode(const std::string& path, int32_t width, int32_t height) {
    std::string errors;
    TPacked p{width, height, test::DecodeToRaw(path, "bgr24", &errors)};
    EXPECT_EQ(p.Bytes.size(), size_t(width) * height * 3) << path << ": " << errors;
    return p;
}

// ffmpeg's own decoder output (YCbCr planes of a JPEG, chroma subsampled by
// 2^shiftX x 2^shiftY), turned into BGR with the JFIF equations and each chroma
// sample repeated over the pixels it covers. ffmpeg's converter to bgr24
// interpolates chroma at odd sizes, which no JPEG decoder has to do; comparing at
// the planes keeps the comparison about decoding.
TPacked FfmpegDecodeJPEGPlanes(const std::string& path, int32_t width, int32_t height, int shiftX,
                               int shiftY) {
    static const char* const kFormats[2][2] = {{"yuvj444p", "yuvj440p"}, {"yuvj422p", "yuvj420p"}};
    std::string errors;
    const auto planes = test::DecodeToRaw(path, kFormats[shiftX][shiftY], &errors);
    const size_t cw = (size_t(width) + (1u << shiftX) - 1) >> shiftX;
    const size_t ch = (size_t(height) + (1u << shiftY) - 1) >> shiftY;
    const size_t lumaSize = size_t(width) * height;
    TPacked p{width, height, {}};
    EXPECT_EQ(planes.size(), lumaSize + 2 * cw * ch) << path << ": " << errors;
    if (planes.size() != lumaSize + 2 * cw * ch) return p;
    const auto clip = [](double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double luma = planes[size_t(y) * width + x];
            const size_t ci = (size_t(y) >> shiftY) * cw + (size_t(x) >> shiftX);
            const double cb = planes[lumaSize + ci] - 128.0, cr = planes[lumaSize + cw * ch + ci] - 128.0;
            p.Bytes.push_back(clip(luma + 1.772 * cb));
            p.Bytes.push_back(clip(luma - 0.344136 * cb - 0.714136 * cr));
            p.Bytes.push_back(clip(luma + 1.402 * cr));
        }
    return p;
}

uint32_t GetLE32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Rewrites a bottom-up bitmap as a top-down one (negative height, rows reversed).
void MakeTopDownBitmap(const std::string& from, const std::string& to) {
    auto b = test::ReadFileBytes(from);
    ASSERT_GT(b.size(), 54u);
    const uint32_t offset = GetLE32(b, 10);
    const int32_t width = static_cast<int32_t>(GetLE32(b, 18));
    const int32_t height = static_cast<int32_t>(GetLE32(b, 22));
    const int bits = b[28];
    const size_t stride = (size_t(width) * bits + 31) / 32 * 4;
    ASSERT_GE(b.size(), offset + stride * height);
    const std::vector<uint8_t> rows(b.begin() + offset, b.begin() + offset + stride * height);
    for (int32_t r = 0; r < height; ++r)
        std::copy_n(rows.begin() + (height - 1 - r) * stride, stride, b.begin() + offset + r * stride);
    const int32_t negative = -height;
    std::memcpy(&b[22], &negative, 4);
    test::WriteFileBytes(to, b);
}

// Rewrites a top-down TGA from ffmpeg with the other row order and/or pixels
// right to left (descriptor bits 5 and 4).
void RewriteTGA(const std::string& from, const std::string& to, bool bottomUp, bool rightToLeft) {
    auto b = test::ReadFileBytes(from);
    ASSERT_GT(b.size(), 18u);
    ASSERT_EQ(b[17] & 0x30, 0x20) << "ffmpeg's TGA files are top-down";
    const size_t width = b[12] | b[13] << 8, height = b[14] | b[15] << 8;
    const size_t offset = 18 + b[0], row = width * 3;
    ASSERT_GE(b.size(), offset + row * height);
    const std::vector<uint8_t> pixels(b.begin() + offset, b.begin() + offset + row * height);
    for (size_t r = 0; r < height; ++r)
        for (size_t x = 0; x < width; ++x) {
            const size_t fromRow = bottomUp ? height - 1 - r : r, fromX = rightToLeft ? width - 1 - x : x;
            std::copy_n(pixels.begin() + fromRow * row + fromX * 3, 3, b.begin() + offset + r * row + x * 3);
        }
    b[17] = static_cast<uint8_t>((b[17] & ~0x30) | (bottomUp ? 0 : 0x20) | (rightToLeft ? 0x10 : 0));
    test::WriteFileBytes(to, b);
}

struct TLosslessCase {
    const char* name;
    const char* pixFmt;
    std::vector<std::string> extra;
    int maxDifference = 0; // 16-bit PPM: ffmpeg narrows samples to 8 bits by its own rounding
};

// Bitmaps of every depth ffmpeg writes, PPM of 8 and 16 bits, TGA: all lossless,
// so our pixels must equal ffmpeg's exactly, at odd and tiny sizes.
TEST(GraphicSourceE2E, LosslessFilesEqualTheReferenceDecoder) {
    const std::vector<TLosslessCase> cases = {
        {"bgr24.bmp", "bgr24", {}},
        {"bgra.bmp", "bgra", {}},
        {"pal8.bmp", "pal8", {}},
        {"gray.bmp", "gray", {}},
        {"rgb4.bmp", "rgb4_byte", {}},
        {"mono.bmp", "monob", {}},
        {"rgb565.bmp", "rgb565le", {}},
        {"rgb555.bmp", "rgb555le", {}},
        {"rgb24.ppm", "rgb24", {}},
        {"rgb48.ppm", "rgb48be", {}, 2},
        {"bgr24.tga", "bgr24", {"-rle", "0"}},
    };
    const std::pair<int32_t, int32_t> sizes[] = {{33, 17}, {1, 1}};
    test::ScratchDir dir;
    for (const auto& [w, h] : sizes) {
        const auto path = [&](const TLosslessCase& c) {
            return dir.File(std::to_string(w) + "x" + std::to_string(h) + "_" + c.name);
        };
        std::vector<TStill> stills;
        for (const auto& c : cases)
            stills.push_back({path(c), c.pixFmt, c.extra});
        ASSERT_TRUE(MakeStills(stills, w, h));
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h));
            TGraphicHandle source(path(c));
            ASSERT_TRUE(source.Opened());
            EXPECT_EQ(source.FrameCount(), 1);
            EXPECT_EQ(source.Info().Width, w);
            EXPECT_EQ(source.Info().Height, h);
            const TPacked ours = source.ReadPacked();
            const TPacked reference = FfmpegDecode(path(c), w, h);
            EXPECT_LE(test::MaxDifference(ours.Bytes, reference.Bytes), c.maxDifference);
        }
    }
}

// Row orders ffmpeg does not write: top-down bitmaps, bottom-up and right-to-left TGA.
TEST(GraphicSourceE2E, OtherRowAndPixelOrdersEqualTheReferenceDecoder) {
    test::ScratchDir dir;
    const int32_t w = 33, h = 17;
    struct TDerived {
        std::string source, derived;
        std::function<void(const std::string&, const std::string&)> make;
    };
    ASSERT_TRUE(MakeStills({{dir.File("bgr24.bmp"), "bgr24", {}},
                            {dir.File("pal8.bmp"), "pal8", {}},
                            {dir.File("bgra.bmp"), "bgra", {}},
                            {dir.File("mono.bmp"), "monob", {}},
                            {dir.File("top.tga"), "bgr24", {"-rle", "0"}}},
                           w, h));
    const std::vector<TDerived> derived = {
        {"bgr24.bmp", "td_bgr24.bmp", MakeTopDownBitmap},
        {"pal8.bmp", "td_pal8.bmp", MakeTopDownBitmap},
        {"bgra.bmp", "td_bgra.bmp", MakeTopDownBitmap},
        {"mono.bmp", "td_mono.bmp", MakeTopDownBitmap},
        {"top.tga", "bottom.tga", [](auto& a, auto& b) { RewriteTGA(a, b, true, false); }},
        {"top.tga", "top_rtl.tga", [](auto& a, auto& b) { RewriteTGA(a, b, false, true); }},
        {"top.tga", "bottom_rtl.tga", [](auto& a, auto& b) { RewriteTGA(a, b, true, true); }},
    };
    for (const auto& d : derived) {
        SCOPED_TRACE(d.derived);
        d.make(dir.File(d.source), dir.File(d.derived));
        const TPacked original = TGraphicHandle(dir.File(d.source)).ReadPacked();
        const TPacked ours = TGraphicHandle(dir.File(d.derived)).ReadPacked();
        ASSERT_EQ(ours.Bytes.size(), size_t(w) * h * 3);
        // The same picture as the file it was made from, and as ffmpeg sees it.
        EXPECT_EQ(ours.Bytes, original.Bytes);
        EXPECT_EQ(test::MaxDifference(ours.Bytes, FfmpegDecode(dir.File(d.derived), w, h).Bytes), 0);
    }
}

std::vector<uint8_t> PPMFile(int32_t w, int32_t h, uint32_t maxValue, const std::vector<uint16_t>& samples) {
    const std::string header =
        "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n" + std::to_string(maxValue) + "\n";
    std::vector<uint8_t> b(header.begin(), header.end());
    for (const uint16_t s : samples) {
        if (maxValue > 255) b.push_back(static_cast<uint8_t>(s >> 8));
        b.push_back(static_cast<uint8_t>(s));
    }
    return b;
}

// PPM files whose maximum is not 255: wide samples are two bytes, most significant
// first, and every value is scaled to 0-255. ffmpeg's own scaling rounds a little
// differently, so one step of difference is allowed against it; our values are
// also checked exactly against the rounded scale.
TEST(GraphicSourceE2E, PPMWithOtherMaximaMatchesTheReferenceDecoder) {
    test::ScratchDir dir;
    const int32_t w = 19, h = 7;
    std::mt19937 rng(5);
    for (const uint32_t maxValue : {65535u, 4095u, 1000u, 256u, 100u, 15u}) {
        SCOPED_TRACE(maxValue);
        std::vector<uint16_t> samples(size_t(w) * h * 3);
        for (auto& s : samples)
            s = static_cast<uint16_t>(rng() % (maxValue + 1));
        samples[0] = 0, samples[1] = static_cast<uint16_t>(maxValue),
        samples[2] = static_cast<uint16_t>(maxValue / 2);
        const std::string path = dir.File("max" + std::to_string(maxValue) + ".ppm");
        test::WriteFileBytes(path, PPMFile(w, h, maxValue, samples));
        const TPacked ours = TGraphicHandle(path).ReadPacked();
        ASSERT_EQ(ours.Bytes.size(), samples.size());
        for (size_t i = 0; i < samples.size(); i += 3)
            for (int c = 0; c < 3; ++c) {
                const uint32_t expected = (samples[i + c] * 255u + maxValue / 2) / maxValue;
                ASSERT_EQ(ours.Bytes[i + 2 - c], expected) << "sample " << i + c;
            }
        EXPECT_LE(test::MaxDifference(ours.Bytes, FfmpegDecode(path, w, h).Bytes), 1);
    }
}

struct TJpegCase {
    std::string name;
    int shiftX, shiftY; // chroma subsampling; -1: greyscale
    int maxDifference;  // against ffmpeg: the IDCTs and colour conversions round differently
    std::function<std::vector<uint8_t>(const std::string& path)> make; // bytes; empty: made at path
};

// JPEG: colour files of three chroma layouts made by ffmpeg, greyscale and
// progressive files made by libjpeg. Decoders are free to round their transforms
// differently, so a few steps of difference are allowed, and the average must stay
// well below one step.
TEST(GraphicSourceE2E, JPEGFilesMatchTheReferenceDecoder) {
    test::ScratchDir dir;
    const int32_t w = 33, h = 17;
    const auto ffmpegJpeg = [&](const char* pixFmt) {
        return [=, &dir](const std::string& path) {
            MakeStill(path, pixFmt, w, h, {"-q:v", "2"});
            return std::vector<uint8_t>{};
        };
    };
    const std::vector<TJpegCase> cases = {
        {"yuv420.jpg", 1, 1, 4, ffmpegJpeg("yuvj420p")},
        {"yuv422.jpg", 1, 0, 4, ffmpegJpeg("yuvj422p")},
        {"yuv444.jpg", 0, 0, 4, ffmpegJpeg("yuvj444p")},
        {"grey.jpg", -1, -1, 2,
         [&](const std::string&) {
             return test::MakeLibjpegFile(w, h, test::TestPattern(w, h, 1, 1), 1, JCS_GRAYSCALE, false);
         }},
        {"grey_progressive.jpg", -1, -1, 2,
         [&](const std::string&) {
             return test::MakeLibjpegFile(w, h, test::TestPattern(w, h, 1, 2), 1, JCS_GRAYSCALE, true);
         }},
        {"colour_progressive.jpg", 1, 1, 4,
         [&](const std::string&) {
             return test::MakeLibjpegFile(w, h, test::TestPattern(w, h, 3, 3), 3, JCS_EXT_BGR, true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.File(c.name);
        const auto bytes = c.make(path);
        if (!bytes.empty()) test::WriteFileBytes(path, bytes);
        TGraphicHandle source(path);
        ASSERT_TRUE(source.Opened());
        const TPacked ours = source.ReadPacked();
        const TPacked reference =
            c.shiftX < 0 ? FfmpegDecode(path, w, h) : FfmpegDecodeJPEGPlanes(path, w, h, c.shiftX, c.shiftY);
        ASSERT_EQ(ours.Bytes.size(), reference.Bytes.size());
        EXPECT_LE(test::MaxDifference(ours.Bytes, reference.Bytes), c.maxDifference);
        double sum = 0;
        for (size_t i = 0; i < ours.Bytes.size(); ++i)
            sum += std::abs(int(ours.Bytes[i]) - int(reference.Bytes[i]));
        EXPECT_LT(sum / double(ours.Bytes.size()), 0.75);
        EXPECT_GT(test::Psnr(ours.Bytes.data(), reference.Bytes.data(), ours.Bytes.size()), 40.0);
    }
}

// Each writer's file is accepted by ffprobe with the right codec and size, ffmpeg
// decodes it to the picture written (exactly for the lossless ones), and our reader
// reads it back the same way.
TEST(GraphicSourceE2E, WrittenFilesAreAcceptedByTheReferenceDecoder) {
    test::ScratchDir dir;
    const int32_t w = 45, h = 23;
    TDIB image;
    test::Unpack({w, h, test::TestPattern(w, h, 3, 9)}, image);
    const TPacked written = test::Pack(image);
    struct TWriterCase {
        std::string file, codec;
        std::function<void(const std::string&)> write;
        bool lossless;
    };
    const std::vector<TWriterCase> cases = {
        {"out.bmp", "bmp", [&](const std::string& f) { WriteBitmapFile(image, f); }, true},
        {"out.ppm", "ppm", [&](const std::string& f) { WritePPMFile(image, f); }, true},
        {"out.tga", "targa", [&](const std::string& f) { WriteTGAFile(image, f); }, true},
        {"out.jpg", "mjpeg", [&](const std::string& f) { WriteJPEGFile(image, f, 90); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.File(c.file);
        c.write(path);
        const std::string probe = test::Probe(path, {"-show_entries", "stream=codec_name,width,height"});
        EXPECT_NE(probe.find("codec_name=" + c.codec), std::string::npos) << probe;
        EXPECT_NE(probe.find("width=" + std::to_string(w)), std::string::npos) << probe;
        EXPECT_NE(probe.find("height=" + std::to_string(h)), std::string::npos) << probe;
        // Our JPEG writer subsamples chroma 2x2 (the library's default).
        const TPacked reference =
            c.lossless ? FfmpegDecode(path, w, h) : FfmpegDecodeJPEGPlanes(path, w, h, 1, 1);
        const TPacked ours = TGraphicHandle(path).ReadPacked();
        if (c.lossless) {
            EXPECT_EQ(reference.Bytes, written.Bytes);
            EXPECT_EQ(ours.Bytes, written.Bytes);
        } else {
            EXPECT_GT(test::Psnr(reference.Bytes.data(), written.Bytes.data(), written.Bytes.size()), 30.0);
            EXPECT_GT(test::Psnr(ours.Bytes.data(), written.Bytes.data(), written.Bytes.size()), 30.0);
            EXPECT_LE(test::MaxDifference(ours.Bytes, reference.Bytes), 4);
        }
    }
}

} // namespace
} // namespace korvane
