/*
 * Scans a RIFF WAVE stream once at construction for its "fmt " and "data" chunks, then serves
 * reads from the data chunk. Scan keeps the raw format block, parses it into wave_, and clamps the
 * declared data size to what the file holds. ReadBytes remembers the stream position in position_,
 * so back-to-back reads skip the seek, and ReadBlocks turns block numbers into byte offsets for
 * ReadBytes. Both constructors run Scan, so a reader either has a format and a non-empty data
 * chunk or its constructor threw EWaveFileError.
 */
#include "sources/WaveReader.h"

#include "base/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {
// Longer format blocks are not formats but damage; nothing real comes near this.
constexpr uint32_t kMaxFormatSize = 65536;
} // namespace

TWaveFileReader::TWaveFileReader(TLargeStream* stream) : stream_(stream) {
    Scan();
}

TWaveFileReader::TWaveFileReader(const std::string& fileName)
    : owned_(FileStreamClass()(fileName, 0, fmOpenRead | fmShareDenyWrite)), stream_(owned_.get()) {
    Scan();
}

void TWaveFileReader::Scan() {
    uint8_t riff[12];
    stream_->SetPosition(0);
    stream_->ReadBuffer(riff, 12);
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        throw EWaveFileError("no RIFF WAVE header");
    const int64_t fileSize = stream_->GetSize();
    int64_t pos = 12;
    bool haveFormat = false, haveData = false;
    uint32_t rawDataSize = 0;
    // Sizes are unsigned 32-bit: every chunk moves the scan forward, and a chunk
    // that claims more than the file holds ends the scan instead of looping.
    while (pos + 8 <= fileSize) {
        // Zero-filled, so a short read leaves a zero chunk id and the scan stops at the next
        // check.
        uint8_t header[8] = {};
        stream_->SetPosition(pos);
        stream_->Read(header, 8);
        // Four zero bytes in the id position end the scan; any chunk after them is not looked at.
        if (GetLE<uint32_t>(header) == 0) break;
        const uint32_t size = GetLE<uint32_t>(header + 4);
        const int64_t body = pos + 8;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (size < 16) throw EWaveFileError("format chunk shorter than 16 bytes");
            if (size > kMaxFormatSize) throw EWaveFileError("format chunk larger than 64 KiB");
            // The max with 0 keeps a body start past the end from turning into a huge unsigned
            // room. Example: fileSize 100 and body 92 leave 8 bytes, so a 16-byte format chunk
            // throws.
            if (size > static_cast<uint64_t>(std::max<int64_t>(0, fileSize - body)))
                throw EWaveFileError("format chunk runs past the end of the file");
            // A later "fmt " chunk replaces an earlier one, so the last one wins.
            formatBlock_.assign(size, 0);
            // The cast cannot overflow, because size is at most 65536 here.
            stream_->ReadBuffer(formatBlock_.data(), static_cast<int32_t>(size));
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // As with the format, a later "data" chunk replaces an earlier one.
            rawDataSize = size;
            dataStart_ = body;
            haveData = true;
        }
        // Chunk bodies are padded to an even length. Example: a 17-byte chunk at pos 12 moves the
        // scan to 12 + 8 + 17 + 1 = 38.
        pos = body + static_cast<int64_t>(size) + (size & 1);
    }
    if (!haveFormat) throw EWaveFileError("no format chunk");
    if (!haveData) throw EWaveFileError("no data chunk");

    wave_ = ParseWaveFormat(formatBlock_.data(), formatBlock_.size());
    if (wave_.BlockAlign == 0) throw EWaveFileError("block alignment is zero");
    if (wave_.AvgBytesPerSec == 0) throw EWaveFileError("byte rate is zero");
    if (wave_.Channels == 0) throw EWaveFileError("no channels");

    // A recording cut off before its header was finished (or written with the size
    // left open as 0xFFFFFFFF) holds less than it declares: take what is there.
    const int64_t available = std::max<int64_t>(0, fileSize - dataStart_);
    // Example: a size left open as 0xFFFFFFFF with 1000 bytes after dataStart_ gives dataSize_
    // 1000.
    dataSize_ = std::min<int64_t>(rawDataSize, available);
    if (dataSize_ <= 0) throw EWaveFileError("empty data chunk");
    // An unknown position makes the first ReadBytes seek.
    position_ = -1;
}

int32_t TWaveFileReader::ReadBytes(void* destination, int32_t count, int64_t start) {
    // start is an offset inside the data chunk; a start at or past its end reads nothing.
    if (start < 0 || start >= dataSize_ || count <= 0) return 0;
    // Example: dataSize_ 1000, start 990 and count 64 read 10 bytes.
    const int64_t n = std::min<int64_t>(count, dataSize_ - start);
    const int64_t absolute = dataStart_ + start;
    // After a sequential read the stream already sits at absolute, so the seek is skipped.
    if (absolute != position_) {
        if (stream_->Seek(absolute, soFromBeginning) != absolute) {
            position_ = -1;
            return 0;
        }
        position_ = absolute;
    }
    const int32_t got = stream_->Read(destination, static_cast<int32_t>(n));
    // A failed or empty read forgets the position, so the next call seeks again.
    if (got > 0)
        position_ += got;
    else
        position_ = -1;
    return std::max(got, 0);
}

int32_t TWaveFileReader::ReadBlocks(void* destination, int32_t blocks, int32_t blockSize,
                                    int64_t firstBlock) {
    // A firstBlock beyond the data returns 0. Example: 1000 bytes of 4-byte blocks accept
    // firstBlock up to 250, and 250 then reads nothing in ReadBytes.
    if (blocks <= 0 || blockSize <= 0 || firstBlock < 0 || firstBlock > dataSize_ / blockSize) return 0;
    // Caps the request at the largest whole number of blocks that fits in int32. Example:
    // blockSize 4 caps it at 2147483644 bytes, so the cast below keeps whole blocks.
    const int64_t bytes = std::min<int64_t>(int64_t{blocks} * blockSize, INT32_MAX / blockSize * blockSize);
    // Integer division drops a trailing partial block. Example: 10 bytes read in 4-byte blocks
    // report 2.
    return ReadBytes(destination, static_cast<int32_t>(bytes), firstBlock * blockSize) / blockSize;
}

} // namespace korvane
