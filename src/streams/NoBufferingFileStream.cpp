/*
 * Implements a file stream opened without the system cache that does its own caching. It keeps
 * kBuffers blocks of blockSize_ bytes, each aligned in memory, ordered by recent use in recent_
 * and by index in sorted_. Read and Write go through Fetch, which finds or loads the block under
 * position_; evicting a dirty block writes dirty blocks back in ascending runs. Whole blocks reach
 * disk, so Finish cuts the file to logicalSize_.
 */
#include "streams/NoBufferingFileStream.h"

#include "platform/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvane {

namespace {
constexpr int32_t kTargetBlock = 65536;
}

TLargeNoBufferingFileStream_NonOverlaped::TLargeNoBufferingFileStream_NonOverlaped(
    const std::string& fileName, uint32_t flags, uint16_t mode)
    : TLargeFileStream(fileName, NoOpen{}) {
    flags |= FILE_ATTRIBUTE_NORMAL | FILE_FLAG_NO_BUFFERING;
    const bool create = mode == fmCreate;
    const int access = create ? 2 : (mode & 3);
    writable_ = create || access == 1 || access == 2;
    readable_ = create || access == 0 || access == 2;
    deleteOnClose_ = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;

    platform::OpenRequest request;
    request.create = create;
    request.deleteOnClose = deleteOnClose_;
    request.noBuffering = true;
    request.exclusive = create && (flags & FILE_FLAG_CREATE_EXCLUSIVE) != 0;
    // Writing part of a block means reading the rest of it first, so a writable
    // stream asks for reading too and settles for the access asked when refused.
    request.access = writable_ ? 2 : access;
    handle_ = platform::OpenFile(fileName, request);
    // Only an open of an existing file retries, and only when the wider read-write request was
    // refused with EACCES.
    if (handle_ < 0 && !create && request.access != access && errno == EACCES) {
        request.access = access;
        handle_ = platform::OpenFile(fileName, request);
    }
    if (handle_ < 0) {
        const int error = errno;
        if (create) throw EFCreateError(fileName, error);
        throw EFOpenError(fileName, error);
    }

    const int32_t sector = platform::IoBlockSize(handle_);
    const int64_t size = create ? 0 : platform::FileSize(handle_);
    // handle_ is reset so that the already built base class does not close the descriptor a second
    // time.
    if (sector <= 0 || size < 0) {
        platform::CloseFile(handle_);
        handle_ = -1;
        if (create) throw EFCreateError(fileName);
        throw EFOpenError(fileName);
    }
    // Gives a multiple of the device block size near 64 KiB: 512 gives 128 * 512 = 65536, 3000
    // gives 21 * 3000 = 63000, and a larger device block is used once.
    blockSize_ = std::max(1, kTargetBlock / sector) * sector;
    logicalSize_ = size;
    physicalSize_ = size;
    blockCount_ = (size + blockSize_ - 1) / blockSize_;

    for (int i = 0; i < kBuffers; ++i) {
        Block& b = blocks_[i];
        b.raw = std::make_unique<uint8_t[]>(2 * static_cast<size_t>(blockSize_));
        const auto address = reinterpret_cast<uintptr_t>(b.raw.get());
        const uintptr_t bs = static_cast<uintptr_t>(blockSize_);
        // The raw area is twice blockSize_, so skipping up to blockSize_ - 1 bytes to the next
        // multiple still leaves a whole block. Example: with blockSize_ 65536 and an address
        // remainder of 100, data starts 65436 bytes in.
        b.data = b.raw.get() + ((bs - address % bs) % bs);
        recent_[i] = &b;
        sorted_[i] = &b;
    }
}

TLargeNoBufferingFileStream_NonOverlaped::~TLargeNoBufferingFileStream_NonOverlaped() {
    if (!closed_) Finish();
}

bool TLargeNoBufferingFileStream_NonOverlaped::DirectIO() const {
    return handle_ >= 0 && platform::IsDirectIO(handle_);
}

bool TLargeNoBufferingFileStream_NonOverlaped::WriteBackRuns(int64_t below, const Block* victim) {
    // sorted_ is ascending; blocks with consecutive indices go out in one transfer.
    Block* run[kBuffers];
    int length = 0;
    auto flush = [&] {
        if (length == 0) return true;
        void* pieces[kBuffers];
        for (int i = 0; i < length; ++i) {
            Block& b = *run[i];
            // Bytes past the valid ones go to disk too (and are cut at close); never
            // let them carry stale memory.
            if (b.valid < blockSize_)
                std::memset(b.data + b.valid, 0, static_cast<size_t>(blockSize_ - b.valid));
            pieces[i] = b.data;
        }
        const int64_t bytes = int64_t{length} * blockSize_;
        if (platform::WriteBlocksAt(handle_, pieces, length, blockSize_, run[0]->fileOffset) != bytes)
            return false;
        for (int i = 0; i < length; ++i)
            run[i]->dirty = false;
        physicalSize_ = std::max(physicalSize_, run[0]->fileOffset + bytes);
        length = 0;
        return true;
    };
    for (Block* b : sorted_) {
        // Skips unused slots, clean blocks, and blocks at or above below other than the victim;
        // with below = INT64_MAX every dirty block goes.
        if (b->index < 0 || !b->dirty || (b->index >= below && b != victim)) continue;
        // A gap in the indices ends a run. Example: dirty blocks 3, 4, 5 and 8 go out as one
        // three-block write at 3 * blockSize_ and one single-block write at 8 * blockSize_.
        if (length > 0 && run[length - 1]->index + 1 != b->index && !flush()) return false;
        run[length++] = b;
    }
    return flush();
}

TLargeNoBufferingFileStream_NonOverlaped::Block*
TLargeNoBufferingFileStream_NonOverlaped::Fetch(int64_t n, bool forWriting) {
    bool fresh = false;
    if (n >= blockCount_) {
        if (!forWriting) return nullptr;
        // The file grows by whole blocks while the stream is open: a new block needs
        // no read, and its write-back extends the file.
        blockCount_ = n + 1;
        grown_ = true;
        fresh = true;
    }
    for (int i = 0; i < kBuffers; ++i) {
        if (recent_[i]->index == n) {
            Block* hit = recent_[i];
            // A hit moves to the front, keeping recent_ in most-recently-used order.
            std::rotate(recent_.begin(), recent_.begin() + i, recent_.begin() + i + 1);
            return hit;
        }
    }
    // The least recently used block is reused and moved to the front. If its write-back fails,
    // null is returned and it keeps its old index and dirty data.
    Block* victim = recent_[kBuffers - 1];
    std::rotate(recent_.begin(), recent_.end() - 1, recent_.end());
    // Making room for a dirty victim also sends every dirty block below the new one,
    // in ascending order, so the file is written front to back in long runs.
    if (writable_ && victim->dirty && !WriteBackRuns(n, victim)) return nullptr;
    victim->index = n;
    victim->fileOffset = n * blockSize_;
    victim->dirty = false;
    if (writable_) {
        // Only WriteBackRuns walks sorted_, so read-only streams skip sorting it.
        std::sort(sorted_.begin(), sorted_.end(),
                  [](const Block* a, const Block* b) { return a->index < b->index; });
    }
    if (fresh) {
        victim->valid = 0;
        return victim;
    }
    const int32_t got = platform::ReadAt(handle_, victim->data, blockSize_, victim->fileOffset);
    if (got < 0) {
        // The block is marked unused so that no later Fetch finds its partial contents.
        victim->index = -1;
        return nullptr;
    }
    if (got < blockSize_) std::memset(victim->data + got, 0, static_cast<size_t>(blockSize_ - got));
    // Bytes the file holds past logicalSize_ are not valid. Example: with logicalSize_ 100000,
    // block 1 at 65536 reading 34464 bytes gets valid 34464.
    victim->valid = static_cast<int32_t>(std::clamp<int64_t>(logicalSize_ - victim->fileOffset, 0, got));
    return victim;
}

int32_t TLargeNoBufferingFileStream_NonOverlaped::Read(void* buffer, int32_t count) {
    if (!readable_ || closed_ || count <= 0) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        Block* block = Fetch(position_ / blockSize_, false);
        if (!block) break;
        const int32_t offset = static_cast<int32_t>(position_ % blockSize_);
        const int32_t n = std::min(block->valid - offset, count - done);
        // A block holding data only up to valid ends the read there.
        if (n <= 0) break;
        std::memcpy(out + done, block->data + offset, static_cast<size_t>(n));
        done += n;
        position_ += n;
    }
    return done;
}

int32_t TLargeNoBufferingFileStream_NonOverlaped::Write(const void* buffer, int32_t count) {
    if (!writable_ || closed_ || count <= 0) return 0;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        Block* block = Fetch(position_ / blockSize_, true);
        if (!block) break;
        const int32_t offset = static_cast<int32_t>(position_ % blockSize_);
        const int32_t n = std::min(blockSize_ - offset, count - done);
        std::memcpy(block->data + offset, in + done, static_cast<size_t>(n));
        block->dirty = true;
        // valid and logicalSize_ only grow, so overwriting inside the data never shrinks the
        // stream.
        block->valid = std::max(block->valid, offset + n);
        logicalSize_ = std::max(logicalSize_, block->fileOffset + block->valid);
        done += n;
        position_ += n;
    }
    return done;
}

int64_t TLargeNoBufferingFileStream_NonOverlaped::Seek(int64_t offset, uint16_t origin) {
    // Origins other than the three clamped ones go to the descriptor's system seek.
    if (origin > soFromEnd) return TLargeHandleStream::Seek(offset, origin);
    position_ = ClampedSeekTarget(offset, origin, position_, logicalSize_);
    return position_;
}

bool TLargeNoBufferingFileStream_NonOverlaped::Finish() {
    if (closed_) return true;
    // closed_ is set first, so the destructor does not repeat a failing Finish, and later Read and
    // Write return 0.
    closed_ = true;
    bool ok = true;
    if (writable_) {
        if (!WriteBackRuns(INT64_MAX, nullptr)) ok = false;
        // Whole blocks were written; the file keeps only its logical bytes. A file
        // deleted on close is gone already and needs no cut.
        if (!deleteOnClose_ && (grown_ || physicalSize_ != logicalSize_)) {
            if (!platform::TruncateFile(handle_, logicalSize_)) ok = false;
        }
    }
    // The buffers are freed and the descriptor closed even when a write or the cut failed.
    for (Block& b : blocks_)
        b.raw.reset();
    platform::CloseFile(handle_);
    handle_ = -1;
    return ok;
}

void TLargeNoBufferingFileStream_NonOverlaped::Close() {
    if (!Finish()) throw EWriteError();
}

} // namespace korvane
