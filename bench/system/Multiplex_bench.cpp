// Multiplexing throughput: a prepared video and audio pair multiplexed in memory
// into each system stream type. KV_MUX_VIDEO / KV_MUX_AUDIO name elementary-stream
// files to use instead of the built-in synthetic pair (bench/scripts/mux_vs_mplex.sh
// sets them to the files it also hands to mplex).
#include "system/MPEGSystemEncoder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using namespace korvane;

// The whole file is read into memory. A missing file yields an empty vector.
Bytes ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Appends the four-byte start prefix 00 00 01 followed by c.
void Code(Bytes& b, uint8_t c) {
    b.insert(b.end(), {0, 0, 1, c});
}

// Sixty seconds of a 1150 kbit/s picture stream with GOPs of 13 and Layer II audio at 224 kbit/s.
Bytes SyntheticVideo() {
    Bytes b;
    // Each entry holds a number and a picture kind from 1 to 3. The number is packed into 10 bits
    // ahead of the kind's 3 bits in the picture header, and the kind sets the picture's size.
    const int order[13][2] = {{0, 1}, {3, 2}, {1, 3}, {2, 3},  {6, 2},  {4, 3}, {5, 3},
                              {9, 2}, {7, 3}, {8, 3}, {12, 2}, {10, 3}, {11, 3}};
    // The 18-bit rate field is spread over three bytes. For 2875, rate >> 10 gives 2, rate >> 2
    // gives 718, which wraps to 206 in a byte, and (rate & 3) << 6 gives 0xC0, combined with 0x20
    // to make 0xE0.
    const int64_t rate = 2875;
    // There are 138 groups of 13 pictures each, which is 1794 pictures in all.
    for (int g = 0; g < 138; ++g) {
        Code(b, 0xB3);
        b.insert(b.end(),
                 {0x16, 0x00, 0xF0, 0x14, static_cast<uint8_t>(rate >> 10), static_cast<uint8_t>(rate >> 2),
                  static_cast<uint8_t>(((rate & 3) << 6) | 0x20), 0xA0});
        Code(b, 0xB8);
        b.insert(b.end(), {0x00, 0x08, 0x00, 0x40});
        for (const auto& p : order) {
            Code(b, 0x00);
            // For example, entry {3, 2} gives the header bytes 0x00 and 0xC0 | 0x10 = 0xD0,
            // followed by 0xFF and 0xF8.
            b.insert(b.end(), {static_cast<uint8_t>(p[0] >> 2),
                               static_cast<uint8_t>(((p[0] & 3) << 6) | (p[1] << 3)), 0xFF, 0xF8});
            const int size = p[1] == 1 ? 12000 : p[1] == 2 ? 5000 : 2500;
            // Each chunk is a 4-byte code plus 996 filler bytes, which is 1000 bytes. A kind-1
            // picture of 12000 bytes therefore becomes 12 chunks, with codes 1 to 12.
            for (int k = 0; k < size; k += 1000) {
                Code(b, static_cast<uint8_t>(1 + k / 1000));
                b.insert(b.end(), 996, static_cast<uint8_t>(0x21 + k / 1000));
            }
        }
    }
    // A single closing code ends the stream, after the last group.
    Code(b, 0xB7);
    return b;
}

Bytes SyntheticAudio() {
    Bytes a;
    for (int i = 0; i < 2297; ++i) {
        // In every run of ten frames, the first four are padded: they are 732 bytes and set 0x02
        // in the third header byte, while the other six are 731 bytes.
        const bool pad = (i % 10) < 4;
        Bytes f(731 + pad, 0x55);
        f[0] = 0xFF;
        f[1] = 0xFD;
        f[2] = static_cast<uint8_t>(0xB0 | (pad ? 2 : 0));
        f[3] = 0x04;
        a.insert(a.end(), f.begin(), f.end());
    }
    return a;
}

// An in-memory output that keeps its block between runs, so the benchmark
// measures the multiplexer rather than memory growth.
class Sink : public TLargeStream {
public:
    int32_t Read(void* buffer, int32_t count) override {
        // The byte count is clamped between zero and the bytes left before size_, so reading at or
        // past the end returns 0.
        const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, size_ - position_));
        std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
        position_ += n;
        return static_cast<int32_t>(n);
    }
    int32_t Write(const void* buffer, int32_t count) override {
        // When a write would overrun the block, the block grows to twice the needed end, so a long
        // sequence of appends triggers only a few reallocations.
        if (position_ + count > static_cast<int64_t>(data_.size()))
            data_.resize(static_cast<size_t>((position_ + count) * 2));
        std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
        position_ += count;
        // size_ tracks the furthest byte written. A seek back followed by a write inside the data
        // leaves the size unchanged.
        size_ = std::max(size_, position_);
        return count;
    }
    int64_t Seek(int64_t offset, uint16_t origin) override {
        // Any origin other than beginning or current is taken as relative to size_.
        position_ = origin == soFromBeginning ? offset
                    : origin == soFromCurrent ? position_ + offset
                                              : size_ + offset;
        return position_;
    }
    // Resets the position and size but keeps data_. After the first run, writes reuse the block
    // already grown.
    void Rewind() { position_ = size_ = 0; }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0, size_ = 0;
};

// Each input comes from its file when the matching variable is set and is synthesised otherwise;
// the two choices are independent.
struct Pair {
    Bytes video, audio;
    Pair() {
        const char* v = std::getenv("KV_MUX_VIDEO");
        const char* a = std::getenv("KV_MUX_AUDIO");
        video = v ? ReadAll(v) : SyntheticVideo();
        audio = a ? ReadAll(a) : SyntheticAudio();
    }
};

// The pair is built once, on first use, and shared by both benchmarks that read it.
const Pair& Inputs() {
    static const Pair pair;
    return pair;
}

void BM_Multiplex(benchmark::State& state) {
    const Pair& in = Inputs();
    const int type = static_cast<int>(state.range(0));
    // The memory input streams are filled before timing. The same two streams are handed to a new
    // encoder in every iteration.
    TLargeMemoryStream video, audio;
    video.Write(in.video.data(), static_cast<int32_t>(in.video.size()));
    audio.Write(in.audio.data(), static_cast<int32_t>(in.audio.size()));
    int64_t outBytes = 0;
    Sink out;
    for (auto _ : state) {
        // Rewinding the sink makes every run write from offset 0 into the same block.
        out.Rewind();
        TMPEGSystemEncoder encoder(out, TMPEGSystemEncoderConfig{0, static_cast<uint8_t>(type)});
        encoder.AddStream({MPEGStreamKind_Video, 0, 0}, video);
        encoder.AddStream({MPEGStreamKind_Audio, 0, 0}, audio);
        encoder.EndEncode();
        // Only the last run's output size is kept, and it is reported in units of 10^6 bytes.
        outBytes = encoder.GetOutputSize();
    }
    // The byte rate counts input bytes, video plus audio, not the bytes written.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(in.video.size() + in.audio.size()));
    state.counters["output_MB"] = static_cast<double>(outBytes) / 1e6;
}

// Every system stream type, timed in milliseconds of wall time.
void AllStreamTypes(benchmark::internal::Benchmark* b) {
    // Four system stream types are registered as arguments to one benchmark.
    b->Arg(MPEGSystemEncoder_StreamType_MPEG1)
        ->Arg(MPEGSystemEncoder_StreamType_MPEG1_VideoCD)
        ->Arg(MPEGSystemEncoder_StreamType_MPEG2_Program)
        ->Arg(MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

BENCHMARK(BM_Multiplex)->Apply(AllStreamTypes);

// Sixty seconds of DVD material: 720x480 MPEG-2 at 29.97 fps (about 4.8 Mbit/s,
// a 6 Mbit/s peak, GOPs of 13) and 48 kHz Layer II audio at 224 kbit/s.
Bytes SyntheticDVDVideo() {
    Bytes b;
    const int order[13][2] = {{0, 1}, {3, 2}, {1, 3}, {2, 3},  {6, 2},  {4, 3}, {5, 3},
                              {9, 2}, {7, 3}, {8, 3}, {12, 2}, {10, 3}, {11, 3}};
    // 15000 units of 400 bit/s is 6 Mbit/s, the peak given above. It is packed into the same three
    // bytes as in SyntheticVideo.
    const int64_t rate = 15000; // 400 bit/s units
    for (int g = 0; g < 138; ++g) {
        Code(b, 0xB3);
        b.insert(b.end(),
                 {0x2D, 0x01, 0xE0, 0x24, static_cast<uint8_t>(rate >> 10), static_cast<uint8_t>(rate >> 2),
                  static_cast<uint8_t>(((rate & 3) << 6) | 0x20 | (112 >> 5)),
                  static_cast<uint8_t>((112 & 0x1F) << 3)});
        Code(b, 0xB5);
        b.insert(b.end(), {0x14, 0x8A, 0x00, 0x01, 0x00, 0x00});
        Code(b, 0xB8);
        b.insert(b.end(), {0x00, 0x08, 0x00, 0x40});
        for (const auto& p : order) {
            Code(b, 0x00);
            b.insert(b.end(), {static_cast<uint8_t>(p[0] >> 2),
                               static_cast<uint8_t>(((p[0] & 3) << 6) | (p[1] << 3)), 0xFF, 0xF8});
            // At 1000 bytes per chunk, these sizes give 60, 25 and 12 or 13 chunks.
            const int size = p[1] == 1 ? 60000 : p[1] == 2 ? 25000 : 12500;
            for (int k = 0; k < size; k += 1000) {
                // The modulos keep the code byte within 1..175 and the filler byte within
                // 0x21..0x60, however many chunks a picture has.
                Code(b, static_cast<uint8_t>(1 + (k / 1000) % 0xAF));
                b.insert(b.end(), 996, static_cast<uint8_t>(0x21 + (k / 1000) % 64));
            }
        }
    }
    Code(b, 0xB7);
    return b;
}

Bytes SyntheticDVDAudio() {
    Bytes a;
    // The audio is 2500 frames of 672 bytes each, with no padded frames.
    for (int i = 0; i < 2500; ++i) {
        Bytes f(672, 0x55);
        f[0] = 0xFF;
        f[1] = 0xFD;
        f[2] = 0xB4; // 224 kbit/s, 48 kHz
        f[3] = 0x04;
        a.insert(a.end(), f.begin(), f.end());
    }
    return a;
}

// The same DVD-legal pair into the plain MPEG-2 program stream and the DVD
// stream: what the navigation packs and group-aligned packets cost.
void BM_MultiplexDVDMaterial(benchmark::State& state) {
    // Both synthetic streams are built once per process, on the first run of this benchmark.
    static const Bytes videoBytes = SyntheticDVDVideo(), audioBytes = SyntheticDVDAudio();
    const int type = static_cast<int>(state.range(0));
    TLargeMemoryStream video, audio;
    video.Write(videoBytes.data(), static_cast<int32_t>(videoBytes.size()));
    audio.Write(audioBytes.data(), static_cast<int32_t>(audioBytes.size()));
    int64_t outBytes = 0;
    Sink out;
    for (auto _ : state) {
        out.Rewind();
        TMPEGSystemEncoder encoder(out, TMPEGSystemEncoderConfig{0, static_cast<uint8_t>(type)});
        encoder.AddStream({MPEGStreamKind_Video, 0, 0}, video);
        encoder.AddStream({MPEGStreamKind_Audio, 0, 0}, audio);
        encoder.EndEncode();
        outBytes = encoder.GetOutputSize();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(videoBytes.size() + audioBytes.size()));
    state.counters["output_MB"] = static_cast<double>(outBytes) / 1e6;
}

BENCHMARK(BM_MultiplexDVDMaterial)
    ->Arg(MPEGSystemEncoder_StreamType_MPEG2_Program)
    ->Arg(MPEGSystemEncoder_StreamType_DVD)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// File to file through MultiplexFiles (the tools' entry), when real files are given.
void BM_MultiplexFiles(benchmark::State& state) {
    const char* v = std::getenv("KV_MUX_VIDEO");
    const char* a = std::getenv("KV_MUX_AUDIO");
    if (!v || !a) {
        state.SkipWithError("KV_MUX_VIDEO and KV_MUX_AUDIO are not set");
        return;
    }
    // The output goes into TMPDIR, or /tmp when that is not set. It is overwritten on each run and
    // removed after all runs.
    const char* tmp = std::getenv("TMPDIR");
    const std::string out = std::string(tmp ? tmp : "/tmp") + "/kv_mux_bench.mpg";
    const int type = static_cast<int>(state.range(0));
    for (auto _ : state)
        MultiplexFiles(out, type, {{v}, {a}});
    std::remove(out.c_str());
    // Because both variables are set here, Inputs() reads these same files, so the byte rate
    // counts their sizes.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(Inputs().video.size() + Inputs().audio.size()));
}

// This benchmark covers the same four stream types, in wall-clock milliseconds, as BM_Multiplex.
BENCHMARK(BM_MultiplexFiles)->Apply(AllStreamTypes);

} // namespace
