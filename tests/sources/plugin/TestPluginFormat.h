#pragma once
// The made-up file kind of the test plug-in: a 64-byte header (little-endian
// 32-bit fields) and nothing else; pictures and samples follow from their numbers,
// so a test knows every byte a reader must deliver.
#include <cstdint>
#include <cstring>
#include <vector>

namespace zrtest {

constexpr char kMagic[8] = {'K', 'V', 'Z', 'R', 'T', 'E', 'S', 'T'};
constexpr int kHeaderSize = 64;

// Faults a file can ask of the plug-in.
enum : uint32_t {
    FaultFileInfoFails = 1u << 0,   // get file information fails after a good open
    FaultOverDeliver = 1u << 1,     // audio reads claim one sample frame more than wanted
    FaultOddFramesFail = 1u << 2,   // odd frame numbers fail to read
    FaultAudioScaleZero = 1u << 3,  // audio scale 0
    FaultBlockAlign = 1u << 4,      // block alignment one byte too large
    FaultSmallPieces = 1u << 5,     // audio reads deliver at most 100 sample frames each
    FaultReadThrows = 1u << 6,      // reads throw a C++ exception
    FaultStreamInfoFails = 1u << 7, // get stream information fails
    FaultOverlapFails = 1u << 8,    // a read that overlaps another read of the same file fails
};

struct Header {
    uint32_t streams = 3; // bit 0 video, bit 1 audio
    uint32_t width = 16, height = 8;
    uint32_t rate = 25, scale = 1;
    uint64_t frames = 10;
    uint32_t bitsPerPixel = 24;
    uint32_t sampleRate = 8000, channels = 2, bits = 16;
    uint64_t samples = 4000;
    uint32_t faults = 0;
};

inline void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline std::vector<uint8_t> EncodeHeader(const Header& h) {
    std::vector<uint8_t> out(kHeaderSize, 0);
    std::memcpy(out.data(), kMagic, 8);
    const uint32_t fields[14] = {h.streams,
                                 h.width,
                                 h.height,
                                 h.rate,
                                 h.scale,
                                 uint32_t(h.frames),
                                 uint32_t(h.frames >> 32),
                                 h.bitsPerPixel,
                                 h.sampleRate,
                                 h.channels,
                                 h.bits,
                                 uint32_t(h.samples),
                                 uint32_t(h.samples >> 32),
                                 h.faults};
    for (int i = 0; i < 14; ++i)
        Put32(out.data() + 8 + 4 * i, fields[i]);
    return out;
}

inline bool DecodeHeader(const uint8_t* in, Header& h) {
    if (std::memcmp(in, kMagic, 8) != 0) return false;
    const uint8_t* p = in + 8;
    h.streams = Get32(p);
    h.width = Get32(p + 4);
    h.height = Get32(p + 8);
    h.rate = Get32(p + 12);
    h.scale = Get32(p + 16);
    h.frames = uint64_t(Get32(p + 20)) | uint64_t(Get32(p + 24)) << 32;
    h.bitsPerPixel = Get32(p + 28);
    h.sampleRate = Get32(p + 32);
    h.channels = Get32(p + 36);
    h.bits = Get32(p + 40);
    h.samples = uint64_t(Get32(p + 44)) | uint64_t(Get32(p + 48)) << 32;
    h.faults = Get32(p + 52);
    return true;
}

// Blue, green, red of pixel (x, y) of frame n; red is 0 when read without quality.
inline void Pixel(int64_t n, int32_t x, int32_t y, bool quality, uint8_t bgr[3]) {
    bgr[0] = static_cast<uint8_t>(x * 4 + n * 16);
    bgr[1] = static_cast<uint8_t>(y * 8 + n * 8);
    bgr[2] = quality ? static_cast<uint8_t>(n * 37 + 50) : 0;
}

// The little-endian bytes of channel c of sample frame i, bits / 8 of them.
inline void SampleBytes(int64_t i, uint32_t c, uint32_t bits, uint8_t* out) {
    const uint32_t v = static_cast<uint32_t>(i) * 2654435761u + c * 40503u + static_cast<uint32_t>(i >> 32);
    for (uint32_t k = 0; k < bits / 8; ++k)
        out[k] = static_cast<uint8_t>(v >> (8 * k));
}

} // namespace zrtest
