// Sample frames per second delivered by the "WAVE" source: PCM straight through,
// and compressed formats through the decoder's window, read sequentially the way
// the encode pipeline reads them, and at random positions.
// The files are made with the ffmpeg program in a temporary folder, or taken from
// KV_WAVE_DIR (pcm16.wav, ima.wav, mp3.wav) as bench/scripts/wave_decode_vs_ffmpeg.sh does.
#include "sources/BuiltinSources.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

// environ is the environment handed to the spawned program, so ffmpeg sees the same environment as
// this process.
extern char** environ;

namespace {

using namespace korvane;

// args is taken by value so that data() yields the mutable char pointers argv needs. The vector
// ends with the null pointer that execution requires.
bool RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard input is /dev/null, so ffmpeg cannot stop to wait for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The call returns true only if the spawn succeeded, the wait returned this child, and the
    // child exited normally with status 0.
    return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// name -> ffmpeg encoder options for 20 s of stereo material.
std::string WaveFile(const std::string& name, const std::vector<std::string>& encode) {
    // With KV_WAVE_DIR set, the path is returned as it stands; nothing is generated or checked.
    if (const char* dir = std::getenv("KV_WAVE_DIR")) return std::string(dir) + "/" + name + ".wav";
    // The temporary folder is created once per process. If mkdtemp fails, the files go straight
    // into /tmp.
    static const std::string folder = [] {
        char dir[] = "/tmp/korvane-wave-bench-XXXXXX";
        return std::string(::mkdtemp(dir) ? dir : "/tmp");
    }();
    const std::string path = folder + "/" + name + ".wav";
    // Files are generated only when missing, so the sequential and random benchmarks of the same
    // kind share one file.
    if (!std::filesystem::exists(path)) {
        // aevalsrc makes two channels, separated by '|', at 44100 Hz for 20 s. The encode options
        // and the output path are appended after it.
        std::vector<std::string> args = {
            "ffmpeg",
            "-nostdin",
            "-v",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "aevalsrc=0.6*sin(440*2*PI*t)*sin(3*t)|0.4*sin(1250*2*PI*t)+0.05*random(0)"
            ":s=44100:d=20"};
        args.insert(args.end(), encode.begin(), encode.end());
        args.push_back(path);
        // The result is not checked. A failed generation shows up later as a handle that cannot be
        // opened.
        RunProgram(args);
    }
    return path;
}

// handle stays null when opening fails, which callers test. The destructor closes the file only if
// it was opened.
struct TOpened {
    TZRFunctionTable table{};
    TZRHandle handle = nullptr;
    TZRAudioInfoRecord info{};
    explicit TOpened(const std::string& path) {
        table.Size = sizeof table;
        ZRWavePluginClass().GetPluginFunc(&table);
        if (table.OpenFile(path.c_str(), &handle) != ZR_OK) return;
        info.Size = sizeof info;
        table.GetStreamInfo(handle, ZR_STREAMTYPE_AUDIO, &info);
    }
    ~TOpened() {
        if (handle) table.CloseFile(handle);
    }
    int64_t Count() const { return ZRJoin64(info.SampleCountLow, info.SampleCountHigh); }
    // The request asks for wanted sample frames starting at first, bounded by the buffer's byte
    // size. The return value is what the source reports as delivered.
    int32_t Read(int64_t first, int32_t wanted, std::vector<uint8_t>& buffer) {
        TZRAudioReadRequest r{};
        r.Size = sizeof r;
        ZRSplit64(first, r.FirstSampleLow, r.FirstSampleHigh);
        r.Wanted = wanted;
        r.DestinationSize = static_cast<int32_t>(buffer.size());
        r.Destination = buffer.data();
        table.ReadData(handle, ZR_STREAMTYPE_AUDIO, &r);
        return r.Delivered;
    }
};

// Index 0, 1 and 2 match the names that Name() returns for the same kind.
const std::vector<std::string>& Options(int kind) {
    static const std::vector<std::vector<std::string>> options = {
        {"-c:a", "pcm_s16le"}, {"-c:a", "adpcm_ima_wav"}, {"-c:a", "libmp3lame", "-b:a", "192k"}};
    return options[static_cast<size_t>(kind)];
}
const char* Name(int kind) {
    return kind == 0 ? "pcm16" : kind == 1 ? "ima" : "mp3";
}

// Reads the whole file in blocks of 1152 frames (one Layer II frame's worth).
void BM_WaveSequential(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    TOpened file(WaveFile(Name(kind), Options(kind)));
    if (!file.handle) {
        state.SkipWithError("cannot open the WAVE file (is ffmpeg installed?)");
        return;
    }
    // The buffer holds 1152 frames of BlockAlign bytes each.
    std::vector<uint8_t> buffer(static_cast<size_t>(1152) * file.info.BlockAlign);
    int64_t frames = 0;
    for (auto _ : state) {
        // Each iteration reads the whole file. A read that delivers nothing ends the pass, so a
        // stalled decoder cannot loop forever.
        for (int64_t at = 0; at < file.Count();) {
            const int32_t n = file.Read(at, 1152, buffer);
            if (n <= 0) break;
            at += n;
            frames += n;
        }
    }
    // Items are sample frames, so the items rate is sample frames per second.
    state.SetItemsProcessed(frames);
    state.SetLabel(Name(kind));
}
BENCHMARK(BM_WaveSequential)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Reads of 4608 frames at random positions: every read re-positions the decoder.
void BM_WaveRandom(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    TOpened file(WaveFile(Name(kind), Options(kind)));
    if (!file.handle) {
        state.SkipWithError("cannot open the WAVE file (is ffmpeg installed?)");
        return;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(4608) * file.info.BlockAlign);
    // The fixed seed gives the same sequence of positions in every run.
    std::mt19937_64 rng(7);
    int64_t frames = 0;
    for (auto _ : state) {
        // Taking the maximum with 1 keeps the modulus non-zero for an empty file. A position near
        // the end delivers fewer than 4608 frames, and only what is delivered is counted.
        const int64_t at =
            static_cast<int64_t>(rng() % static_cast<uint64_t>(std::max<int64_t>(1, file.Count())));
        frames += file.Read(at, 4608, buffer);
    }
    state.SetItemsProcessed(frames);
    state.SetLabel(Name(kind));
}
BENCHMARK(BM_WaveRandom)->Arg(0)->Arg(1)->Arg(2);

} // namespace
