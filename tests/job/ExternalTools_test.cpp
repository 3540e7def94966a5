// Tool descriptions, the command lines built from them, running a tool as an
// argument vector, and the checks that decide whether a tool delivered.
#include "../../fuzz/AcfTarget.h"
#include "job/external/ExternalAudio.h"
#include "job/external/ToolDescription.h"
#include "job/external/ToolProcess.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace korvane {
namespace {

using Args = std::vector<std::string>;

// Loads the text under the name "test.acf", which is the name every expected error message below
// begins with. LoadFromText throws on a bad template, so calls that expect an error are wrapped in
// Message.
TToolDescriptionFile Parse(const std::string& text) {
    TToolDescriptionFile file;
    file.LoadFromText(text, "test.acf");
    return file;
}

// One encoder "enc" with the given parameter lines.
TToolDescriptionFile Encoder(const std::string& params) {
    return Parse(
        "[info]\nenc=e\n[e:info]\nSupportMethod=encode\nEncode.SupportTypes=all\n[e:encode:param]\n" +
        params);
}

// The encode request most tests build from. Its 44100 Hz, joint stereo and 192000 bit/s are the
// values behind the expected arguments; for example BitRate_kbps turns 192000 into "192".
TExternalProcessInfo EncodeInfo() {
    TExternalProcessInfo info;
    info.ProgramFileName = "/opt/tools/enc";
    info.SrcFileName = "/tmp/in.wav";
    info.DestFileName = "/tmp/out.mpa";
    info.AudioParameters.StreamType = 1;
    info.AudioParameters.SamplingFrequency = 44100;
    info.AudioParameters.ChannelMode = amJointStereo;
    info.AudioParameters.BitRate = 192000;
    return info;
}

// Turns a thrown exception into its text so that whole messages can be compared. A call that
// returns normally gives "(no error)", which matches none of the expected messages.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(ToolDescription, BitRateInKilobitsReplacesTheValue) {
    // The template "-b %s" splits at its space into two arguments, and the %s becomes 192000 /
    // 1000 = 192.
    EXPECT_EQ(Encoder("\"-b %s\" : BitRate_kbps\n").BuildCommandLine(EncodeInfo()).Arguments,
              (Args{"-b", "192"}));
}

// Each case is one parameter line. A line whose condition does not hold, or whose condition name
// is unknown, adds nothing, and "!" reverses a condition. A line with no condition always adds its
// template. Condition names match without regard to case, as "destfilename" shows. An unquoted
// template such as -r %s still splits at the space, "%%" becomes one "%", and the line ""a b""
// gives the single argument "a b".
TEST(ToolDescription, EachConditionIncludesItsLineWhenItHolds) {
    struct TCase {
        const char* line;
        Args expected;
    } cases[] = {
        {"\"%s\" : SrcFileName", {"/tmp/in.wav"}},
        {"\"%s\" : destfilename", {"/tmp/out.mpa"}},
        {"\"L2\" : Layer_2", {"L2"}},
        {"\"L3\" : Layer_3", {}},
        {"\"%s\" : BitRate_bps", {"192000"}},
        {"\"%s\" : BitRate_index", {"10"}},
        {"\"js\" : ChannelMode_JointStereo", {"js"}},
        {"\"st\" : ChannelMode_Stereo", {}},
        {"\"x\" : !ChannelMode_Stereo", {"x"}},
        {"\"e\" : EmphasisType_None", {"e"}},
        {"\"crc\" : CalcCRC", {}},
        {"\"crc\" : !CalcCRC", {"crc"}},
        {"\"%s\" : SamplingFrequency", {"44100"}},
        {"\"44\" : SamplingFrequency_44100", {"44"}},
        {"\"48\" : SamplingFrequency_48000", {}},
        {"\"%s\" : ChannelCount", {"2"}},
        {"\"two\" : ChannelCount_2", {"two"}},
        {"\"?\" : NoSuchCondition", {}},
        {"\"always\"", {"always"}},
        {"-r %s : SamplingFrequency", {"-r", "44100"}},
        {"\"100%%\"", {"100%"}},
        {"\"\"a b\"\"", {"a b"}},
    };
    // The parameter line is streamed after each check so that a mismatch names its case.
    for (const TCase& c : cases)
        EXPECT_EQ(Encoder(std::string(c.line) + "\n").BuildCommandLine(EncodeInfo()).Arguments, c.expected)
            << c.line;
}

// Channel-mode values 0 to 3 are tried in turn, and only amStereo makes the negated condition drop
// the argument.
TEST(ToolDescription, NegatedStereoHoldsForEveryOtherMode) {
    const TToolDescriptionFile file = Encoder("\"x\" : !ChannelMode_Stereo\n");
    for (int mode = 0; mode < 4; ++mode) {
        TExternalProcessInfo info = EncodeInfo();
        info.AudioParameters.ChannelMode = mode;
        EXPECT_EQ(file.BuildCommandLine(info).Arguments.size(), mode == amStereo ? 0u : 1u) << mode;
    }
}

TEST(ToolDescription, ValuesStayOneArgumentWhateverTheyHold) {
    TExternalProcessInfo info = EncodeInfo();
    // The source name holds spaces, both kinds of quote and shell syntax, and the destination name
    // looks like an option.
    info.SrcFileName = "/tmp/-a b'c\" $(touch x)/in put.wav";
    info.DestFileName = "-o";
    const TToolCommand command =
        Encoder("\"-i %s\" : SrcFileName\n\" --out=%s\" : DestFileName\n").BuildCommandLine(info);
    // The source name stays one whole argument beside "-i". The destination is glued to "--out=",
    // so the dash value cannot be taken as an option. The leading space of the second template
    // adds no empty argument.
    EXPECT_EQ(command.Arguments, (Args{"-i", info.SrcFileName, "--out=-o"}));
}

TEST(ToolDescription, BadTemplatesAreErrorsNamingTheLine) {
    EXPECT_EQ(Message([] { Encoder("\"ok\"\n\"-b %d\" : BitRate_kbps\n"); }),
              "test.acf, line 8: a template may hold only %s and %%.");
    EXPECT_EQ(Message([] { Encoder("\"%s%s\" : SrcFileName\n"); }),
              "test.acf, line 7: a template may hold only one %s.");
    EXPECT_EQ(Message([] { Encoder("\"50%\"\n"); }), "test.acf, line 7: a template may hold only %s and %%.");
    EXPECT_EQ(Message([] { Encoder("\"x\" junk\n"); }),
              "test.acf, line 7: text after the template without a colon.");
    EXPECT_EQ(Message([] { Encoder("\"\"\"x\"\"\n").BuildCommandLine(EncodeInfo()); }),
              "The parameters of e have an unbalanced double quote.");
}

TEST(ToolDescription, UnusableProgramsAreRefusedByName) {
    const TToolDescriptionFile file = Parse("[info]\nenc=e\nres=r\n[e:info]\nSupportMethod=encode\n"
                                            "Encode.SupportTypes=layer2\n[r:info]\nSupportMethod=resample\n");
    TExternalProcessInfo info = EncodeInfo();
    info.ProgramFileName = "/usr/bin/ls";
    // The program is looked up by its file name, without the directory, among the [info] names.
    // "ls" is not listed at all, and "res" is listed but offers only resample.
    EXPECT_EQ(Message([&] { file.BuildCommandLine(info); }), "ls can not be used as external encoder.");
    info.ProgramFileName = "/usr/bin/res"; // a resampler asked to encode
    EXPECT_EQ(Message([&] { file.BuildCommandLine(info); }), "res can not be used as external encoder.");
    // "ENC" matches "enc", but Kind 7 is no encode request, so the tool is still refused by name.
    info.ProgramFileName = "/usr/bin/ENC"; // names compare without regard to case
    info.Kind = 7;
    EXPECT_EQ(Message([&] { file.BuildCommandLine(info); }), "ENC can not be used as external encoder.");
    info.Kind = ExternalProcess_Encode;
    info.AudioParameters.StreamType = 2; // Layer III is not listed: nothing to run
    // A known encoder whose SupportTypes does not cover the requested stream type gives an Empty
    // command instead of an error.
    EXPECT_TRUE(file.BuildCommandLine(info).Empty);
}

// A resample request runs only for output rates listed in SupportOutput and channel counts listed
// in SupportChannels. Output at 48000 Hz and a 6-channel input both come back Empty with no
// arguments, while 44100 Hz mono is built.
TEST(ToolDescription, ResamplingOutsideTheListedRatesIsSkipped) {
    const TToolDescriptionFile file = Parse(
        "[info]\nrs=r\n[r:info]\nSupportMethod=resample\nName=\"Rate tool\"\nResample.SupportInput=all\n"
        "Resample.SupportOutput=32000, 44100\nResample.SupportChannels=1,2\n[r:resample:param]\n"
        "\"%s\" : SrcFileName\n\" -r %s\" : SamplingFrequency\n\" -c %s\" : ChannelCount\n\" %s\" : "
        "DestFileName\n");
    TExternalProcessInfo info;
    info.Kind = ExternalProcess_Resample;
    info.ProgramFileName = "/bin/rs";
    info.SrcFileName = "a.wav";
    info.DestFileName = "b.wav";
    info.InputChannels = 1;
    info.InputSamplingRate = 22050;
    info.OutputSamplingRate = 48000;
    const TToolCommand skipped = file.BuildCommandLine(info);
    EXPECT_TRUE(skipped.Empty);
    EXPECT_TRUE(skipped.Arguments.empty());
    info.OutputSamplingRate = 44100;
    const TToolCommand command = file.BuildCommandLine(info);
    EXPECT_EQ(command.Arguments, (Args{"a.wav", "-r", "44100", "-c", "1", "b.wav"}));
    // DisplayName comes from the quoted Name value in the tool's info section.
    EXPECT_EQ(command.DisplayName, "Rate tool");
    info.InputChannels = 6;
    EXPECT_TRUE(file.BuildCommandLine(info).Empty);
}

// With no tools described, the encoder filter list still holds a generic "*" entry, and the
// resampler list is empty. With a non-zero last argument the result is "|"-separated pairs of
// label and pattern ending in "All programs (*)|*"; with zero it is a single line marking the one
// matching tool.
TEST(ToolDescription, ListsForTheSettingsWindow) {
    const TToolDescriptionFile none = Parse("");
    EXPECT_EQ(none.ListTools(ExternalProcess_Encode, 2, 1), "MPEG-Audio encoder (*)|*|All programs (*)|*");
    EXPECT_EQ(none.ListTools(ExternalProcess_Resample, 2, 0), "");
    const TToolDescriptionFile file = Parse(
        "[info]\ntwolame=t\nlame=l\nsox=s\n[t:info]\nName=\"TwoLAME\"\nSupportMethod=encode\nEncode."
        "SupportTypes=layer2\n"
        "[l:info]\nSupportMethod=encode\nEncode.SupportTypes=layer3\n[s:info]\nSupportMethod=resample\n");
    // The middle argument selects encoders by SupportTypes: 2 finds the layer2 tool TwoLAME and 3
    // finds the layer3 tool. TwoLAME is shown by its Name; lame has no Name, so its section key
    // "l" stands in the label.
    EXPECT_EQ(file.ListTools(ExternalProcess_Encode, 2, 0), "> TwoLAME (twolame)");
    EXPECT_EQ(file.ListTools(ExternalProcess_Encode, 3, 1),
              "MPEG-Audio encoder (l)|lame|l (lame)|lame|All programs (*)|*");
    EXPECT_EQ(file.ListTools(ExternalProcess_Resample, 2, 1),
              "Sampling frequency convertor (s)|sox|s (sox)|sox|All programs (*)|*");
}

TEST(ToolDescription, ShippedDescriptionBuildsTheToolsCommandLines) {
    // This reads the description file kept in the source tree, so these expected argument lists
    // follow that file's contents.
    const TToolDescriptionFile file =
        TToolDescriptionFile::Load(std::string(KORVANE_SOURCE_DIR) + "/data/korvane.acf");
    TExternalProcessInfo info = EncodeInfo();
    info.ProgramFileName = "/usr/bin/twolame";
    EXPECT_EQ(file.BuildCommandLine(info).Arguments,
              (Args{"--quiet", "-b", "192", "-m", "j", "--non-original", "/tmp/in.wav", "/tmp/out.mpa"}));
    info.ProgramFileName = "/usr/bin/lame";
    // The second request changes the tool, stream type, channel mode, original flag and bit rate;
    // the 64000 bit/s rate appears as "64".
    info.AudioParameters.StreamType = 2;
    info.AudioParameters.ChannelMode = amSingleChannel;
    info.AudioParameters.OriginalFlag = true;
    info.AudioParameters.BitRate = 64000;
    EXPECT_EQ(file.BuildCommandLine(info).Arguments,
              (Args{"-t", "-S", "--nohist", "--cbr", "-b", "64", "--resample", "44100", "-m", "m",
                    "/tmp/in.wav", "/tmp/out.mpa"}));
}

// FindToolDescriptionFile returns "" when no folder holds korvane.acf. It skips listed folders
// that are missing or lack the file. A file in the settings folder wins over the listed folders,
// and a trailing slash on that folder is accepted.
TEST(ToolDescription, DescriptionFileBesideTheSettingsComesFirst) {
    test::ScratchDir dir;
    const std::string user = dir.File("user"), shipped = dir.File("shipped");
    std::filesystem::create_directories(user);
    std::filesystem::create_directories(shipped);
    EXPECT_EQ(FindToolDescriptionFile(user, {shipped}), "");
    std::ofstream(shipped + "/korvane.acf") << "[info]\n";
    EXPECT_EQ(FindToolDescriptionFile(user, {dir.File("none"), shipped}), shipped + "/korvane.acf");
    std::ofstream(user + "/korvane.acf") << "[info]\n";
    EXPECT_EQ(FindToolDescriptionFile(user + "/", {shipped}), user + "/korvane.acf");
}

// --- running tools

std::string ReadText(const std::string& path) {
    const auto bytes = test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// printf repeats its format for each remaining argument, so the five values give five bracketed
// lines, and the empty last value gives "[]". No file x appears, because "$(touch x)" reaches
// printf as plain text rather than through a shell.
TEST(ToolProcess, ArgumentsArriveIntactAndOutputGoesToTheFile) {
    test::ScratchDir dir;
    TToolProcessOptions o;
    o.OutputFileName = dir.File("out.txt");
    o.WorkingFolder = dir.Path();
    const Args args = {"[%s]\n", "a b", "'q\"", "$(touch x)", "-n", ""};
    const TToolProcessResult r = RunToolProcess("/usr/bin/printf", args, o);
    EXPECT_TRUE(r.Success());
    EXPECT_EQ(ReadText(o.OutputFileName), "[a b]\n['q\"]\n[$(touch x)]\n[-n]\n[]\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
    // The working folder is the one asked for; standard input is empty.
    std::filesystem::remove(o.OutputFileName);
    EXPECT_TRUE(RunToolProcess("/bin/pwd", {}, o).Success());
    // pwd prints the folder the tool runs in, and it is compared with the scratch folder in
    // canonical form.
    EXPECT_EQ(ReadText(o.OutputFileName), std::filesystem::canonical(dir.Path()).string() + "\n");
    std::filesystem::remove(o.OutputFileName);
    // cat ends with no output only if its standard input is empty, which shows that RunToolProcess
    // gives the tool no input.
    EXPECT_TRUE(RunToolProcess("/bin/cat", {}, o).Success());
    EXPECT_EQ(ReadText(o.OutputFileName), "");
}

TEST(ToolProcess, ExitStatusAndStartFailuresAreReported) {
    TToolProcessOptions o;
    // A tool that started and exited with a non-zero status is reported as Started, with that
    // status, and not as a success.
    const TToolProcessResult failed = RunToolProcess("/bin/sh", {"-c", "exit 3"}, o);
    EXPECT_TRUE(failed.Started);
    EXPECT_EQ(failed.ExitStatus, 3);
    EXPECT_FALSE(failed.Success());
    // A program that cannot be started is reported through Started being false and its errno, not
    // through an exception.
    const TToolProcessResult missing = RunToolProcess("/nonexistent/tool", {}, o);
    EXPECT_FALSE(missing.Started);
    EXPECT_EQ(missing.StartError, ENOENT);
}

TEST(ToolProcess, StopTerminatesAndKillsAToolThatIgnoresIt) {
    std::atomic<bool> stop{false};
    TToolProcessOptions o;
    o.Stop = &stop;
    // Setting the stop flag ends the tool with SIGTERM. The two runs below show that a tool still
    // alive after this grace time is killed.
    o.TerminateGraceMilliseconds = 300;
    std::thread stopper([&] {
        // The flag is set after 200 ms, long before "sleep 30" would end by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        stop = true;
    });
    const TToolProcessResult polite = RunToolProcess("/bin/sleep", {"30"}, o);
    stopper.join();
    EXPECT_TRUE(polite.Stopped);
    EXPECT_EQ(polite.Signal, SIGTERM);
    // A tool that ignores SIGTERM is killed after the grace time; the stop comes
    // once the tool has said it ignores the signal.
    test::ScratchDir dir;
    const std::string ready = dir.File("ready");
    stop = false;
    o.WorkingFolder = dir.Path();
    // Waits until the shell has created "ready" in its working folder, for at most 1000 × 10 ms =
    // 10 s, so that the stop comes only after the trap is in place.
    std::thread watcher([&] {
        for (int i = 0; i < 1000 && !std::filesystem::exists(ready); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    const TToolProcessResult stubborn =
        RunToolProcess("/bin/sh", {"-c", "trap '' TERM; : > ready; while :; do sleep 0.05; done"}, o);
    watcher.join();
    EXPECT_TRUE(stubborn.Stopped);
    EXPECT_EQ(stubborn.Signal, SIGKILL);
    // SIGKILL follows the 300 ms grace time, so the stubborn run ends well inside 10 seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// --- result checks

std::vector<uint8_t> LayerTwoFrames(int count, uint8_t modeByte) {
    // 192 kbit/s, 44.1 kHz, no padding: 626 bytes per frame.
    std::vector<uint8_t> out;
    // Builds count identical 626-byte frames in which only byte 3, the one that carries the
    // channel mode here, is varied. The other bytes after the header are zero.
    for (int i = 0; i < count; ++i) {
        std::vector<uint8_t> frame(626, 0);
        frame[0] = 0xFF;
        frame[1] = 0xFD;
        frame[2] = 0xA0;
        frame[3] = modeByte;
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

TEST(ExternalResults, MPEGAudioMustBeWhatWasAsked) {
    test::ScratchDir dir;
    const std::string file = dir.File("a.mpa");
    TMPEGAudioEncoderConfig asked;
    asked.StreamType = 1;
    asked.SamplingFrequency = 44100;
    asked.BitRate = 192000;
    asked.ChannelMode = amJointStereo;
    // Ten frames of 1152 samples, 11520 in all, is the sample count each result is checked
    // against.
    const int64_t samples = 10 * 1152;
    struct TCase {
        std::vector<uint8_t> bytes;
        const char* problem; // "" = accepted
    };
    std::vector<uint8_t> cut = LayerTwoFrames(10, 0x44);
    // Dropping the last 10 bytes leaves the tenth frame, which starts at 9 × 626 = 5634, short.
    cut.resize(cut.size() - 10);
    std::vector<uint8_t> mixed = LayerTwoFrames(5, 0x44);
    const auto mono = LayerTwoFrames(5, 0xC0);
    // Five frames with byte 0x44 are followed by five with 0xC0. The first 0xC0 frame starts at 5
    // × 626 = 3130 and reports channel mode 3.
    mixed.insert(mixed.end(), mono.begin(), mono.end());
    // Each case is a file and the first problem expected for it. The description file stands in
    // for bytes that are not MPEG audio. Two frames give 2 × 1152 = 2304 samples against about
    // 11520 expected.
    const TCase cases[] = {
        {LayerTwoFrames(10, 0x44), ""},
        {LayerTwoFrames(10, 0x04), ""}, // plain stereo frames are allowed in joint stereo
        {{}, "the result is empty"},
        {test::ReadFileBytes(std::string(KORVANE_SOURCE_DIR) + "/data/korvane.acf"),
         "no MPEG audio frame header at byte 0"},
        {cut, "the frame at byte 5634 is cut short"},
        {mixed, "the frame at byte 3130 has channel mode 3 instead of 1"},
        {LayerTwoFrames(2, 0x44), "the result holds 2304 samples where about 11520 were expected"},
    };
    for (const TCase& c : cases) {
        test::WriteFileBytes(file, c.bytes);
        // An empty string means the result was accepted; otherwise the text names the first
        // problem found.
        EXPECT_EQ(CheckMPEGAudioResult(file, asked, samples), c.problem);
    }
    test::WriteFileBytes(file, LayerTwoFrames(10, 0x44));
    asked.BitRate = 128000;
    // The asked bit rate, sampling frequency and stream type are each compared with the frame
    // header, so changing any one of them fails at byte 0.
    EXPECT_EQ(CheckMPEGAudioResult(file, asked, samples),
              "the frame at byte 0 has 192 kbit/s instead of 128 kbit/s");
    asked.BitRate = 192000;
    asked.SamplingFrequency = 48000;
    EXPECT_EQ(CheckMPEGAudioResult(file, asked, samples),
              "the frame at byte 0 has 44100 Hz instead of 48000 Hz");
    asked.SamplingFrequency = 44100;
    asked.StreamType = 2;
    EXPECT_EQ(CheckMPEGAudioResult(file, asked, samples), "the frame at byte 0 is not MPEG-1 Layer 3");
}

TEST(ExternalResults, ResampledWaveMustHaveTheRateAndChannels) {
    test::ScratchDir dir;
    const std::string file = dir.File("r.wav");
    // Writes a 16-bit PCM WAVE sine tone with ffmpeg; the test stops if ffmpeg fails.
    const auto make = [&](int rate, int channels, double seconds) {
        const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "sine=sample_rate=" + std::to_string(rate), "-t", std::to_string(seconds),
                                  "-ac", std::to_string(channels), "-c:a", "pcm_s16le", file});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    };
    make(48000, 2, 0.5);
    // 0.5 s at 48000 Hz is 24000 samples, the count this check accepts.
    EXPECT_EQ(CheckWaveResult(file, 48000, 2, 24000), "");
    EXPECT_EQ(CheckWaveResult(file, 44100, 2, 24000), "the result has 48000 Hz instead of 44100 Hz");
    EXPECT_EQ(CheckWaveResult(file, 48000, 1, 24000), "the result has 2 channels instead of 1");
    EXPECT_EQ(CheckWaveResult(file, 48000, 2, 48000),
              "the result holds 24000 samples where about 48000 were expected");
    test::WriteFileBytes(file, {});
    // An empty file fails with a message that begins with this text; only the start is compared.
    EXPECT_EQ(CheckWaveResult(file, 48000, 2, 24000).rfind("the result is no usable WAVE file", 0), 0u);
}

// --- the fuzz target's seed corpus

TEST(AcfFuzzCorpus, SeedsRunCleanInProcessAndThroughTheFuzzProgram) {
    const auto files = test::FuzzCorpusFiles("acf");
    ASSERT_GE(files.size(), 8u);
    int refused = 0;
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        // Each seed goes through the fuzz entry point and is then loaded directly. Seeds refused
        // with EExternalToolError are counted, and any other exception fails the test.
        fuzz::RunAcfInput(bytes.data(), bytes.size());
        try {
            TToolDescriptionFile().LoadFromText(std::string(bytes.begin(), bytes.end()), f);
        } catch (const EExternalToolError&) {
            ++refused;
        }
    }
    EXPECT_GE(refused, 3); // the corpus holds bad templates as well as good files
    // Runs the built fuzz program with every seed file as an argument; it must exit with status 0.
    Args argv = {test::Tool("acf_fuzz")};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
