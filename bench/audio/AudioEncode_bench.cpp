// Layer II encode speed as a multiple of real time, side by side with the
// twolame encoder in the same run (file to file, same settings).
#include "audio/AudioEncodeFront.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, handed unchanged to each spawned child so the external encoder runs
// with the benchmark's own variables and path.
extern char** environ;

namespace {

using namespace korvane;

constexpr int kRate = 44100;
// Length of the generated clip; at 44100 Hz it gives 882000 stereo frames, and the real-time
// counter multiplies iterations by it.
constexpr double kSeconds = 20.0;

// Built once, with a fixed seed, and shared by the memory benchmark and the WAVE writer, so every
// encoder in the run codes identical samples.
const std::vector<int16_t>& Music() {
    static const std::vector<int16_t> pcm = [] {
        const int64_t n = static_cast<int64_t>(kSeconds * kRate);
        std::vector<int16_t> s(static_cast<size_t>(n * 2));
        std::mt19937 rng(1);
        std::normal_distribution<double> noise(0.0, 80.0);
        const double notes[5] = {196.0, 246.94, 293.66, 392.0, 493.88};
        for (int64_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / kRate;
            for (int c = 0; c < 2; ++c) {
                double v = 0;
                // Each channel sums five tones of six harmonics, harmonic h at 1500 / h scaled by
                // a slow factor between 0.2 and 1.0; the channel index shifts the phases so left
                // and right differ.
                for (int k = 0; k < 5; ++k)
                    for (int h = 1; h <= 6; ++h)
                        v += (0.6 + 0.4 * std::sin(t * (1 + k) + c)) * 1500.0 / h *
                             std::sin(2 * M_PI * notes[k] * h * t + k + c);
                // The tones alone peak at about 5 × 1500 × (1 + 1/2 + … + 1/6) ≈ 18375, so the
                // clamp only catches noise tails; samples are interleaved left then right at 2 * i
                // + c.
                s[static_cast<size_t>(2 * i + c)] = static_cast<int16_t>(std::clamp(v + noise(rng), -32768.0, 32767.0));
            }
        }
        return s;
    }();
    return pcm;
}

// Writes the clip once as a 16-bit stereo PCM WAVE file and caches its path, falling back to /tmp
// if no fresh directory can be made.
std::string WaveFile() {
    static const std::string path = [] {
        char dir[] = "/tmp/korvane-audio-bench-XXXXXX";
        const std::string base = ::mkdtemp(dir) ? dir : "/tmp";
        const std::string p = base + "/music.wav";
        const auto& s = Music();
        std::ofstream out(p, std::ios::binary);
        // Emits v low byte first, as RIFF fields require; put(16, 4) writes 10 00 00 00.
        auto put = [&](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; ++i) out.put(static_cast<char>(v >> (8 * i)));
        };
        const uint32_t dataBytes = static_cast<uint32_t>(s.size() * 2);
        out.write("RIFF", 4);
        // RIFF size counts everything after this field: 4 bytes of "WAVE", 24 of fmt chunk and 8
        // of data header, hence 36 plus the samples.
        put(36 + dataBytes, 4);
        out.write("WAVEfmt ", 8);
        put(16, 4);
        put(1, 2);
        put(2, 2);
        put(kRate, 4);
        // Byte rate and block align assume two channels of two bytes each: 44100 × 4 and 4.
        put(kRate * 4, 4);
        put(4, 2);
        put(16, 2);
        out.write("data", 4);
        put(dataBytes, 4);
        out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(dataBytes));
        return p;
    }();
    return path;
}

// kIsRate divides by elapsed time, giving seconds of audio coded per second; 10 iterations of 20 s
// in 2 s reads as 100.
void SetRealTimeCounter(benchmark::State& state) {
    state.counters["x_realtime"] =
        benchmark::Counter(kSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

TMPEGAudioEncoderConfig Layer2Config(int32_t mode, int kbps) {
    TMPEGAudioEncoderConfig c;
    c.StreamType = 1;
    c.SamplingFrequency = kRate;
    c.ChannelMode = mode;
    c.BitRate = kbps * 1000;
    return c;
}

// The encoder alone: PCM in memory to a memory stream.
void BM_Layer2_Memory(benchmark::State& state) {
    // Samples are interleaved stereo, so half the sample count is the frame count.
    const auto& pcm = Music();
    const auto cfg = Layer2Config(static_cast<int32_t>(state.range(0)), 224);
    for (auto _ : state) {
        // A fresh stream each iteration keeps the output from growing across iterations.
        TLargeMemoryStream out;
        benchmark::DoNotOptimize(EncodePcm16ToStream(out, cfg, pcm.data(), static_cast<int64_t>(pcm.size() / 2), 2, kRate));
    }
    SetRealTimeCounter(state);
}
BENCHMARK(BM_Layer2_Memory)->Arg(amStereo)->Arg(amJointStereo)->Unit(benchmark::kMillisecond)->UseRealTime();

// WAVE file to elementary stream file, as a command-line encode does.
void BM_Layer2_WaveFile(benchmark::State& state) {
    // Output sits beside the input in the temporary directory and is deleted after the loop.
    const std::string in = WaveFile(), out = in + ".korvane.mp2";
    TAudioEncodeOptions o;
    o.Layer = 2;
    o.BitRateKbps = 224;
    o.Mode = "stereo";
    for (auto _ : state) benchmark::DoNotOptimize(EncodeWaveFileToAudioStream(in, out, o));
    std::remove(out.c_str());
    SetRealTimeCounter(state);
}
BENCHMARK(BM_Layer2_WaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the child's exit status, or -1 if it could not be started or did not exit normally;
// posix_spawnp looks args[0] up on the search path.
int Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    // Retried until the wait succeeds, so an interrupting signal does not lose the child's status.
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The same file encode through the twolame program; range(0) is its
// psychoacoustic model (3 is its default, 2 the model family used here).
void BM_Twolame_WaveFile(benchmark::State& state) {
    const std::string in = WaveFile(), out = in + ".twolame.mp2";
    const std::string model = std::to_string(state.range(0));
    for (auto _ : state) {
        // Any failure, including a nonzero exit, ends the benchmark as unavailable; the bit rate
        // and mode match the Layer II settings above.
        if (Spawn({"twolame", "--quiet", "-d", "-b", "224", "-m", "s", "-P", model, in, out}) != 0) {
            state.SkipWithError("twolame is not available");
            break;
        }
    }
    std::remove(out.c_str());
    SetRealTimeCounter(state);
}
BENCHMARK(BM_Twolame_WaveFile)->Arg(3)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
