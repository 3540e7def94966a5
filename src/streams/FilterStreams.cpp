/*
 * Provides three views over a source stream they don't own. The cache stream keeps one window with
 * its source offset, next fill offset and dirty flag: reads refill it sequentially, writes change
 * it in place, and a refill or a seek outside it writes it back first. The range stream re-seeks
 * the source on every transfer, and the CD-XA stream maps each position to the user data of a raw
 * sector.
 */
#include "streams/FilterStreams.h"

#include <algorithm>
#include <cstring>

namespace korvane {

// ---- TLargeCasheFilterStream ----

TLargeCasheFilterStream::TLargeCasheFilterStream(TLargeStream* source)
    : source_(source), window_(std::make_unique<uint8_t[]>(kWindowSize)), size_(source->GetSize()) {}

TLargeCasheFilterStream::~TLargeCasheFilterStream() {
    if (dirty_) WriteBack();
}

int64_t TLargeCasheFilterStream::GetSize() {
    return std::max(windowOffset_ + windowValid_, size_);
}

// Dirty or not, the window is emptied and moved to just past its valid bytes, so the next Fill
// continues sequentially. A failure sets writeFailed_ for good, and the grown size_ is kept even
// then.
bool TLargeCasheFilterStream::WriteBack() {
    bool ok = true;
    if (dirty_) {
        size_ = std::max(size_, windowOffset_ + windowValid_);
        try {
            if (source_->Seek(windowOffset_, soFromBeginning) != windowOffset_) throw EWriteError();
            source_->WriteBuffer(window_.get(), windowValid_);
        } catch (const EStreamError&) {
            ok = false;
            writeFailed_ = true;
        }
    }
    nextFill_ = windowOffset_ + windowValid_;
    windowOffset_ = nextFill_;
    windowValid_ = 0;
    windowPos_ = 0;
    dirty_ = false;
    return ok;
}

bool TLargeCasheFilterStream::Fill() {
    if (dirty_) WriteBack();
    // Once a fill comes back empty, later reads get nothing until a Seek clears endReached_.
    // Example: over a 100000-byte source, fills take 65536 bytes at 0, then 34464 at 65536, then
    // 0, which sets the flag.
    if (endReached_) return false;
    int32_t got = 0;
    if (source_->Seek(nextFill_, soFromBeginning) == nextFill_)
        got = std::max(0, source_->Read(window_.get(), kWindowSize));
    windowOffset_ = nextFill_;
    windowValid_ = got;
    windowPos_ = 0;
    nextFill_ += got;
    if (got == 0) endReached_ = true;
    return got > 0;
}

int32_t TLargeCasheFilterStream::Read(void* buffer, int32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        if (windowPos_ >= windowValid_ && !Fill()) break;
        const int32_t n = std::min(windowValid_ - windowPos_, count - done);
        std::memcpy(out + done, window_.get() + windowPos_, static_cast<size_t>(n));
        windowPos_ += n;
        done += n;
    }
    return done;
}

int32_t TLargeCasheFilterStream::Write(const void* buffer, int32_t count) {
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count && !writeFailed_) {
        // With a full window past the end there is nothing to merge, so the window is written back
        // and restarted empty just after it. Inside the data, a used-up window is refilled first,
        // so unchanged neighbouring bytes survive the later write-back.
        if (endReached_ && windowPos_ == kWindowSize) {
            // Appending at the end: nothing to read back, just pass the full window on.
            if (!WriteBack()) break;
        } else if (windowPos_ >= windowValid_ && !endReached_) {
            // Load what lies around the bytes about to be overwritten.
            Fill();
            if (writeFailed_) break;
        }
        const int32_t n = std::min(kWindowSize - windowPos_, count - done);
        std::memcpy(window_.get() + windowPos_, in + done, static_cast<size_t>(n));
        windowPos_ += n;
        windowValid_ = std::max(windowValid_, windowPos_);
        dirty_ = true;
        done += n;
    }
    return done;
}

int64_t TLargeCasheFilterStream::Seek(int64_t offset, uint16_t origin) {
    const int64_t target = ClampedSeekTarget(offset, origin, windowOffset_ + windowPos_, GetSize());
    endReached_ = false;
    // A target inside the window, its end included, only moves windowPos_. Any other target writes
    // back and leaves an empty window at the target for the next Fill.
    if (target >= windowOffset_ && target <= windowOffset_ + windowValid_) {
        windowPos_ = static_cast<int32_t>(target - windowOffset_);
        return target;
    }
    WriteBack();
    windowOffset_ = target;
    nextFill_ = target;
    return target;
}

void TLargeCasheFilterStream::Close() {
    if (dirty_) WriteBack();
    // writeFailed_ is never cleared, so every later Close raises again.
    if (writeFailed_) throw EWriteError();
}

// ---- TLargeRangeStream ----

TLargeRangeStream::TLargeRangeStream(TLargeStream* source, int64_t start, int64_t length)
    : source_(source), start_(std::max<int64_t>(0, start)), length_(std::max<int64_t>(0, length)) {}

int32_t TLargeRangeStream::Read(void* buffer, int32_t count) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, length_ - position_));
    // The source is re-seeked on every call, so several views can share it. Example: with start
    // 100, length 50, position 40 and count 20, n is 10, read from source offset 140.
    if (n <= 0 || source_->Seek(start_ + position_, soFromBeginning) != start_ + position_) return 0;
    const int32_t got = std::max(0, source_->Read(buffer, n));
    position_ += got;
    return got;
}

int32_t TLargeRangeStream::Write(const void* buffer, int32_t count) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, length_ - position_));
    if (n <= 0 || source_->Seek(start_ + position_, soFromBeginning) != start_ + position_) return 0;
    const int32_t put = std::max(0, source_->Write(buffer, n));
    position_ += put;
    return put;
}

int64_t TLargeRangeStream::Seek(int64_t offset, uint16_t origin) {
    position_ = ClampedSeekTarget(offset, origin, position_, length_);
    return position_;
}

// ---- TLargeCDXAExtractDataStream ----

TLargeCDXAExtractDataStream::TLargeCDXAExtractDataStream(TLargeStream* source)
    : source_(source), size_(std::max<int64_t>(0, source->GetSize()) / kSectorSize * kUserDataSize) {}

int32_t TLargeCDXAExtractDataStream::Read(void* buffer, int32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count && position_ < size_) {
        const int64_t sector = position_ / kUserDataSize;
        const int32_t inSector = static_cast<int32_t>(position_ % kUserDataSize);
        const int32_t n = static_cast<int32_t>(
            std::min<int64_t>({kUserDataSize - inSector, count - done, size_ - position_}));
        // Example: position 5000 is in sector 2 at user offset 352, so reading starts at 2 * 2352
        // + 24 + 352 = 5080 and takes at most 1972 bytes before the next sector.
        const int64_t at = sector * kSectorSize + kUserDataOffset + inSector;
        if (source_->Seek(at, soFromBeginning) != at) break;
        const int32_t got = source_->Read(out + done, n);
        if (got <= 0) break;
        done += got;
        position_ += got;
        // A short read stops the loop rather than moving on into the next sector.
        if (got < n) break;
    }
    return done;
}

int64_t TLargeCDXAExtractDataStream::Seek(int64_t offset, uint16_t origin) {
    position_ = ClampedSeekTarget(offset, origin, position_, size_);
    return position_;
}

} // namespace korvane
