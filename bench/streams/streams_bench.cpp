// Bit writer/reader call rates and file stream write throughput.
//
// File benchmarks write KORVANE_STREAM_BENCH_MIB mebibytes (default 256; 1024 for the
// 1 GiB figure) into KORVANE_STREAM_BENCH_DIR (default: the current folder, which
// should be on a disk file system).
#include "platform/PosixFile.h"
#include "streams/LargeBitStream.h"
#include "streams/LargeStream.h"
#include "streams/NoBufferingFileStream.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

using namespace korvane;

namespace {

// The pattern has 65536 entries, and one benchmark iteration writes or reads all of them.
constexpr int kWidths = 1 << 16;

struct Pattern {
    std::vector<uint8_t> widths;
    std::vector<uint32_t> values;
    int64_t bits = 0;
};

// The pattern is built once with a fixed seed. Widths run from 1 to 32 bits, and bits holds their
// sum, which is the payload of one pass.
const Pattern& RandomPattern() {
    static const Pattern pattern = [] {
        Pattern p;
        std::mt19937 rng(12345);
        for (int i = 0; i < kWidths; ++i) {
            p.widths.push_back(static_cast<uint8_t>(1 + rng() % 32));
            p.values.push_back(rng());
            p.bits += p.widths.back();
        }
        return p;
    }();
    return pattern;
}

// Swallows whatever is written, like a fast disk.
class SinkStream : public TLargeStream {
public:
    // The sink accepts every byte and stores nothing, so only the bit writer's own work is timed.
    int32_t Read(void*, int32_t) override { return 0; }
    int32_t Write(const void* buffer, int32_t count) override {
        benchmark::DoNotOptimize(buffer);
        return count;
    }
    int64_t Seek(int64_t, uint16_t) override { return 0; }
};

// Endless data: the same random block over and over.
class LoopStream : public TLargeStream {
public:
    LoopStream() : data_(1 << 20) {
        std::mt19937 rng(7);
        for (auto& b : data_)
            b = static_cast<uint8_t>(rng());
    }
    // Read always fills the full count, wrapping around the 1 MiB block. For example, at_ =
    // 1048570 with count = 10 copies 6 bytes, wraps at_ to 0, then copies 4.
    int32_t Read(void* buffer, int32_t count) override {
        auto* out = static_cast<uint8_t*>(buffer);
        int32_t done = 0;
        while (done < count) {
            const int32_t n = std::min<int32_t>(count - done, static_cast<int32_t>(data_.size() - at_));
            std::memcpy(out + done, data_.data() + at_, static_cast<size_t>(n));
            done += n;
            at_ = (at_ + static_cast<size_t>(n)) % data_.size();
        }
        return count;
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t, uint16_t) override { return 0; }

private:
    std::vector<uint8_t> data_;
    size_t at_ = 0;
};

void BM_PutBits(benchmark::State& state) {
    const Pattern& p = RandomPattern();
    SinkStream sink;
    // The writer persists across iterations. Flush runs once after the loop, so its cost is
    // outside the timed calls.
    TLargeBitStreamWriter writer(&sink);
    for (auto _ : state) {
        for (int i = 0; i < kWidths; ++i)
            writer.PutBits(p.values[i], p.widths[i]);
    }
    writer.Flush();
    benchmark::DoNotOptimize(writer.TotalBits());
    state.SetItemsProcessed(state.iterations() * kWidths);
    // Bytes processed is the pattern's bit total divided by 8 for each iteration.
    state.SetBytesProcessed(state.iterations() * p.bits / 8);
}
BENCHMARK(BM_PutBits);

void BM_GetBits(benchmark::State& state) {
    const Pattern& p = RandomPattern();
    LoopStream source;
    TLargeBitStreamReader reader(&source);
    uint32_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kWidths; ++i)
            sum += reader.GetBits(p.widths[i]);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kWidths);
    state.SetBytesProcessed(state.iterations() * p.bits / 8);
}
BENCHMARK(BM_GetBits);

// A missing, zero, negative or unparsable value falls back to 256. The shift by 20 turns mebibytes
// into bytes, so 1024 gives 1 GiB.
int64_t FileBytes() {
    const char* mib = std::getenv("KORVANE_STREAM_BENCH_MIB");
    const int64_t n = mib ? std::atoll(mib) : 256;
    return (n > 0 ? n : 256) << 20;
}

std::string BenchFile(const char* name) {
    const char* dir = std::getenv("KORVANE_STREAM_BENCH_DIR");
    // The process id in the name keeps concurrent runs from writing the same file.
    return std::string(dir && *dir ? dir : ".") + "/" + name + "-" + std::to_string(::getpid()) + ".bin";
}

// Writes the file in 32 784-byte pieces (the bit writer's block) and closes it.
// mode 0: plain stream; 1: plain stream and the data forced to disk; 2: unbuffered.
void BM_FileWrite(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const int64_t total = FileBytes();
    // The piece is filled once with seeded random bytes and then reused for every write.
    std::vector<uint8_t> piece(32784);
    std::mt19937 rng(3);
    for (auto& b : piece)
        b = static_cast<uint8_t>(rng());
    const std::string name = BenchFile(mode == 2 ? "unbuffered" : "plain");
    for (auto _ : state) {
        std::unique_ptr<TLargeFileStream> s;
        if (mode == 2)
            s = std::make_unique<TLargeNoBufferingFileStream_NonOverlaped>(name, 0, fmCreate);
        else
            s = std::make_unique<TLargeFileStream>(name, 0, fmCreate);
        // The last piece is cut to what remains. For 256 MiB, 8188 full pieces cover 268435392
        // bytes and a final 64-byte piece completes it.
        for (int64_t done = 0; done < total; done += static_cast<int64_t>(piece.size())) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(piece.size(), total - done));
            s->WriteBuffer(piece.data(), n);
        }
        // Only mode 1 forces the data to disk, and it does so before close, so that wait is timed.
        if (mode == 1) ::fdatasync(s->Handle());
        s->Close();
        // Destroying the stream is timed as well. Only the unlink is excluded from the
        // measurement.
        s.reset();
        state.PauseTiming();
        ::unlink(name.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * total);
    state.SetLabel(mode == 0 ? "plain" : mode == 1 ? "plain+fdatasync" : "unbuffered");
}
// Every mode runs exactly 3 iterations, timed by the wall clock, because disk flushing happens
// outside the CPU time.
BENCHMARK(BM_FileWrite)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
