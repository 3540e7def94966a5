// The media-framework source through its own registration record: files made by
// ffmpeg in many containers and codecs, compared frame by frame and sample by
// sample with what ffmpeg decodes from the same file.
#include "sources/BuiltinSources.h"
#include "sources/media/MediaFile.h"
#include "sources/media/MediaSource.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <tuple>

namespace korvane {
namespace {

using test::ScratchDir;

// Fills the media source's function table through its registration record, setting Size first
// because GetPluginFunc checks it against the table. A failed call is reported as a non-fatal test
// failure and the table is still returned, so the test that called it goes on and fails at its
// next check.
TZRFunctionTable Functions() {
    TZRFunctionTable table{};
    table.Size = sizeof table;
    EXPECT_EQ(ZRMediaPluginClass().GetPluginFunc(&table), ZR_OK);
    return table;
}

// One file opened through the function table, closed on every path.
class Opened {
public:
    // Opens at construction and keeps the status; Ok() needs both a ZR_OK status and a non-null
    // handle, so a call that reports success without a handle still counts as a failed open.
    explicit Opened(const std::string& path) : table_(Functions()) {
        status_ = table_.OpenFile(path.c_str(), &handle_);
    }
    // Only a non-null handle is closed, so objects made for refused files close nothing.
    ~Opened() {
        if (handle_) table_.CloseFile(handle_);
    }
    bool Ok() const { return status_ == ZR_OK && handle_; }
    TZRHandle Handle() const { return handle_; }
    const TZRFunctionTable& Table() const { return table_; }

    // Returns -1 when GetFileInfo fails, so a failed call cannot be mistaken for a real stream
    // count. The tests expect 3 for a file with video and audio, 1 for video alone and 2 for an
    // audio-only file.
    int32_t Streams() const {
        TZRFileInfoRecord info{};
        info.Size = sizeof info;
        return table_.GetFileInfo(handle_, &info) == ZR_OK ? info.Streams : -1;
    }
    // EXPECT rather than ASSERT, because an ASSERT cannot stop the test from a function that
    // returns a value. A failed call therefore returns the zeroed record, and the checks that
    // follow compare against zeros.
    TZRVideoInfoRecord Video() const {
        TZRVideoInfoRecord info{};
        info.Size = sizeof info;
        EXPECT_EQ(table_.GetStreamInfo(handle_, ZR_STREAMTYPE_VIDEO, &info), ZR_OK);
        return info;
    }
    TZRAudioInfoRecord Audio() const {
        TZRAudioInfoRecord info{};
        info.Size = sizeof info;
        EXPECT_EQ(table_.GetStreamInfo(handle_, ZR_STREAMTYPE_AUDIO, &info), ZR_OK);
        return info;
    }
    // Frame n as tightly packed top-down BGR rows (the request's stride is negative
    // and bottom-up like a TDIB when upsideDown is set).
    bool Frame(int64_t n, int32_t width, int32_t height, std::vector<uint8_t>& out,
               bool upsideDown = false) const {
        // Prefills with 0xEE so that bytes the reader leaves unwritten show up as mismatches
        // instead of matching by chance.
        out.assign(size_t(width) * 3 * size_t(height), 0xEE);
        TZRVideoReadRequest request{};
        request.Size = sizeof request;
        ZRSplit64(n, request.FrameLow, request.FrameHigh);
        const int32_t row = width * 3;
        // For a bottom-up read the destination is the last row and the stride is negative, so
        // picture row y lands at out + (height-1-y)*row. For 96x64 the row is 288 bytes, the
        // destination is at offset 63*288 = 18144 and the stride is -288.
        request.Destination = upsideDown ? out.data() + size_t(height - 1) * row : out.data();
        request.Stride = upsideDown ? -row : row;
        if (table_.ReadData(handle_, ZR_STREAMTYPE_VIDEO, &request) != ZR_OK) return false;
        if (upsideDown) { // back to top-down for comparison
            std::vector<uint8_t> flipped(out.size());
            for (int32_t y = 0; y < height; ++y)
                std::memcpy(flipped.data() + size_t(y) * row, out.data() + size_t(height - 1 - y) * row, row);
            out.swap(flipped);
        }
        return true;
    }
    // Sizes the buffer to wanted*blockAlign bytes, held as int16 values, and prefills it with the
    // 0x5A5A pattern. Two channels and 1000 samples give blockAlign 4, 2000 values and a
    // DestinationSize of 4000 bytes. Returns the reader's Delivered count, or -1 when ReadData
    // fails.
    int32_t Samples(int64_t first, int32_t wanted, int32_t blockAlign, std::vector<int16_t>& out) const {
        out.assign(size_t(wanted) * size_t(blockAlign) / 2, int16_t(0x5A5A));
        TZRAudioReadRequest request{};
        request.Size = sizeof request;
        ZRSplit64(first, request.FirstSampleLow, request.FirstSampleHigh);
        request.Wanted = wanted;
        request.DestinationSize = wanted * blockAlign;
        request.Destination = out.data();
        if (table_.ReadData(handle_, ZR_STREAMTYPE_AUDIO, &request) != ZR_OK) return -1;
        return request.Delivered;
    }

private:
    TZRFunctionTable table_;
    TZRHandle handle_ = nullptr;
    int32_t status_ = ZR_FAIL;
};

// Runs the probe with -count_frames, so nb_read_frames comes from actually decoding the stream.
// Each key=value line is split at its first '=' into the map, lines without '=' are dropped, and
// r_frame_rate arrives as text such as "25/1".
std::map<std::string, std::string> ProbeVideo(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(test::Probe(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                                "stream=nb_read_frames,r_frame_rate,width,height", "-of",
                                                "default=noprint_wrappers=1"}));
    std::string line;
    while (std::getline(lines, line))
        if (auto eq = line.find('='); eq != std::string::npos)
            values[line.substr(0, eq)] = line.substr(eq + 1);
    return values;
}

// Has ffmpeg decode the first audio stream to raw little-endian 16-bit samples in a file beside
// the input. The bytes are read back as int16 values, and a trailing odd byte is dropped by the
// division by two.
std::vector<int16_t> DecodeAudio(const std::string& path) {
    const std::string raw = path + ".s16";
    const test::CommandResult r = test::Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a:0", "-f", "s16le", raw});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::vector<uint8_t> bytes = test::ReadFileBytes(raw);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

// One parameterised case: a test name, an output file name whose extension picks the container,
// and the encoder arguments. The flags say whether pictures must match exactly, whether an audio
// input is added, and whether random audio reads must match exactly.
struct MediaCase {
    const char* name;
    const char* file;
    std::vector<std::string> encode; // ffmpeg arguments after the inputs
    bool lossless;                   // pictures must match bit for bit
    bool audio;
    // Random audio reads match bit for bit. Decoders that carry noise generators
    // or floating-point filter state across packets (AAC, AC-3, Opus, MP2) give
    // the same samples to within that noise after a seek, each at its position.
    bool exactRandomAudio;
};

// Two seconds of a moving test picture and a tone that beeps, so every frame and
// every audio packet differs from its neighbours.
std::vector<std::string> Inputs(const std::string& size, const std::string& rate, bool audio,
                                int sampleRate) {
    // Starts the ffmpeg command with a testsrc2 input and, when audio is wanted, a beeping 440 Hz
    // sine input at the given sample rate. Callers append codec arguments and the output path.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",
                                     "error",  "-y",       "-f",
                                     "lavfi",  "-i",       "testsrc2=size=" + size + ":rate=" + rate};
    if (audio) {
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i",
                     "sine=frequency=440:beep_factor=3:sample_rate=" + std::to_string(sampleRate)});
    }
    // "-t 2" comes after every input, so it limits the output, and lavfi inputs are otherwise
    // endless. At 25 fps this gives 50 frames. KeepsTheOpeningSizeWhenPicturesChangeSize appends a
    // later "-t 0.4" for 10 frames per part.
    argv.insert(argv.end(), {"-t", "2"});
    return argv;
}

// Fields in order are name, file, encode, lossless, audio and exactRandomAudio. Only the two FFV1
// cases are lossless. Random audio reads are exact for Vorbis, FLAC and PCM. The m2v case has no
// audio.
const std::vector<MediaCase>& Cases() {
    static const std::vector<MediaCase> cases = {
        {"mp4_h264_aac",
         "a.mp4",
         {"-c:v", "libx264", "-bf", "2", "-g", "12", "-c:a", "aac", "-ac", "2"},
         false,
         true,
         false},
        {"mkv_h264_ac3",
         "a.mkv",
         {"-c:v", "libx264", "-bf", "3", "-g", "15", "-c:a", "ac3"},
         false,
         true,
         false},
        {"ts_mpeg2_mp2",
         "a.ts",
         {"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-c:a", "mp2"},
         false,
         true,
         false},
        {"webm_vp8_vorbis", "a.webm", {"-c:v", "libvpx", "-g", "10", "-c:a", "libvorbis"}, false, true, true},
        {"webm_vp9_opus",
         "b.webm",
         {"-c:v", "libvpx-vp9", "-g", "10", "-deadline", "realtime", "-c:a", "libopus"},
         false,
         true,
         false},
        {"mkv_ffv1_flac",
         "b.mkv",
         {"-c:v", "ffv1", "-pix_fmt", "bgr0", "-g", "8", "-c:a", "flac"},
         true,
         true,
         true},
        {"mkv_ffv1_yuv_pcm", "d.mkv", {"-c:v", "ffv1", "-g", "8", "-c:a", "pcm_s16le"}, true, true, true},
        // Time stamps far from zero.
        {"mkv_offset_start",
         "c.mkv",
         {"-c:v", "libx264", "-bf", "2", "-g", "10", "-c:a", "mp2", "-output_ts_offset", "7.3"},
         false,
         true,
         false},
        // Missing presentation stamps with reordered pictures: frames are counted.
        {"avi_mpeg4_bframes",
         "a.avi",
         {"-c:v", "mpeg4", "-bf", "2", "-g", "12", "-c:a", "mp2"},
         false,
         true,
         false},
        {"mpg_ps_mpeg1",
         "a.mpg",
         {"-c:v", "mpeg1video", "-bf", "2", "-g", "9", "-c:a", "mp2"},
         false,
         true,
         false},
        {"m2v_elementary", "a.m2v", {"-c:v", "mpeg2video", "-bf", "2", "-g", "6"}, false, false, false},
    };
    return cases;
}

// Each instance gets one MediaCase through GetParam().
class MediaSourceFiles : public ::testing::TestWithParam<MediaCase> {};

// Checks the header against the probe, then compares frames with ffmpeg's bgr24 decode of the
// whole file. That decode must be exactly frames*frameBytes long, so frame n starts at
// n*frameBytes; at 96x64 that is 18432 bytes a frame and 921600 bytes for 50 frames.
void CheckVideo(const Opened& file, const std::string& path, bool lossless) {
    const auto probe = ProbeVideo(path);
    const TZRVideoInfoRecord info = file.Video();
    const int64_t frames = ZRJoin64(info.FrameCountLow, info.FrameCountHigh);
    // The values are compared as text, so Rate/Scale must be the reduced fraction ffprobe prints,
    // such as 25/1.
    ASSERT_EQ(std::to_string(frames), probe.at("nb_read_frames"));
    ASSERT_EQ(std::to_string(info.Rate) + "/" + std::to_string(info.Scale), probe.at("r_frame_rate"));
    ASSERT_EQ(std::to_string(info.Width), probe.at("width"));
    ASSERT_EQ(std::to_string(info.Height), probe.at("height"));
    EXPECT_EQ(info.BitsPerPixel, 24);

    const std::vector<uint8_t> reference = test::DecodeToRaw(path, "bgr24");
    const size_t frameBytes = size_t(info.Width) * 3 * size_t(info.Height);
    ASSERT_EQ(reference.size(), frameBytes * size_t(frames));

    // Random positions (backwards and forwards, near and far), then a sequential run.
    std::vector<int64_t> order = {frames - 1, 0, frames / 2, 3, frames / 2 + 1, 1};
    // A fixed seed keeps the 14 random positions the same on every run.
    std::mt19937 random(1234);
    for (int i = 0; i < 14; ++i)
        order.push_back(int64_t(random() % uint64_t(frames)));
    // Then a sequential run over frames 5 to 19, or fewer in a shorter file.
    for (int64_t n = 5; n < std::min<int64_t>(frames, 20); ++n)
        order.push_back(n);
    std::vector<uint8_t> picture;
    bool upsideDown = false;
    for (int64_t n : order) {
        // Orientation flips on every read, starting bottom-up, so both stride signs meet random
        // and sequential positions alike.
        upsideDown = !upsideDown;
        ASSERT_TRUE(file.Frame(n, info.Width, info.Height, picture, upsideDown)) << "frame " << n;
        const uint8_t* expected = reference.data() + size_t(n) * frameBytes;
        if (lossless) {
            ASSERT_EQ(0, std::memcmp(picture.data(), expected, frameBytes)) << "frame " << n;
        } else {
            // Lossy codecs need at least 40 dB PSNR against ffmpeg's own decode of that frame.
            const double psnr = test::Psnr(picture.data(), expected, frameBytes);
            ASSERT_GE(psnr, 40.0) << "frame " << n;
        }
    }
    std::vector<uint8_t> scratch;
    // One past the last frame and -1 must both be refused.
    EXPECT_FALSE(file.Frame(frames, info.Width, info.Height, scratch));
    EXPECT_FALSE(file.Frame(-1, info.Width, info.Height, scratch));
}

// Sum of squares, the signal energy used for the SNR.
double Energy(const int16_t* a, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(a[i]) * a[i];
    return sum;
}

// Squared differences of a against b moved by shift values, over the middle of
// the span so that every shift stays inside both.
double ErrorEnergy(const int16_t* a, const int16_t* b, size_t n, int shift) {
    // Skips 256 values at each end, so any shift within ±256 stays inside both spans. Spans of 512
    // values or fewer give 0; 11 stereo samples are 22 values, which makes here zero and the SNR
    // 99.
    double sum = 0;
    for (size_t i = 32 * 8; i + 32 * 8 < n; ++i) {
        const double d = double(a[i]) - b[ptrdiff_t(i) + shift];
        sum += d * d;
    }
    return sum;
}

// Checks the audio header against ffmpeg's decode, then random spans, then a full sequential pass,
// then a read at the end.
void CheckAudio(const Opened& file, const std::string& path, bool exact) {
    const TZRAudioInfoRecord info = file.Audio();
    const std::vector<int16_t> reference = DecodeAudio(path);
    ASSERT_GT(info.Channels, 0);
    EXPECT_EQ(info.BitsPerSample, 16);
    EXPECT_EQ(info.Scale, 1);
    // Samples are interleaved 16-bit values, so a sample frame holds two bytes per channel.
    ASSERT_EQ(info.BlockAlign, info.Channels * 2);
    const int64_t count = ZRJoin64(info.SampleCountLow, info.SampleCountHigh);
    // ffmpeg's decode must hold exactly count sample frames.
    ASSERT_EQ(size_t(count) * size_t(info.Channels), reference.size());

    struct Span {
        int64_t first;
        int32_t wanted;
    };
    // Fixed spans cover one running past the end, the start, the middle, and an 11-sample span at
    // an odd position.
    std::vector<Span> spans = {{count - 700, 1000}, {0, 1500}, {count / 2, 4000}, {37, 11}};
    std::mt19937 random(99);
    // Twelve repeatable random spans of 1 to 3000 samples, from seed 99.
    for (int i = 0; i < 12; ++i)
        spans.push_back({int64_t(random() % uint64_t(count)), int32_t(1 + random() % 3000)});
    // Back-to-back 1601-sample spans from a third of the way in: k*1601 < 20000 gives k from 0 to
    // 12, so 13 spans, fewer near the end.
    for (int64_t s = count / 3; s < count / 3 + 20000 && s < count; s += 1601)
        spans.push_back({s, 1601});
    std::vector<int16_t> got;
    for (const Span& span : spans) {
        const int32_t delivered = file.Samples(span.first, span.wanted, info.BlockAlign, got);
        // A span running past the end delivers only the remainder: first count-700 with 1000
        // wanted delivers 700.
        const int64_t expect = std::min<int64_t>(span.wanted, count - span.first);
        ASSERT_EQ(delivered, expect) << "at " << span.first;
        const size_t values = size_t(delivered) * size_t(info.Channels);
        // Exact codecs compare every delivered value with the reference at the same position.
        if (exact) {
            ASSERT_TRUE(
                std::equal(got.begin(), got.begin() + values, reference.begin() + span.first * info.Channels))
                << "samples " << span.first << "+" << span.wanted;
            continue;
        }
        // Close to the reference, and closer than the reference one sample
        // earlier or later: the samples sit at their positions.
        const int16_t* want = reference.data() + size_t(span.first) * info.Channels;
        const double here = ErrorEnergy(got.data(), want, values, 0);
        // A zero error is given 99 dB, which also avoids dividing by zero.
        const double snr = here == 0 ? 99.0 : 10 * std::log10(Energy(want, values) / here);
        EXPECT_GE(snr, 30.0) << "samples " << span.first << "+" << span.wanted;
        // Where a one-sample shift would show, the samples sit where they belong.
        const double shifted = std::min(ErrorEnergy(got.data(), want, values, info.Channels),
                                        ErrorEnergy(got.data(), want, values, -info.Channels));
        if (shifted > 100.0 * double(values)) {
            EXPECT_LT(here, shifted) << "samples " << span.first;
        }
    }
    // Sequential reads from the start give exactly ffmpeg's decode, whatever the codec.
    {
        std::vector<int16_t> all;
        int64_t s = 0;
        // Reading the tail first means the sequential pass starts with a jump back to zero.
        file.Samples(count - 5, 5, info.BlockAlign, got); // somewhere else first
        while (s < count) {
            // Odd 1777-sample chunks cross packet boundaries at shifting places. The delivered > 0
            // check ends the loop if the reader stalls.
            const int32_t delivered = file.Samples(s, 1777, info.BlockAlign, got);
            ASSERT_GT(delivered, 0);
            all.insert(all.end(), got.begin(), got.begin() + size_t(delivered) * info.Channels);
            s += delivered;
        }
        ASSERT_EQ(all.size(), reference.size());
        EXPECT_TRUE(all == reference);
    }
    // A read starting at count is refused with -1.
    EXPECT_EQ(file.Samples(count, 10, info.BlockAlign, got), -1);
}

// Encodes a 96x64, 25 fps file, with 48 kHz audio when the case has audio, using the case's
// arguments, then checks it through the function table.
TEST_P(MediaSourceFiles, MatchesFfmpegDecode) {
    const MediaCase& c = GetParam();
    ScratchDir dir;
    const std::string path = dir.File(c.file);
    std::vector<std::string> argv = Inputs("96x64", "25", c.audio, 48000);
    argv.insert(argv.end(), c.encode.begin(), c.encode.end());
    argv.push_back(path);
    const test::CommandResult made = test::Run(argv);
    ASSERT_EQ(made.exitCode, 0) << made.output;

    Opened file(path);
    ASSERT_TRUE(file.Ok());
    EXPECT_EQ(file.Streams(), c.audio ? 3 : 1);
    CheckVideo(file, path, c.lossless);
    if (c.audio) CheckAudio(file, path, c.exactRandomAudio);
}

// Test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(Containers, MediaSourceFiles, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A stream copy cut mid-GOP: the edit list starts after the key frame, so the
// first packets decode only to reach the first shown picture, as in ffmpeg.
TEST(MediaSource, FollowsEditListsLikeFfmpeg) {
    ScratchDir dir;
    std::vector<std::string> argv = Inputs("96x64", "25", true, 48000);
    // One key frame every 25 pictures, so a cut at 0.5 s lands inside a GOP.
    argv.insert(argv.end(),
                {"-c:v", "libx264", "-bf", "2", "-g", "25", "-c:a", "aac", dir.File("whole.mp4")});
    ASSERT_EQ(test::Run(argv).exitCode, 0);
    const std::string path = dir.File("cut.mp4");
    // -ss before -i with stream copy.
    const test::CommandResult cut = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "0.5", "-i",
                                               dir.File("whole.mp4"), "-c", "copy", path});
    ASSERT_EQ(cut.exitCode, 0) << cut.output;
    Opened file(path);
    ASSERT_TRUE(file.Ok());
    CheckVideo(file, path, false);
    CheckAudio(file, path, false);
}

// Variable frame rate: every decoded picture is one frame of the average rate.
TEST(MediaSource, MapsVariableRateToTheAverageRate) {
    ScratchDir dir;
    const std::string path = dir.File("vfr.mp4");
    // The setpts expression gives frame N the time N*2/25 for N < 10 and (10+N)/25 after that. So
    // N=9 is at 0.72 s and N=10 at 0.8 s, and N=39 is at 1.96 s; N=40 would fall at 2 s, past the
    // end, which leaves 40 frames in 2 s, an average of 20 fps.
    std::vector<std::string> argv = Inputs("64x48", "25", false, 8000);
    // Ten pictures at 12.5 fps, then thirty at 25 fps.
    argv.insert(argv.end(), {"-vf", "setpts='if(lt(N,10),N*2,10+N)/25/TB'", "-fps_mode", "vfr", "-c:v",
                             "libx264", "-qp", "0", "-bf", "0", path});
    ASSERT_EQ(test::Run(argv).exitCode, 0);
    const std::string rates = test::Probe(path, {"-select_streams", "v:0", "-show_entries",
                                                 "stream=r_frame_rate,avg_frame_rate", "-of", "csv=p=0"});
    // Trailing newlines are trimmed before comparing with ffprobe's "r_frame_rate,avg_frame_rate"
    // line.
    ASSERT_EQ(rates.substr(0, rates.find_last_not_of("\n") + 1), "25/1,20/1");
    Opened file(path);
    ASSERT_TRUE(file.Ok());
    const TZRVideoInfoRecord info = file.Video();
    EXPECT_EQ(info.Rate, 20);
    EXPECT_EQ(info.Scale, 1);
    ASSERT_EQ(ZRJoin64(info.FrameCountLow, info.FrameCountHigh), 40);
    const std::vector<uint8_t> reference = test::DecodeToRaw(path, "bgr24");
    const size_t frameBytes = 64 * 48 * 3;
    ASSERT_EQ(reference.size(), frameBytes * 40);
    std::vector<uint8_t> picture;
    // Reads both ends and frames on each side of the rate change at 9 and 10.
    for (int64_t n : {39, 0, 9, 10, 25, 11}) {
        ASSERT_TRUE(file.Frame(n, 64, 48, picture));
        EXPECT_GE(test::Psnr(picture.data(), reference.data() + size_t(n) * frameBytes, frameBytes), 40.0)
            << n;
    }
}

// Audio-only files (here MPEG-1 Layer III with its bit reservoir and priming).
TEST(MediaSource, ReadsAudioOnlyFiles) {
    // An MP3 has no video stream, so GetStreamInfo for video must fail.
    ScratchDir dir;
    const std::string path = dir.File("tone.mp3");
    ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=440:beep_factor=3:sample_rate=44100", "-t", "2", "-c:a",
                         "libmp3lame", "-b:a", "64k", path})
                  .exitCode,
              0);
    Opened file(path);
    ASSERT_TRUE(file.Ok());
    EXPECT_EQ(file.Streams(), 2);
    TZRVideoInfoRecord video{};
    video.Size = sizeof video;
    EXPECT_EQ(file.Table().GetStreamInfo(file.Handle(), ZR_STREAMTYPE_VIDEO, &video), ZR_FAIL);
    CheckAudio(file, path, false);
}

// A still picture no other source reads is one frame.
TEST(MediaSource, ReadsAStillPictureAsOneFrame) {
    // A PNG must decode bit for bit like ffmpeg's bgr24 output.
    ScratchDir dir;
    const std::string path = dir.File("still.png");
    ASSERT_EQ(test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=40x30", "-frames:v", "1", path})
                  .exitCode,
              0);
    Opened file(path);
    ASSERT_TRUE(file.Ok());
    const TZRVideoInfoRecord info = file.Video();
    ASSERT_EQ(ZRJoin64(info.FrameCountLow, info.FrameCountHigh), 1);
    std::vector<uint8_t> picture;
    ASSERT_TRUE(file.Frame(0, 40, 30, picture));
    const std::vector<uint8_t> reference = test::DecodeToRaw(path, "bgr24");
    ASSERT_EQ(reference.size(), picture.size());
    EXPECT_TRUE(picture == reference);
}

// Checks the fixed registration fields, the size check on the info record, and the filter's form:
// one description, one '|', then ';'-separated patterns.
TEST(MediaSource, RegistrationAndPluginInformation) {
    const TZR_PluginClass& record = ZRMediaPluginClass();
    EXPECT_EQ(record.ShortName, "DSHOW");
    EXPECT_EQ(record.Priority, -1);
    EXPECT_FALSE(record.Disabled);
    EXPECT_EQ(record.GetPluginFuncEx, nullptr);

    TZRPluginInfoRecord info{};
    // A Size one byte short is refused.
    info.Size = sizeof info - 1;
    EXPECT_EQ(record.GetPluginInfo(&info), ZR_FAIL);
    info.Size = sizeof info;
    ASSERT_EQ(record.GetPluginInfo(&info), ZR_OK);
    EXPECT_EQ(info.InterfaceVersion, ZR_INTERFACE_VERSION);
    EXPECT_EQ(info.PluginVersion, 1);
    EXPECT_EQ(info.StreamTypes, 3);
    EXPECT_STREQ(info.Description, "Multimedia File Reader");
    const std::string filter = info.Filter;
    const size_t bar = filter.find('|');
    ASSERT_NE(bar, std::string::npos);
    EXPECT_EQ(filter.substr(bar + 1).find('|'), std::string::npos); // one description, one pattern group
    // Searching starts at the bar, so only the pattern group counts. Every pattern except "*.3gp"
    // must be followed by ';'.
    for (const char* pattern : {"*.mp4", "*.mkv", "*.mov", "*.ts", "*.m2ts", "*.webm", "*.mpg", "*.mpeg",
                                "*.avi", "*.flv", "*.wmv", "*.asf", "*.ogv", "*.m4v", "*.3gp"})
        EXPECT_NE(filter.find(std::string(pattern) + (std::string(pattern) == "*.3gp" ? "" : ";"), bar),
                  std::string::npos)
            << pattern;

    TZRFunctionTable table{};
    // A table Size larger than the table is refused.
    table.Size = sizeof table + 8;
    EXPECT_EQ(record.GetPluginFunc(&table), ZR_FAIL);
}

// Every record and request must carry a sufficient Size, and requests with a bad stream type,
// destination or stride are refused. An exact request of the same kind then succeeds.
TEST(MediaSource, ChecksRecordSizesAndRanges) {
    ScratchDir dir;
    const std::string path = dir.File("s.mkv");
    std::vector<std::string> argv = Inputs("64x48", "10", true, 8000);
    argv.insert(argv.end(), {"-c:v", "ffv1", "-c:a", "pcm_s16le", path});
    ASSERT_EQ(test::Run(argv).exitCode, 0);
    Opened file(path);
    ASSERT_TRUE(file.Ok());
    const TZRFunctionTable& t = file.Table();

    TZRFileInfoRecord fileInfo{};
    // Too-small sizes for the file, video and audio records are each refused.
    fileInfo.Size = 12;
    EXPECT_EQ(t.GetFileInfo(file.Handle(), &fileInfo), ZR_FAIL);
    TZRVideoInfoRecord video{};
    video.Size = 28;
    EXPECT_EQ(t.GetStreamInfo(file.Handle(), ZR_STREAMTYPE_VIDEO, &video), ZR_FAIL);
    TZRAudioInfoRecord audio{};
    audio.Size = 36;
    EXPECT_EQ(t.GetStreamInfo(file.Handle(), ZR_STREAMTYPE_AUDIO, &audio), ZR_FAIL);
    // 3 is not accepted as a stream type for GetStreamInfo.
    EXPECT_EQ(t.GetStreamInfo(file.Handle(), 3, &video), ZR_FAIL);

    std::vector<uint8_t> pixels(64 * 48 * 3);
    TZRVideoReadRequest request{};
    // A request four bytes short is refused before its fields are used.
    request.Size = sizeof request - 4;
    request.Destination = pixels.data();
    request.Stride = 64 * 3;
    EXPECT_EQ(t.ReadData(file.Handle(), ZR_STREAMTYPE_VIDEO, &request), ZR_FAIL);
    request.Size = sizeof request;
    request.Destination = nullptr;
    EXPECT_EQ(t.ReadData(file.Handle(), ZR_STREAMTYPE_VIDEO, &request), ZR_FAIL);
    request.Destination = pixels.data();
    request.Stride = 64 * 3 - 1; // rows would overlap
    EXPECT_EQ(t.ReadData(file.Handle(), ZR_STREAMTYPE_VIDEO, &request), ZR_FAIL);
    request.Stride = 64 * 3;
    EXPECT_EQ(t.ReadData(file.Handle(), ZR_STREAMTYPE_VIDEO, &request), ZR_OK);

    // The destination size bounds what is delivered.
    std::vector<int16_t> samples(100, 0x1234);
    TZRAudioReadRequest a{};
    a.Size = sizeof a;
    a.Wanted = 100;
    a.DestinationSize = 30 * 2;
    a.Destination = samples.data();
    ASSERT_EQ(t.ReadData(file.Handle(), ZR_STREAMTYPE_AUDIO, &a), ZR_OK);
    EXPECT_EQ(a.Delivered, 30);
    EXPECT_EQ(samples[30], 0x1234);
    // A Size larger than the request is refused, and so is a first sample of -1.
    a.Size = sizeof a + 4;
    EXPECT_EQ(t.ReadData(file.Handle(), ZR_STREAMTYPE_AUDIO, &a), ZR_FAIL);
    a.Size = sizeof a;
    ZRSplit64(-1, a.FirstSampleLow, a.FirstSampleHigh);
    EXPECT_EQ(t.ReadData(file.Handle(), ZR_STREAMTYPE_AUDIO, &a), ZR_FAIL);

    // The names come once from an open handle and once by probing the path alone.
    TMediaStreamNames names;
    ASSERT_TRUE(MediaSourceStreamNames(file.Handle(), names));
    EXPECT_EQ(names.VideoCodec, "ffv1");
    EXPECT_EQ(names.AudioCodec, "pcm_s16le");
    EXPECT_NE(names.Container.find("matroska"), std::string::npos);
    EXPECT_TRUE(names.StampedAccess);
    TMediaStreamNames probed;
    ASSERT_TRUE(MediaFileStreamNames(path, probed));
    EXPECT_EQ(probed.VideoCodec, "ffv1");
    EXPECT_EQ(probed.AudioCodec, "pcm_s16le");
}

// Text, random bytes, an ffconcat header, a missing file, a concat: name, a network URL and an
// empty name must all fail to open.
TEST(MediaSource, RefusesWhatIsNotAMediaFile) {
    ScratchDir dir;
    test::WriteFileBytes(dir.File("notes.txt"), std::vector<uint8_t>(300, 'a'));
    std::vector<uint8_t> noise(4096);
    std::mt19937 random(5);
    for (uint8_t& b : noise)
        b = uint8_t(random());
    test::WriteFileBytes(dir.File("noise.bin"), noise);
    test::WriteFileBytes(dir.File("list.ffconcat"), {'f', 'f', 'c', 'o', 'n', 'c', 'a', 't', ' ', 'v', 'e',
                                                     'r', 's', 'i', 'o', 'n', ' ', '1', '.', '0', '\n'});
    for (const std::string& name : {dir.File("notes.txt"), dir.File("noise.bin"), dir.File("list.ffconcat"),
                                    dir.File("missing.mp4"), std::string("concat:") + dir.File("notes.txt"),
                                    std::string("http://127.0.0.1:9/x.mp4"), std::string()}) {
        Opened file(name);
        EXPECT_FALSE(file.Ok()) << name;
    }
    // The handle is preset to a non-null value, so the check sees OpenFile write null when it
    // fails.
    TZRHandle handle = reinterpret_cast<TZRHandle>(1);
    EXPECT_EQ(Functions().OpenFile(nullptr, &handle), ZR_FAIL);
    EXPECT_EQ(handle, nullptr);
}

TEST(MediaSource, NamesWithColonsAreFiles) {
    ScratchDir dir;
    const std::string path = dir.File("take:1.mkv");
    std::vector<std::string> argv = Inputs("64x48", "10", false, 8000);
    // ffmpeg is given "file:" so it does not read "take:" as a protocol, while the source must
    // open the bare path as a plain file.
    argv.insert(argv.end(), {"-c:v", "ffv1", "-f", "matroska", "file:" + path});
    ASSERT_EQ(test::Run(argv).exitCode, 0);
    Opened file(path);
    ASSERT_TRUE(file.Ok());
    EXPECT_EQ(file.Streams(), 1);
}

// Pictures that change size mid-stream leave at the size found at open, scaled
// from their own size.
TEST(MediaSource, KeepsTheOpeningSizeWhenPicturesChangeSize) {
    // Two 0.4 s MPEG-2 TS parts of different sizes are joined byte for byte, with the second
    // part's stamps starting at 0.4 s.
    ScratchDir dir;
    // Closed GOPs, and the second part's stamps following the first part's.
    for (const auto& [name, size, offset] :
         {std::tuple{"p1.ts", "96x64", "0"}, std::tuple{"p2.ts", "64x48", "0.4"}}) {
        std::vector<std::string> argv = Inputs(size, "25", false, 8000);
        argv.insert(argv.end(), {"-t", "0.4", "-c:v", "mpeg2video", "-q:v", "2", "-bf", "0", "-g", "5",
                                 "-output_ts_offset", offset, dir.File(name)});
        ASSERT_EQ(test::Run(argv).exitCode, 0);
    }
    std::vector<uint8_t> joined = test::ReadFileBytes(dir.File("p1.ts"));
    const std::vector<uint8_t> tail = test::ReadFileBytes(dir.File("p2.ts"));
    joined.insert(joined.end(), tail.begin(), tail.end());
    test::WriteFileBytes(dir.File("joined.ts"), joined);

    Opened file(dir.File("joined.ts"));
    ASSERT_TRUE(file.Ok());
    const TZRVideoInfoRecord info = file.Video();
    EXPECT_EQ(info.Width, 96);
    EXPECT_EQ(info.Height, 64);
    // 10 frames from each part.
    ASSERT_EQ(ZRJoin64(info.FrameCountLow, info.FrameCountHigh), 20);
    // Every picture arrives at the opening size, and random reads give what the
    // sequential read gave.
    const size_t frameBytes = 96 * 64 * 3;
    // Sequential reads are the reference, and random reads must reproduce them exactly. The last
    // frame, from the 64x48 part, must not come out black.
    std::vector<std::vector<uint8_t>> sequential(20);
    for (int64_t n = 0; n < 20; ++n)
        ASSERT_TRUE(file.Frame(n, 96, 64, sequential[size_t(n)])) << n;
    std::vector<uint8_t> picture;
    for (int64_t n : {15, 2, 19, 9, 17, 12}) {
        ASSERT_TRUE(file.Frame(n, 96, 64, picture));
        ASSERT_EQ(picture.size(), frameBytes);
        EXPECT_TRUE(picture == sequential[size_t(n)]) << "frame " << n;
    }
    const std::vector<uint8_t> black(frameBytes, 0);
    EXPECT_NE(sequential[19], black);
}

// Reading on from the last picture decodes forward; a long jump seeks.
TEST(MediaSource, SeeksOnlyForLongJumps) {
    ScratchDir dir;
    const std::string path = dir.File("g.mp4");
    std::vector<std::string> argv = Inputs("64x48", "25", false, 8000);
    // -keyint_min 12 together with -g 12 sets key frames 12 pictures apart: 0, 12, 24, 36 and 48.
    argv.insert(argv.end(), {"-c:v", "libx264", "-bf", "2", "-g", "12", "-keyint_min", "12", path});
    ASSERT_EQ(test::Run(argv).exitCode, 0);
    media::FormatPtr format = media::OpenDemuxer(path);
    const int stream = media::ChooseVideoStream(format.get());
    ASSERT_GE(stream, 0);
    // The demuxer and the index's video part move into TMediaVideo, so format is not used after
    // this.
    media::TMediaIndex index = media::ScanPackets(format.get(), stream, -1);
    media::TMediaVideo video(path, std::move(format), stream, std::move(index.Video));
    ASSERT_EQ(video.FrameCount(), 50);
    ASSERT_TRUE(video.StampedAccess());
    std::vector<uint8_t> rows(64 * 48 * 3);
    // Reading 0 to 29 in order needs only the opening seek.
    for (int64_t n = 0; n < 30; ++n)
        ASSERT_TRUE(video.ReadFrame(n, rows.data(), 64 * 3));
    EXPECT_EQ(video.SeekCount(), 1);                       // only the first picture
    ASSERT_TRUE(video.ReadFrame(35, rows.data(), 64 * 3)); // 6 ahead: decode on
    EXPECT_EQ(video.SeekCount(), 1);
    // From 35, frame 49 lies past key frames 36 and 48, so the reader seeks instead of decoding
    // on.
    ASSERT_TRUE(video.ReadFrame(49, rows.data(), 64 * 3)); // 14 ahead, past a key frame
    EXPECT_EQ(video.SeekCount(), 2);
    ASSERT_TRUE(video.ReadFrame(3, rows.data(), 64 * 3)); // backwards
    EXPECT_EQ(video.SeekCount(), 3);
}

} // namespace
} // namespace korvane
