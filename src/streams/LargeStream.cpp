/*
 * Provides stream plumbing: a default size, exact-count transfers and copying built only on the
 * virtual Read, Write and Seek, plus the clamping seek rule, a growable memory stream and
 * descriptor-based file streams. Short transfers in ReadBuffer and WriteBuffer become EReadError
 * and EWriteError.
 */
#include "streams/LargeStream.h"

#include "platform/PosixFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvane {

// Seeks to the end and back, so it depends on Seek returning the new position.
int64_t TLargeStream::GetSize() {
    const int64_t remembered = Seek(0, soFromCurrent);
    const int64_t end = Seek(0, soFromEnd);
    Seek(remembered, soFromBeginning);
    return end;
}

void TLargeStream::ReadBuffer(void* buffer, int32_t count) {
    if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

void TLargeStream::WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError();
}

// A positive count must be fully available, or ReadBuffer raises partway with earlier pieces
// already written. A negative count copies until the source's Read gives 0 or less, and zero
// copies nothing.
void TLargeStream::CopyFrom(TLargeStream& source, int64_t count) {
    uint8_t piece[4096];
    if (count > 0) {
        while (count > 0) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, sizeof piece));
            source.ReadBuffer(piece, n);
            WriteBuffer(piece, n);
            count -= n;
        }
    } else if (count < 0) {
        for (;;) {
            const int32_t n = source.Read(piece, sizeof piece);
            if (n <= 0) break;
            WriteBuffer(piece, n);
        }
    }
}

int64_t ClampedSeekTarget(int64_t offset, uint16_t origin, int64_t position, int64_t size) {
    int64_t target;
    switch (origin) {
    case soFromBeginning:
        target = offset;
        break;
    case soFromCurrent:
        target = position + offset;
        break;
    case soFromEnd:
        target = size + offset;
        break;
    default:
        throw std::logic_error("Invalid seek origin");
    }
    // Example: with size 100, soFromEnd with offset -10 gives 90, offset 10 gives 110 clamped to
    // 100, and a negative result becomes 0.
    return std::clamp<int64_t>(target, 0, size);
}

// ---- TLargeMemoryStream ----

void TLargeMemoryStream::SetSize(int32_t size) {
    if (size < 0) size = 0;
    // Capacity is size rounded up to a multiple of 4096, so 5000 becomes 8192. The vector is
    // resized only when that value changes, shrinking included, and the position is pulled back
    // into the new size.
    const int32_t capacity = (size + 4095) & ~4095;
    if (capacity != Capacity()) memory_.resize(static_cast<size_t>(capacity));
    size_ = size;
    if (position_ > size_) position_ = size_;
}

int32_t TLargeMemoryStream::Read(void* buffer, int32_t count) {
    const int32_t n = std::max(0, std::min(size_ - position_, count));
    if (n > 0) std::memcpy(buffer, memory_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int32_t TLargeMemoryStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    const int64_t end = static_cast<int64_t>(position_) + count;
    // Positions are int32_t, so a write whose end would pass INT32_MAX writes nothing and returns
    // 0.
    if (end > INT32_MAX) return 0;
    if (end > size_) SetSize(static_cast<int32_t>(end));
    std::memcpy(memory_.data() + position_, buffer, static_cast<size_t>(count));
    position_ += count;
    return count;
}

int64_t TLargeMemoryStream::Seek(int64_t offset, uint16_t origin) {
    position_ = static_cast<int32_t>(ClampedSeekTarget(offset, origin, position_, size_));
    return position_;
}

// ---- TLargeHandleStream ----

int32_t TLargeHandleStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    return platform::ReadFully(handle_, buffer, count);
}

int32_t TLargeHandleStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    return platform::WriteFully(handle_, buffer, count);
}

int64_t TLargeHandleStream::Seek(int64_t offset, uint16_t origin) {
    return platform::SeekFile(handle_, offset, origin);
}

bool TLargeHandleStream::SetEndOfFile() {
    const int64_t position = Seek(0, soFromCurrent);
    // A failed Seek gives a negative position, which reports false without truncating.
    return position >= 0 && platform::TruncateFile(handle_, position);
}

// ---- TLargeFileStream ----

TLargeFileStream::TLargeFileStream(const std::string& fileName, uint32_t flags, uint16_t mode)
    : TLargeHandleStream(-1), fileName_(fileName) {
    flags |= FILE_ATTRIBUTE_NORMAL;
    platform::OpenRequest request;
    request.create = mode == fmCreate;
    // fmCreate always opens read-write; other modes take the low two bits as access, and
    // exclusivity applies only when creating.
    request.access = request.create ? 2 : (mode & 3);
    request.deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    request.exclusive = request.create && (flags & FILE_FLAG_CREATE_EXCLUSIVE) != 0;
    handle_ = platform::OpenFile(fileName, request);
    if (handle_ < 0) {
        // errno is copied at once so that building the exception cannot change it.
        const int error = errno;
        if (request.create) throw EFCreateError(fileName, error);
        throw EFOpenError(fileName, error);
    }
}

TLargeFileStream::~TLargeFileStream() {
    if (handle_ >= 0) platform::CloseFile(handle_);
}

std::unique_ptr<TLargeFileStream> TLargeFileStream::CreateTemporary(const std::string& fileName) {
    return std::make_unique<TLargeFileStream>(
        fileName, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_CREATE_EXCLUSIVE, fmCreate);
}

} // namespace korvane
