// Encodes with the external tools that the shipped descriptions name (twolame,
// lame, sox) and with tools that fail in every way a tool can, checked by ffprobe
// and ffmpeg's decode and by what is left in the folders afterwards.
#include "job/EncodeRun.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Plain substring test, used to find fixed phrases in the captured encode log and in ffprobe
// output; an empty part always matches.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// KORVANE_SOURCE_DIR comes from the build, and Options uses this path as its default, so any test
// that names no description of its own reads the shipped one.
std::string ShippedDescription() {
    return std::string(KORVANE_SOURCE_DIR) + "/data/korvane.acf";
}

// Each test gets its own scratch directory with "tmp" for the encoder's temporary files and "out"
// for results, so the Entries checks on those two folders count only what the run under test left
// behind.
class ExternalToolsTest : public ::testing::Test {
protected:
    // Both folders must exist before any encode: Options points TempFolderName at temp_, and
    // Entries iterates both afterwards.
    void SetUp() override {
        temp_ = dir_.File("tmp");
        fs::create_directory(temp_);
        out_ = dir_.File("out");
        fs::create_directory(out_);
    }
    // Writes a raw BGR test pattern with the given frame count at 29.97 fps, sized 64x48 to match
    // the Width and Height that Job sets; the name is fixed, so a second call overwrites the
    // first.
    std::string Video(int frames) {
        const std::string path = dir_.File("v.avi");
        const auto r =
            test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=s=64x48:r=29.97",
                       "-frames:v", std::to_string(frames), "-c:v", "rawvideo", "-pix_fmt", "bgr24", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }
    // 440 Hz stereo 16-bit PCM tone; the rate goes into the file name, so Sound(1.0, 44100) gives
    // "s44100.wav" and a later 22050 sound in the same test does not overwrite it.
    std::string Sound(double seconds, int rate) {
        const std::string path = dir_.File("s" + std::to_string(rate) + ".wav");
        const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=" + std::to_string(rate), "-t",
                                  std::to_string(seconds), "-ac", "2", "-c:a", "pcm_s16le", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }
    // An empty video name makes the output a system stream with audio only, otherwise video plus
    // audio; mpeg2 picks MPEG-2 video in a program stream, else MPEG-1 for both. Tests override
    // the 192000 bit rate and channel mode as they need.
    TMPEGEncodeJob Job(const std::string& video, const std::string& audio, const std::string& output,
                       bool mpeg2) {
        TMPEGEncodeJob job;
        job.MPEG.Video.Width = 64;
        job.MPEG.Video.Height = 48;
        job.MPEG.Video.FrameRate = 4;
        job.MPEG.Video.StreamType = mpeg2 ? cfg::VideoStreamType::MPEG2 : cfg::VideoStreamType::MPEG1;
        if (mpeg2) job.MPEG.Video.AspectRatio = 2; // 4:3
        job.MPEG.Video.RateControlMode = cfg::RateControlMode::CQ;
        job.MPEG.Video.CQ_MaxBitRate = 1800000;
        job.MPEG.Video.MaxBitRate = 1800000;
        job.MPEG.System.StreamType =
            mpeg2 ? cfg::SystemStreamType::MPEG2_Program : cfg::SystemStreamType::MPEG1;
        job.MPEG.OutputStreamType = video.empty() ? cfg::OutputStreamType::System_AudioOnly
                                                  : cfg::OutputStreamType::System_VideoAudio;
        job.MPEG.Audio.ChannelMode = 1;
        job.MPEG.Audio.BitRate = 192000;
        job.FirstSource().Video.SourceFileName = video;
        job.FirstSource().Audio.SourceFileName = audio;
        job.OutputFileName = output;
        return job;
    }
    // The default argument is evaluated on each call; OnLog appends every line plus a newline to
    // log_, which TearDown prints only when the test failed, so a test that replaces OnLog leaves
    // log_ empty.
    TEncodeRunOptions Options(const std::string& description = ShippedDescription()) {
        TEncodeRunOptions o;
        o.TempFolderName = temp_;
        o.ExternalTools.DescriptionFileName = description;
        o.OnLog = [this](const std::string& line) { log_ += line + "\n"; };
        return o;
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "encode log:\n" << log_;
    }
    // Counts only direct entries, not recursively; a result of 0 is how tests prove that a run
    // left no temporary or output file behind.
    size_t Entries(const std::string& folder) {
        return static_cast<size_t>(std::distance(fs::directory_iterator(folder), {}));
    }
    // The audio stream as ffprobe sees it, and whether ffmpeg decodes it cleanly.
    std::string ProbeAudio(const std::string& file) {
        // Restricted to audio streams and to the four fields the tests compare, read back with
        // test::ProbeValue.
        const std::string probe = test::Probe(file, {"-select_streams", "a", "-show_entries",
                                                     "stream=codec_name,sample_rate,channels,bit_rate"});
        // Decodes only the audio to the null muxer; -xerror stops at the first error, and with -v
        // error any printed text signals a problem, which is why both the exit code and empty
        // output are checked.
        const auto decode =
            test::Run({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-map", "0:a", "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0) << decode.output;
        EXPECT_TRUE(decode.output.empty()) << decode.output;
        return probe;
    }
    // Reads the file that korvane-cli writes for --log, whole, as text.
    std::string ReadLog(const std::string& path) {
        const auto bytes = test::ReadFileBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }
    // Parsed with atof, so a missing or non-numeric duration becomes 0.0 and then fails the
    // EXPECT_NEAR checks against about one second.
    double AudioSeconds(const std::string& file) {
        const auto r = test::Run({"ffprobe", "-v", "error", "-select_streams", "a", "-count_packets",
                                  "-show_entries", "stream=duration", "-of", "default=nw=1", file});
        return std::atof(test::ProbeValue(r.output, "duration").c_str());
    }

    // Every path in the tests is built under dir_ through File, so runs never touch shared
    // folders.
    test::ScratchDir dir_;
    std::string temp_, out_, log_;
};

// 30 frames at 29.97 fps is about one second, matching the one-second tone; the probe must then
// show the job's own settings: 44100 Hz, 2 channels from Job's ChannelMode, and 192000 bit/s.
TEST_F(ExternalToolsTest, LayerTwoThroughTwolameInAnMPEG1SystemStream) {
    const std::string output = out_ + "/two.mpg";
    TMPEGEncodeJob job = Job(Video(30), Sound(1.0, 44100), output, false);
    job.MPEG.Audio.SamplingFrequency = 44100;
    TEncodeRunOptions o = Options();
    o.ExternalTools.UseMPEGAudioEncoder2 = true;
    o.ExternalTools.MPEGAudioEncoderFileName2 = "/usr/bin/twolame";
    const TEncodeRunResult r = EncodeMPEG(job, o);
    EXPECT_FALSE(r.Aborted);
    const std::string probe = ProbeAudio(output);
    EXPECT_EQ(test::ProbeValue(probe, "codec_name"), "mp2") << probe;
    EXPECT_EQ(test::ProbeValue(probe, "sample_rate"), "44100") << probe;
    EXPECT_EQ(test::ProbeValue(probe, "channels"), "2") << probe;
    EXPECT_EQ(test::ProbeValue(probe, "bit_rate"), "192000") << probe;
    EXPECT_TRUE(Contains(log_, "Encoding MPEG-Audio file in TwoLAME...")) << log_;
    // An empty temp folder after success shows that the intermediate audio files were removed.
    EXPECT_EQ(Entries(temp_), 0u);
}

// Same path through lame for Layer III, this time with MPEG-2 video, checked separately, muxed
// into a program stream.
TEST_F(ExternalToolsTest, LayerThreeThroughLameInAProgramStream) {
    const std::string output = out_ + "/three.mpg";
    TMPEGEncodeJob job = Job(Video(30), Sound(1.0, 44100), output, true);
    job.MPEG.Audio.StreamType = cfg::AudioStreamType::MPEG1_Layer3;
    job.MPEG.Audio.SamplingFrequency = 48000; // lame converts the rate itself
    job.MPEG.Audio.BitRate = 128000;
    TEncodeRunOptions o = Options();
    o.ExternalTools.UseMPEGAudioEncoder3 = true;
    o.ExternalTools.MPEGAudioEncoderFileName3 = "/usr/bin/lame";
    EncodeMPEG(job, o);
    const std::string probe = ProbeAudio(output);
    EXPECT_EQ(test::ProbeValue(probe, "codec_name"), "mp3") << probe;
    EXPECT_EQ(test::ProbeValue(probe, "sample_rate"), "48000") << probe;
    EXPECT_EQ(test::ProbeValue(probe, "bit_rate"), "128000") << probe;
    // Within 0.1 s of the one-second source, so the rate change from 44100 to 48000 kept the
    // length.
    EXPECT_NEAR(AudioSeconds(output), 1.0, 0.1);
    const std::string video =
        test::Probe(output, {"-select_streams", "v", "-show_entries", "stream=codec_name"});
    EXPECT_TRUE(Contains(video, "codec_name=mpeg2video")) << video;
    EXPECT_EQ(Entries(temp_), 0u);
}

// With AudioOnly the output is the tool's elementary stream itself, not wrapped in any system
// stream.
TEST_F(ExternalToolsTest, AudioOnlyElementaryStreamIsTheToolsResult) {
    const std::string output = out_ + "/a.mp2";
    TMPEGEncodeJob job = Job("", Sound(1.0, 48000), output, false);
    job.MPEG.OutputStreamType = cfg::OutputStreamType::AudioOnly;
    job.MPEG.Audio.SamplingFrequency = 48000;
    job.MPEG.Audio.ChannelMode = amSingleChannel;
    job.MPEG.Audio.BitRate = 96000;
    TEncodeRunOptions o = Options();
    o.ExternalTools.UseMPEGAudioEncoder2 = true;
    o.ExternalTools.MPEGAudioEncoderFileName2 = "/usr/bin/twolame";
    EncodeMPEG(job, o);
    const std::string probe = ProbeAudio(output);
    EXPECT_EQ(test::ProbeValue(probe, "codec_name"), "mp2") << probe;
    EXPECT_EQ(test::ProbeValue(probe, "channels"), "1") << probe;
    EXPECT_EQ(test::ProbeValue(probe, "bit_rate"), "96000") << probe;
    EXPECT_NEAR(AudioSeconds(output), 1.0, 0.1);
    const auto bytes = test::ReadFileBytes(output);
    // ASSERT rather than EXPECT, so bytes[0] is never read from an empty file.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF); // starts with a frame header, nothing of ours around it
}

// Layer III needs UseMPEGAudioEncoder3 switched on; a file name alone does not select the external
// encoder.
TEST_F(ExternalToolsTest, LayerThreeWithoutAnExternalEncoderIsRefused) {
    TMPEGEncodeJob job = Job(Video(10), Sound(0.5, 44100), out_ + "/no.mpg", true);
    job.MPEG.Audio.StreamType = cfg::AudioStreamType::MPEG1_Layer3;
    TEncodeRunOptions o = Options();
    o.ExternalTools.MPEGAudioEncoderFileName3 = "/usr/bin/lame"; // named but not switched on
    try {
        EncodeMPEG(job, o);
        FAIL() << "encoded";
    } catch (const EEncodeRunError& e) {
        EXPECT_STREQ(e.what(), "Layer III is not supported. Use external encoder.");
    }
    // The refusal comes before anything is written to the output folder.
    EXPECT_EQ(Entries(out_), 0u);
}

// Source at 44100, target 48000, with sox as resampler and the built-in layer II encoder.
TEST_F(ExternalToolsTest, SoxResamples44100To48000ForMPEG2) {
    const std::string output = out_ + "/rs.mpg";
    TMPEGEncodeJob job = Job(Video(30), Sound(1.0, 44100), output, true);
    job.MPEG.Audio.SamplingFrequency = 48000;
    TEncodeRunOptions o = Options();
    o.ExternalTools.UseResampler = true;
    o.ExternalTools.ResamplerFileName = "/usr/bin/sox";
    EncodeMPEG(job, o);
    const std::string probe = ProbeAudio(output);
    EXPECT_EQ(test::ProbeValue(probe, "codec_name"), "mp2") << probe;
    EXPECT_EQ(test::ProbeValue(probe, "sample_rate"), "48000") << probe;
    EXPECT_NEAR(AudioSeconds(output), 1.0, 0.1);
    EXPECT_TRUE(Contains(log_, "Converting sample frequency in SoX...")) << log_;
    EXPECT_EQ(Entries(temp_), 0u);

    // Rates the description does not list leave the rate to the audio encoder.
    log_.clear();
    job.MPEG.Audio.SamplingFrequency = 44100;
    // The second half reuses job and o: a 22050 source asked for 44100, with UseResampler and the
    // sox path still set.
    job.FirstSource().Audio.SourceFileName = Sound(1.0, 22050);
    job.OutputFileName = out_ + "/rs2.mpg";
    const std::string acf = dir_.File("narrow.acf");
    // This description lists only 48000 as a resample output, so a 44100 target does not qualify
    // sox even though every input rate is accepted.
    std::ofstream(acf) << "[info]\nsox=sox\n[sox:info]\nSupportMethod=resample\nResample.SupportInput=all\n"
                          "Resample.SupportOutput=48000\nResample.SupportChannels=all\n[sox:resample:param]\n"
                          "\"%s\" : SrcFileName\n\" %s\" : DestFileName\n";
    // Only the description changes between the two runs, so skipping the resample comes from the
    // description alone.
    o.ExternalTools.DescriptionFileName = acf;
    EncodeMPEG(job, o);
    EXPECT_FALSE(Contains(log_, "Converting sample frequency")) << log_;
    EXPECT_EQ(test::ProbeValue(ProbeAudio(job.OutputFileName), "sample_rate"), "44100");
}

// Tools that exit with an error, exit 0 with nothing, exit 0 with the wrong
// content, or exit 0 at another bit rate: each is refused and leaves nothing.
TEST_F(ExternalToolsTest, ToolsThatDoNotDeliverAreRefusedAndLeaveNothing) {
    // Four programs for four ways to fail: false exits with an error, true exits 0 and writes
    // nothing, cp copies the WAV source as its "result", and lame is listed as a layer2 encoder
    // and passed -b 999 instead of the job's rate.
    const std::string acf = dir_.File("bad.acf");
    std::ofstream(acf) << "[info]\nfalse=f\ntrue=t\ncp=c\nlame=l\n"
                          "[f:info]\nSupportMethod=all\nEncode.SupportTypes=all\nResample.SupportInput=all\n"
                          "Resample.SupportOutput=all\nResample.SupportChannels=all\n"
                          "[t:info]\nSupportMethod=all\nEncode.SupportTypes=all\n"
                          "[c:info]\nSupportMethod=all\nEncode.SupportTypes=all\nResample.SupportInput=all\n"
                          "Resample.SupportOutput=all\nResample.SupportChannels=all\n"
                          "[l:info]\nSupportMethod=encode\nEncode.SupportTypes=layer2\n"
                          "[f:encode:param]\n\"%s\" : SrcFileName\n"
                          "[t:encode:param]\n\"%s\" : SrcFileName\n"
                          "[c:encode:param]\n\"%s\" : SrcFileName\n\" %s\" : DestFileName\n"
                          "[l:encode:param]\n\"-t -S -b 999 %s\" : SrcFileName\n\" %s\" : DestFileName\n"
                          "[f:resample:param]\n\"%s\" : SrcFileName\n"
                          "[c:resample:param]\n\"%s\" : SrcFileName\n\" %s\" : DestFileName\n";
    const std::string sound = Sound(0.5, 44100);
    const std::string video = Video(15);
    // Each case names the program and whether it stands in as resampler or as layer II encoder.
    struct TCase {
        const char* program;
        bool resample;
    } cases[] = {{"/bin/false", false},    {"/bin/true", false}, {"/bin/cp", false},
                 {"/usr/bin/lame", false}, {"/bin/false", true}, {"/bin/cp", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.program) + (c.resample ? " resampling" : " encoding"));
        TMPEGEncodeJob job = Job(video, sound, out_ + "/bad.mpg", false);
        // A 48000 target against the 44100 source forces a resample; in encode cases the rates
        // match, so no resampler is asked for.
        job.MPEG.Audio.SamplingFrequency = c.resample ? 48000 : 44100;
        TEncodeRunOptions o = Options(acf);
        // Only one role is switched on per case; setting both file names to the same program
        // leaves the other role unused.
        o.ExternalTools.UseMPEGAudioEncoder2 = !c.resample;
        o.ExternalTools.MPEGAudioEncoderFileName2 = c.program;
        o.ExternalTools.UseResampler = c.resample;
        o.ExternalTools.ResamplerFileName = c.program;
        // The wording differs by role, and the program's full path is part of the message.
        const std::string expected =
            c.resample
                ? std::string("External sampling frequency convertor ") + c.program + " was not run properly."
                : std::string("External encoder ") + c.program + " was not run properly.";
        try {
            EncodeMPEG(job, o);
            // ADD_FAILURE instead of FAIL, so one wrongly accepted tool does not skip the
            // remaining cases.
            ADD_FAILURE() << "encoded";
        } catch (const EExternalToolError& e) {
            EXPECT_EQ(e.what(), expected);
        }
        EXPECT_EQ(Entries(out_), 0u);
        EXPECT_EQ(Entries(temp_), 0u);
        // Removes a leftover output so that a failing case does not also fail every later case's
        // Entries check.
        fs::remove(out_ + "/bad.mpg");
    }
}

// /bin/ls is not listed in the shipped description, and the message names it by base name only.
TEST_F(ExternalToolsTest, UnlistedProgramAndMissingProgramAreClearErrors) {
    const std::string sound = Sound(0.5, 44100);
    TMPEGEncodeJob job = Job("", sound, out_ + "/x.mpg", false);
    TEncodeRunOptions o = Options();
    o.ExternalTools.UseMPEGAudioEncoder2 = true;
    o.ExternalTools.MPEGAudioEncoderFileName2 = "/bin/ls";
    // The inner try checks the message text and rethrows, so EXPECT_THROW still checks the
    // exception type.
    EXPECT_THROW(
        {
            try {
                EncodeMPEG(job, o);
            } catch (const EExternalToolError& e) {
                EXPECT_STREQ(e.what(), "ls can not be used as external encoder.");
                throw;
            }
        },
        EExternalToolError);
    // A path inside a folder that does not exist, so starting the program fails; here the message
    // holds the full path followed by " .".
    o.ExternalTools.MPEGAudioEncoderFileName2 = dir_.File("gone/twolame");
    try {
        EncodeMPEG(job, o);
        ADD_FAILURE() << "encoded";
    } catch (const EExternalToolError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not start external encoder " + dir_.File("gone/twolame") + " .");
    }
    EXPECT_EQ(Entries(out_), 0u);
    EXPECT_EQ(Entries(temp_), 0u);
}

// A stop while the tool runs ends it, waits for it and removes everything.
TEST_F(ExternalToolsTest, StopEndsTheRunningTool) {
    // sleep gets only the argument "30" and no file names, so it runs for about thirty seconds
    // unless it is ended.
    const std::string acf = dir_.File("slow.acf");
    std::ofstream(acf) << "[info]\nsleep=s\n[s:info]\nSupportMethod=encode\nEncode.SupportTypes=all\n"
                          "[s:encode:param]\n\"30\"\n";
    TMPEGEncodeJob job = Job("", Sound(0.5, 44100), out_ + "/x.mpg", false);
    TEncodeRunOptions o = Options(acf);
    o.ExternalTools.UseMPEGAudioEncoder2 = true;
    o.ExternalTools.MPEGAudioEncoderFileName2 = "/bin/sleep";
    std::atomic<bool> stop{false};
    o.Abort = &stop;
    // Set from the log callback once the encode step is announced, showing that the stop came
    // while the tool was running.
    bool running = false;
    o.OnLog = [&](const std::string& line) {
        if (Contains(line, "Encoding MPEG-Audio file")) running = true;
    };
    // Raises the abort flag after 400 ms, well before sleep would finish.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(EncodeMPEG(job, o), EAbort);
    stopper.join();
    EXPECT_TRUE(running);
    // Under 20 s proves that the thirty-second sleep was ended, not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(Entries(out_), 0u);
    EXPECT_EQ(Entries(temp_), 0u);
}

// A temporary folder whose name a shell would take apart: the tool still gets
// every file name as one argument and nothing else is created.
TEST_F(ExternalToolsTest, AWeirdTemporaryFolderReachesTheToolIntact) {
    // A leading dash, a space, both quote kinds and a command substitution; if any of this reached
    // a shell, "touch x" would create a file named x.
    const std::string weird = dir_.File("-a b'c\" $(touch x)");
    fs::create_directory(weird);
    const std::string output = out_ + "/w.mpg";
    TMPEGEncodeJob job = Job(Video(15), Sound(0.5, 44100), output, false);
    job.MPEG.Audio.SamplingFrequency = 48000;
    TEncodeRunOptions o = Options();
    o.TempFolderName = weird;
    o.ExternalTools.UseResampler = true;
    o.ExternalTools.ResamplerFileName = "/usr/bin/sox";
    o.ExternalTools.UseMPEGAudioEncoder2 = true;
    o.ExternalTools.MPEGAudioEncoderFileName2 = "/usr/bin/twolame";
    // Saved before the run, because the current directory is where a shell would have created x.
    const fs::path before = fs::current_path();
    EncodeMPEG(job, o);
    EXPECT_EQ(test::ProbeValue(ProbeAudio(output), "sample_rate"), "48000");
    EXPECT_EQ(Entries(weird), 0u);
    EXPECT_FALSE(fs::exists(before / "x"));
    EXPECT_FALSE(fs::exists(dir_.File("x")));
    EXPECT_FALSE(fs::exists("/usr/bin/x"));
    // Checks every top-level name in the scratch directory again, in case x appears under another
    // relative base.
    for (const auto& e : fs::directory_iterator(dir_.Path()))
        EXPECT_NE(e.path().filename(), "x");
}

// korvane-cli takes the tools from the environment file and the descriptions from
// "korvane.acf" beside it, else from the shipped file; what a tool prints goes to
// the encode log.
TEST_F(ExternalToolsTest, CommandLineFindsTheToolsAndLogsWhatTheyPrint) {
    // XDG_CONFIG_HOME is pointed here, so korvane-cli reads config/korvane/korvane.ini, which
    // switches lame on as the Layer III encoder.
    const std::string config = dir_.File("config");
    fs::create_directories(config + "/korvane");
    std::ofstream(config + "/korvane/korvane.ini")
        << "[ExternalTool]\nUseMPEGAudioEncoder3=1\nMPEGAudioEncoderFileName3=/usr/bin/lame\n";
    const std::string video = Video(30), sound = Sound(1.0, 44100);
    // /usr/bin/env sets the variable only for the child; the trailing key=value pairs override the
    // MPEG-1 settings to Layer III at 128000.
    const auto encode = [&](const std::string& output) {
        return test::Run({"/usr/bin/env", "XDG_CONFIG_HOME=" + config, test::Tool("korvane-cli"), "encode",
                          "-i", video, "-a", sound, "--settings", "MPEG-1", "-o", output, "--log",
                          output + ".log", "MPEG.Audio.StreamType=MPEG1_Layer3",
                          "MPEG.Audio.BitRate=128000"});
    };
    // The shipped description.
    const auto shipped = encode(out_ + "/a.mpg");
    ASSERT_EQ(shipped.exitCode, 0) << shipped.output;
    EXPECT_EQ(test::ProbeValue(ProbeAudio(out_ + "/a.mpg"), "codec_name"), "mp3");
    EXPECT_TRUE(Contains(ReadLog(out_ + "/a.mpg.log"), "Encoding MPEG-Audio file in LAME..."));
    // The user's own description beside korvane.ini, with a chatty tool.
    std::ofstream(config + "/korvane/korvane.acf")
        << "[info]\nlame=l\n[l:info]\nName=\"My LAME\"\nSupportMethod=encode\nEncode.SupportTypes=layer3\n"
           "[l:encode:param]\n\"-t -b %s\" : BitRate_kbps\n\" -m s\" : ChannelMode_Stereo\n"
           "\" -m j\" : ChannelMode_JointStereo\n\" %s\" : SrcFileName\n\" %s\" : DestFileName\n";
    // With korvane.acf now beside the ini, the same command picks up its Name "My LAME";
    // BitRate_kbps turns 128000 into "-b 128", which the bit_rate check confirms.
    const auto own = encode(out_ + "/b.mpg");
    ASSERT_EQ(own.exitCode, 0) << own.output;
    const std::string log = ReadLog(out_ + "/b.mpg.log");
    EXPECT_TRUE(Contains(log, "Encoding MPEG-Audio file in My LAME...")) << log;
    EXPECT_TRUE(Contains(log, "MPEG-1 Layer III")) << log; // lame's own report
    EXPECT_EQ(test::ProbeValue(ProbeAudio(out_ + "/b.mpg"), "bit_rate"), "128000");
}

} // namespace
} // namespace korvane
