// Reading every frame of a file through the media-framework source, in order, as
// the encode pipeline does. The file comes from KORVANE_MEDIA_BENCH_FILE (made by
// bench/scripts/media_source_speed.sh); without it the benchmark is skipped.
#include "sources/BuiltinSources.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

// Each iteration is one full pass over the file, from opening to closing.
void BM_MediaSourceSequentialFrames(benchmark::State& state) {
    const char* path = std::getenv("KORVANE_MEDIA_BENCH_FILE");
    if (!path) {
        state.SkipWithError("KORVANE_MEDIA_BENCH_FILE is not set");
        return;
    }
    TZRFunctionTable table{};
    table.Size = sizeof table;
    // The function table is filled once, before timing, and reused by every pass.
    korvane::ZRMediaPluginClass().GetPluginFunc(&table);
    int64_t frames = 0;
    // The file is opened and closed inside the timed loop, so open and close costs are part of
    // each pass.
    for (auto _ : state) {
        TZRHandle handle = nullptr;
        if (table.OpenFile(path, &handle) != ZR_OK) {
            state.SkipWithError("the file does not open");
            return;
        }
        TZRVideoInfoRecord info{};
        info.Size = sizeof info;
        table.GetStreamInfo(handle, ZR_STREAMTYPE_VIDEO, &info);
        const int64_t count = korvane::ZRJoin64(info.FrameCountLow, info.FrameCountHigh);
        // The destination is packed 3 bytes per pixel, and its stride is set to match.
        std::vector<uint8_t> pixels(size_t(info.Width) * 3 * size_t(info.Height));
        TZRVideoReadRequest request{};
        request.Size = sizeof request;
        request.Destination = pixels.data();
        request.Stride = info.Width * 3;
        for (int64_t n = 0; n < count; ++n) {
            korvane::ZRSplit64(n, request.FrameLow, request.FrameHigh);
            // A failed read marks the benchmark as failed, but the loop still requests the
            // remaining frames.
            if (table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &request) != ZR_OK) state.SkipWithError("read failed");
            benchmark::DoNotOptimize(pixels.data());
        }
        // The frame counts from every pass are summed, so the fps rate counter gives total frames
        // over elapsed wall time.
        frames += count;
        table.CloseFile(handle);
    }
    state.counters["fps"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MediaSourceSequentialFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
