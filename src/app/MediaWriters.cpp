/*
 * Turns decoded pictures and sound into byte streams that other tools read. OutputSink sends bytes
 * either to standard output or to a replacing file. ToYCbCr converts a 24-bit frame into the
 * planes that TY4MWriter writes after a YUV4MPEG2 header and a FRAME line. WritePCMWave writes
 * WaveHeader's 44 bytes, then pulls sample frames from a callback in bounded pieces. Write
 * failures come back as false or as a message string, while OutputSink::Commit throws when
 * flushing standard output fails. TY4MWriter keeps a reference to its sink, so the sink must
 * outlive it.
 */
#include "app/MediaWriters.h"

#include "base/Format.h"
#include "base/LittleEndian.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvane {

namespace {

// BT.601 limited range, 16-bit fixed point.
constexpr int32_t kYR = 16829, kYG = 33039, kYB = 6416;
// Each chroma row sums to zero (-9714 - 19070 + 28784 = 0), so any grey pixel gives Cb = Cr = 128.
// The luma row sums to 56284, which is 219/255 of 65536 and so maps 0..255 onto 16..235.
constexpr int32_t kUR = -9714, kUG = -19070, kUB = 28784;
constexpr int32_t kVR = 28784, kVG = -24103, kVB = -4681;

// Clamps to 0..255, so an out-of-range sum saturates instead of wrapping when it is cast to a
// byte.
uint8_t Clip8(int64_t v) {
    return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
}

// floor(num / den + 1/2) for den > 0: the same rounding as "(v + 32768) >> 16".
int64_t RoundDiv(int64_t num, int64_t den) {
    // Example with den 65536: num 98304 (1.5 units) gives q 131072 and a result of 2. num -98304
    // gives q -65536 and a result of -1, which is floor(-1.5 + 0.5) and not truncation toward
    // zero.
    const int64_t q = num + den / 2;
    return q >= 0 ? q / den : -((-q + den - 1) / den);
}

} // namespace

OutputSink::OutputSink(const std::string& name) {
    // Any name other than "-" opens a replacing file. With "-", file_ stays null and both Write
    // and Commit go to stdout.
    if (name != "-") file_ = std::make_unique<platform::TReplacingFile>(name);
}

bool OutputSink::Write(const void* data, size_t size) {
    if (file_) return file_->Write(data, size);
    return std::fwrite(data, 1, size, stdout) == size;
}

void OutputSink::Commit() {
    if (file_)
        file_->Commit();
    else if (std::fflush(stdout) != 0)
        throw std::runtime_error("Stream writing error");
}

// One frame as planar Y, Cb, Cr (4:4:4, or 4:2:0 with chroma from the average of
// each 2x2 block, centred between the luma samples).
void ToYCbCr(const TDIB& image, bool yuv420, std::vector<uint8_t>& out) {
    const int32_t w = image.Width(), h = image.Height();
    // With 4:2:0 the chroma planes round odd sizes up: a 5x3 frame gives cw 3 and ch 2, and an
    // output of 15 + 2*6 = 27 bytes.
    const int32_t cw = yuv420 ? (w + 1) / 2 : w, ch = yuv420 ? (h + 1) / 2 : h;
    out.assign(size_t(w) * h + 2 * size_t(cw) * ch, 0);
    uint8_t* Y = out.data();
    uint8_t* U = Y + size_t(w) * h;
    uint8_t* V = U + size_t(cw) * ch;
    // Per-cell sums and sample counts let the edge cells of odd-sized frames average only the
    // pixels they really cover. In the 5x3 example, the cell at row 1, column 2 receives just
    // pixel (4, 2), so its n ends as 1.
    std::vector<int64_t> su(size_t(cw) * ch, 0), sv(size_t(cw) * ch, 0), n(size_t(cw) * ch, 0);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = image.ScanLine(y);
        for (int32_t x = 0; x < w; ++x) {
            // Scan lines are read as three bytes per pixel, in blue, green, red order.
            const int32_t b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
            // White (255, 255, 255) gives (56284*255 + 32768) >> 16 = 219, so Y = 235; black gives
            // 16.
            Y[size_t(y) * w + x] = Clip8(16 + ((kYR * r + kYG * g + kYB * b + 32768) >> 16));
            // In 4:4:4 each pixel is its own chroma cell, so cw equals w and every n ends as 1.
            const size_t c = yuv420 ? size_t(y / 2) * cw + x / 2 : size_t(y) * w + x;
            su[c] += kUR * r + kUG * g + kUB * b;
            sv[c] += kVR * r + kVG * g + kVB * b;
            ++n[c];
        }
    }
    for (size_t c = 0; c < su.size(); ++c) {
        // Dividing by n << 16 averages the cell and removes the 16-bit scale in one rounded step.
        // For a full 2x2 cell the divisor is 262144.
        const int64_t d = n[c] << 16;
        U[c] = Clip8(128 + RoundDiv(su[c], d));
        V[c] = Clip8(128 + RoundDiv(sv[c], d));
    }
}

std::vector<uint8_t> WaveHeader(const TPCMFormat& f, int64_t dataBytes) {
    std::vector<uint8_t> h;
    h.reserve(44);
    const auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
    tag("RIFF");
    // The RIFF size counts everything after its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk
    // and 8 for the data chunk header, hence 36 plus the samples.
    AppendLE<uint32_t>(h, static_cast<uint32_t>(36 + dataBytes));
    tag("WAVE");
    tag("fmt ");
    AppendLE<uint32_t>(h, 16);
    AppendLE<uint16_t>(h, 1); // PCM
    AppendLE<uint16_t>(h, static_cast<uint16_t>(f.Channels));
    AppendLE<uint32_t>(h, static_cast<uint32_t>(f.SamplesPerSec));
    AppendLE<uint32_t>(h, static_cast<uint32_t>(f.AvgBytesPerSec()));
    AppendLE<uint16_t>(h, static_cast<uint16_t>(f.BlockAlign()));
    AppendLE<uint16_t>(h, static_cast<uint16_t>(f.BitsPerSample));
    tag("data");
    AppendLE<uint32_t>(h, static_cast<uint32_t>(dataBytes));
    return h;
}

TY4MWriter::TY4MWriter(OutputSink& sink, int32_t width, int32_t height, int64_t rateNum, int64_t rateDen,
                       const char* aspect, bool yuv420)
    : sink_(sink), yuv420_(yuv420) {
    const std::string header = Format("YUV4MPEG2 W%d H%d F%d:%d Ip %s %s\n", width, height, rateNum, rateDen,
                                      aspect, yuv420 ? "C420jpeg" : "C444");
    ok_ = sink_.Write(header.data(), header.size());
}

bool TY4MWriter::Write(const TDIB& picture) {
    if (!ok_) return false;
    ToYCbCr(picture, yuv420_, planes_);
    // ok_ is sticky: after any failed write, later calls return false without touching the sink.
    ok_ = sink_.Write("FRAME\n", 6) && sink_.Write(planes_.data(), planes_.size());
    return ok_;
}

std::string WritePCMWave(OutputSink& sink, const TPCMFormat& format, int64_t count, int32_t chunkBytes,
                         const TSampleSource& source) {
    const int32_t block = format.BlockAlign();
    if (block <= 0) return "This audio format is not supported.";
    const int64_t dataBytes = count * block;
    // The limit keeps 36 + dataBytes within the 32-bit RIFF size field that WaveHeader writes.
    if (dataBytes > int64_t(0xFFFFFFFFu) - 36) return "The sound does not fit one WAVE file (4 GiB).";
    const std::vector<uint8_t> header = WaveHeader(format, dataBytes);
    if (!sink.Write(header.data(), header.size())) return "Stream writing error";
    // Frames per call: chunkBytes 65536 with a 4-byte block gives 16384. A chunkBytes smaller than
    // one block still moves one frame per call.
    const int32_t chunk = std::max<int32_t>(1, chunkBytes / block);
    std::vector<uint8_t> buffer(size_t(chunk) * block);
    for (int64_t done = 0; done < count;) {
        const int32_t want = static_cast<int32_t>(std::min<int64_t>(chunk, count - done));
        const int32_t got = source(done, want, buffer.data(), static_cast<int32_t>(buffer.size()));
        // A source that returns nothing would stall the loop, and one that returns more than asked
        // would overrun count, so both end with a reading error before Commit is reached.
        if (got <= 0 || got > want) return "Stream reading error";
        if (!sink.Write(buffer.data(), size_t(got) * block)) return "Stream writing error";
        done += got;
    }
    sink.Commit();
    return std::string();
}

} // namespace korvane
