/*
 * Builds RIFF/AVI files in memory from nested chunks and lists so parser tests can control every
 * byte, including wrong sizes, odd header lengths and missing indexes. Small helpers make one
 * header structure each (main header, stream header, bitmap and wave formats) and return it as
 * bytes or as a padded chunk. BuildAVI puts them together into "hdrl", a "movi" list holding the
 * test chunks and the chosen index. Every multi-byte value is written little-endian through
 * AppendLE.
 */
#pragma once
// Small AVI files built byte by byte for the parser's tests: well-formed ones with
// "idx1" (relative or absolute offsets) or OpenDML indexes, and damaged ones.
#include "base/LittleEndian.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace korvane::test {

using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}
// Writes exactly the first four characters of id, so id must have at least four; a shorter string
// reads past its end.
inline void AppendId(Bytes& out, const std::string& id) {
    out.insert(out.end(), id.begin(), id.begin() + 4);
}

// A chunk with its header; declared < 0 stores the real size.
inline Bytes Chunk(const std::string& id, const Bytes& data, int64_t declared = -1) {
    Bytes out;
    AppendId(out, id);
    AppendLE<uint32_t>(out, static_cast<uint32_t>(declared < 0 ? int64_t(data.size()) : declared));
    Append(out, data);
    if (data.size() & 1) out.push_back(0);
    return out;
}

// The size covers the type fourcc and all parts but not the 8-byte list header. No pad byte is
// added, so the body stays even only while every part is even, which Chunk and List output always
// are.
inline Bytes List(const std::string& kind, const std::string& type, const std::vector<Bytes>& parts) {
    Bytes body;
    AppendId(body, type);
    for (const auto& p : parts)
        Append(body, p);
    Bytes out;
    AppendId(out, kind);
    AppendLE<uint32_t>(out, static_cast<uint32_t>(body.size()));
    Append(out, body);
    return out;
}

// Fourteen 32-bit fields, 56 bytes: flags is the fourth, frames the fifth, streams the seventh, w
// and h the ninth and tenth; the rest are zero apart from the fixed first value.
inline Bytes Avih(uint32_t streams, uint32_t flags, uint32_t frames, uint32_t w, uint32_t h) {
    Bytes b;
    for (uint32_t v : {40000u, 0u, 0u, flags, frames, 0u, streams, 0u, w, h, 0u, 0u, 0u, 0u})
        AppendLE<uint32_t>(b, v);
    return Chunk("avih", b);
}

inline Bytes Strh(const std::string& type, const std::string& handler, uint32_t scale, uint32_t rate,
                  uint32_t length, uint32_t sampleSize, size_t bytes = 56) {
    Bytes b;
    AppendId(b, type);
    // A handler that is not exactly four characters is written as a zero fourcc, so "" means no
    // handler.
    if (handler.size() == 4)
        AppendId(b, handler);
    else
        AppendLE<uint32_t>(b, 0);
    for (uint32_t v : {0u, 0u, 0u, scale, rate, 0u, length, 0u, 0u, sampleSize, 0u, 0u})
        AppendLE<uint32_t>(b, v);
    // The fields fill exactly 56 bytes; a smaller bytes value cuts the header short and a larger
    // one pads it with zeros, so tests can build truncated or extended stream headers.
    b.resize(bytes);
    return Chunk("strh", b);
}

// A bitmap header (40 bytes) followed by extra bytes (palette, masks, codec data).
inline Bytes BitmapInfo(int32_t w, int32_t h, uint16_t bits, uint32_t compression, uint32_t colorsUsed = 0,
                        const Bytes& extra = {}) {
    Bytes b;
    AppendLE<uint32_t>(b, 40);
    AppendLE<int32_t>(b, w);
    AppendLE<int32_t>(b, h);
    AppendLE<uint16_t>(b, 1);
    AppendLE<uint16_t>(b, bits);
    AppendLE<uint32_t>(b, compression);
    // Fills the remaining five 32-bit fields; colorsUsed is the fourth of them, which brings the
    // header to 40 bytes before extra.
    for (uint32_t v : {0u, 0u, 0u, colorsUsed, 0u})
        AppendLE<uint32_t>(b, v);
    Append(b, extra);
    return b;
}

// A 16-byte wave format with no extension size field. For 2 channels of 16 bits at 44100 Hz, align
// is 4 and the byte rate is 176400.
inline Bytes WaveFormat(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    Bytes b;
    const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
    AppendLE<uint16_t>(b, tag);
    AppendLE<uint16_t>(b, channels);
    AppendLE<uint32_t>(b, rate);
    AppendLE<uint32_t>(b, rate * align);
    AppendLE<uint16_t>(b, align);
    AppendLE<uint16_t>(b, bits);
    return b;
}

struct TestChunk {
    std::string id; // "00db", "01wb"...
    Bytes data;
    // Key chunks get flag 0x10 in "idx1"; non-key ones set bit 31 of the size in "ix00".
    bool key = true;
};

enum class TestIndex { None, Relative, Absolute, OpenDML };

// hdrl (avih + the given stream lists) + movi (chunks) + the chosen index. With
// OpenDML the first stream list gets an "indx" pointing at an "ix00" at the end of
// "movi" (stream 0's chunks only) and "idx1" is written as well.
inline Bytes BuildAVI(const std::vector<Bytes>& strlParts0, const std::vector<std::vector<Bytes>>& moreStrls,
                      const std::vector<TestChunk>& chunks, TestIndex index, uint32_t headerStreams = 0,
                      uint32_t flags = 0x10) {
    // A non-zero headerStreams overrides the real count of stream lists, for files whose main
    // header disagrees with them.
    const uint32_t streams = headerStreams ? headerStreams : uint32_t(1 + moreStrls.size());
    int64_t ixPosition = 0;
    Bytes file;
    // Two passes because "indx" in "hdrl" must hold the file position of "ix00", which lies after
    // "hdrl". The first pass writes a zero position; the offset is a fixed 8 bytes wide, so "hdrl"
    // keeps its size and the second pass writes the position found by the first.
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<Bytes> strl0 = strlParts0;
        if (index == TestIndex::OpenDML) {
            Bytes indx;
            AppendLE<uint16_t>(indx, 4);
            indx.push_back(0);
            indx.push_back(0); // index of indexes
            AppendLE<uint32_t>(indx, 1);
            AppendId(indx, chunks.empty() ? "00db" : chunks[0].id);
            for (int i = 0; i < 3; ++i)
                AppendLE<uint32_t>(indx, 0);
            AppendLE<uint64_t>(indx, static_cast<uint64_t>(ixPosition));
            AppendLE<uint32_t>(indx, 0);
            uint32_t count = 0;
            for (const auto& c : chunks)
                count += c.id.compare(0, 2, "00") == 0;
            AppendLE<uint32_t>(indx, count);
            strl0.push_back(Chunk("indx", indx));
        }
        std::vector<Bytes> hdrl = {Avih(streams, flags, 0, 0, 0), List("LIST", "strl", strl0)};
        for (const auto& s : moreStrls)
            hdrl.push_back(List("LIST", "strl", s));
        const Bytes hdrlList = List("LIST", "hdrl", hdrl);
        // 12 bytes of RIFF header and "AVI " type, then "hdrl", then the 8-byte "LIST" header of
        // "movi": this is the position of the "movi" fourcc.
        const int64_t moviTypePosition = 12 + int64_t(hdrlList.size()) + 8;
        Bytes movi;
        AppendId(movi, "movi");
        Bytes idx1;
        Bytes ix;
        for (const auto& c : chunks) {
            const int64_t at = moviTypePosition + int64_t(movi.size()); // chunk header position
            Append(movi, Chunk(c.id, c.data));
            AppendId(idx1, c.id);
            AppendLE<uint32_t>(idx1, c.key ? 0x10u : 0u);
            AppendLE<uint32_t>(
                idx1, static_cast<uint32_t>(index == TestIndex::Absolute ? at : at - moviTypePosition));
            AppendLE<uint32_t>(idx1, static_cast<uint32_t>(c.data.size()));
            if (c.id.compare(0, 2, "00") == 0) {
                // at + 8 skips the chunk header, so with base offset 0 each entry holds the
                // absolute position of the chunk data.
                AppendLE<uint32_t>(ix, static_cast<uint32_t>(at + 8)); // base offset 0
                AppendLE<uint32_t>(ix, static_cast<uint32_t>(c.data.size()) | (c.key ? 0 : 0x80000000u));
            }
        }
        if (index == TestIndex::OpenDML) {
            ixPosition = moviTypePosition + int64_t(movi.size());
            Bytes body;
            AppendLE<uint16_t>(body, 2);
            body.push_back(0);
            body.push_back(1); // index of chunks
            // Each "ix00" entry is two 32-bit values, 8 bytes, so this is the entry count.
            AppendLE<uint32_t>(body, static_cast<uint32_t>(ix.size() / 8));
            AppendId(body, chunks.empty() ? "00db" : chunks[0].id);
            AppendLE<uint64_t>(body, 0);
            AppendLE<uint32_t>(body, 0);
            Append(body, ix);
            Append(movi, Chunk("ix00", body));
        }
        Bytes riff;
        AppendId(riff, "AVI ");
        Append(riff, hdrlList);
        Bytes moviList;
        AppendId(moviList, "LIST");
        AppendLE<uint32_t>(moviList, static_cast<uint32_t>(movi.size()));
        Append(moviList, movi);
        Append(riff, moviList);
        // With OpenDML "idx1" is written as well, so the file also carries an old-style index.
        if (index != TestIndex::None) Append(riff, Chunk("idx1", idx1));
        file.clear();
        AppendId(file, "RIFF");
        AppendLE<uint32_t>(file, static_cast<uint32_t>(riff.size()));
        Append(file, riff);
    }
    return file;
}

// One 24-bit uncompressed video stream list of w x h.
inline std::vector<Bytes> VideoStrl(int32_t w, int32_t h, uint32_t frames, uint16_t bits = 24,
                                    uint32_t compression = 0, uint32_t colorsUsed = 0,
                                    const Bytes& extra = {}) {
    // The stream header has scale 1, rate 25 and no handler.
    return {Strh("vids", "", 1, 25, frames, 0),
            Chunk("strf", BitmapInfo(w, h, bits, compression, colorsUsed, extra))};
}

} // namespace korvane::test
