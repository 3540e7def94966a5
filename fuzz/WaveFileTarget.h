#pragma once
// The fuzz body for WAVE files, shared by the fuzz program and the corpus test:
// the RIFF scanner over a memory stream, then the audio decoder reading the data
// sequentially and at scattered positions. Any exception with a message is a
// refusal; a crash, a sanitizer report or a broken promise (abort) is a finding.
#include "sources/ACMDecoder.h"
#include "sources/WaveReader.h"
#include "streams/LargeStream.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <vector>

namespace korvane::fuzz {

// Returns true when the input opened as a WAVE file with a decoder.
inline bool RunWaveFileInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return false;
    TLargeMemoryStream stream;
    stream.Write(data, static_cast<int32_t>(size));
    stream.SetPosition(0);
    try {
        TWaveFileReader reader(&stream);
        if (reader.DataSize() <= 0 || reader.DataSize() > static_cast<int64_t>(size)) std::abort();
        auto pull = [&reader](int32_t blocks, int32_t blockSize, void* to, int64_t first) -> int32_t {
            const int32_t got = reader.ReadBlocks(to, blocks, blockSize, first);
            if (got < 0 || got > std::max(blocks, 0)) std::abort();
            return got;
        };
        TACMDecoder decoder(reader.FormatBlock(), reader.DataSize(), pull);
        const TWaveFormat& out = decoder.OutputFormat();
        if (out.FormatTag != WAVE_FORMAT_PCM || out.BlockAlign == 0 ||
            out.BlockAlign != out.Channels * out.BitsPerSample / 8)
            std::abort();
        const int64_t count = decoder.OutputSampleCount();
        std::vector<uint8_t> buffer(static_cast<size_t>(out.BlockAlign) * 4096);
        auto read = [&](int64_t first, int32_t wanted) {
            bool success = false;
            const int32_t n =
                decoder.Decode(buffer.data(), static_cast<int32_t>(buffer.size()), wanted, first, success);
            if (n < 0 || n > wanted || (n > 0 && n > count - first)) std::abort();
            return n;
        };
        // A sequential pass over the start, then jumps back and forth.
        for (int64_t at = 0; at < std::min<int64_t>(count, 1 << 16); at += 4096)
            read(at, 4096);
        for (int64_t at : {count - 1, int64_t{0}, count / 2, count - 5000, int64_t{7}, count + 10})
            if (at >= 0) read(at, 1000);
        return true;
    } catch (const std::exception&) {
        return false; // refused with a message: fine
    }
}

} // namespace korvane::fuzz
