// The source pipeline and the encode run on files made with ffmpeg, checked by
// ffprobe and ffmpeg's decode.
#include "job/DataReader.h"
#include "job/EncodeRun.h"
#include "job/VideoThreadReader.h"
#include "platform/PrivateFolder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// True when part occurs anywhere in text; the tests match fragments of ffprobe output and of error
// messages.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each test gets its own scratch directory with two folders. "tmp" is handed to each run as its
// temporary folder, and "out" is where outputs go; counting the entries of both shows what a run
// leaves behind.
class EncodeRunTest : public ::testing::Test {
protected:
    // Both folders are created before each test, so Entries starts counting from zero.
    void SetUp() override {
        temp_ = dir_.File("tmp");
        fs::create_directory(temp_);
        out_ = dir_.File("out");
        fs::create_directory(out_);
    }
    // A 64x48 picture per frame whose colour encodes its number (exact through rawvideo).
    std::string NumberedVideo(const std::string& name, int frames, const std::string& rate) {
        const std::string path = dir_.File(name);
        // The geq expression sets red to N*8, green to N*4 and blue to 255-N*8 for frame N, and
        // rawvideo bgr24 stores them unchanged. A pixel's red value divided by 8 therefore names
        // the source picture.
        const auto r =
            test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                       "nullsrc=s=64x48:r=" + rate + ",geq=r='N*8':g='N*4':b='255-N*8'", "-frames:v",
                       std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "bgr24", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }
    std::string Sound(const std::string& name, double seconds, int rate = 44100) {
        const std::string path = dir_.File(name);
        // Writes a stereo 440 Hz sine of the given length as 16-bit little-endian PCM, so tests
        // can read the samples straight from the file.
        const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=" + std::to_string(rate), "-t",
                                  std::to_string(seconds), "-ac", "2", "-c:a", "pcm_s16le", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }
    // A Video-CD-like MPEG-1 job at 29.97 fps over the given sources.
    TMPEGEncodeJob Job(const std::string& video, const std::string& audio, const std::string& output) {
        TMPEGEncodeJob job;
        job.MPEG.Video.Width = 64;
        job.MPEG.Video.Height = 48;
        job.MPEG.Video.FrameRate = 4;
        job.MPEG.Video.RateControlMode = cfg::RateControlMode::CQ;
        job.MPEG.Video.CQ_MaxBitRate = 1800000;
        job.MPEG.Video.MaxBitRate = 1800000;
        job.MPEG.System.StreamType = cfg::SystemStreamType::MPEG1;
        // The stream type follows the sources given: no video means audio only, no audio means
        // video only, otherwise both.
        job.MPEG.OutputStreamType = video.empty()   ? cfg::OutputStreamType::System_AudioOnly
                                    : audio.empty() ? cfg::OutputStreamType::System_VideoOnly
                                                    : cfg::OutputStreamType::System_VideoAudio;
        job.FirstSource().Video.SourceFileName = video;
        job.FirstSource().Audio.SourceFileName = audio;
        job.OutputFileName = output;
        return job;
    }
    // Every run writes its temporary files under the fixture's tmp folder.
    TEncodeRunOptions Options() {
        TEncodeRunOptions o;
        o.TempFolderName = temp_;
        return o;
    }
    // Counts the direct entries of a folder, without descending into subfolders.
    size_t Entries(const std::string& folder) {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
    }

    test::ScratchDir dir_;
    std::string temp_, out_;
};

TEST_F(EncodeRunTest, PipelineMapsTwentyFiveToNtscAndPassesPicturesThrough) {
    const std::string video = NumberedVideo("n25.avi", 20, "25");
    TMPEGEncodeJob job = Job(video, "", out_ + "/x.mpg");
    TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, DataReader_Video);
    // round(29.97 / 25 x 20) = 24 output frames.
    EXPECT_EQ(reader.OutputFrameCount(), 24);
    TDIB picture;
    TDataReaderFrame frame;
    // Each output frame n shows source picture s = MapOutputFrame(n, 25, 29.97). For n = 6 that is
    // round(5.005) = 5, so red is 40, green 20 and blue 215.
    for (int64_t n : {0, 3, 6, 11, 23}) {
        reader.GetVideoFrame(&picture, frame, n);
        const int64_t s = MapOutputFrame(n, 25, 30000.0L / 1001, false);
        ASSERT_EQ(picture.Width(), 64);
        // Sampled inside the picture, away from the edges.
        const uint8_t* px = picture.ScanLine(10) + 3 * 20; // B, G, R
        EXPECT_EQ(px[2], s * 8) << "output frame " << n;
        EXPECT_EQ(px[1], s * 4) << "output frame " << n;
        EXPECT_EQ(px[0], 255 - s * 8) << "output frame " << n;
        EXPECT_FALSE(frame.SourceReadFailed);
    }
}

TEST_F(EncodeRunTest, SoundLongerThanPicturesAndRangesSetTheFrameCount) {
    // 30 pictures at 29.97 fps last about one second; the sound lasts two.
    const std::string video = NumberedVideo("n30.avi", 30, "30000/1001");
    const std::string sound = Sound("s.wav", 2.0);
    struct Case {
        bool range;
        double start, end;
        int64_t frames;
    };
    // 30 pictures with 2 s of sound: 60 frames, the last picture repeated; a range of
    // 0.5 .. 1.5 s of both: 31 pictures (frames 15..45 of the video are clamped to 30).
    const Case cases[] = {{false, 0, 0, 60}, {true, 0.5, 1.0, 16}};
    // Both streams get the same range, so the frame count follows from it.
    for (const Case& c : cases) {
        TMPEGEncodeJob job = Job(video, sound, out_ + "/x.mpg");
        job.FirstSource().Video.SourceRange.Enabled = c.range;
        job.FirstSource().Video.SourceRange.StartTime = c.start;
        job.FirstSource().Video.SourceRange.EndTime = c.end;
        job.FirstSource().Audio.SourceRange.Enabled = c.range;
        job.FirstSource().Audio.SourceRange.StartTime = c.start;
        job.FirstSource().Audio.SourceRange.EndTime = c.end;
        TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, DataReader_Video | DataReader_Audio);
        // Without a range, 2 s × 29.97 = 59.94 rounds to 60 frames. That is more than the 30
        // pictures, so the video is stretched to the length of the sound.
        EXPECT_EQ(reader.OutputFrameCount(), c.frames) << c.range;
        TDIB picture;
        TDataReaderFrame frame;
        // Reads the final output frame, whose picture must come back without a read failure.
        reader.GetVideoFrame(&picture, frame, reader.OutputFrameCount() - 1);
        // In both cases the expected picture is source picture 29, whose red value is 29 × 8 =
        // 232.
        const int64_t last = c.range ? 30 - 1 : 29;
        EXPECT_FALSE(frame.SourceReadFailed);
        // Inside the picture: the arrangement may leave bands at the edges.
        EXPECT_EQ(picture.ScanLine(10)[3 * 20 + 2], std::min<int64_t>(last, 255 / 8) * 8);
    }
}

TEST_F(EncodeRunTest, AudioComesOutAsTheSourceWithVolumeAndFades) {
    const std::string sound = Sound("s.wav", 1.0);
    // The WAV bytes are read raw. The last 4 × 44100 bytes are the one second of stereo 16-bit
    // samples, whatever header comes before them.
    const auto raw = test::ReadFileBytes(sound);
    ASSERT_GT(raw.size(), 44u + 4 * 44100 - 1);
    const int16_t* source = reinterpret_cast<const int16_t*>(raw.data() + raw.size() - 4 * 44100);
    TMPEGEncodeJob job = Job("", sound, out_ + "/x.mpg");
    job.MPEG.Audio.ChannelMode = 0;
    auto& effect = job.FirstSource().Audio.Effect;
    // Variant 0 passes the sound through unchanged, variant 1 halves the volume, and variant 2
    // fades out over the last 500 ms.
    for (int variant = 0; variant < 3; ++variant) {
        effect.Enabled = variant > 0;
        effect.EnableVolume = variant == 1;
        effect.Volume = 0.5;
        effect.EnableFadeOut = variant == 2;
        effect.FadeOutTime = 500;
        TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, DataReader_Audio);
        ASSERT_EQ(reader.OutputAudioFormat().Channels, 2);
        const int64_t total = reader.TotalOutputSamples();
        // The total may differ from 44100 by up to one frame's worth of samples, 44100 / 29.97 ≈
        // 1471.
        EXPECT_NEAR(static_cast<double>(total), 44100.0, 44100.0 / 29.97);
        std::vector<int16_t> got(static_cast<size_t>(2 * total));
        int64_t at = 0;
        while (at < total) {
            // Reads up to 4096 sample frames, 4 bytes each for 16-bit stereo, starting at position
            // at. The returned count advances the position, and a zero would stall the loop, hence
            // the assert.
            const int32_t n = reader.ReadAudio(4096, got.data() + 2 * at, 4096 * 4, at);
            ASSERT_GT(n, 0);
            at += n;
        }
        // A read that starts at the total returns 0.
        EXPECT_EQ(reader.ReadAudio(10, got.data(), 40, total), 0); // nothing past the end
        const int64_t checkEnd = std::min<int64_t>(total, 44100);
        // A stride of 97 is odd, so both left and right samples get checked.
        for (int64_t i = 0; i < 2 * checkEnd; i += 97) {
            int32_t expected = source[i];
            if (variant == 1)
                expected =
                    expected >= 0 ? (expected * 2048 + 2048) >> 12 : -((-expected * 2048 + 2048) >> 12);
            // i / 2 is the sample frame. From FadeOutStart the factor falls linearly from 4096
            // over FadeOutSamples frames.
            if (variant == 2 && i / 2 >= reader.FadeOutStart())
                expected = expected *
                           (4096 - (i / 2 - reader.FadeOutStart()) * 4096 / reader.FadeOutSamples()) / 4096;
            ASSERT_EQ(got[static_cast<size_t>(i)], expected) << "variant " << variant << " sample " << i;
        }
    }
}

TEST_F(EncodeRunTest, PerFrameOverrideOnARepeatedPictureForcesB) {
    const std::string video = NumberedVideo("n25.avi", 20, "25");
    TMPEGEncodeJob job = Job(video, "", out_ + "/x.mpg");
    job.FirstSource().Video.EnableForceIPict = true;
    // Source picture 3 is shown by output frames 3 and 4 (round(2.5025) and round(3.3367)).
    auto& item = job.FirstSource().Video.ForceIPict.Add();
    item.FrameNumber = 3;
    item.PictType = cfg::PictType::I;
    item.FrameQuality = 0.5;
    TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, DataReader_Video);
    TDIB picture;
    TDataReaderFrame frame;
    int forcedI = 0, forcedB = 0;
    for (int64_t n = 0; n < reader.OutputFrameCount(); ++n) {
        reader.GetVideoFrame(&picture, frame, n);
        // The source picture of frame n; only frames that show picture 3 carry the override.
        const int64_t s = MapOutputFrame(n, 25, 30000.0L / 1001, false);
        if (s != 3) {
            EXPECT_FALSE(frame.ForcePictType) << n;
            EXPECT_EQ(frame.FrameQuality, 1.0);
            continue;
        }
        EXPECT_TRUE(frame.ForcePictType);
        EXPECT_EQ(frame.FrameQuality, 0.5);
        // Output frame 3 is the first to show picture 3 (frame 2 shows round(1.668) = 2) and takes
        // the forced I. Frame 4 repeats the picture and must be forced to B, keeping the quality
        // of 0.5.
        if (MapOutputFrame(n - 1, 25, 30000.0L / 1001, false) == 3) {
            EXPECT_EQ(frame.PictType, MPEGVideoEncoder_PictureType_B) << n;
            ++forcedB;
        } else {
            EXPECT_EQ(frame.PictType, MPEGVideoEncoder_PictureType_I) << n;
            ++forcedI;
        }
    }
    EXPECT_EQ(forcedI, 1);
    EXPECT_EQ(forcedB, 1);
}

TEST_F(EncodeRunTest, StopAtFrame33EndsAtFrame39WithBothStreams) {
    // 90 pictures and 3 s of sound, so the stop ends the run and not the end of the sources.
    const std::string video = NumberedVideo("n30.avi", 90, "30000/1001");
    const std::string sound = Sound("s.wav", 3.0);
    const std::string output = out_ + "/stop.mpg";
    TMPEGEncodeJob job = Job(video, sound, output);
    std::atomic<bool> stop{false};
    TEncodeRunOptions o = Options();
    o.Abort = &stop;
    // Called with each frame index; setting the flag at frame 33 asks the run to stop.
    o.OnFrame = [&](int64_t i) {
        if (i == 33) stop = true;
    };
    const TEncodeRunResult r = EncodeMPEG(job, o);
    EXPECT_TRUE(r.Aborted);
    // 40 frames, 0 to 39, are encoded although the stop is set at frame 33.
    EXPECT_EQ(r.FramesEncoded, 40);
    // The audio matches the duration of those 40 frames: 40 / 29.97 s × 44100 = 58858.8, truncated
    // to 58858.
    EXPECT_EQ(r.AudioSamples, static_cast<int64_t>(40 / (30000.0 / 1001) * 44100));
    // ffprobe must find an MPEG-1 video stream of 40 frames and an MP2 audio stream.
    const std::string probe =
        test::Probe(output, {"-count_frames", "-show_entries", "stream=codec_name,nb_read_frames,duration"});
    EXPECT_TRUE(Contains(probe, "codec_name=mpeg1video")) << probe;
    EXPECT_TRUE(Contains(probe, "nb_read_frames=40")) << probe;
    EXPECT_TRUE(Contains(probe, "codec_name=mp2")) << probe;
    std::string errors;
    // Decoding the whole file must give pictures and no error output.
    EXPECT_FALSE(test::DecodeToRaw(output, "yuv420p", &errors).empty());
    EXPECT_EQ(errors, "");
    EXPECT_EQ(Entries(temp_), 0u); // the private folder is gone
    EXPECT_EQ(Entries(out_), 1u);  // only the output
}

TEST_F(EncodeRunTest, AudioOnlyJobRunsForTheLengthOfTheSound) {
    const std::string sound = Sound("s.wav", 1.5);
    const std::string output = out_ + "/a.mpg";
    TMPEGEncodeJob job = Job("", sound, output);
    const TEncodeRunResult r = EncodeMPEG(job, Options());
    EXPECT_FALSE(r.Aborted);
    // 1.5 s × 29.97 = 44.955, rounded up to 45 frames.
    EXPECT_EQ(r.FramesEncoded, 45); // ceil(1.5 x 29.97)
    const std::string probe = test::Probe(output, {"-show_entries", "stream=codec_name,duration"});
    EXPECT_TRUE(Contains(probe, "codec_name=mp2")) << probe;
    EXPECT_FALSE(Contains(probe, "mpeg1video")) << probe;
    // The duration must be within 0.06 s of 1.5 s, about two frames.
    EXPECT_NEAR(std::atof(test::ProbeValue(probe, "duration").c_str()), 1.5, 0.06) << probe;
}

TEST_F(EncodeRunTest, TwoPassProgressCountsBothPasses) {
    const std::string video = NumberedVideo("n30.avi", 30, "30000/1001");
    const std::string output = out_ + "/v.mpg";
    TMPEGEncodeJob job = Job(video, "", output);
    // Two-pass variable bit rate with average, peak and minimum rates.
    job.MPEG.Video.RateControlMode = cfg::RateControlMode::VBR_2PASS;
    job.MPEG.Video.VBR_AvgBitRate = 600000;
    job.MPEG.Video.VBR_MaxBitRate = 1500000;
    job.MPEG.Video.VBR_MinBitRate = 100000;
    TEncodeRunOptions o = Options();
    std::vector<TEncodeRunProgress> seen;
    // Collects every progress report in the order it arrives.
    o.OnProgress = [&](const TEncodeRunProgress& p) { seen.push_back(p); };
    const TEncodeRunResult r = EncodeMPEG(job, o);
    ASSERT_FALSE(seen.empty());
    // Progress covers both passes of 30 frames each, so the maximum and the final position are 60.
    // An analysis-pass report at 30 marks the end of the first pass.
    EXPECT_EQ(seen.back().Maximum, 60);
    EXPECT_EQ(seen.back().Position, 60);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(),
                            [](const auto& p) { return p.AnalysisPass && p.Position == 30; }));
    // Positions never go backwards, not even where the second pass begins.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i].Position, seen[i - 1].Position);
    // Frames are counted once, although each one is read in both passes.
    EXPECT_EQ(r.FramesEncoded, 30);
    const std::string probe =
        test::Probe(output, {"-count_frames", "-show_entries", "stream=nb_read_frames"});
    EXPECT_TRUE(Contains(probe, "nb_read_frames=30")) << probe;
}

TEST_F(EncodeRunTest, RefusalsCreateNothingAndLeaveTheInputIntact) {
    const std::string video = NumberedVideo("n25.avi", 5, "25");
    const auto before = test::ReadFileBytes(video);
    // The link in the scratch folder points at the source, so writing through it would overwrite
    // the source.
    fs::create_symlink(video, dir_.File("link.mpg"));
    // A small existing file that must survive every refusal.
    test::WriteFileBytes(out_ + "/exists.mpg", {1, 2, 3});
    struct Case {
        std::string output, log, message;
    };
    // Each case pairs an output name and a log name with a fragment of the expected message. Every
    // refusal must happen before any file is created or changed.
    const Case cases[] = {
        {video, "", "is the source file"},
        {dir_.File("link.mpg"), "", "is the source file"}, // same file through a link
        {out_ + "/x.mpg", video, "The log file"},          // the log would overwrite the source
        {"x.mpg", "", "No folder name is included in the output file name."},
        {"", "", "No output file name is specified."},
        {out_ + "/exists.mpg", "", "use --overwrite"},
        {dir_.File("missing/x.mpg"), "", "does not exist"},
    };
    for (const Case& c : cases) {
        // A video-only job, so only the output and log names vary from case to case.
        TMPEGEncodeJob job = Job(video, "", c.output);
        TEncodeRunOptions o = Options();
        o.LogFileName = c.log;
        try {
            EncodeMPEG(job, o);
            ADD_FAILURE() << "accepted " << c.output;
        } catch (const EEncodeRunError& e) {
            EXPECT_TRUE(Contains(e.what(), c.message)) << e.what();
        }
    }
    // After all refusals the source and the existing file are unchanged, out holds only
    // exists.mpg, and tmp is empty.
    EXPECT_EQ(test::ReadFileBytes(video), before);
    EXPECT_EQ(test::ReadFileBytes(out_ + "/exists.mpg"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(Entries(out_), 1u);
    EXPECT_EQ(Entries(temp_), 0u);
    // With overwrite the existing output is replaced.
    TMPEGEncodeJob job = Job(video, "", out_ + "/exists.mpg");
    TEncodeRunOptions o = Options();
    o.Overwrite = true;
    EncodeMPEG(job, o);
    EXPECT_GT(test::ReadFileBytes(out_ + "/exists.mpg").size(), 100u);
    EXPECT_EQ(Entries(out_), 1u);
}

TEST_F(EncodeRunTest, FailingRunLeavesNoOutputAndStaleFoldersAreRemoved) {
    // A folder of a process that no longer runs, with a file in it.
    const pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);
    // Folder names are the private-folder prefix, a process ID and a suffix. This one belongs to
    // the ended child and holds a file, so it can only be removed together with its contents.
    const std::string stale =
        temp_ + "/" + platform::TPrivateFolder::kPrefix + std::to_string(child) + "-abcdef";
    fs::create_directory(stale);
    test::WriteFileBytes(stale + "/spill.tmp", {1});
    // getppid() is the parent of the test process, which is still running, so its folder must be
    // kept.
    const std::string running =
        temp_ + "/" + platform::TPrivateFolder::kPrefix + std::to_string(getppid()) + "-abcdef";
    fs::create_directory(running);

    // A source that is not there: the run fails before the output exists.
    TMPEGEncodeJob job = Job(dir_.File("missing.avi"), "", out_ + "/x.mpg");
    // The missing source throws before anything is written to out.
    EXPECT_ANY_THROW(EncodeMPEG(job, Options()));
    EXPECT_EQ(Entries(out_), 0u);

    // A failure inside the encoder (a frame rate no MPEG-1 stream has): nothing is left.
    const std::string video = NumberedVideo("n25.avi", 5, "25");
    TMPEGEncodeJob bad = Job(video, "", out_ + "/x.mpg");
    // With a width of 5000 the run throws inside the encoder, and out is still left empty.
    bad.MPEG.Video.Width = 5000;
    EXPECT_ANY_THROW(EncodeMPEG(bad, Options()));
    EXPECT_EQ(Entries(out_), 0u);
    // By now the stale folder and its file have been removed, and only the folder of the living
    // process is left. Once that one is removed, tmp is empty, so the runs' own private folders
    // are gone too.
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(running)); // a living process keeps its folder
    fs::remove(running);
    EXPECT_EQ(Entries(temp_), 0u);
}

// A lavfi picture source written as raw BGR in an AVI.
std::string MakeVideo(test::ScratchDir& dir, const std::string& name, const std::string& graph, int frames) {
    // The same conversion as NumberedVideo, but for any lavfi graph.
    const std::string path = dir.File(name);
    const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", graph, "-frames:v",
                              std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "bgr24", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return path;
}

TEST_F(EncodeRunTest, WideSourceIsLetterboxedInTheVideoCDPicture) {
    // 16:9 square pixels into 352x240 with pixels 1.125 times as tall as wide: the
    // picture is 352 wide and 352 x 9/16 / 1.125 = 176 rows high, 32 black rows above
    // and below.
    const std::string video = MakeVideo(dir_, "wide.avi", "color=c=white:s=128x72:r=30000/1001", 4);
    const std::string output = out_ + "/vcd.m1v";
    TMPEGEncodeJob job = Job(video, "", output);
    // Loads the Video CD NTSC template from the source tree, which gives the 352x240 size asserted
    // below.
    job.MPEG.LoadFromFile(std::string(KORVANE_SOURCE_DIR) + "/data/templates/Video_CD_NTSC.mcf");
    job.MPEG.OutputStreamType = cfg::OutputStreamType::VideoOnly;
    // AspectRatio 1 on the source, together with the keep-aspect full-screen arrangement, gives
    // the letterbox worked out in the comment above.
    job.FirstSource().Video.AspectRatio = 1;
    job.FirstSource().Video.ImageArrange.ArrangeType = jobenum::ImageArrangeType::FullScreen_KeepAspectRatio;
    const TEncodeRunResult r = EncodeMPEG(job, Options());
    ASSERT_EQ(r.FramesEncoded, 4);
    // Decodes the luma plane only: one byte per pixel, four frames of 352 × 240.
    const std::vector<uint8_t> luma = test::DecodeToRaw(output, "gray");
    ASSERT_EQ(luma.size(), size_t{4} * 352 * 240);
    // The average luma of row y in the first frame.
    const auto rowMean = [&](int y) {
        long sum = 0;
        for (int x = 0; x < 352; ++x)
            sum += luma[size_t(y) * 352 + x];
        return sum / 352;
    };
    // Two rows of slack at each edge for the coding of the block that holds it.
    for (int y = 0; y < 240; ++y) {
        // Rows 0-29 and 210-239 must be dark and rows 34-205 bright. Rows 30-33 and 206-209, next
        // to the picture's edges at rows 32 and 208, are not checked.
        if (y < 30 || y >= 210) {
            EXPECT_LT(rowMean(y), 40) << "row " << y;
        } else if (y >= 34 && y < 206) {
            EXPECT_GT(rowMean(y), 215) << "row " << y;
        }
    }
}

TEST_F(EncodeRunTest, PulldownTurnsFilmRateIntoNtscFrames) {
    // 24 pictures at 23.976 fps.
    const std::string video = NumberedVideo("film.avi", 24, "24000/1001");
    const std::string output = out_ + "/pd.m1v";
    TMPEGEncodeJob job = Job(video, "", output);
    job.MPEG.OutputStreamType = cfg::OutputStreamType::VideoOnly;
    job.FirstSource().Video.Enable32Pulldown = true;
    const TEncodeRunResult r = EncodeMPEG(job, Options());
    // 24 film pictures are 30 NTSC frames (every fourth picture gives a fifth).
    EXPECT_EQ(r.OutputFrameCount, 30);
    EXPECT_EQ(r.FramesEncoded, 30);
    const std::string probe =
        test::Probe(output, {"-count_frames", "-show_entries", "stream=nb_read_frames"});
    EXPECT_TRUE(Contains(probe, "nb_read_frames=30")) << probe;
}

TEST_F(EncodeRunTest, HardCutForcesAnIntraPictureWithSceneDetection) {
    // Dark pictures, then bright ones from frame 10 (a P or B picture of the 15-frame GOP).
    const std::string video = MakeVideo(
        dir_, "cut.avi",
        "nullsrc=s=64x48:r=30000/1001,geq=r='if(lt(N,10),20,220)+X':g='if(lt(N,10),30,200)':b='Y'", 20);
    for (const bool detect : {true, false}) {
        const std::string output = out_ + (detect ? "/cut1.m1v" : "/cut0.m1v");
        TMPEGEncodeJob job = Job(video, "", output);
        job.MPEG.OutputStreamType = cfg::OutputStreamType::VideoOnly;
        job.MPEG.Video.GOP_I_FrameCount = 1;
        job.MPEG.Video.GOP_P_FrameCount = 4;
        job.MPEG.Video.GOP_B_FrameCount = 2;
        // Scene detection is the only difference between the two runs.
        job.FirstSource().Video.AutoForceIPict = detect;
        ASSERT_EQ(EncodeMPEG(job, Options()).FramesEncoded, 20);
        const std::string probe = test::Probe(output, {"-show_entries", "frame=pict_type"});
        std::vector<std::string> types;
        // Takes the single letter after each "pict_type=" in ffprobe's list of frames.
        for (size_t at = probe.find("pict_type="); at != std::string::npos;
             at = probe.find("pict_type=", at + 1))
            types.push_back(probe.substr(at + 10, 1));
        ASSERT_EQ(types.size(), 20u) << probe;
        EXPECT_EQ(types[10] == "I", detect) << probe;
        EXPECT_EQ(types[0], "I");
    }
}

// Frames through the read-ahead thread equal the frames read directly, whatever
// the budget, with the scene measure and the per-frame overrides on.
TEST_F(EncodeRunTest, ReadAheadDeliversTheSameFramesAsDirectReads) {
    const std::string video = NumberedVideo("n25.avi", 20, "25");
    TMPEGEncodeJob job = Job(video, "", out_ + "/x.mpg");
    job.FirstSource().Video.EnableForceIPict = true;
    auto& item = job.FirstSource().Video.ForceIPict.Add();
    // The override is on source picture 7, which only output frame 8 shows (round(6.67) = 7, while
    // frame 9 maps to round(7.51) = 8). Exactly one record therefore carries the quality 0.25.
    item.FrameNumber = 7;
    item.PictType = cfg::PictType::P;
    item.FrameQuality = 0.25;
    const uint32_t flags = DataReader_Video | DataReader_SceneDetection;
    std::vector<std::vector<uint8_t>> pictures;
    std::vector<TDataReaderFrame> records;
    {
        // Reference pass: direct reads with no read-ahead thread, keeping each picture and record
        // by value.
        TMPEGEncodeJob_DataReader direct(job, DataReaderOutput_MPEG, flags);
        TDIB picture;
        TDataReaderFrame frame;
        for (int64_t n = 0; n < direct.OutputFrameCount(); ++n) {
            direct.GetVideoFrame(&picture, frame, n);
            pictures.emplace_back(picture.Bits(), picture.Bits() + picture.ImageSize());
            records.push_back(frame);
        }
    }
    // One 64x48 BGR picture is 9216 bytes.
    const int64_t pictureBytes = 64 * 48 * 3;
    // A zero budget must start no thread. Otherwise the queue holds budget / 9216 pictures, at
    // least 1 and at most 4096, so the 16 MiB budget gives 1820.
    for (int64_t budget : {int64_t{0}, pictureBytes, 3 * pictureBytes, int64_t{1} << 24}) {
        for (bool memoryCheck : {false, true}) {
            SCOPED_TRACE(testing::Message() << "budget " << budget << " check " << memoryCheck);
            TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, flags);
            reader.StartReadAhead(budget, memoryCheck, 0, 0);
            ASSERT_EQ(reader.ReadAhead() != nullptr, budget > 0);
            if (reader.ReadAhead()) {
                EXPECT_EQ(reader.ReadAhead()->QueueLimit(),
                          static_cast<size_t>(
                              std::max<int64_t>(1, std::min<int64_t>(budget / pictureBytes, 4096))));
            }
            TDIB picture;
            TDataReaderFrame frame;
            for (int64_t n = 0; n < reader.OutputFrameCount(); ++n) {
                // Half of the reads go to the reader's own scratch picture.
                reader.GetVideoFrame(n % 2 ? &picture : nullptr, frame, n);
                ASSERT_NE(frame.Picture, nullptr);
                const TDIB& got = *frame.Picture;
                ASSERT_EQ(std::vector<uint8_t>(got.Bits(), got.Bits() + got.ImageSize()),
                          pictures[static_cast<size_t>(n)])
                    << "frame " << n;
                const TDataReaderFrame& want = records[static_cast<size_t>(n)];
                EXPECT_EQ(frame.FrameNumber, n);
                EXPECT_EQ(frame.ForcePictType, want.ForcePictType) << n;
                EXPECT_EQ(frame.PictType, want.PictType) << n;
                EXPECT_EQ(frame.FrameQuality, want.FrameQuality) << n;
                EXPECT_EQ(frame.Analysis, want.Analysis) << n;
            }
            // Every frame produced has been consumed, so the queue is empty at the end.
            if (reader.ReadAhead()) {
                EXPECT_EQ(reader.ReadAhead()->Queued(), 0u);
            }
        }
    }
    // The override really is in the records compared.
    EXPECT_EQ(
        std::count_if(records.begin(), records.end(), [](const auto& r) { return r.FrameQuality == 0.25; }),
        1);
}

// Reads out of order or past the end fail with the pipeline's message; a seek is a
// stop and a new start; a stop with a full queue does not hang.
TEST_F(EncodeRunTest, ReadAheadOrderSeekAndStop) {
    const std::string video = NumberedVideo("n30.avi", 30, "30000/1001");
    TMPEGEncodeJob job = Job(video, "", out_ + "/x.mpg");
    TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, DataReader_Video);
    ASSERT_EQ(reader.OutputFrameCount(), 30);
    // The red value of the sample pixel, which is 8 times the source picture number.
    const auto red = [](const TDataReaderFrame& f) { return f.Picture->ScanLine(10)[3 * 20 + 2]; };
    TDataReaderFrame frame;
    // The last argument is the frame the thread starts from. A budget of 1 MiB holds 113 pictures,
    // more than the 30 frames.
    reader.StartReadAhead(int64_t{1} << 20, false, 0, 10);
    reader.GetVideoFrame(nullptr, frame, 10);
    EXPECT_EQ(red(frame), 80);
    try {
        reader.GetVideoFrame(nullptr, frame, 12); // 11 is next
        ADD_FAILURE() << "a read out of order was served";
    } catch (const EMPEGEncodeJobDataReaderError& e) {
        EXPECT_STREQ(e.what(), "Can not read video");
    }
    // Frame 11 is still served after the refused request.
    reader.GetVideoFrame(nullptr, frame, 11); // the refusal consumed nothing
    EXPECT_EQ(red(frame), 88);
    // Seek back: a new thread from frame 3.
    reader.StartReadAhead(int64_t{1} << 20, false, 0, 3);
    for (int64_t n = 3; n < 6; ++n) {
        reader.GetVideoFrame(nullptr, frame, n);
        EXPECT_EQ(red(frame), n * 8);
    }
    // Started at the last frame, the reader serves 29, and a request for 30, past the end, throws.
    reader.StartReadAhead(int64_t{1} << 20, false, 0, 29);
    reader.GetVideoFrame(nullptr, frame, 29);
    EXPECT_THROW(reader.GetVideoFrame(nullptr, frame, 30), EMPEGEncodeJobDataReaderError);
    // A full queue at the stop, then direct reads again.
    reader.StartReadAhead(int64_t{1} << 20, false, 0, 0);
    for (int i = 0; i < 200 && reader.ReadAhead()->Queued() < 30; ++i)
        usleep(10000);
    EXPECT_EQ(reader.ReadAhead()->Queued(), 30u);
    // Stopping with a full queue must return and drop the thread. Reads are then direct, so frame
    // 17 can be read out of order.
    reader.StopReadAhead();
    EXPECT_EQ(reader.ReadAhead(), nullptr);
    reader.GetVideoFrame(nullptr, frame, 17);
    EXPECT_EQ(red(frame), 17 * 8);
    // Destroyed while running ahead: the destructor stops the thread.
    reader.StartReadAhead(64 * 48 * 3, false, 0, 0);
}

// A picture stage that fails at one frame: the thread's error reaches the
// consumer at that frame, and every later read fails too instead of waiting.
class TFailingStage : public TPictureStage {
public:
    // Keeps a pointer to a counter owned by the test, so the number of pictures produced is
    // visible from outside.
    explicit TFailingStage(int64_t* produced) : produced_(produced) {}
    void Produce(const TDIB& source, TDIB& output, int32_t width, int32_t height) override {
        // The sixth call, with the count at 5 before the increment, throws; earlier calls produce
        // their picture as the base stage does.
        if ((*produced_)++ == 5) throw std::runtime_error("the stage broke");
        TPictureStage::Produce(source, output, width, height);
    }

private:
    int64_t* produced_;
};

TEST_F(EncodeRunTest, ReadAheadErrorFailsTheConsumer) {
    const std::string video = NumberedVideo("n30.avi", 12, "30000/1001");
    TMPEGEncodeJob job = Job(video, "", out_ + "/x.mpg");
    TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, DataReader_Video);
    int64_t produced = 0;
    // The failing stage replaces the reader's picture stage before the thread starts.
    reader.SetPictureStage(std::make_unique<TFailingStage>(&produced));
    reader.StartReadAhead(int64_t{1} << 20, false, 0, 0);
    TDataReaderFrame frame;
    // Frames 0 to 4 come from the first five calls and are served normally.
    for (int64_t n = 0; n < 5; ++n)
        reader.GetVideoFrame(nullptr, frame, n);
    // Both attempts at frame 5 must fail with the read error carrying the stage's message. The
    // second attempt shows that the error persists instead of leaving the consumer waiting for a
    // frame that never comes.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            reader.GetVideoFrame(nullptr, frame, 5);
            ADD_FAILURE() << "the failed frame was served";
        } catch (const EMPEGEncodeJobDataReaderError& e) {
            EXPECT_TRUE(Contains(e.what(), "Can not read video")) << e.what();
            EXPECT_TRUE(Contains(e.what(), "the stage broke")) << e.what();
        }
    }
}

// The whole run with read-ahead writes the same bytes as without it.
TEST_F(EncodeRunTest, EncodeWithReadAheadIsByteIdentical) {
    const std::string video = NumberedVideo("n30.avi", 30, "30000/1001");
    const std::string sound = Sound("s.wav", 1.0);
    std::vector<std::vector<uint8_t>> outputs;
    // Both runs use the multiprocessor option; only fetching differs, with a fetch size of four
    // pictures.
    for (bool fetch : {false, true}) {
        TMPEGEncodeJob job = Job(video, sound, out_ + (fetch ? "/fetch.mpg" : "/plain.mpg"));
        TEncodeRunOptions options = Options();
        options.UseMultiProcessor = true;
        options.EnableFetchVideo = fetch;
        options.FetchSize = 4 * 64 * 48 * 3;
        const TEncodeRunResult result = EncodeMPEG(job, options);
        EXPECT_EQ(result.FramesEncoded, 30);
        outputs.push_back(test::ReadFileBytes(job.OutputFileName));
    }
    // The output must be a real file, and the two files must be identical byte for byte.
    ASSERT_GT(outputs[0].size(), 1000u);
    EXPECT_EQ(outputs[0], outputs[1]);
}

} // namespace
} // namespace korvane
