#pragma once
// Shared by the whole-encoder benchmarks: an output that only counts bytes, and the
// timed loop that feeds pictures round-robin and reports frames per second and the
// coded size per frame.
#include "streams/LargeStream.h"
#include "video/MPEGVideoEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace korvane::bench {

// Counts bytes and keeps nothing.
class TByteCounter : public TLargeStream {
public:
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void*, int32_t count) override {
        size_ += count;
        return count;
    }
    int64_t Seek(int64_t, uint16_t) override { return size_; }
    int64_t size_ = 0;
};

// One EncodePicture per iteration with a fixed quantiser; imageFormat describes the frames.
inline void RunEncodeLoop(benchmark::State& state, const TMPEGVideoEncoder_Config& config, int quantiser,
                          const std::vector<std::vector<uint8_t>>& frames, int32_t imageFormat) {
    TByteCounter out;
    TMPEGVideoEncoder enc(&out, config);
    enc.SetFixedQuantiser(quantiser);
    enc.BeginEncode();
    size_t n = 0;
    for (auto _ : state) {
        TMPEGVideoEncoder_Picture p;
        p.Image = {imageFormat, config.Width, config.Height, const_cast<uint8_t*>(frames[n++ % frames.size()].data()),
                   0};
        enc.EncodePicture(p);
    }
    enc.EndEncode();
    state.SetItemsProcessed(state.iterations());
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["kbit/frame"] =
        static_cast<double>(out.size_) * 8 / 1000 / std::max<int64_t>(1, state.iterations());
}

} // namespace korvane::bench
