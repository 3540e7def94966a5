/*
 * Implements the shared test helpers: scratch folders, running external programs with their output
 * captured, and wrappers over ffmpeg and ffprobe for making media, decoding it to raw pictures and
 * reading probe values. It also provides file byte I/O, PSNR and a base encoder configuration. Run
 * is the core: MakeMedia, DecodeToRaw and Probe build argument vectors, pass them through it, and
 * use only its exit code and combined output.
 */
#include "support/TestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The current process environment, passed to spawned programs so they see the same PATH and
// variables.
extern char** environ;

namespace korvane::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
    // Seeded once per process; the pid plus a random suffix keeps concurrent test processes apart.
    static std::mt19937_64 rng(std::random_device{}());
    fs::path base = fs::temp_directory_path() / "korvane-tests";
    fs::create_directories(base);
    for (;;) {
        fs::path p = base / ("t" + std::to_string(::getpid()) + "_" + std::to_string(rng() % 1000000000));
        // create_directory returns false when the path already exists, so the loop retries with
        // fresh names until it creates one itself.
        if (fs::create_directory(p)) {
            path_ = p.string();
            break;
        }
    }
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // Setting KORVANE_KEEP_TEST_FILES leaves the folder in place for inspection.
    if (!std::getenv("KORVANE_KEEP_TEST_FILES")) fs::remove_all(path_, ec);
}

CommandResult Run(const std::vector<std::string>& argv) {
    CommandResult result;
    // Output goes to an unlinked temporary file rather than a pipe, so the child can write any
    // amount without blocking on a reader; it is read back only after the child exits.
    char tmpl[] = "/tmp/korvane-run-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) return result;
    ::unlink(tmpl);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stdout and stderr share one descriptor, so their text interleaves in write order; stdin is
    // /dev/null, so a child asking for input sees end of file.
    posix_spawn_file_actions_adddup2(&actions, fd, 1);
    posix_spawn_file_actions_adddup2(&actions, fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", 0, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp searches PATH for args[0]; if spawning fails, exitCode stays -1 while output is
    // still read.
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }
        // A death by signal is reported as 128 plus the signal number, so SIGKILL (9) gives 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return result;
}

std::string ProbeValue(const std::string& probe, const std::string& key) {
    const size_t at = probe.find(key + "=");
    if (at == std::string::npos) return {};
    const size_t start = at + key.size() + 1;
    // On a last line without a newline, find returns npos, and npos − start makes substr take the
    // rest of the string.
    return probe.substr(start, probe.find('\n', start) - start);
}

std::string MakeMedia(const ScratchDir& dir, const std::vector<MediaRecipe>& recipes) {
    for (const auto& recipe : recipes) {
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), recipe.args.begin(), recipe.args.end());
        argv.push_back(dir.File(recipe.file));
        const auto r = Run(argv);
        // Stops at the first failing recipe, so later files are not made.
        if (r.exitCode != 0) return recipe.file + ": " + r.output;
    }
    return "";
}

std::string Tool(const std::string& name) { return std::string(KORVANE_BIN_DIR) + "/" + name; }

std::vector<std::string> FuzzCorpusFiles(const std::string& name) {
    std::vector<std::string> files;
    const fs::path dir = fs::path(KORVANE_SOURCE_DIR) / "fuzz" / "corpus" / name;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector because the stream reads nothing.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> DecodeToRaw(const std::string& path, const std::string& pixFmt, std::string* errors) {
    const std::string raw = path + ".decoded.raw";
    // Every coded picture exactly once: ffmpeg's default frame-rate handling would
    // duplicate pictures of raw MPEG-1 streams.
    CommandResult r = Run({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-y", "-i", path, "-fps_mode",
                           "passthrough", "-f", "rawvideo", "-pix_fmt", pixFmt, raw});
    if (errors) *errors = r.output;
    if (r.exitCode != 0) return {};
    auto bytes = ReadFileBytes(raw);
    std::error_code ec;
    // The error code keeps a failed removal from throwing.
    fs::remove(raw, ec);
    return bytes;
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t size) {
    if (size == 0) return 0;
    double sum = 0;
    for (size_t i = 0; i < size; ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Identical buffers would mean dividing by a zero mean squared error, so they get a fixed 99
    // dB.
    if (sum == 0) return 99.0;
    const double mse = sum / double(size);
    // For example, an mse of 1 gives 10·log10(65025) ≈ 48.13 dB.
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

std::string Probe(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    return Run(argv).output;
}

TMPEGVideoEncoder_Config CQVideoConfig(int32_t width, int32_t height, bool mpeg2, int32_t p, int32_t b) {
    TMPEGVideoEncoder_Config c;
    c.StreamType = mpeg2 ? MPEGVideoEncoder_StreamType_MPEG2 : MPEGVideoEncoder_StreamType_MPEG1;
    c.Width = width;
    c.Height = height;
    c.AspectRatio = mpeg2 ? 2 : 1;
    c.FrameRate = 4;
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    c.MaxBitRate = 4000000;
    c.GOP_I_FrameCount = 1;
    c.GOP_P_FrameCount = p;
    c.GOP_B_FrameCount = b;
    return c;
}

} // namespace korvane::test
