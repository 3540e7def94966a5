/*
 * Builds a stream out of literal bytes and references to ranges of other streams, then plays the
 * result back. In the write phase, Write collects bytes into literal records of up to
 * kLiteralRecordMax, and AddReference adds reference records, merging those that continue one
 * another. One record is held pending at a time and is written through a cache to a temporary file
 * that is deleted on close. The first Read, Seek or Close finishes writing: it adds the end record
 * and flushes. Writing after that throws. Playback decodes records in order: literal bytes come
 * from the file, and reference bytes are read from the referenced stream.
 */
#include "streams/CutStream.h"

#include "base/LittleEndian.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {

// Record layout, little-endian: literal = 1, u16 length, bytes; reference = 2,
// i64 length, u32 stream index, i64 source offset; end = 3.
constexpr int kReferenceRecordBytes = 1 + 8 + 4 + 8;

} // namespace

TLargeCutStream::TLargeCutStream(const std::string& folder) {
    // The temporary file is deleted when closed; the cache stream wraps it for all record writes
    // and reads.
    file_ = CreateNewTempFile(&CreatePlainFileStream, folder, "cutstrm", "dat", FILE_FLAG_DELETE_ON_CLOSE);
    fileName_ = file_->FileName();
    cache_ = std::make_unique<TLargeCasheFilterStream>(file_.get());
    literal_.reserve(kLiteralRecordMax);
}

TLargeCutStream::~TLargeCutStream() = default;

// A literal record is 3 header bytes followed by its data. A reference record is 21 bytes: type,
// length at 1, stream index at 9, offset at 13. A failed write sets writeFailed_, so later writes
// and Close throw. When it throws, the pending record is still held.
void TLargeCutStream::EmitPending() {
    uint8_t header[kReferenceRecordBytes];
    try {
        if (pendingType_ == kLiteral && !literal_.empty()) {
            header[0] = kLiteral;
            PutLE(header + 1, static_cast<uint16_t>(literal_.size()));
            cache_->WriteBuffer(header, 3);
            cache_->WriteBuffer(literal_.data(), static_cast<int32_t>(literal_.size()));
        } else if (pendingType_ == kReference) {
            header[0] = kReference;
            PutLE(header + 1, pendingLength_);
            PutLE(header + 9, pendingStream_);
            PutLE(header + 13, pendingOffset_);
            cache_->WriteBuffer(header, kReferenceRecordBytes);
        }
    } catch (...) {
        writeFailed_ = true;
        throw;
    }
    pendingType_ = kNone;
    literal_.clear();
}

// Bytes go into the pending literal, and each time it reaches kLiteralRecordMax it is written out
// at once. Writing two and a half maximum-sized records' worth of bytes writes two records and
// leaves half a record pending. Writing only ever appends, so position and size grow together.
int32_t TLargeCutStream::Write(const void* buffer, int32_t count) {
    if (writingFinished_ || writeFailed_) throw EWriteError();
    if (count <= 0) return 0;
    if (pendingType_ == kReference) EmitPending();
    pendingType_ = kLiteral;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int32_t n = std::min(kLiteralRecordMax - static_cast<int32_t>(literal_.size()), count - done);
        literal_.insert(literal_.end(), in + done, in + done + n);
        done += n;
        if (static_cast<int32_t>(literal_.size()) == kLiteralRecordMax) {
            EmitPending();
            pendingType_ = kLiteral;
        }
    }
    position_ += count;
    size_ += count;
    return count;
}

// Streams are found by pointer; a new one is appended, so its index is its place in streams_. The
// pointer is used again during playback, so the stream must still exist then.
void TLargeCutStream::AddReference(TLargeStream* stream, int64_t offset, int64_t length) {
    if (length <= 0) return;
    if (writingFinished_ || writeFailed_) throw EWriteError();
    auto found = std::find(streams_.begin(), streams_.end(), stream);
    const auto index = static_cast<uint32_t>(found - streams_.begin());
    if (found == streams_.end()) streams_.push_back(stream);
    if (pendingType_ == kLiteral) EmitPending();
    // Merging example: stream 0 at offset 100 for 50 bytes, then offset 150 for 20 bytes, becomes
    // one record at offset 100 for 70 bytes. Offset 160 would start a new record instead.
    if (pendingType_ == kReference && pendingStream_ == index && pendingOffset_ + pendingLength_ == offset) {
        pendingLength_ += length;
    } else {
        if (pendingType_ == kReference) EmitPending();
        pendingType_ = kReference;
        pendingStream_ = index;
        pendingOffset_ = offset;
        pendingLength_ = length;
    }
    position_ += length;
    size_ += length;
}

void TLargeCutStream::FinishWriting() {
    if (writingFinished_) return;
    // Set before anything can throw, so a failure is not retried: later calls return at once and
    // see the failure through writeFailed_.
    writingFinished_ = true;
    EmitPending();
    const uint8_t end = kEnd;
    try {
        cache_->WriteBuffer(&end, 1);
        // Pushes the last window out, so a failure shows here and not as odd replay.
        cache_->Close();
    } catch (...) {
        writeFailed_ = true;
        throw;
    }
    Rewind();
}

void TLargeCutStream::Rewind() {
    // Playback restarts at the first record, and clearing the replay state makes the next Advance
    // read a fresh record.
    cache_->Seek(0, soFromBeginning);
    replayType_ = kNone;
    replayRemaining_ = 0;
    replayDone_ = 0;
    replayStream_ = nullptr;
    endReached_ = false;
    position_ = 0;
}

// Returns false at the end record or at bad data. Bad data means a short read, a literal of length
// 0 or over the maximum, a bad length or stream index, or an unknown type byte. Bad data sets
// corrupt_ and ends playback early.
bool TLargeCutStream::NextRecord() {
    uint8_t header[kReferenceRecordBytes];
    bool ok = cache_->Read(header, 1) == 1;
    if (ok && header[0] == kLiteral) {
        ok = cache_->Read(header + 1, 2) == 2;
        const int64_t length = GetLE<uint16_t>(header + 1);
        ok = ok && length > 0 && length <= kLiteralRecordMax;
        replayType_ = kLiteral;
        replayRemaining_ = length;
    } else if (ok && header[0] == kReference) {
        ok = cache_->Read(header + 1, kReferenceRecordBytes - 1) == kReferenceRecordBytes - 1;
        const auto length = GetLE<int64_t>(header + 1);
        const auto index = GetLE<uint32_t>(header + 9);
        // The index is checked against the streams this object was given; a bad one
        // ends the data instead of touching an arbitrary object.
        ok = ok && length > 0 && index < streams_.size();
        replayType_ = kReference;
        replayRemaining_ = length;
        replayStream_ = ok ? streams_[index] : nullptr;
        replayOffset_ = GetLE<int64_t>(header + 13);
    } else if (ok && header[0] == kEnd) {
        endReached_ = true;
        return false;
    } else {
        ok = false;
    }
    replayDone_ = 0;
    if (!ok) {
        corrupt_ = true;
        endReached_ = true;
        replayRemaining_ = 0;
    }
    return ok;
}

// A null out means skip: literal bytes are passed over by seeking in the cache, and reference
// bytes are not read at all. Stops early only when the records run out. n fits in int32 because it
// is at most count - done.
int32_t TLargeCutStream::Advance(uint8_t* out, int32_t count) {
    int32_t done = 0;
    while (done < count) {
        if (replayRemaining_ == 0 && (endReached_ || !NextRecord())) break;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(replayRemaining_, count - done));
        if (replayType_ == kLiteral) {
            int32_t got;
            if (out) {
                got = cache_->Read(out + done, n);
            } else {
                const int64_t from = cache_->GetPosition();
                got = static_cast<int32_t>(cache_->Seek(n, soFromCurrent) - from);
            }
            if (got != n) {
                // The record file is shorter than its records say.
                corrupt_ = true;
                endReached_ = true;
                replayRemaining_ = 0;
                break;
            }
        } else if (out) {
            // Bytes the referenced stream cannot deliver replay as zeros.
            const int64_t at = replayOffset_ + replayDone_;
            int32_t got = 0;
            // The seek must land exactly on the offset; otherwise the whole piece is zero-filled.
            if (replayStream_->Seek(at, soFromBeginning) == at) {
                while (got < n) {
                    const int32_t r = replayStream_->Read(out + done + got, n - got);
                    if (r <= 0) break;
                    got += r;
                }
            }
            if (got < n) std::memset(out + done + got, 0, static_cast<size_t>(n - got));
        }
        replayRemaining_ -= n;
        replayDone_ += n;
        position_ += n;
        done += n;
    }
    return done;
}

int32_t TLargeCutStream::Read(void* buffer, int32_t count) {
    try {
        // A failure to finish writing is reported as zero bytes read here; only Close raises it.
        FinishWriting();
    } catch (const EStreamError&) {
        return 0;
    }
    if (count <= 0 || writeFailed_) return 0;
    return Advance(static_cast<uint8_t*>(buffer), count);
}

int64_t TLargeCutStream::Seek(int64_t offset, uint16_t origin) {
    try {
        FinishWriting();
    } catch (const EStreamError&) {
        return position_;
    }
    // Seeking backwards rewinds and replays from the start, so its cost grows with the target.
    // Forward steps are at most INT32_MAX bytes. If the data ends early the loop stops, and the
    // returned position is below the target.
    const int64_t target = ClampedSeekTarget(offset, origin, position_, size_);
    if (target < position_) Rewind();
    while (position_ < target) {
        const int32_t step = static_cast<int32_t>(std::min<int64_t>(target - position_, INT32_MAX));
        if (Advance(nullptr, step) == 0) break;
    }
    return position_;
}

void TLargeCutStream::Close() {
    FinishWriting();
    // Raises a write failure even when an earlier Read or Seek hid it.
    if (writeFailed_) throw EWriteError();
}

} // namespace korvane
