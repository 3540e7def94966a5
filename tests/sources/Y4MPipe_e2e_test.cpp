// YUV4MPEG2 from pipes: korvane-cli encoding a stream that ffmpeg writes into a
// FIFO (the frame count checked by ffprobe), a stream cut mid-frame reported as
// damage, and the copy kept in the private folder (once per pipe, capped, a full
// disk named as such).
#include "platform/PosixFile.h"
#include "sources/y4m/Y4MSpool.h"
#include "sources/y4m/Y4MStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace korvane {
namespace {

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Releases a writer still waiting for a reader of fifo (the reader failed before opening it).
void ReleaseWriter(const std::string& fifo) {
    // A nonblocking read-only open of a FIFO returns at once, even with no writer. If a writer is
    // blocked in its own open, this lets that open return, and closing right away leaves the
    // writer with no reader, so its thread can finish.
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
}

// Writes bytes into fifo from a thread of its own.
std::thread WriteInto(const std::string& fifo, std::vector<uint8_t> bytes) {
    // The bytes move into the lambda, so the thread owns them even after the caller's vector is
    // gone.
    return std::thread([fifo, bytes = std::move(bytes)] {
        // Opening a FIFO for writing waits until some reader opens it; if the open fails, the
        // thread just ends.
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        // Loops over partial writes; a failed or zero write (e.g. the reader closed) stops the
        // loop.
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        ::close(fd);
    });
}

// Runs argv with standard input opened from input (a FIFO here); output and exit code as test::Run.
test::CommandResult RunWithInput(const std::vector<std::string>& argv, const std::string& input,
                                 const test::ScratchDir& dir) {
    test::CommandResult result;
    const std::string log = dir.File("run.log");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, fd 0 is opened from input; opening a FIFO for reading waits for a writer, so
    // callers start WriteInto first.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Order matters: fd 1 must already be the log when it is duplicated onto fd 2, so stderr lands
    // in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawn does no PATH search, so args[0] must be a full path such as the one test::Tool
    // gives.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        // Retries while waitpid fails, e.g. when a signal interrupts it.
        while (::waitpid(pid, &status, 0) < 0) {
        }
        // A child killed by a signal reports 128 plus the signal number, e.g. SIGKILL (9) gives
        // 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The log is read only after the child has exited, so it holds all of that child's output.
    const std::vector<uint8_t> bytes = test::ReadFileBytes(log);
    result.output.assign(bytes.begin(), bytes.end());
    return result;
}

// The names in folder (without "." and "..").
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

class Y4MPipe : public ::testing::Test {
protected:
    // Saves both variables before changing them; hadOld_ and hadTmp_ tell "unset" from "set to
    // empty", so TearDown restores them exactly.
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1); // an empty environment file
        // The programs' temporary folder, checked for leftovers.
        const char* tmp = std::getenv("TMPDIR");
        hadTmp_ = tmp != nullptr;
        if (tmp) oldTmp_ = tmp;
        ::setenv("TMPDIR", temp_.Path().c_str(), 1);
        fifo_ = dir_.File("in.fifo");
        // The FIFO lives in dir_; a failed mkfifo ends the test here.
        ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    }
    void TearDown() override {
        if (hadOld_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        if (hadTmp_)
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // extra goes after the output name, e.g. {"--strict"}.
    test::CommandResult Encode(const std::string& out, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {test::Tool("korvane-cli"), "encode", "-i", fifo_, "--settings",
                                         "Video_CD_NTSC",           "-o",     out};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return test::Run(argv);
    }
    // -count_frames makes ffprobe decode the stream to count its frames; std::atoll gives 0 when
    // the value cannot be parsed.
    static int64_t Frames(const std::string& file) {
        const std::string probe = test::Probe(
            file, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"});
        return std::atoll(test::ProbeValue(probe, "nb_read_frames").c_str());
    }
    // Writes clip.y4m in dir_, whose extension selects the YUV4MPEG2 output, and returns its
    // bytes; other tests also use that path directly.
    std::vector<uint8_t> Clip(int frames) {
        const std::string path = dir_.File("clip.y4m");
        const auto r = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=352x240:rate=30000/1001", "-frames:v",
                                  std::to_string(frames), "-pix_fmt", "yuv420p", path});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return test::ReadFileBytes(path);
    }
    // config_ is the empty config folder, dir_ holds the FIFO, clips and outputs, and temp_ is the
    // TMPDIR checked for leftovers.
    test::ScratchDir config_, dir_, temp_;
    std::string fifo_;
    bool hadOld_ = false, hadTmp_ = false;
    std::string old_, oldTmp_;
};

TEST_F(Y4MPipe, EncodesWhatFFmpegWritesIntoAFifo) {
    test::CommandResult writer;
    // ffmpeg writes from its own thread, because its open of the FIFO waits until korvane-cli
    // opens it for reading; the FIFO's name has no extension, so yuv4mpegpipe is named outright.
    std::thread ffmpeg([&] {
        writer = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            "testsrc2=size=352x240:rate=30000/1001", "-frames:v", "12", "-pix_fmt", "yuv420p",
                            "-f", "yuv4mpegpipe", "-y", fifo_});
    });
    const std::string out = dir_.File("out.mpg");
    const auto r = Encode(out);
    // If korvane-cli failed before opening the FIFO, ffmpeg would still be waiting in open and
    // join would never return.
    ReleaseWriter(fifo_);
    ffmpeg.join();
    EXPECT_EQ(writer.exitCode, 0) << writer.output;
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "Succeeded")) << r.output;
    EXPECT_EQ(Frames(out), 12);
    EXPECT_EQ(Entries(temp_.Path()), std::vector<std::string>{}); // the copy went with the process
}

// "-" names standard input, here a pipe fed by a writer thread.
TEST_F(Y4MPipe, EncodesStandardInput) {
    // Clip(7) is built before the thread starts; the thread then waits in open until the child
    // opens its standard input.
    std::thread writer = WriteInto(fifo_, Clip(7));
    const std::string out = dir_.File("stdin.mpg");
    const auto r = RunWithInput(
        {test::Tool("korvane-cli"), "encode", "-i", "-", "--settings", "Video_CD_NTSC", "-o", out}, fifo_,
        dir_);
    writer.join();
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Frames(out), 7);
    EXPECT_EQ(Entries(temp_.Path()), std::vector<std::string>{});
}

// kvenc reads standard input and FIFOs through the same copy: the stream equals
// the one made from the file itself.
TEST_F(Y4MPipe, KvencGivesTheSameStreamFromAPipeAsFromTheFile) {
    const std::vector<uint8_t> bytes = Clip(6);
    const std::string kvenc = test::Tool("kvenc");
    const auto file = test::Run({kvenc, "-i", dir_.File("clip.y4m"), "-o", dir_.File("file.m2v")});
    ASSERT_EQ(file.exitCode, 0) << file.output;
    std::thread writer = WriteInto(fifo_, bytes);
    const auto stdinRun = RunWithInput({kvenc, "-i", "-", "-o", dir_.File("stdin.m2v")}, fifo_, dir_);
    writer.join();
    ASSERT_EQ(stdinRun.exitCode, 0) << stdinRun.output;
    // writer was joined above, so it can be assigned again; assigning to a joinable std::thread
    // calls std::terminate.
    writer = WriteInto(fifo_, bytes);
    const auto fifoRun = test::Run({kvenc, "-i", fifo_, "-o", dir_.File("fifo.m2v")});
    ReleaseWriter(fifo_);
    writer.join();
    ASSERT_EQ(fifoRun.exitCode, 0) << fifoRun.output;
    const std::vector<uint8_t> expected = test::ReadFileBytes(dir_.File("file.m2v"));
    // Without this, three empty outputs would compare equal and pass.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::ReadFileBytes(dir_.File("stdin.m2v")), expected);
    EXPECT_EQ(test::ReadFileBytes(dir_.File("fifo.m2v")), expected);
    EXPECT_EQ(Entries(temp_.Path()), std::vector<std::string>{});
}

// A pipe closed inside a frame: the whole frames are encoded, the cut one is
// reported (a black picture in the log and summary) and --strict fails the run.
TEST_F(Y4MPipe, PipeClosedMidFrameIsReportedAsDamage) {
    std::vector<uint8_t> bytes = Clip(5);
    // 352 * 240 / 2 = 42240 bytes come off the end, which is both 21120-byte chroma planes of the
    // last 4:2:0 frame, leaving frames 0 to 3 whole.
    bytes.resize(bytes.size() - 352 * 240 / 2); // the last frame loses part of its planes
    struct Case {
        bool strict;
        int exitCode;
    };
    // The FIFO is reused, so each case starts a fresh writer; the lenient run exits 0 and the
    // strict one exits 1.
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        SCOPED_TRACE(c.strict ? "strict" : "lenient");
        std::thread writer = WriteInto(fifo_, bytes);
        const std::string out = dir_.File(c.strict ? "strict.mpg" : "lenient.mpg");
        const auto r =
            Encode(out, c.strict ? std::vector<std::string>{"--strict"} : std::vector<std::string>{});
        ReleaseWriter(fifo_);
        writer.join();
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        // Pictures are counted from 0, so the fifth, cut frame is picture 4.
        EXPECT_TRUE(Contains(r.output, "Picture 4 of the source could not be read")) << r.output;
        if (c.strict) {
            EXPECT_FALSE(platform::FileExists(out));
        } else {
            EXPECT_TRUE(Contains(r.output, "1 pictures could not be read")) << r.output;
            // The lenient output still holds 5 pictures, the cut one included.
            EXPECT_EQ(Frames(out), 5);
        }
    }
    EXPECT_EQ(Entries(temp_.Path()), std::vector<std::string>{});
}

TEST_F(Y4MPipe, APipeIsKeptOnceAndItsCopyIndexed) {
    const std::vector<uint8_t> bytes = Clip(3);
    std::thread writer = WriteInto(fifo_, bytes);
    std::string copy;
    // If Y4MSpooledFile throws, the writer may still be waiting in open; it is released and joined
    // first, because destroying a joinable thread calls std::terminate.
    try {
        copy = Y4MSpooledFile(fifo_);
    } catch (...) {
        ReleaseWriter(fifo_);
        writer.join();
        throw;
    }
    writer.join();
    EXPECT_TRUE(IsY4MPipeName(fifo_));
    EXPECT_TRUE(IsY4MPipeName("-"));
    EXPECT_FALSE(IsY4MPipeName(dir_.File("clip.y4m")));
    // A regular file needs no copy, so its own path comes back.
    EXPECT_EQ(Y4MSpooledFile(dir_.File("clip.y4m")), dir_.File("clip.y4m"));
    EXPECT_NE(copy, fifo_);
    EXPECT_EQ(test::ReadFileBytes(copy), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Opened again, the same pipe gives the same copy (no writer needed).
    EXPECT_EQ(Y4MSpooledFile(fifo_), copy);
    TY4MFile file(copy);
    EXPECT_EQ(file.FrameCount(), 3);
    EXPECT_FALSE(file.Damaged());
}

// The limit is inclusive: 100000 bytes fit a limit of 100000 but not 99999. /dev/full fails every
// write with ENOSPC, which must surface as a full temporary folder; each message names the pipe
// given.
TEST(Y4MSpool, CapAndFullDiskAreClearErrors) {
    test::ScratchDir dir;
    std::vector<uint8_t> data(100000, 7);
    test::WriteFileBytes(dir.File("data"), data);
    struct Case {
        const char* what;
        const char* output;
        int64_t limit;
        const char* message; // "" when the copy succeeds
    };
    for (const Case& c : {Case{"fits", "copy", 100000, ""}, Case{"cap", "copy2", 99999, "longer than"},
                          Case{"disk full", "/dev/full", 1 << 30, "temporary folder is full"}}) {
        SCOPED_TRACE(c.what);
        const int in = ::open(dir.File("data").c_str(), O_RDONLY);
        ASSERT_GE(in, 0);
        // A name starting with '/' is used as it is; the others go in the scratch folder.
        const std::string target = c.output[0] == '/' ? c.output : dir.File(c.output);
        const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(out, 0);
        std::string error;
        // Starts at -1, so a call that threw is told apart from one that copied.
        int64_t copied = -1;
        try {
            copied = SpoolDescriptor(in, out, c.limit, "the test pipe");
        } catch (const EY4MError& e) {
            error = e.what();
        }
        ::close(in);
        ::close(out);
        // An empty message marks the case expected to succeed.
        if (*c.message == 0) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(copied, 100000);
            EXPECT_EQ(test::ReadFileBytes(target), data);
        } else {
            EXPECT_TRUE(Contains(error, c.message)) << error;
            EXPECT_TRUE(Contains(error, "the test pipe")) << error;
        }
    }
}

} // namespace
} // namespace korvane
