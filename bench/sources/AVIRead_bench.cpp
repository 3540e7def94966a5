// Frames per second reading every frame of an AVI file in order through the "AVI"
// source, as the encode pipeline does. The file comes from KORVANE_AVI_BENCH_FILE
// (bench/scripts/avi_read_vs_ffmpeg.sh makes the files and runs this against
// ffmpeg); without it the benchmark is skipped.
#include "sources/BuiltinSources.h"
#include "sources/DIB.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace korvane {
namespace {

void BM_AVISequentialRead(benchmark::State& state) {
    const char* file = std::getenv("KORVANE_AVI_BENCH_FILE");
    if (!file) {
        state.SkipWithError("KORVANE_AVI_BENCH_FILE is not set");
        return;
    }
    const TZR_PluginClass& c = ZRAVIPluginClass();
    TZRFunctionTable table{};
    table.Size = sizeof table;
    TZRHandle handle = nullptr;
    if (c.GetPluginFunc(&table) != ZR_OK || table.OpenFile(file, &handle) != ZR_OK) {
        state.SkipWithError("the file does not open");
        return;
    }
    TZRVideoInfoRecord info{};
    info.Size = sizeof info;
    if (table.GetStreamInfo(handle, ZR_STREAMTYPE_VIDEO, &info) != ZR_OK) {
        table.CloseFile(handle);
        state.SkipWithError("no video");
        return;
    }
    const int64_t frames = ZRJoin64(info.FrameCountLow, info.FrameCountHigh);
    TDIB image(info.Width, info.Height);
    int64_t read = 0;
    for (auto _ : state) {
        for (int64_t n = 0; n < frames; ++n) {
            TZRVideoReadRequest q{};
            q.Size = sizeof q;
            ZRSplit64(n, q.FrameLow, q.FrameHigh);
            q.Destination = image.Row0();
            q.Stride = image.Stride();
            if (table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &q) != ZR_OK) {
                state.SkipWithError("a frame failed");
                break;
            }
            ++read;
        }
        benchmark::DoNotOptimize(image.Bits());
    }
    table.CloseFile(handle);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(read), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AVISequentialRead)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace korvane
