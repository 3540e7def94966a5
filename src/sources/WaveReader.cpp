#include "sources/WaveReader.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane {

namespace {
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The data size of streams written without knowing their length.
constexpr uint32_t kUnknownLength = 0xFFFFFFFFu;
} // namespace

TWaveFileReader::TWaveFileReader(TLargeStream* stream) : stream_(stream) { Scan(); }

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
    std::vector<uint8_t> format;
    bool haveFormat = false, haveData = false;
    uint32_t rawDataSize = 0;
    // Sizes are unsigned 32-bit: every chunk moves the scan forward, and a chunk
    // that claims more than the file holds ends the scan instead of looping.
    while (pos + 8 <= fileSize) {
        uint8_t header[8] = {};
        stream_->SetPosition(pos);
        stream_->Read(header, 8);
        if (Le32(header) == 0) break;
        const uint32_t size = Le32(header + 4);
        const int64_t body = pos + 8;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (size > static_cast<uint64_t>(std::max<int64_t>(0, fileSize - body)))
                throw EWaveFileError("format chunk runs past the end of the file");
            format.assign(size, 0);
            if (size > 0) stream_->ReadBuffer(format.data(), static_cast<int32_t>(size));
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            rawDataSize = size;
            dataStart_ = body;
            haveData = true;
        }
        pos = body + static_cast<int64_t>(size) + (size & 1);
    }
    if (!haveFormat || format.empty()) throw EWaveFileError("no format chunk");
    if (!haveData) throw EWaveFileError("no data chunk");
    if (format.size() < 16) throw EWaveFileError("format chunk shorter than 16 bytes");

    const uint8_t* f = format.data();
    wave_.FormatTag = Le16(f);
    wave_.Channels = Le16(f + 2);
    wave_.SamplesPerSec = Le32(f + 4);
    wave_.AvgBytesPerSec = Le32(f + 8);
    wave_.BlockAlign = Le16(f + 12);
    wave_.BitsPerSample = Le16(f + 14);
    wave_.SubFormatTag = wave_.FormatTag;
    if (wave_.FormatTag == WAVE_FORMAT_EXTENSIBLE && format.size() >= 40) wave_.SubFormatTag = Le16(f + 24);
    if (wave_.BlockAlign == 0) throw EWaveFileError("block alignment is zero");
    if (wave_.AvgBytesPerSec == 0) throw EWaveFileError("byte rate is zero");
    if (wave_.Channels == 0) throw EWaveFileError("no channels");

    const int64_t available = std::max<int64_t>(0, fileSize - dataStart_);
    if (rawDataSize == kUnknownLength) {
        dataSize_ = available; // length left open by a streaming writer
    } else {
        dataSize_ = rawDataSize;
        if (dataSize_ > available) throw EWaveFileError("data chunk runs past the end of the file");
    }
    if (dataSize_ <= 0) throw EWaveFileError("empty data chunk");
    position_ = -1;
}

int32_t TWaveFileReader::ReadBytes(void* destination, int32_t count, int64_t start) {
    if (start < 0 || start >= dataSize_ || count <= 0) return 0;
    const int64_t n = std::min<int64_t>(count, dataSize_ - start);
    const int64_t absolute = dataStart_ + start;
    if (absolute != position_) {
        if (stream_->Seek(absolute, soFromBeginning) != absolute) {
            position_ = -1;
            return 0;
        }
        position_ = absolute;
    }
    const int32_t got = stream_->Read(destination, static_cast<int32_t>(n));
    if (got > 0) position_ += got;
    else position_ = -1;
    return std::max(got, 0);
}

} // namespace korvane
