// Frames per second of a numbered still-image series read through the "GRAPHIC"
// source's function table (file read, format decode, rows into a frame image).
//
// The series is KORVANE_GRAPHIC_BENCH_SERIES (the first file, e.g. made by
// bench/scripts/graphic_series_vs_ffmpeg.sh so that ffmpeg decodes the same
// files); without it, 30 frames of 720x480 24-bit bitmaps are written to a
// temporary folder with our bitmap writer. A JPEG series (quality 90) is measured
// the same way.
#include "platform/PosixFile.h"
#include "sources/BuiltinSources.h"
#include "sources/DIB.h"
#include "sources/graphic/GraphicWriters.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

using namespace korvane;

namespace {

constexpr int kFrames = 30;

// A temporary folder holding a series, removed at exit.
struct TSeries {
    std::string folder;
    std::string first;
    explicit TSeries(bool jpeg) {
        folder = platform::TempFolder() + "korvane-graphic-bench-" + std::to_string(::getpid()) +
                 (jpeg ? "-j" : "-b");
        std::filesystem::create_directories(folder);
        TDIB image(720, 480);
        for (int i = 0; i < kFrames; ++i) {
            for (int32_t y = 0; y < 480; ++y) {
                uint8_t* row = image.ScanLine(y);
                for (int32_t x = 0; x < 720 * 3; ++x)
                    row[x] = static_cast<uint8_t>((x / 3 + y + 7 * i) ^ (x % 3 * 40));
            }
            char name[32];
            std::snprintf(name, sizeof name, jpeg ? "/seq%04d.jpg" : "/seq%04d.bmp", i);
            if (jpeg)
                WriteJPEGFile(image, folder + name, 90);
            else
                WriteBitmapFile(image, folder + name);
            if (i == 0) first = folder + name;
        }
    }
    ~TSeries() {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
};

void ReadSeries(benchmark::State& state, const std::string& first) {
    TZRFunctionTable table{};
    table.Size = sizeof table;
    TZRHandle handle = nullptr;
    if (ZRGraphicPluginClass().GetPluginFunc(&table) != ZR_OK ||
        table.OpenFile(first.c_str(), &handle) != ZR_OK) {
        state.SkipWithError("the series does not open");
        return;
    }
    TZRVideoInfoRecord info{};
    info.Size = sizeof info;
    table.GetStreamInfo(handle, ZR_STREAMTYPE_VIDEO, &info);
    const int64_t frames = ZRJoin64(info.FrameCountLow, info.FrameCountHigh);
    TDIB image(info.Width, info.Height);
    TZRVideoReadRequest request{};
    request.Size = sizeof request;
    request.Destination = image.Row0();
    request.Stride = image.Stride();
    int64_t frame = 0;
    for (auto _ : state) {
        ZRSplit64(frame, request.FrameLow, request.FrameHigh);
        if (table.ReadData(handle, ZR_STREAMTYPE_VIDEO, &request) != ZR_OK) {
            state.SkipWithError("a frame does not read");
            break;
        }
        benchmark::DoNotOptimize(image.Bits());
        frame = (frame + 1) % frames;
    }
    table.CloseFile(handle);
    state.SetItemsProcessed(state.iterations()); // items per second = frames per second
    state.counters["width"] = info.Width;
    state.counters["height"] = info.Height;
}

void BM_GraphicSeries_BMP(benchmark::State& state) {
    if (const char* given = std::getenv("KORVANE_GRAPHIC_BENCH_SERIES")) return ReadSeries(state, given);
    static const TSeries series(false);
    ReadSeries(state, series.first);
}
BENCHMARK(BM_GraphicSeries_BMP)->Unit(benchmark::kMillisecond);

void BM_GraphicSeries_JPEG(benchmark::State& state) {
    static const TSeries series(true);
    ReadSeries(state, series.first);
}
BENCHMARK(BM_GraphicSeries_JPEG)->Unit(benchmark::kMillisecond);

} // namespace
