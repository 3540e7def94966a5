#pragma once
// Streams that present another stream (not owned) differently: a 64 KiB cache
// window, a range of it, or the user data of raw CD sectors.
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>

namespace korvane {

// One read/write window of up to 64 KiB over a random-access source; turns many
// small transfers into 64 KiB ones.
class TLargeCasheFilterStream : public TLargeRandomStream {
public:
    static constexpr int32_t kWindowSize = 65536;

    explicit TLargeCasheFilterStream(TLargeStream* source);
    // Best effort: writes back a dirty window without raising.
    ~TLargeCasheFilterStream() override;

    int64_t GetSize() override;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    // Writes back a dirty window; raises "Stream writing error" when that fails.
    // The stream stays usable.
    void Close() override;

private:
    // Loads the window from the next fill offset; false when nothing came.
    bool Fill();
    // Writes a dirty window to the source and empties it; false when the source
    // refused (remembered: later writes fail and Close raises).
    bool WriteBack();

    TLargeStream* source_;
    std::unique_ptr<uint8_t[]> window_;
    int32_t windowPos_ = 0;
    int32_t windowValid_ = 0;
    int64_t windowOffset_ = 0; // source offset of the window
    int64_t nextFill_ = 0;
    bool dirty_ = false;
    bool endReached_ = false;
    bool writeFailed_ = false;
    int64_t size_ = 0;
};

// The window [start, start + length) of a source.
class TLargeRangeStream : public TLargeRandomStream {
public:
    TLargeRangeStream(TLargeStream* source, int64_t start, int64_t length);

    int64_t GetSize() override { return length_; }
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;

private:
    TLargeStream* source_;
    int64_t start_;
    int64_t length_;
    int64_t position_ = 0;
};

// The 2324 user-data bytes of each raw 2352-byte Mode 2 Form 2 sector of a source
// (a Video-CD ".dat" file). Read-only.
class TLargeCDXAExtractDataStream : public TLargeRandomStream {
public:
    static constexpr int32_t kSectorSize = 2352;
    static constexpr int32_t kUserDataOffset = 24;
    static constexpr int32_t kUserDataSize = 2324;

    explicit TLargeCDXAExtractDataStream(TLargeStream* source);

    int64_t GetSize() override { return size_; }
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, uint16_t origin) override;

private:
    TLargeStream* source_;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

} // namespace korvane
