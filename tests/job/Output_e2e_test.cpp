// AVI, WAVE and still-image outputs of whole jobs, checked by ffprobe, ffmpeg's
// decode, `korvane-cli render` and our own GRAPHIC source.
#include "app/MediaWriters.h"
#include "job/DataReader.h"
#include "job/outputs/ACMEncoder.h"
#include "job/outputs/OutputRun.h"
#include "job/outputs/VFWVideoEncoder.h"
#include "sources/avi/AVIFileReader.h"
#include "sources/graphic/GraphicSource.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The clip made in SetUp is 64x48 with 40 pictures. Both frame splitters below size a picture as
// kWidth*kHeight*3 bytes, so these constants and the ffmpeg arguments must change together.
constexpr int kWidth = 64, kHeight = 48, kFrames = 40;

// "key=value" of the first line with that key in ffprobe output, empty when absent.
std::string Value(const std::string& probe, const std::string& key) {
    // The search is a plain substring search for key plus "=". It returns the text after the "="
    // up to the next newline, e.g. "width=64\n" gives "64". If no newline follows, substr clamps
    // and returns the rest of the text.
    const size_t at = probe.find(key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 1;
    return probe.substr(start, probe.find('\n', start) - start);
}

// -count_frames makes ffprobe decode the stream so that nb_read_frames is filled in. stream is an
// ffprobe stream specifier such as "v:0", "a:0" or "0".
std::string StreamProbe(const std::string& file, const std::string& stream) {
    return test::Probe(file, {"-count_frames", "-select_streams", stream, "-show_entries",
                              "stream=codec_name,codec_tag_string,width,height,r_frame_rate,nb_read_frames,"
                              "sample_rate,channels"});
}

// The data chunk of a WAVE file and its format fields (tag, channels, rate, bits).
struct TWaveData {
    // format keeps the first 16 bytes of the fmt chunk body: tag, channels, sample rate, byte
    // rate, block align and bits. Two files compare equal only when all of these match.
    std::vector<uint8_t> format, data;
};
TWaveData ReadWave(const std::string& path) {
    const std::vector<uint8_t> b = test::ReadFileBytes(path);
    TWaveData w;
    // Chunks start after the 12-byte RIFF/WAVE header. Each chunk has a 4-byte id and a 4-byte
    // little-endian size, read with memcpy on the host's byte order. A chunk with an odd size is
    // followed by one pad byte, so the next chunk starts at end + 1. For example, a 16-byte fmt
    // chunk at offset 12 puts the next chunk at 36.
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size = 0;
        std::memcpy(&size, b.data() + at + 4, 4);
        const std::string id(b.begin() + at, b.begin() + at + 4);
        // A data chunk whose stated size runs past the file is cut at the file's end instead of
        // reading beyond it.
        const size_t end = std::min(b.size(), at + 8 + size);
        if (id == "fmt ") w.format.assign(b.begin() + at + 8, b.begin() + at + 8 + 16);
        if (id == "data") w.data.assign(b.begin() + at + 8, b.begin() + end);
        at = end + (size & 1);
    }
    return w;
}

// Each test gets its own scratch folder holding an out and a tmp subfolder and two sources made by
// ffmpeg. Every job below reads these sources.
class OutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        out_ = dir_.File("out");
        fs::create_directory(out_);
        temp_ = dir_.File("tmp");
        fs::create_directory(temp_);
        video_ = dir_.File("n.avi");
        // A raw bgr24 AVI with 40 testsrc pictures at 25 fps, the size set by kWidth and kHeight.
        auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=25",
                            "-frames:v", std::to_string(kFrames), "-c:v", "rawvideo", "-pix_fmt", "bgr24",
                            video_});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        sound_ = dir_.File("s.wav");
        // A 440 Hz stereo 16-bit sine at 44100 Hz, 1.6 s long. That is 70560 sample frames, the
        // same length as 40 pictures at 25 fps.
        r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "sine=frequency=440:sample_rate=44100", "-t", "1.6", "-ac", "2", "-c:a", "pcm_s16le",
                       sound_});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // 64x48 at 25 fps, the size and rate of the sources.
    TMPEGEncodeJob Job(jobenum::OutputFileType kind, const std::string& output) {
        TMPEGEncodeJob job;
        job.MPEG.Video.Width = kWidth;
        job.MPEG.Video.Height = kHeight;
        job.MPEG.Video.FrameRate = 3;
        job.MPEG.Audio.SamplingFrequency = 44100;
        job.FirstSource().Video.SourceFileName = video_;
        job.FirstSource().Audio.SourceFileName = sound_;
        job.FirstSource().Video.AutoForceIPict = false;
        job.OutputFileType = kind;
        job.OutputConfig_AVI.EnableVideo = true;
        job.OutputConfig_AVI.EnableAudio = true;
        job.OutputConfig_AVI.InterleaveFrames = 5;
        job.OutputConfig_AVI.OutputFileName = output;
        // The same name goes into every per-kind output config and the top-level name, so one job
        // serves whichever OutputFileType is chosen.
        job.OutputConfig_Wave.OutputFileName = output;
        job.OutputConfig_Graphic.OutputFileName = output;
        job.OutputFileName = output;
        return job;
    }
    TEncodeRunOptions Options() {
        TEncodeRunOptions o;
        // Runs in process put their temporary files here. Several tests check that this folder is
        // empty afterwards.
        o.TempFolderName = temp_;
        return o;
    }
    // The pictures of the job as `korvane-cli render` writes them (4:4:4 frames).
    std::vector<std::vector<uint8_t>> Rendered(const TMPEGEncodeJob& job, std::string* wave = nullptr) {
        const std::string project = dir_.File("render.kvp");
        job.SaveToFile(project, true);
        std::vector<std::string> argv{test::Tool("korvane-cli"), "render", project, "-o", dir_.File("r.y4m")};
        if (wave) {
            *wave = dir_.File("r.wav");
            argv.insert(argv.end(), {"--audio", *wave});
        }
        const auto r = test::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::vector<uint8_t> y4m = test::ReadFileBytes(dir_.File("r.y4m"));
        std::vector<std::vector<uint8_t>> frames;
        const size_t frameBytes = size_t(kWidth) * kHeight * 3;
        // If the file has no newline, find returns end, at becomes size + 1 and no frames are
        // read.
        size_t at = std::find(y4m.begin(), y4m.end(), '\n') - y4m.begin() + 1;
        while (at + 6 + frameBytes <= y4m.size()) {
            frames.emplace_back(y4m.begin() + at + 6, y4m.begin() + at + 6 + frameBytes);
            at += 6 + frameBytes;
        }
        return frames;
    }
    // ffmpeg's decode of a file's pictures, each turned into 4:4:4 planes like render's.
    std::vector<std::vector<uint8_t>> Decoded(const std::string& file) {
        std::string errors;
        const std::vector<uint8_t> raw = test::DecodeToRaw(file, "bgr24", &errors);
        EXPECT_FALSE(raw.empty()) << errors;
        std::vector<std::vector<uint8_t>> frames;
        const size_t frameBytes = size_t(kWidth) * kHeight * 3;
        for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
            TDIB picture(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(picture.ScanLine(y), raw.data() + at + size_t(y) * kWidth * 3,
                            size_t(kWidth) * 3);
            frames.emplace_back();
            ToYCbCr(picture, false, frames.back());
        }
        return frames;
    }
    // Counts direct entries only, not recursively. std::filesystem::directory_iterator throws if
    // the folder does not exist.
    size_t Entries(const std::string& folder) {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
    }

    test::ScratchDir dir_;
    std::string out_, temp_, video_, sound_;
};

// The pictures are rendered once. Each codec case is then encoded through the CLI and checked by
// ffprobe for stream facts and by ffmpeg's decode for content.
TEST_F(OutputTest, AVIOutputsCarryTheRightStreamsAndLosslessOnesThePicturesOfRender) {
    struct Case {
        const char* video; // four-character code, "" uncompressed
        const char* audio; // --audio-format text
        const char* codecName;
        const char* audioCodec;
        bool lossless;
    };
    const Case cases[] = {
        {"", "pcm", "rawvideo", "pcm_s16le", true},    {"MJPG", "pcm", "mjpeg", "pcm_s16le", false},
        {"HFYU", "pcm", "huffyuv", "pcm_s16le", true}, {"FFV1", "pcm", "ffv1", "pcm_s16le", true},
        {"XVID", "mp3:128", "mpeg4", "mp3", false},
    };
    // The rendered pictures do not depend on the AVI codec settings, so one render serves as the
    // reference for all five cases.
    const std::vector<std::vector<uint8_t>> rendered =
        Rendered(Job(jobenum::OutputFileType::AVI, out_ + "/x.avi"));
    ASSERT_EQ(rendered.size(), size_t(kFrames));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.video) + " " + c.audio);
        // The output name is the four-character code, or DIB for uncompressed, so each case writes
        // its own file.
        const std::string output = out_ + "/" + (c.video[0] ? c.video : "DIB") + ".avi";
        TMPEGEncodeJob job = Job(jobenum::OutputFileType::AVI, output);
        if (c.video[0]) {
            ASSERT_TRUE(FourCCFromText(c.video, job.OutputConfig_AVI.VideoCodecHandler));
        }
        TWaveFormatRecord format;
        std::string problem;
        // The --audio-format text, such as "pcm" or "mp3:128", is parsed into a format record. Its
        // bytes are stored in the job's AVI audio format.
        ASSERT_TRUE(WaveFormatFromText(c.audio, format, problem)) << problem;
        job.OutputConfig_AVI.AudioFormat = format.Bytes();
        // Through the command line: encode follows the project's output kind.
        const std::string project = dir_.File("avi.kvp");
        // The one project file is overwritten on each case. --overwrite lets the CLI replace an
        // existing output.
        job.SaveToFile(project, true);
        const auto r = test::Run({test::Tool("korvane-cli"), "encode", project, "--overwrite"});
        ASSERT_EQ(r.exitCode, 0) << r.output;

        const std::string v = StreamProbe(output, "v:0");
        EXPECT_EQ(Value(v, "codec_name"), c.codecName);
        EXPECT_EQ(Value(v, "nb_read_frames"), std::to_string(kFrames));
        // The stream must keep the source's 25 fps.
        EXPECT_EQ(Value(v, "r_frame_rate"), "25/1");
        EXPECT_EQ(Value(v, "width"), std::to_string(kWidth));
        EXPECT_EQ(Value(v, "height"), std::to_string(kHeight));
        if (c.video[0]) {
            EXPECT_EQ(Value(v, "codec_tag_string"), c.video);
        }
        const std::string a = StreamProbe(output, "a:0");
        EXPECT_EQ(Value(a, "codec_name"), c.audioCodec);
        EXPECT_EQ(Value(a, "sample_rate"), "44100");
        EXPECT_EQ(Value(a, "channels"), "2");

        const std::vector<std::vector<uint8_t>> decoded = Decoded(output);
        // Lossless codecs must give every YCbCr byte back unchanged. Lossy ones only need luma
        // above 30 dB PSNR.
        ASSERT_EQ(decoded.size(), rendered.size());
        for (size_t i = 0; i < decoded.size(); ++i) {
            if (c.lossless) {
                ASSERT_EQ(decoded[i], rendered[i]) << "picture " << i;
            } else {
                // Luma: the compressors keep a quarter of the colour.
                EXPECT_GT(test::Psnr(decoded[i].data(), rendered[i].data(), size_t(kWidth) * kHeight), 30.0)
                    << "picture " << i;
            }
        }
    }
    // Nothing may be left in the fixture's temp folder after all cases.
    EXPECT_EQ(Entries(temp_), 0u);
}

// The render with --audio gives the reference sound. The in-process AVI encode is unpacked back to
// 16-bit PCM by ffmpeg, and the two data chunks must match exactly.
TEST_F(OutputTest, PCMSoundInTheAVIIsTheSoundOfRender) {
    const TMPEGEncodeJob job = Job(jobenum::OutputFileType::AVI, out_ + "/s.avi");
    std::string wave;
    // Only the rendered sound is used here; the pictures are dropped.
    Rendered(job, &wave);
    EncodeJob(job, Options());
    const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-i", out_ + "/s.avi", "-map", "0:a", "-c:a",
                              "pcm_s16le", dir_.File("back.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const TWaveData back = ReadWave(dir_.File("back.wav")), expected = ReadWave(wave);
    ASSERT_FALSE(expected.data.empty());
    EXPECT_EQ(back.data, expected.data);
}

// The WAVE output must match the rendered sound in both format fields and data bytes. AudioSamples
// counts sample frames of 2 channels at 16 bits, 4 bytes each.
TEST_F(OutputTest, WaveOutputEqualsRenderAudio) {
    const TMPEGEncodeJob job = Job(jobenum::OutputFileType::WAVE, out_ + "/w.wav");
    std::string wave;
    Rendered(job, &wave);
    const TEncodeRunResult result = EncodeJob(job, Options());
    EXPECT_FALSE(result.Aborted);
    const TWaveData ours = ReadWave(out_ + "/w.wav"), expected = ReadWave(wave);
    ASSERT_FALSE(expected.data.empty());
    EXPECT_EQ(ours.format, expected.format);
    EXPECT_EQ(ours.data, expected.data);
    EXPECT_EQ(result.AudioSamples * 4, static_cast<int64_t>(ours.data.size()));
    // ffmpeg agrees on what the file holds.
    const std::string a = StreamProbe(out_ + "/w.wav", "a:0");
    EXPECT_EQ(Value(a, "codec_name"), "pcm_s16le");
    EXPECT_EQ(Value(a, "sample_rate"), "44100");
}

// Each picture type is written as a series and read back through the GRAPHIC source. The reference
// is the data reader's 24-bit picture for the same frame index.
TEST_F(OutputTest, ImageSeriesReadsBackThroughTheGraphicSource) {
    struct Case {
        jobenum::GraphicOutputType type;
        const char* name;
        TGraphicFormat format;
        bool exact;
    };
    const Case cases[] = {
        {jobenum::GraphicOutputType::BMP, "shot.bmp", TGraphicFormat::Bitmap, true},
        {jobenum::GraphicOutputType::PPM, "shot.ppm", TGraphicFormat::PPM, true},
        {jobenum::GraphicOutputType::TGA, "shot.tga", TGraphicFormat::TGA, true},
        {jobenum::GraphicOutputType::JPEG, "shot.jpg", TGraphicFormat::JPEG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob job = Job(jobenum::OutputFileType::Graphic, out_ + "/" + c.name);
        job.OutputConfig_Graphic.OutputType = c.type;
        job.OutputConfig_Graphic.JPEGCompressionQuality = 95;
        const TEncodeRunResult result = EncodeJob(job, Options());
        EXPECT_EQ(result.FramesEncoded, kFrames);
        // The first name is the base name, a dash, a 7-digit index starting at zero, then the
        // extension.
        const std::string first = job.OutputConfig_Graphic.GetImageFileName(0);
        // If the name had no '/', rfind would return npos and npos + 1 wraps to 0, so the whole
        // name is used.
        EXPECT_EQ(first.substr(first.rfind('/') + 1, 13), "shot-0000000.");

        TZRData_Graphic series(first);
        ASSERT_EQ(series.FrameCount(), kFrames);
        EXPECT_EQ(series.Format(), c.format);
        // The reader is built in Images mode from the same job, so it yields the pictures the
        // encode wrote.
        TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_Images, DataReader_Video);
        TDIB expected, back(kWidth, kHeight);
        TDataReaderFrame frame;
        for (int64_t i = 0; i < kFrames; ++i) {
            reader.GetVideoFrame(&expected, frame, i);
            series.ReadFrame(i, TGraphicTarget{back.Row0(), back.Stride()});
            if (c.exact) {
                // Exact types compare the whole image buffer, row padding included.
                const std::vector<uint8_t> a(expected.Bits(), expected.Bits() + expected.ImageSize());
                const std::vector<uint8_t> b(back.Bits(), back.Bits() + back.ImageSize());
                ASSERT_EQ(a, b) << "picture " << i;
            } else {
                // Luma: JPEG keeps a quarter of the colour.
                std::vector<uint8_t> a, b;
                ToYCbCr(expected, false, a);
                ToYCbCr(back, false, b);
                EXPECT_GT(test::Psnr(a.data(), b.data(), size_t(kWidth) * kHeight), 30.0) << "picture " << i;
            }
        }
    }
}

// DIVX with a key frame every 8 pictures and both forced key frames and copy frames enabled. The
// audio is off so the AVI holds only video chunks.
TEST_F(OutputTest, StillPictureOverridesWriteCopyFramesAndForcedOnesKeyFrames) {
    TMPEGEncodeJob job = Job(jobenum::OutputFileType::AVI, out_ + "/k.avi");
    ASSERT_TRUE(FourCCFromText("DIVX", job.OutputConfig_AVI.VideoCodecHandler));
    job.OutputConfig_AVI.VideoKeyFrameRate = 8;
    job.OutputConfig_AVI.VideoEnableForceKeyFrame = true;
    job.OutputConfig_AVI.VideoEnableForceCopyFrame = true;
    job.OutputConfig_AVI.EnableAudio = false;
    job.FirstSource().Video.EnableForceIPict = true;
    // Add returns the new item in the collection, so the fields set next change the job itself.
    auto& still = job.FirstSource().Video.ForceIPict.Add();
    still.FrameNumber = 10;
    still.IPStillImage = true;
    still.PictType = cfg::PictType::P; // a forced I picture would be a key frame, never a copy
    auto& key = job.FirstSource().Video.ForceIPict.Add();
    key.FrameNumber = 13;
    EncodeJob(job, Options());
    TAVIFileReader avi(out_ + "/k.avi");
    ASSERT_EQ(avi.ChunkCount(0), kFrames);
    std::vector<int64_t> keys, empty;
    for (int64_t i = 0; i < kFrames; ++i) {
        if (avi.Chunk(0, i).Key) keys.push_back(i);
        // A video chunk of size 0 is how a copy frame appears in the AVI index.
        if (avi.Chunk(0, i).Size == 0) empty.push_back(i);
    }
    // Every 8th picture, and picture 13 forced (the countdown starts again there);
    // the forced still picture 10 is a copy of picture 9.
    EXPECT_EQ(keys, (std::vector<int64_t>{0, 8, 13, 21, 29, 37}));
    EXPECT_EQ(empty, (std::vector<int64_t>{10}));
    EXPECT_EQ(Value(StreamProbe(out_ + "/k.avi", "v:0"), "codec_tag_string"), "DIVX");
}

// An output path equal to an input must throw even with Overwrite set. Both inputs must keep their
// bytes, and the out folder must stay empty.
TEST_F(OutputTest, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
    const std::vector<uint8_t> before = test::ReadFileBytes(video_);
    const std::vector<uint8_t> sound = test::ReadFileBytes(sound_);
    struct Case {
        jobenum::OutputFileType kind;
        std::string output;
    };
    const Case cases[] = {
        {jobenum::OutputFileType::AVI, video_},
        {jobenum::OutputFileType::WAVE, sound_},
    };
    for (const Case& c : cases) {
        TMPEGEncodeJob job = Job(c.kind, c.output);
        TEncodeRunOptions options = Options();
        options.Overwrite = true;
        EXPECT_THROW(EncodeJob(job, options), EEncodeRunError);
    }
    // An image series whose first picture is the sound file.
    const std::string link = dir_.File("same-0000000.bmp");
    // The hard link gives the sound file a second name. The series is still expected to be refused
    // although the paths differ.
    fs::create_hard_link(sound_, link);
    // With the default image type, the first picture of "same.bmp" is expected to be named
    // same-0000000.bmp, which is the link.
    TMPEGEncodeJob job = Job(jobenum::OutputFileType::Graphic, dir_.File("same.bmp"));
    TEncodeRunOptions options = Options();
    options.Overwrite = true;
    EXPECT_THROW(EncodeJob(job, options), EEncodeRunError);
    EXPECT_EQ(test::ReadFileBytes(video_), before);
    EXPECT_EQ(test::ReadFileBytes(sound_), sound);
    EXPECT_EQ(Entries(out_), 0u);
}

// The stop flag is raised from the frame callback. The run must report Aborted and still leave a
// readable, shorter output of each kind.
TEST_F(OutputTest, AStopLeavesAValidShorterOutput) {
    struct Case {
        jobenum::OutputFileType kind;
        const char* name;
    };
    const Case cases[] = {
        {jobenum::OutputFileType::AVI, "stop.avi"},
        {jobenum::OutputFileType::WAVE, "stop.wav"},
        {jobenum::OutputFileType::Graphic, "stop.ppm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TMPEGEncodeJob job = Job(c.kind, out_ + "/" + c.name);
        // Setting the image type affects only the Graphic case.
        job.OutputConfig_Graphic.OutputType = jobenum::GraphicOutputType::PPM;
        std::atomic<bool> stop{false};
        TEncodeRunOptions options = Options();
        options.Abort = &stop;
        // The stop is raised when frame 4 is reported, so frames 0 to 4 are done. This is why at
        // least 5 frames are expected.
        options.OnFrame = [&](int64_t frame) {
            if (frame == 4) stop = true;
        };
        const TEncodeRunResult result = EncodeJob(job, options);
        EXPECT_TRUE(result.Aborted);
        EXPECT_LT(result.FramesEncoded, kFrames);
        EXPECT_GE(result.FramesEncoded, 5);
        if (c.kind == jobenum::OutputFileType::Graphic) {
            TZRData_Graphic series(job.OutputConfig_Graphic.GetImageFileName(0));
            EXPECT_EQ(series.FrameCount(), result.FramesEncoded);
            continue;
        }
        // Stream specifier "0" selects the first stream of either type.
        const std::string p = StreamProbe(out_ + "/" + c.name, "0");
        if (c.kind == jobenum::OutputFileType::AVI) {
            // The stop seen at picture 4 writes the sound three quarters of a second
            // (19 pictures) ahead, and the pictures go on to meet it: 23 of them.
            EXPECT_EQ(result.FramesEncoded, 23);
            EXPECT_EQ(Value(p, "nb_read_frames"), "23");
            const std::string a = StreamProbe(out_ + "/" + c.name, "a:0");
            EXPECT_EQ(Value(a, "codec_name"), "pcm_s16le");
        } else {
            EXPECT_EQ(Value(p, "codec_name"), "pcm_s16le");
            const TWaveData w = ReadWave(out_ + "/" + c.name);
            EXPECT_EQ(static_cast<int64_t>(w.data.size()), result.AudioSamples * 4);
            // The sound up to the picture where the stop was seen.
            EXPECT_EQ(result.AudioSamples, 44100 * 5 / 25);
        }
    }
    // A stopped run must also leave nothing in the temp folder.
    EXPECT_EQ(Entries(temp_), 0u);
}

// An exception thrown from OnFrame must come out of EncodeJob unchanged. Failed runs must remove
// every partial output and temp file.
TEST_F(OutputTest, AnErrorLeavesNothingBehind) {
    // A failure in the middle of each kind of run, and a codec that cannot be opened.
    for (auto kind :
         {jobenum::OutputFileType::AVI, jobenum::OutputFileType::WAVE, jobenum::OutputFileType::Graphic}) {
        // One output name serves all three kinds; the Graphic kind writes it as a TGA series.
        TMPEGEncodeJob job = Job(kind, out_ + "/fail.tga");
        job.OutputConfig_Graphic.OutputType = jobenum::GraphicOutputType::TGA;
        TEncodeRunOptions options = Options();
        options.OnFrame = [](int64_t frame) {
            if (frame == 6) throw std::runtime_error("disk full");
        };
        EXPECT_THROW(EncodeJob(job, options), std::runtime_error);
        EXPECT_EQ(Entries(out_), 0u) << static_cast<int>(kind);
    }
    TMPEGEncodeJob job = Job(jobenum::OutputFileType::AVI, out_ + "/bad.avi");
    // This codec code is expected to fail to open, which raises the video encoder's own error
    // type.
    job.OutputConfig_AVI.VideoCodecHandler = MakeFourCC('N', 'O', 'N', 'E');
    EXPECT_THROW(EncodeJob(job, Options()), EVFWVideoEncoderError);
    // The job is rebuilt so that the bad codec from the previous check does not carry over.
    job = Job(jobenum::OutputFileType::AVI, out_ + "/bad.avi");
    // A hand-made format record that the audio encoder is expected to refuse when it opens.
    job.OutputConfig_AVI.AudioFormat = {0x11, 0, 2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 0};
    EXPECT_THROW(EncodeJob(job, Options()), EACMEncoderError);
    EXPECT_EQ(Entries(out_), 0u);
    EXPECT_EQ(Entries(temp_), 0u);
}

// CLI flags and Job.X=value assignments override the preset. The output kind, codec and audio
// format given on the command line must win.
TEST_F(OutputTest, CommandLineOverridesTheOutputKind) {
    const std::string output = out_ + "/cli.avi";
    const auto r =
        test::Run({test::Tool("korvane-cli"), "encode", "-i", video_, "-a", sound_, "--settings", "MPEG-1",
                   "-o", output, "--output-kind", "avi", "--video-codec", "HFYU", "--audio-format", "mp3:96",
                   "Job.MPEG.Video.Width=64", "Job.MPEG.Video.Height=48", "Job.MPEG.Video.FrameRate=3"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Value(StreamProbe(output, "v:0"), "codec_name"), "huffyuv");
    EXPECT_EQ(Value(StreamProbe(output, "v:0"), "nb_read_frames"), std::to_string(kFrames));
    EXPECT_EQ(Value(StreamProbe(output, "a:0"), "codec_name"), "mp3");
    const auto bad = test::Run({test::Tool("korvane-cli"), "encode", "-i", video_, "--settings", "MPEG-1",
                                "-o", output, "--output-kind", "avi", "--video-codec", "ABCD"});
    // An unknown codec code is expected to end the CLI with exit code 2.
    EXPECT_EQ(bad.exitCode, 2) << bad.output;
}

} // namespace
} // namespace korvane
