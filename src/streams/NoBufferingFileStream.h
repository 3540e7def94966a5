#pragma once
// A named file that bypasses the system file cache: transfers are whole aligned
// blocks of about 64 KiB through four block buffers of the stream's own.
#include "streams/LargeStream.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

class TLargeNoBufferingFileStream_NonOverlaped : public TLargeFileStream {
public:
    static constexpr int kBuffers = 4;

    // mode and flags as for TLargeFileStream. Raises "File %s can not be created."
    // / "File %s can not be opened." also when the block size cannot be learned.
    TLargeNoBufferingFileStream_NonOverlaped(const std::string& fileName, uint32_t flags, uint16_t mode);
    // Best effort: writes back, trims and closes without raising. Call Close first
    // when the data matters.
    ~TLargeNoBufferingFileStream_NonOverlaped() override;

    int64_t GetSize() override { return logicalSize_; }
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    // Writes back every dirty block in ascending order, cuts the file to its logical
    // size and closes it; raises "Stream writing error" when any of that fails. The
    // stream transfers nothing afterwards.
    void Close() override;

    int32_t BlockSize() const { return blockSize_; }
    // Whether the page cache is really bypassed (false where the file system refuses).
    bool DirectIO() const;

private:
    struct Block {
        std::unique_ptr<uint8_t[]> raw; // 2 x block size
        uint8_t* data = nullptr;        // block-aligned inside raw
        int64_t index = -1;             // -1: empty
        int64_t fileOffset = 0;
        int32_t valid = 0;
        bool dirty = false;
    };

    Block* Fetch(int64_t n, bool forWriting);
    // Writes back, in ascending order, the dirty blocks below index below and the
    // victim; false when a transfer failed (those blocks stay dirty).
    bool WriteBackRuns(int64_t below, const Block* victim);
    // Returns false when a write-back or the final cut failed.
    bool Finish();

    int32_t blockSize_ = 0;
    std::array<Block, kBuffers> blocks_;
    std::array<Block*, kBuffers> recent_{}; // most recently used first
    std::array<Block*, kBuffers> sorted_{}; // ascending block index
    bool writable_ = false;
    bool readable_ = false;
    bool deleteOnClose_ = false;
    bool grown_ = false;
    bool closed_ = false;
    int64_t logicalSize_ = 0;
    int64_t blockCount_ = 0;
    int64_t position_ = 0;
    // Largest size the file may have on disk (whole blocks are written).
    int64_t physicalSize_ = 0;
};

} // namespace korvane
