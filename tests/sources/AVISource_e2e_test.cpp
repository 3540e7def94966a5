// The "AVI" source against the ffmpeg program: files of every kind the source
// decodes are made with ffmpeg, and what the source delivers at random positions is
// compared with what ffmpeg decodes from the same file.
#include "AVITestSupport.h"
#include "sources/avi/AVIPixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace korvane::test {
namespace {

// Exact wants the source's RGB equal byte for byte to ffmpeg's bgr24 decode. OwnYUV wants it equal
// to our conversion of the YUV that ffmpeg decodes to rawFormat, and also above 30 dB against
// ffmpeg's RGB. Psnr, used for lossy codecs, wants at least 40 dB.
enum class Compare { Exact, OwnYUV, Psnr };

struct VideoCase {
    std::string name;
    std::string size; // WxH
    std::string rate;
    int frames;
    std::vector<std::string> encode;
    Compare compare;
    std::string rawFormat = {}; // OwnYUV: the format ffmpeg decodes to before our conversion
    bool bottomUp = false;      // stored bottom-up: the height field is made positive
    // The codec name the source's Describe is expected to report.
    std::string codec = "uncompressed";
};

std::ostream& operator<<(std::ostream& os, const VideoCase& c) {
    return os << c.name;
}

// Runs the probe with default=nw=1 output, one key=value line per field, and splits each line at
// its first '=' into the map; lines without '=' are dropped.
std::map<std::string, std::string> ProbeFields(const std::string& path, const std::string& stream,
                                               const std::string& entries) {
    std::map<std::string, std::string> out;
    std::istringstream in(Probe(
        path, {"-select_streams", stream, "-show_entries", "stream=" + entries, "-of", "default=nw=1"}));
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

// Makes the stored height positive: the rows, written top-down after a vertical
// flip, then read as a bottom-up bitmap give the original picture.
void MakeBottomUp(const std::string& path) {
    auto bytes = ReadFileBytes(path);
    const std::string tag = "strf";
    auto it = std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end());
    ASSERT_NE(it, bytes.end());
    uint8_t* h = &*it + 8 + 8;
    int32_t height;
    std::memcpy(&height, h, 4);
    ASSERT_LT(height, 0);
    height = -height;
    std::memcpy(h, &height, 4);
    WriteFileBytes(path, bytes);
}

// Our own conversion applied to a picture ffmpeg decoded to packed or planar YUV.
std::vector<uint8_t> OwnConversion(const std::vector<uint8_t>& raw, size_t offset, const std::string& format,
                                   int w, int h, int colourSpace = 1, bool interpolate411 = false) {
    // offset is where the frame starts in raw, and the output is w*h packed 3-byte pixels.
    // colourSpace picks the YUV-to-RGB table, and interpolate411 is passed through to the
    // packed-row conversion.
    std::vector<uint8_t> out(size_t(w) * h * 3);
    const auto& t = YUVToRGBTables(colourSpace);
    if (format == "yuyv422" || format == "uyvy422") {
        for (int y = 0; y < h; ++y)
            ConvertPacked422Row(&raw[offset + size_t(y) * w * 2], w, &out[size_t(y) * w * 3], t,
                                format == "uyvy422", interpolate411);
    } else if (format == "yuv420p") {
        // Planar 4:2:0 stores Y, then U, then V, each chroma plane w/2 by h/2, so rows 2k and 2k+1
        // both read chroma row k. For 64x48 this puts U at 3072 and V at 3072+768.
        const uint8_t* Y = &raw[offset];
        const uint8_t* U = Y + size_t(w) * h;
        const uint8_t* V = U + size_t(w / 2) * (h / 2);
        for (int y = 0; y < h; ++y)
            ConvertPlanarRow(Y + size_t(y) * w, U + size_t(y / 2) * (w / 2), V + size_t(y / 2) * (w / 2), w,
                             1, &out[size_t(y) * w * 3], t);
    } else if (format == "yuv411p" || format == "yuv420p-dv") {
        // Chroma repeated into packed 4:2:2 rows first, as the DV path does.
        const bool is411 = format == "yuv411p";
        // For 4:1:1 a chroma plane is w/4 wide and full height, 180 by 480 at 720x480. Each pixel
        // pair at x takes chroma column x/4, so the pairs at x=0 and x=2 share column 0;
        // "yuv420p-dv" halves both ways and uses column x/2.
        const int cw = is411 ? w / 4 : w / 2, chh = is411 ? h : h / 2;
        const uint8_t* Y = &raw[offset];
        const uint8_t* U = Y + size_t(w) * h;
        const uint8_t* V = U + size_t(cw) * chh;
        std::vector<uint8_t> row(size_t(w) * 2);
        for (int y = 0; y < h; ++y) {
            const int cy = is411 ? y : y / 2;
            for (int x = 0; x < w; x += 2) {
                const int cx = is411 ? x / 4 : x / 2;
                row[size_t(x) * 2] = Y[size_t(y) * w + x];
                row[size_t(x) * 2 + 1] = U[size_t(cy) * cw + cx];
                row[size_t(x) * 2 + 2] = Y[size_t(y) * w + x + 1];
                row[size_t(x) * 2 + 3] = V[size_t(cy) * cw + cx];
            }
            ConvertPacked422Row(row.data(), w, &out[size_t(y) * w * 3], t, false, interpolate411);
        }
    }
    return out;
}

// Bytes per raw frame: 2 a pixel for packed 4:2:2, 1.5 for 4:2:0 and 4:1:1 (4608 for 64x48 at
// 4:2:0), and 3 otherwise.
size_t RawFrameBytes(const std::string& format, int w, int h) {
    if (format == "yuyv422" || format == "uyvy422") return size_t(w) * h * 2;
    if (format == "yuv420p" || format == "yuv411p") return size_t(w) * h * 3 / 2;
    return size_t(w) * h * 3;
}

class AVIVideo : public ::testing::TestWithParam<VideoCase> {};

TEST_P(AVIVideo, FramesMatchFFmpegAtRandomPositions) {
    const VideoCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File(c.name + ".avi");
    std::vector<std::string> args = {"-f",        "lavfi",
                                     "-i",        "testsrc=size=" + c.size + ":rate=" + c.rate,
                                     "-frames:v", std::to_string(c.frames)};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    std::string log;
    ASSERT_TRUE(MakeWithFFmpeg(args, path, &log)) << log;
    if (c.bottomUp) {
        ASSERT_NO_FATAL_FAILURE(MakeBottomUp(path));
    }
    // std::stoi stops at the 'x', so "64x48" gives 64, and the text after the 'x' gives 48.
    const int w = std::stoi(c.size), h = std::stoi(c.size.substr(c.size.find('x') + 1));

    const auto probed = ProbeFields(path, "v:0", "nb_frames,r_frame_rate,width,height");
    const std::string fps = probed.at("r_frame_rate");
    // "30000/1001" gives num 30000 and den 1001 the same way.
    const int64_t num = std::stoll(fps), den = std::stoll(fps.substr(fps.find('/') + 1));

    AVISourceFile file(path);
    ASSERT_TRUE(file.Opened());
    EXPECT_EQ(file.Streams(), ZR_STREAM_VIDEO_BIT);
    TZRVideoInfoRecord info;
    ASSERT_TRUE(file.Video(info));
    const int64_t frames = ZRJoin64(info.FrameCountLow, info.FrameCountHigh);
    EXPECT_EQ(frames, std::stoll(probed.at("nb_frames")));
    EXPECT_EQ(frames, c.frames);
    // Rate/Scale is compared by cross-multiplying, so a fraction like 30000/1001 need not be
    // reduced or rounded.
    EXPECT_EQ(int64_t(info.Rate) * den, int64_t(info.Scale) * num)
        << info.Rate << "/" << info.Scale << " vs " << fps;
    EXPECT_EQ(info.Width, w);
    EXPECT_EQ(info.Height, h);
    EXPECT_EQ(info.BitsPerPixel, 24);
    EXPECT_EQ(file.Describe().VideoCodec, c.codec);

    // ffmpeg's whole decode, with frames back to back, frameBytes apart.
    const auto reference = DecodeToRaw(path, "bgr24", &log);
    const size_t frameBytes = size_t(w) * h * 3;
    ASSERT_EQ(reference.size(), frameBytes * c.frames) << log;
    std::vector<uint8_t> rawYUV;
    if (c.compare == Compare::OwnYUV) {
        rawYUV = DecodeToRaw(path, c.rawFormat, &log);
        ASSERT_EQ(rawYUV.size(), RawFrameBytes(c.rawFormat, w, h) * c.frames) << log;
    }

    const int last = c.frames - 1, mid = c.frames / 2;
    // The order jumps forward and back, repeats a frame and steps by one in both directions, so
    // reads are tested beyond a straight run.
    const std::vector<int> positions = {0, last, mid, mid + 1, mid + 2, 3, last - 1, 1, mid - 1, 2, last};
    TDIB image(w, h);
    for (const int n : positions) {
        SCOPED_TRACE("frame " + std::to_string(n));
        ASSERT_TRUE(file.ReadFrame(n, image)) << file.LastError();
        const auto got = PackedRows(image);
        const uint8_t* want = &reference[frameBytes * n];
        switch (c.compare) {
        case Compare::Exact:
            ASSERT_TRUE(std::equal(got.begin(), got.end(), want));
            break;
        case Compare::OwnYUV: {
            // Frame n of the raw YUV starts at n times the raw frame size.
            const auto own = OwnConversion(rawYUV, RawFrameBytes(c.rawFormat, w, h) * n, c.rawFormat, w, h);
            ASSERT_EQ(got, own);
            // And the conversion itself is close to ffmpeg's.
            EXPECT_GT(Psnr(got.data(), want, frameBytes), 30.0);
            break;
        }
        case Compare::Psnr:
            ASSERT_GE(Psnr(got.data(), want, frameBytes), 40.0);
            break;
        }
    }
}

// huffyuv and ffv1 are lossless codecs, so like the raw formats they are compared exactly; the
// other compressed codecs use PSNR.
const std::vector<VideoCase> kVideoCases = {
    {"bgr24", "64x48", "25", 12, {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}, Compare::Exact},
    {"bgr24_bottom_up",
     "64x48",
     "25",
     12,
     {"-vf", "vflip", "-c:v", "rawvideo", "-pix_fmt", "bgr24"},
     Compare::Exact,
     "",
     true},
    {"bgra", "64x48", "25", 12, {"-c:v", "rawvideo", "-pix_fmt", "bgra"}, Compare::Exact},
    {"pal8", "64x48", "25", 12, {"-c:v", "rawvideo", "-pix_fmt", "pal8"}, Compare::Exact},
    {"yuy2", "64x48", "25", 12, {"-c:v", "rawvideo", "-pix_fmt", "yuyv422"}, Compare::OwnYUV, "yuyv422"},
    {"uyvy", "64x48", "25", 12, {"-c:v", "rawvideo", "-pix_fmt", "uyvy422"}, Compare::OwnYUV, "uyvy422"},
    {"i420", "64x48", "25", 12, {"-c:v", "rawvideo", "-pix_fmt", "yuv420p"}, Compare::OwnYUV, "yuv420p"},
    {"mjpeg", "64x48", "25", 12, {"-c:v", "mjpeg", "-q:v", "3"}, Compare::Psnr, "", false, "mjpeg"},
    {"huffyuv",
     "64x48",
     "25",
     12,
     {"-c:v", "huffyuv", "-pix_fmt", "rgb24"},
     Compare::Exact,
     "",
     false,
     "huffyuv"},
    {"ffv1", "64x48", "25", 12, {"-c:v", "ffv1", "-pix_fmt", "bgr0"}, Compare::Exact, "", false, "ffv1"},
    {"mpeg4_bframes",
     "64x48",
     "25",
     30,
     {"-c:v", "mpeg4", "-q:v", "3", "-bf", "2", "-g", "12"},
     Compare::Psnr,
     "",
     false,
     "mpeg4"},
    {"msmpeg4",
     "64x48",
     "25",
     30,
     {"-c:v", "msmpeg4", "-q:v", "3", "-g", "12"},
     Compare::Psnr,
     "",
     false,
     "msmpeg4"},
    {"h264",
     "64x48",
     "25",
     30,
     {"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p"},
     Compare::Psnr,
     "",
     false,
     "h264"},
    {"h264_open_gop",
     "64x48",
     "25",
     30,
     {"-c:v", "libx264", "-bf", "3", "-g", "10", "-x264-params", "open-gop=1", "-pix_fmt", "yuv420p"},
     Compare::Psnr,
     "",
     false,
     "h264"},
    {"dv_ntsc_411",
     "720x480",
     "30000/1001",
     6,
     {"-c:v", "dvvideo", "-pix_fmt", "yuv411p"},
     Compare::Psnr,
     "",
     false,
     "dvvideo"},
    {"dv_pal_420",
     "720x576",
     "25",
     6,
     {"-c:v", "dvvideo", "-pix_fmt", "yuv420p"},
     Compare::Psnr,
     "",
     false,
     "dvvideo"},
};

INSTANTIATE_TEST_SUITE_P(Formats, AVIVideo, ::testing::ValuesIn(kVideoCases),
                         [](const auto& info) { return info.param.name; });

// bytesPerSample refers to the decoded format, and channels times bytesPerSample is the block
// alignment the source must report.
struct AudioCase {
    std::string name;
    std::vector<std::string> encode; // ffmpeg's audio encoder and its options
    std::string format;              // raw format ffmpeg decodes to for the comparison
    int channels;
    int bytesPerSample;
    int rate;
    std::string codec = "pcm"; // as the description names it
};

class AVIAudio : public ::testing::TestWithParam<AudioCase> {};

// 16-bit signal-to-noise ratio of a against b in dB over n samples.
double Snr16(const uint8_t* a, const uint8_t* b, size_t samples) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < samples; ++i) {
        const double x = int16_t(a[2 * i] | a[2 * i + 1] << 8), y = int16_t(b[2 * i] | b[2 * i + 1] << 8);
        signal += y * y;
        noise += (x - y) * (x - y);
    }
    return 10 * std::log10((signal + 1) / (noise + 1));
}

// Samples read at a few positions against ffmpeg's decode of the same file: bytes
// equal for PCM. Compressed audio is decoded by the same libraries but with its own
// handling of the encoder delay, and byte streams have an estimated length: there
// the count is within a frame, the whole decode lines up with ffmpeg's at some
// offset within two frames at 40 dB or more, and reads at random positions give
// what the whole decode gives there.
TEST_P(AVIAudio, SamplesMatchFFmpeg) {
    const AudioCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File(c.name + ".avi");
    std::string log;
    std::vector<std::string> args = {
        "-f",       "lavfi",
        "-i",       "testsrc=size=32x32:rate=25",
        "-f",       "lavfi",
        "-i",       "sine=frequency=440:sample_rate=" + std::to_string(c.rate) + ":beep_factor=3",
        "-t",       "1",
        "-c:v",     "rawvideo",
        "-pix_fmt", "bgr24",
        "-ac",      std::to_string(c.channels),
        "-c:a"};
    args.insert(args.end(), c.encode.begin(), c.encode.end());
    ASSERT_TRUE(MakeWithFFmpeg(args, path, &log)) << log;
    const std::string raw = dir.File("audio.raw");
    ASSERT_TRUE(MakeWithFFmpeg({"-i", path, "-map", "0:a", "-f", c.format}, raw, &log)) << log;
    const auto reference = ReadFileBytes(raw);
    // Stereo 16-bit gives 4 bytes a sample frame, so referenceSamples is the raw size divided by
    // 4.
    const int blockAlign = c.channels * c.bytesPerSample;
    const int64_t referenceSamples = static_cast<int64_t>(reference.size()) / blockAlign;
    const bool exact = c.codec == "pcm";

    AVISourceFile file(path);
    ASSERT_TRUE(file.Opened());
    EXPECT_EQ(file.Streams(), ZR_STREAM_VIDEO_BIT | ZR_STREAM_AUDIO_BIT);
    TZRAudioInfoRecord info;
    ASSERT_TRUE(file.Audio(info));
    EXPECT_EQ(info.Rate, c.rate);
    EXPECT_EQ(info.Scale, 1);
    EXPECT_EQ(info.Channels, c.channels);
    EXPECT_EQ(info.BitsPerSample, c.bytesPerSample * 8);
    EXPECT_EQ(info.BlockAlign, blockAlign);
    EXPECT_EQ(file.Describe().AudioCodec, c.codec);
    const int64_t samples = ZRJoin64(info.SampleCountLow, info.SampleCountHigh);
    std::vector<uint8_t> got;
    if (exact) {
        ASSERT_EQ(samples, referenceSamples);
        // Near the end the request is clamped: at samples-100, asking for 3000 gives 100.
        for (const int64_t at : {int64_t(0), samples / 2, int64_t(1234), samples - 100, int64_t(5)}) {
            const int32_t delivered = file.ReadAudio(at, 3000, got, blockAlign);
            ASSERT_EQ(delivered, std::min<int64_t>(3000, samples - at)) << file.LastError();
            ASSERT_TRUE(std::equal(got.begin(), got.end(), reference.begin() + at * blockAlign)) << at;
        }
    } else {
        // For compressed formats the count only has to be within 1152 samples of ffmpeg's.
        ASSERT_LE(std::abs(samples - referenceSamples), 1152) << samples << " vs " << referenceSamples;
        std::vector<uint8_t> whole;
        const int32_t all = file.ReadAudio(0, static_cast<int32_t>(samples), whole, blockAlign);
        ASSERT_GE(all, referenceSamples - 1152) << file.LastError();
        // The offset at which our decode matches ffmpeg's best, in the middle.
        const int64_t mid = referenceSamples / 2, window = 2000, channels = c.channels;
        int64_t best = 0;
        double bestSnr = -1e9;
        // The shift range is 2304 samples either way. Shifts whose window would start before 0 or
        // run past the decoded bytes are skipped, and the best SNR over 2000 sample frames picks
        // the offset.
        for (int64_t shift = -2304; shift <= 2304; ++shift) {
            if (mid + shift < 0 || (mid + shift + window) * blockAlign > int64_t(whole.size())) continue;
            const double snr =
                Snr16(&whole[(mid + shift) * blockAlign], &reference[mid * blockAlign], window * channels);
            if (snr > bestSnr) bestSnr = snr, best = shift;
        }
        EXPECT_GT(bestSnr, 40.0);
        for (const int64_t at : {int64_t(2400), referenceSamples / 3, referenceSamples - 4000}) {
            SCOPED_TRACE(at);
            // ours is the same sound in our decode, moved by the offset found.
            const int64_t ours = at + best;
            EXPECT_GT(Snr16(&whole[ours * blockAlign], &reference[at * blockAlign], window * channels), 40.0);
            // A read that starts there on its own gives the same samples.
            ASSERT_EQ(file.ReadAudio(ours, static_cast<int32_t>(window), got, blockAlign), window)
                << file.LastError();
            EXPECT_GT(Snr16(got.data(), &whole[ours * blockAlign], window * channels), 40.0);
        }
    }
    // A read that starts at the sample count delivers nothing.
    EXPECT_EQ(file.ReadAudio(samples, 10, got, blockAlign), 0);
}

// The PCM cases are compared byte for byte; ms_adpcm, mp3, mp2 and ac3 go through the shifted SNR
// comparison.
INSTANTIATE_TEST_SUITE_P(
    Formats, AVIAudio,
    ::testing::Values(AudioCase{"pcm_u8_mono", {"pcm_u8"}, "u8", 1, 1, 22050},
                      AudioCase{"pcm_s16_stereo", {"pcm_s16le"}, "s16le", 2, 2, 22050},
                      AudioCase{"ms_adpcm", {"adpcm_ms"}, "s16le", 2, 2, 22050, "adpcm_ms"},
                      AudioCase{"mp3_cbr", {"libmp3lame", "-b:a", "128k"}, "s16le", 2, 2, 44100, "mp3"},
                      AudioCase{"mp3_vbr", {"libmp3lame", "-q:a", "4"}, "s16le", 2, 2, 44100, "mp3"},
                      AudioCase{"mp2", {"mp2", "-b:a", "192k"}, "s16le", 2, 2, 48000, "mp2"},
                      AudioCase{"ac3", {"ac3", "-b:a", "192k"}, "s16le", 2, 2, 48000, "ac3"}),
    [](const auto& info) { return info.param.name; });

TEST(AVISource, DVOwnConversionInterpolates411Chroma) {
    ScratchDir dir;
    const std::string path = dir.File("dv.avi");
    std::string log;
    ASSERT_TRUE(MakeWithFFmpeg({"-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001", "-frames:v", "3",
                                "-c:v", "dvvideo", "-pix_fmt", "yuv411p"},
                               path, &log))
        << log;
    const int w = 720, h = 480;
    const auto raw = DecodeToRaw(path, "yuv411p", &log);
    const auto reference = DecodeToRaw(path, "bgr24", &log);
    // yuv411p is 1.5 bytes a pixel, so three 720x480 frames take 518400*3 bytes.
    ASSERT_EQ(raw.size(), size_t(w) * h * 3 / 2 * 3) << log;

    struct Setting {
        TAVIDVOptions options;
        bool quality;
        bool own;
    };
    const Setting settings[] = {
        {{true, true, 1}, true, true},   // studio range, interpolated
        {{true, false, 0}, true, true},  // interpolation alone switches our conversion on
        {{false, true, 2}, true, true},  // analog YUV without interpolation
        {{true, true, 1}, false, false}, // draft quality: the decoder's own conversion
        {{false, true, 0}, true, false}, // colour space 0 alone: the decoder's conversion
    };
    for (const auto& s : settings) {
        // Options are set before opening and reset to defaults right after; the reads below still
        // follow the options that were set, so the file takes them when it opens.
        SetAVIDVOptions(s.options);
        AVISourceFile file(path);
        SetAVIDVOptions({});
        ASSERT_TRUE(file.Opened());
        TDIB image(w, h);
        // Reading frame 2 then frame 0 also makes the second read go backwards.
        for (const int n : {2, 0}) {
            ASSERT_TRUE(file.ReadFrame(n, image, s.quality)) << file.LastError();
            const auto got = PackedRows(image);
            const uint8_t* want = &reference[size_t(w) * h * 3 * n];
            if (s.own) {
                // Without the colour space option, our conversion is expected to use table 0.
                const int cs = s.options.EnableDVCodecColorSpace ? s.options.DVCodecColorSpace : 0;
                const auto own = OwnConversion(raw, size_t(w) * h * 3 / 2 * n, "yuv411p", w, h, cs,
                                               s.options.EnableDVCodec411to444);
                ASSERT_EQ(got, own) << n;
                // Only colour space 1 is also checked against ffmpeg's picture, at 25 dB.
                if (cs == 1) {
                    EXPECT_GT(Psnr(got.data(), want, got.size()), 25.0);
                }
            } else {
                // When our conversion is off, the decoder's picture must be at least 40 dB against
                // ffmpeg's.
                ASSERT_GE(Psnr(got.data(), want, got.size()), 40.0);
            }
        }
    }
}

TEST(AVISource, TruncatedFileDeliversCompleteFramesThenFails) {
    ScratchDir dir;
    const std::string path = dir.File("cut.avi");
    std::string log;
    ASSERT_TRUE(MakeWithFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "10", "-c:v",
                                "rawvideo", "-pix_fmt", "bgr24"},
                               path, &log))
        << log;
    const auto reference = DecodeToRaw(path, "bgr24", &log);
    const size_t frameBytes = 64 * 48 * 3;
    ASSERT_EQ(reference.size(), frameBytes * 10);
    // Cut inside the seventh frame's chunk: the index at the end is gone too.
    auto bytes = ReadFileBytes(path);
    const std::string tag = "00dc", movi = "movi";
    size_t cut = 0;
    int seen = 0;
    // The search starts at "movi" so a tag in the headers is not counted. The cut lands 8 header
    // bytes plus half a frame into the seventh "00dc" chunk, inside frame 6.
    for (auto it = std::search(bytes.begin(), bytes.end(), movi.begin(), movi.end());
         (it = std::search(it, bytes.end(), tag.begin(), tag.end())) != bytes.end(); ++it)
        if (++seen == 7) {
            cut = size_t(it - bytes.begin()) + 8 + frameBytes / 2;
            break;
        }
    ASSERT_GT(cut, 0u);
    bytes.resize(cut);
    WriteFileBytes(path, bytes);

    AVISourceFile file(path);
    ASSERT_TRUE(file.Opened());
    // With the idx1 at the end cut off, the chunks are found by walking.
    EXPECT_EQ(file.Describe().IndexKind, "scanned");
    TDIB image(64, 48);
    for (int n = 0; n < 6; ++n) {
        ASSERT_TRUE(file.ReadFrame(n, image)) << n << " " << file.LastError();
        const auto got = PackedRows(image);
        ASSERT_TRUE(std::equal(got.begin(), got.end(), &reference[frameBytes * n])) << n;
    }
    // Frame 6 is cut and frame 9 is gone, and both report missing data.
    for (int n : {6, 9}) {
        EXPECT_FALSE(file.ReadFrame(n, image));
        EXPECT_NE(file.LastError().find("missing from the file"), std::string::npos) << file.LastError();
    }
    // The complete frames still read after the failure.
    ASSERT_TRUE(file.ReadFrame(5, image));
}

} // namespace
} // namespace korvane::test

namespace korvane::test {
namespace {

// With a key frame every 12 frames, reads carry on from the last decoded picture
// and restart only at the nearest key frame before the one asked for.
TEST(AVISource, DecodingCarriesOnOrRestartsAtTheNearestKeyFrame) {
    ScratchDir dir;
    const std::string path = dir.File("gop12.avi");
    std::string log;
    // -bf 0 leaves no B-frames, and -g 12 puts key frames at 0, 12, up to 108, which the counts
    // below rely on.
    ASSERT_TRUE(MakeWithFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-frames:v", "110", "-c:v",
                                "mpeg4", "-bf", "0", "-g", "12", "-q:v", "4"},
                               path, &log))
        << log;
    const auto reference = DecodeToRaw(path, "bgr24", &log);
    const size_t frameBytes = 64 * 48 * 3;
    ASSERT_EQ(reference.size(), frameBytes * 110) << log;
    AVISourceFile file(path);
    ASSERT_TRUE(file.Opened());
    TDIB image(64, 48);
    int64_t before = 0;
    // Returns how many packets this ReadFrame decoded, from the PacketsDecoded counter before and
    // after the read, and checks the picture against ffmpeg at 40 dB.
    auto read = [&](int n) {
        before = file.Describe().PacketsDecoded;
        EXPECT_TRUE(file.ReadFrame(n, image)) << file.LastError();
        const auto got = PackedRows(image);
        EXPECT_GE(Psnr(got.data(), &reference[frameBytes * n], frameBytes), 40.0) << n;
        return file.Describe().PacketsDecoded - before;
    };
    EXPECT_EQ(read(97), 2);  // key frame 96, then 97
    EXPECT_EQ(read(100), 3); // 98 to 100
    EXPECT_EQ(read(100), 0); // the same picture again
    EXPECT_EQ(read(90), 7);  // backwards: from key frame 84
    EXPECT_EQ(read(100), 5); // 96 to 100: the key frame is nearer than 91
    EXPECT_EQ(read(50), 3);  // 48 to 50
    EXPECT_EQ(read(109), 2); // 108, 109
}

} // namespace
} // namespace korvane::test

namespace korvane::test {
namespace {

TEST(AVISource, ProbeNamesTheSourceCodecsAndIndex) {
    ScratchDir dir;
    const std::string path = dir.File("clip.avi");
    std::string log;
    // 0.4 seconds at 25 fps gives the 10 frames the probe must report.
    ASSERT_TRUE(MakeWithFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25", "-f", "lavfi", "-i",
                                "sine=sample_rate=48000", "-t", "0.4", "-c:v", "mjpeg", "-c:a", "mp2"},
                               path, &log))
        << log;
    // Runs the command-line tool's probe on the file and checks its text for the source, index,
    // codec and frame lines.
    const auto r = test::Run({Tool("korvane-cli"), "probe", path});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Source: AVI (AVI2(OpenDML) File Reader), chosen by extension\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("AVI index: idx1\nCodecs: video mjpeg, audio mp2\n"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Video: 10 frames, 25/1 fps"), std::string::npos) << r.output;
}

} // namespace
} // namespace korvane::test
