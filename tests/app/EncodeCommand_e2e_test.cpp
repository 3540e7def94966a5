// korvane-cli encode, templates and project on files made with ffmpeg; outputs
// checked with ffprobe, ffmpeg's decode and vcdimager.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace korvane {
namespace {

namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Finds the nth "key=" entry in ffprobe's key=value output and reads the number after it. With two
// streams, nth 0 gives the first stream's value and nth 1 the second's. A missing entry gives -1,
// which no check below expects.
double Number(const std::string& probe, const std::string& key, size_t nth = 0) {
    size_t at = 0;
    for (size_t i = 0; i <= nth; ++i) {
        at = probe.find(key + "=", i == 0 ? 0 : at + 1);
        if (at == std::string::npos) return -1;
    }
    return std::atof(probe.c_str() + at + key.size() + 1);
}

class EncodeCommand : public ::testing::Test {
protected:
    // The previous value is kept so TearDown can restore or unset it, and later tests in the same
    // process see the environment they started with.
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1); // an empty environment file
    }
    void TearDown() override {
        if (hadOld_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    // args is taken by value so the tool's path can be put in front of it.
    test::CommandResult Cli(std::vector<std::string> args) {
        args.insert(args.begin(), test::Tool("korvane-cli"));
        return test::Run(args);
    }
    // AVI with MJPEG pictures and MP3 sound, as cameras and older tools write them.
    std::string Clip(const std::string& name, const std::string& size, int rate, double seconds) {
        // -t limits both lavfi inputs to the given seconds. The result is checked with EXPECT
        // because ASSERT only works in functions returning void, so a failed ffmpeg still returns
        // the path and later steps fail on it.
        const std::string path = dir_.File(name);
        const auto r = test::Run({"ffmpeg", "-v",
                                  "error",  "-y",
                                  "-f",     "lavfi",
                                  "-i",     "testsrc=size=" + size + ":rate=" + std::to_string(rate),
                                  "-f",     "lavfi",
                                  "-i",     "sine=frequency=440:sample_rate=48000",
                                  "-t",     std::to_string(seconds),
                                  "-c:v",   "mjpeg",
                                  "-q:v",   "4",
                                  "-c:a",   "libmp3lame",
                                  "-ac",    "2",
                                  path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }
    test::ScratchDir config_, dir_;
    std::string old_;
    bool hadOld_ = false;
};

TEST_F(EncodeCommand, TemplatesListTheDiscTemplates) {
    const auto r = Cli({"templates"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Each listed line gives the name padded to a column, then the template's description.
    EXPECT_TRUE(Contains(r.output,
                         "Video_CD_NTSC                Video-CD NTSC (MPEG-1 352x240 29.97fps CBR 1150kbps,  "
                         "Layer-2 44100Hz 224kbps)"))
        << r.output;
    EXPECT_TRUE(Contains(r.output, "Super Video-CD PAL (MPEG-2 480x576 25fps")) << r.output;
}

TEST_F(EncodeCommand, OneShotDiscOutputsPlayAndPassVcdimager) {
    // 25 fps into the 29.97 fps templates; the sound is 48 kHz into 44.1 kHz streams.
    const std::string clip = Clip("clip.avi", "320x240", 25, 2.0);
    struct Case {
        const char* templ;
        const char* codec;
        int width, height;
        const char* vcdType;
    };
    // One template is named with underscores and the other with spaces and hyphens; both forms are
    // accepted.
    const Case cases[] = {{"Video_CD_NTSC", "mpeg1video", 352, 240, "vcd2"},
                          {"Super Video-CD NTSC", "mpeg2video", 480, 480, "svcd"}};
    for (const Case& c : cases) {
        const std::string out = dir_.File(std::string(c.vcdType) + ".mpg");
        const auto r = Cli({"encode", "-i", clip, "--settings", c.templ, "-o", out});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The last 10 characters are "Succeeded" (9) plus the newline, so the run's final line is
        // the result.
        EXPECT_TRUE(r.output.size() >= 10 && r.output.substr(r.output.size() - 10) == "Succeeded\n")
            << r.output;
        const std::string probe =
            test::Probe(out, {"-count_frames", "-show_entries",
                              "stream=codec_name,width,height,nb_read_frames,start_time,duration"});
        EXPECT_TRUE(Contains(probe, std::string("codec_name=") + c.codec)) << probe;
        EXPECT_TRUE(Contains(probe, "codec_name=mp2")) << probe;
        EXPECT_EQ(Number(probe, "width"), c.width);
        EXPECT_EQ(Number(probe, "height"), c.height);
        // 2 s at 29.97 fps (the MP3's padding may add a picture).
        EXPECT_NEAR(Number(probe, "nb_read_frames"), 60, 1) << probe;
        // The two streams start within one picture at 29.97 fps, 1001 / 30000 s or about 33 ms.
        EXPECT_NEAR(Number(probe, "start_time", 0), Number(probe, "start_time", 1), 1001.0 / 30000) << probe;
        // nth 1 reads the duration of the second stream listed.
        EXPECT_NEAR(Number(probe, "duration", 1), 2.0, 0.1) << probe;
        std::string errors;
        EXPECT_FALSE(test::DecodeToRaw(out, "yuv420p", &errors).empty());
        EXPECT_EQ(errors, "");
        // vcdimager builds a disc image of the given type from the output. Exit 0 and "finished
        // ok" show the stream meets that disc's rules.
        const auto v = test::Run(
            {"vcdimager", "-t", c.vcdType, "-c", dir_.File("disc.cue"), "-b", dir_.File("disc.bin"), out});
        EXPECT_EQ(v.exitCode, 0) << v.output;
        EXPECT_TRUE(Contains(v.output, "finished ok")) << v.output;
        // A WARN or ERROR line is accepted only when the output also contains "exist already".
        for (const std::string line : {"WARN", "ERROR"}) {
            if (Contains(v.output, line)) {
                EXPECT_TRUE(Contains(v.output, "exist already")) << v.output;
            }
        }
        // The image files are removed so the next case writes them fresh.
        fs::remove(dir_.File("disc.cue"));
        fs::remove(dir_.File("disc.bin"));
    }
}

// MP4 with H.264 pictures (B-frames, so decode order differs from display order)
// and AAC sound (its priming delay shifts the sound's start) into a Video-CD.
TEST_F(EncodeCommand, Mp4WithH264AndAacEncodesToAPlayableVideoCD) {
    const std::string clip = dir_.File("clip.mp4");
    // 30000/1001 is the template's own 29.97 fps, and -bf 2 lets the H.264 stream use B-frames.
    const auto made = test::Run({"ffmpeg",   "-v",        "error", "-y",
                                 "-f",       "lavfi",     "-i",    "testsrc=size=320x240:rate=30000/1001",
                                 "-f",       "lavfi",     "-i",    "sine=frequency=440:sample_rate=48000",
                                 "-t",       "1.5",       "-c:v",  "libx264",
                                 "-preset",  "ultrafast", "-bf",   "2",
                                 "-pix_fmt", "yuv420p",   "-c:a",  "aac",
                                 "-b:a",     "128k",      "-ac",   "2",
                                 clip});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // This stops early if the clip lacks either codec, before the encode is judged.
    const std::string source = test::Probe(clip, {"-show_entries", "stream=codec_name"});
    ASSERT_TRUE(Contains(source, "codec_name=h264") && Contains(source, "codec_name=aac")) << source;

    const std::string out = dir_.File("mp4.mpg");
    const auto r = Cli({"encode", "-i", clip, "--settings", "Video_CD_NTSC", "-o", out});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(r.output.size() >= 10 && r.output.substr(r.output.size() - 10) == "Succeeded\n") << r.output;
    const std::string probe =
        test::Probe(out, {"-count_frames", "-show_entries",
                          "stream=codec_type,codec_name,width,height,nb_read_frames,start_time,duration"});
    EXPECT_TRUE(Contains(probe, "codec_name=mpeg1video")) << probe;
    EXPECT_TRUE(Contains(probe, "codec_name=mp2")) << probe;
    EXPECT_EQ(Number(probe, "width"), 352);
    EXPECT_EQ(Number(probe, "height"), 240);
    // 1.5 s at the source's own 29.97 fps: 45 pictures (the AAC's padding may add one).
    EXPECT_NEAR(Number(probe, "nb_read_frames"), 45, 1) << probe;
    EXPECT_NEAR(Number(probe, "duration", 0), 1.5, 0.1) << probe;
    EXPECT_NEAR(Number(probe, "duration", 1), 1.5, 0.1) << probe;
    EXPECT_NEAR(Number(probe, "start_time", 0), Number(probe, "start_time", 1), 1001.0 / 30000) << probe;
    // Both streams decode without a complaint.
    for (const char* map : {"0:v", "0:a"}) {
        // Under -v error any printed text is a complaint, so the output must be empty.
        const auto decode = test::Run({"ffmpeg", "-v", "error", "-i", out, "-map", map, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0) << decode.output;
        EXPECT_EQ(decode.output, "") << map;
    }
    // The pictures are the source's: the first frame against ffmpeg's decode of the
    // MP4 scaled to the same size (the template keeps the 4:3 picture whole).
    const auto ours = test::DecodeToRaw(out, "gray");
    const std::string scaled = dir_.File("scaled.y4m");
    // ffmpeg scales its own decode of the MP4 to the output size and writes one gray frame as raw
    // bytes.
    const auto s = test::Run({"ffmpeg", "-v", "error", "-y", "-i", clip, "-vf", "scale=352:240", "-frames:v",
                              "1", "-pix_fmt", "gray", "-f", "rawvideo", scaled});
    ASSERT_EQ(s.exitCode, 0) << s.output;
    const auto ref = test::ReadFileBytes(scaled);
    // One gray frame of 352x240 is 84,480 bytes.
    ASSERT_EQ(ref.size(), 352u * 240);
    ASSERT_GE(ours.size(), ref.size());
    // Psnr compares only ref.size() bytes, which is the first picture; above 24 dB the two
    // pictures match closely.
    EXPECT_GT(test::Psnr(ours.data(), ref.data(), ref.size()), 24.0);
}

// "Multithread.EnableFetchVideo" in the environment file turns the read-ahead
// thread on (the run says so in its log); the stream is the same byte for byte.
TEST_F(EncodeCommand, EnvironmentSettingTurnsReadAheadOn) {
    const std::string clip = Clip("clip.avi", "320x240", 25, 1.0);
    std::vector<std::vector<uint8_t>> outputs;
    // The first run writes an empty environment file and the second turns read-ahead on. Both
    // encode the same clip with the same template.
    for (bool fetch : {false, true}) {
        // The file lives under korvane in the configuration folder, so that directory must exist
        // before it is written.
        fs::create_directories(config_.File("korvane"));
        const std::string ini = fetch ? "[CPUOption]\nMultithread.EnableFetchVideo=1\n"
                                        "Multithread.FetchSize=2000000\n"
                                      : "";
        test::WriteFileBytes(config_.File("korvane/korvane.ini"),
                             std::vector<uint8_t>(ini.begin(), ini.end()));
        const std::string out = dir_.File(fetch ? "fetch.mpg" : "plain.mpg");
        const auto r = Cli({"encode", "-i", clip, "--settings", "Video_CD_NTSC", "-o", out});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // 2,000,000 bytes hold 15 pictures of 352x240 in the encoder's 4:2:0 form
        // (126,720 bytes each): the thread converts them for the encoder.
        // The read-ahead needs a second processor ("UseMultiProcessor" defaults to that).
        EXPECT_EQ(Contains(r.output, "Pictures are read ahead on a thread of their own (up to 15)."),
                  fetch && std::thread::hardware_concurrency() > 1)
            << r.output;
        outputs.push_back(test::ReadFileBytes(out));
    }
    // The outputs must be a real stream, and both runs must produce the same bytes.
    ASSERT_GT(outputs[0].size(), 10000u);
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST_F(EncodeCommand, ProjectNewSetGetAndEncode) {
    const std::string clip = Clip("clip.avi", "160x120", 25, 1.0);
    const std::string project = dir_.File("p.kvp"), out = dir_.File("p.mpg");
    auto r = Cli({"project", "new", "-i", clip, "--settings", "Video_CD_PAL", "-o", out, project});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // set accepts the short enum name "Fast"; get below returns the full enum name.
    r = Cli({"project", "set", project, "Job.MPEG.Video.CBR_BitRate=1000000", "Job.MPEG.Audio.ChannelMode=1",
             "Job.MPEG.Video.MotionSearchSpeed=Fast"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = Cli({"project", "get", project, "Job.MPEG.Video.CBR_BitRate", "Job.MPEG.Video.MotionSearchSpeed",
             "Job.SourceList.0.Video.SourceFileName"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "Job.MPEG.Video.CBR_BitRate=1000000\nJob.MPEG.Video.MotionSearchSpeed="
                        "MPEGVideoEncoder_MotionSearchSpeed_Fast\nJob.SourceList.0.Video.SourceFileName=" +
                            clip + "\n");
    struct Case {
        std::string assignment, message;
    };
    // Width and rate control are fixed by the template ("locked"). The other refusals are an
    // unknown name, a value of the wrong kind, an unknown enum name and a list index with no item.
    // Each one exits 1.
    const Case refusals[] = {
        {"Job.MPEG.Video.Width=720", "locked"},
        {"Job.MPEG.Video.RateControlMode=CQ", "locked"},
        {"Job.MPEG.Video.NoSuchThing=1", "Unknown property"},
        {"Job.MPEG.Video.CBR_BitRate=fast", "Bad value"},
        {"Job.MPEG.Video.MotionSearchSpeed=Turbo", "Bad value"},
        {"Job.SourceList.3.Video.SourceFileName=x", "no item 3"},
    };
    for (const Case& c : refusals) {
        r = Cli({"project", "set", project, c.assignment});
        EXPECT_EQ(r.exitCode, 1) << c.assignment;
        EXPECT_TRUE(Contains(r.output, c.message)) << r.output;
    }
    r = Cli({"encode", project});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string probe = test::Probe(out, {"-show_entries", "stream=codec_name,width,height,channels"});
    // The 160x120 source comes out at the PAL template's 352x288. The check expects width and
    // height as consecutive entries in ffprobe's output.
    EXPECT_TRUE(Contains(probe, "width=352\nheight=288")) << probe;
    EXPECT_TRUE(Contains(probe, "channels=2")) << probe;
    // An existing output stays unless --overwrite is given.
    r = Cli({"encode", project});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.output, "--overwrite")) << r.output;
    r = Cli({"encode", project, "--overwrite", "--log", dir_.File("p.log")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(Contains(r.output, "Number of encode frame")); // the log went to the file
    const auto log = test::ReadFileBytes(dir_.File("p.log"));
    EXPECT_TRUE(Contains(std::string(log.begin(), log.end()), "Number of encode frame"));
}

// Sound whose WAVE would pass 4 GiB (a 2 GHz sampling rate over a second of
// pictures) is refused before anything is written: no pictures, no WAVE.
TEST_F(EncodeCommand, RenderRefusesAWaveBeyondFourGiBBeforeWriting) {
    const std::string clip = dir_.File("v.avi"), sound = dir_.File("fast.wav");
    ASSERT_EQ(test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc=size=352x240:rate=30000/1001", "-t", "1", "-c:v", "mjpeg", clip})
                  .exitCode,
              0);
    // PCM, 2 channels of 16 bits at 2,000,000,000 Hz, 4096 bytes of samples.
    std::vector<uint8_t> wave;
    // put writes the value little-endian, lowest byte first: put(16, 4) gives 10 00 00 00.
    const auto put = [&](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wave.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const auto tag = [&](const char* t) {
        for (int i = 0; i < 4; ++i)
            wave.push_back(static_cast<uint8_t>(t[i]));
    };
    tag("RIFF");
    // The RIFF size is the 36 header bytes after this field plus 4096 data bytes: 4132.
    put(36 + 4096, 4);
    tag("WAVE");
    tag("fmt ");
    // The fmt chunk is 16 bytes: format 1, 2 channels, the rate, the byte rate, a block align of 4
    // (2 channels x 2 bytes) and 16 bits per sample.
    put(16, 4);
    put(1, 2);
    put(2, 2);
    put(2000000000, 4);
    put(0xFFFFFFFFu, 4); // the byte rate does not fit its field
    put(4, 2);
    put(16, 2);
    tag("data");
    put(4096, 4);
    // The 4096 data bytes are zeros.
    wave.resize(wave.size() + 4096);
    test::WriteFileBytes(sound, wave);
    const std::string project = dir_.File("big.kvp");
    auto r = Cli({"project", "new", "-i", clip, "-a", sound, "--settings", "Video_CD_NTSC", "-o",
                  dir_.File("big.mpg"), project});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // One second at 2,000,000,000 Hz with 4 bytes per sample frame is 8,000,000,000 bytes, more
    // than 4 GiB (4,294,967,296). The refusal must come before either output file exists.
    r = Cli({"render", project, "-o", dir_.File("big.y4m"), "--audio", dir_.File("big.wav")});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(Contains(r.output, "does not fit one WAVE file")) << r.output;
    EXPECT_FALSE(fs::exists(dir_.File("big.y4m")));
    EXPECT_FALSE(fs::exists(dir_.File("big.wav")));
    // Without the sound the same project renders.
    r = Cli({"render", project, "-o", dir_.File("big.y4m")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST_F(EncodeCommand, RenderGivesThePicturesAndSoundTheEncoderReceives) {
    // Same size and rate as the template: the pictures pass unchanged, so render
    // equals frames of the source; the sound equals the source's samples.
    const std::string clip = dir_.File("v.avi"), sound = dir_.File("s.wav");
    // 352x240 at 30000/1001 matches the Video-CD NTSC template, so no scaling or rate change
    // touches the pictures.
    ASSERT_EQ(
        test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=352x240:rate=30000/1001",
                   "-t", "1", "-c:v", "mjpeg", "-q:v", "3", clip})
            .exitCode,
        0);
    ASSERT_EQ(
        test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100",
                   "-t", "1", "-ac", "2", "-c:a", "pcm_s16le", sound})
            .exitCode,
        0);
    const std::string project = dir_.File("r.kvp");
    auto r = Cli({"project", "new", "-i", clip, "-a", sound, "--settings", "Video_CD_NTSC", "-o",
                  dir_.File("r.mpg"), project});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = Cli({"render", project, "-o", dir_.File("r.y4m"), "--audio", dir_.File("r.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // frames writes the source's decoded pictures; an equal file shows render passes them on
    // unchanged.
    r = Cli({"frames", clip, "-o", dir_.File("f.y4m")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(test::ReadFileBytes(dir_.File("r.y4m")), test::ReadFileBytes(dir_.File("f.y4m")));
    const auto rendered = test::ReadFileBytes(dir_.File("r.wav"));
    ASSERT_EQ(
        test::Run({"ffmpeg", "-v", "error", "-y", "-i", sound, "-f", "s16le", dir_.File("s.raw")}).exitCode,
        0);
    const auto source = test::ReadFileBytes(dir_.File("s.raw"));
    ASSERT_GT(rendered.size(), 44u);
    // The rendered WAVE's first 44 bytes are skipped as its header, and n is the shorter of the
    // two sample runs.
    const size_t n = std::min(rendered.size() - 44, source.size());
    // 4 * 44000 = 176,000 bytes, or 44,000 stereo 16-bit sample frames: just under one second at
    // 44,100 Hz.
    EXPECT_GT(n, 4u * 44000);
    EXPECT_TRUE(
        std::equal(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n), rendered.begin() + 44));
    // render without -o is a usage error.
    EXPECT_EQ(Cli({"render", project}).exitCode, 2);
}

TEST_F(EncodeCommand, UsageErrorsAndAnOutputThatIsTheInput) {
    EXPECT_EQ(Cli({"encode"}).exitCode, 2);
    EXPECT_EQ(Cli({"encode", "-i", "x.avi"}).exitCode, 2);
    EXPECT_EQ(Cli({"encode", "p.kvp", "--bogus"}).exitCode, 2);
    EXPECT_EQ(Cli({"project", "frobnicate"}).exitCode, 2);
    const std::string clip = Clip("clip.avi", "160x120", 25, 0.5);
    const auto before = test::ReadFileBytes(clip);
    // An output equal to the input is refused even with --overwrite, and the clip keeps its bytes.
    const auto r = Cli({"encode", "-i", clip, "--settings", "MPEG-1", "-o", clip, "--overwrite"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.output, "is the source file")) << r.output;
    EXPECT_EQ(test::ReadFileBytes(clip), before);
    const auto missing =
        Cli({"encode", "-i", dir_.File("none.avi"), "--settings", "MPEG-1", "-o", dir_.File("o.mpg")});
    EXPECT_EQ(missing.exitCode, 1);
    // A missing source fails before any output is created.
    EXPECT_FALSE(fs::exists(dir_.File("o.mpg")));
    const auto noTemplate = Cli({"encode", "-i", clip, "--settings", "No such", "-o", dir_.File("o.mpg")});
    EXPECT_EQ(noTemplate.exitCode, 1);
    EXPECT_TRUE(Contains(noTemplate.output, "templates lists them")) << noTemplate.output;
}

TEST_F(EncodeCommand, InterruptLeavesACompleteShorterStream) {
    // 30 s at 480x480 is long enough that the encode is still running when the signal arrives.
    const std::string clip = Clip("long.avi", "480x480", 25, 30.0);
    const std::string out = dir_.File("stopped.mpg"), err = dir_.File("stderr.txt");
    std::vector<std::string> args = {test::Tool("korvane-cli"), "encode", "-i", clip, "--settings",
                                     "Super_Video_CD_NTSC",     "-o",     out};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is discarded; standard error goes to a file so its messages can be read
    // afterwards.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Waiting 1.2 s lets the encoder write some pictures before SIGINT arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto text = test::ReadFileBytes(err);
    const std::string messages(text.begin(), text.end());
    EXPECT_TRUE(Contains(messages, "Aborted by user\n")) << messages;
    const std::string probe =
        test::Probe(out, {"-count_frames", "-show_entries", "stream=codec_name,nb_read_frames"});
    const double frames = Number(probe, "nb_read_frames");
    EXPECT_GT(frames, 0) << probe;
    // The whole clip at 29.97 fps would be about 30 * 29.97 = 899 pictures.
    EXPECT_LT(frames, 899) << probe; // shorter than the whole clip
    // The stopped stream still carries its sound.
    EXPECT_TRUE(Contains(probe, "codec_name=mp2")) << probe;
    std::string errors;
    EXPECT_FALSE(test::DecodeToRaw(out, "yuv420p", &errors).empty());
    EXPECT_EQ(errors, "");
    // Only the clip, the output and the messages: no temporary output is left.
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(dir_.Path()), {})), 3u);
}

} // namespace
} // namespace korvane
