#pragma once
// Hand-made RIFF WAVE files for the reader and source tests: chunks with any
// declared size, so damaged headers are as easy to write as good ones.
#include "streams/LargeStream.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvane::test {

struct TChunk {
    std::string id;
    std::vector<uint8_t> body;
    int64_t declaredSize = -1; // -1: the body's size
};

inline void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline std::vector<uint8_t> FmtBody(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t byteRate,
                                    uint16_t align, uint16_t bits) {
    std::vector<uint8_t> b;
    Put16(b, tag);
    Put16(b, channels);
    Put32(b, rate);
    Put32(b, byteRate);
    Put16(b, align);
    Put16(b, bits);
    return b;
}

// WAVE_FORMAT_EXTENSIBLE whose sub-format GUID is either tag-derived or the given bytes.
inline std::vector<uint8_t> ExtensibleFmtBody(uint16_t channels, uint32_t rate, uint16_t bits,
                                              uint16_t subTag, bool tagGuid = true) {
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    auto b = FmtBody(0xFFFE, channels, rate, rate * align, align, bits);
    Put16(b, 22);   // cbSize
    Put16(b, bits); // valid bits
    Put32(b, 0);    // channel mask
    Put16(b, subTag);
    const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    for (uint8_t t : tail)
        b.push_back(tagGuid ? t : static_cast<uint8_t>(t ^ 0x5A));
    return b;
}

inline std::vector<uint8_t> Riff(const std::vector<TChunk>& chunks, const char* form = "WAVE") {
    std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(form[i]));
    for (const auto& c : chunks) {
        for (char ch : c.id)
            b.push_back(static_cast<uint8_t>(ch));
        Put32(b, static_cast<uint32_t>(c.declaredSize < 0 ? c.body.size()
                                                          : static_cast<uint64_t>(c.declaredSize)));
        b.insert(b.end(), c.body.begin(), c.body.end());
        if (c.declaredSize < 0 && (c.body.size() & 1)) b.push_back(0);
    }
    const uint32_t riffSize = static_cast<uint32_t>(b.size() - 8);
    std::memcpy(&b[4], &riffSize, 4);
    return b;
}

// Bytes that differ from their neighbours, so misplaced reads show.
inline std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(i * 37 + 11 + (i >> 8));
    return d;
}

inline TLargeMemoryStream MemoryStream(const std::vector<uint8_t>& bytes) {
    TLargeMemoryStream m;
    m.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    m.SetPosition(0);
    return m;
}

} // namespace korvane::test
