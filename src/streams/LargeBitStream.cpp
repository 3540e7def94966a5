/*
 * Holds the out-of-line parts of the bit writer and reader. The writer pads to bytes with counted
 * zero bits and drains completed words before the remaining partial bytes. The reader refills from
 * the source, carrying the look-ahead word over.
 */
#include "streams/LargeBitStream.h"

#include <cstring>

namespace korvane {

// ---- writer ----

void TLargeBitStreamWriter::AlignToByte() {
    // Example: 13 pending bits give k = 5, so 3 zero bits complete the byte.
    const int k = static_cast<int>(used_ & 7);
    if (k) PutBits(0, 8 - k);
}

void TLargeBitStreamWriter::FlushWords() {
    if (target_ && wordCount_ > 0) target_->WriteBuffer(buffer_.data(), static_cast<int32_t>(wordCount_ * 4));
    wordCount_ = 0;
}

int32_t TLargeBitStreamWriter::WriteBuffer() {
    FlushWords();
    if (used_ < 8) return 0;
    const int bytes = static_cast<int>(used_ / 8);
    // Fewer than 32 bits are pending here, all in the top word, and swapping puts its first byte
    // first. Example: 20 pending bits move 2 bytes and leave 4 at the top.
    const uint32_t swapped = __builtin_bswap32(static_cast<uint32_t>(accumulator_ >> 32));
    if (target_) target_->WriteBuffer(&swapped, bytes);
    used_ -= static_cast<uint64_t>(8 * bytes);
    accumulator_ <<= 8 * bytes;
    return 8 * bytes;
}

void TLargeBitStreamWriter::Flush() {
    AlignToByte();
    WriteBuffer();
}

void TLargeBitStreamWriter::PutZeroStuffing(int32_t bits) {
    if (bits <= 0) return;
    AlignToByte();
    for (int32_t i = bits / 32; i > 0; --i)
        PutBits(0, 32);
    PutBits(0, bits % 32);
    AlignToByte();
}

// ---- reader ----

TLargeBitStreamReader::TLargeBitStreamReader(TLargeStream* source) : source_(source) {
    Fill();
}

void TLargeBitStreamReader::Fill() {
    // The position has just stepped onto word validWords_, which becomes word 0
    // (the carried word, or the first word of the new data).
    const uint64_t passed = validWords_ * 32;
    consumedBase_ += static_cast<int64_t>(passed);
    bitPos_ -= passed;
    // After a full buffer, its last word was held back unread; it becomes word 0 and new data
    // starts at word 1.
    buffer_[0] = buffer_[kBufferWords - 1];
    const int32_t first = carriedWord_;
    const int32_t asked = (kBufferWords - first) * 4;
    int32_t got = source_ ? source_->Read(&buffer_[first], asked) : 0;
    if (got < 0) got = 0;
    if (got < asked) {
        // Everything after the data reads as zero, the look-ahead word included.
        auto* bytes = reinterpret_cast<uint8_t*>(&buffer_[first]);
        // The extra 4 bytes clear the spare word, which PeekBits reads as word[1].
        std::memset(bytes + got, 0, static_cast<size_t>(asked - got) + 4);
    }
    const int32_t words = first + (got + 3) / 4;
    if (words < kBufferWords) {
        carriedWord_ = 0;
        validWords_ = words;
        if (words == 0) EndOfStream = true;
    } else {
        carriedWord_ = 1;
        validWords_ = kBufferWords - 1;
    }
    for (int32_t i = first; i < words; ++i)
        buffer_[i] = __builtin_bswap32(buffer_[i]);
}

uint32_t TLargeBitStreamReader::NextStartCode() {
    AlignToByte();
    while (!EndOfStream && PeekBits(24) != 0x000001)
        SkipBits(8);
    return EndOfStream ? 0 : GetBits(32);
}

} // namespace korvane
