#pragma once
// Most-significant-bit-first bit writer and reader over a TLargeStream. Both work
// on 32-bit words and move whole 32 784-byte buffers to and from the stream.
#include "streams/LargeStream.h"

#include <array>
#include <cassert>
#include <cstdint>

namespace korvane {

class TLargeBitStreamWriter {
public:
    static constexpr int kBufferWords = 8196;

    // A null target makes a pure bit counter: buffers are dropped, counts stay exact.
    explicit TLargeBitStreamWriter(TLargeStream* target) : target_(target) {}

    // Bits put since the last MarkBitCount; read directly by the video encoder.
    int32_t BitCount = 0;

    // Appends the low n bits of value (n in 0..32), most significant first.
    inline void PutBits(uint32_t value, int n) {
        if (n <= 0) return;
        assert(n <= 32);
        BitCount += n;
        // The pending bits sit at the top of a 64-bit register, so a value always
        // fits in one step; the top word is stored every time and kept only when it
        // is complete, which avoids a hard-to-predict branch per call.
        accumulator_ |= (static_cast<uint64_t>(value) << (64 - n)) >> used_;
        used_ += static_cast<uint64_t>(n);
        buffer_[wordCount_] = __builtin_bswap32(static_cast<uint32_t>(accumulator_ >> 32));
        const uint64_t full = used_ >> 5;
        wordCount_ += full;
        accumulator_ <<= full << 5;
        used_ &= 31;
        if (wordCount_ == kBufferWords) FlushWords();
    }

    void AlignToByte();
    // Moves the completed words, then the whole bytes of the accumulator, to the
    // target; returns the bits moved out of the accumulator.
    int32_t WriteBuffer();
    void Flush();
    void PutZeroStuffing(int32_t bits);
    int64_t TotalBits() const { return foldedBitCount_ + BitCount; }
    void MarkBitCount() {
        foldedBitCount_ += BitCount;
        BitCount = 0;
    }
    TLargeStream* Target() const { return target_; }

private:
    void FlushWords();

    int64_t foldedBitCount_ = 0;
    TLargeStream* target_;
    // 64-bit bookkeeping also keeps the compiler from reloading it after every store
    // into the 32-bit word buffer.
    uint64_t wordCount_ = 0;   // completed words in the buffer
    uint64_t accumulator_ = 0; // pending bits, first bit at bit 63
    uint64_t used_ = 0;        // pending bits, 0..31 between calls
    std::array<uint32_t, kBufferWords> buffer_{};
};

class TLargeBitStreamReader {
public:
    static constexpr int kBufferWords = 8196;

    // Reads the source sequentially from its current position.
    explicit TLargeBitStreamReader(TLargeStream* source);

    // Set when a fill obtained no data at all; read directly by callers.
    bool EndOfStream = false;

    // The next n bits (1..32) without consuming them; 0 once the data has ended.
    inline uint32_t PeekBits(int n) const {
        if (EndOfStream) return 0;
        assert(n >= 1 && n <= 32);
        const uint32_t* word = &buffer_[bitPos_ >> 5];
        const uint64_t window = (static_cast<uint64_t>(word[0]) << 32) | word[1];
        return static_cast<uint32_t>((window << (bitPos_ & 31)) >> (64 - n));
    }
    // Consumes n bits (0..32).
    inline void SkipBits(int n) {
        bitPos_ += static_cast<uint64_t>(n);
        if ((bitPos_ >> 5) >= validWords_) Fill();
    }
    inline uint32_t GetBits(int n) {
        const uint32_t v = PeekBits(n);
        SkipBits(n);
        return v;
    }
    void AlignToByte() {
        const int k = static_cast<int>(bitPos_ & 7);
        if (k) SkipBits(8 - k);
    }
    // Skips to the next 0x000001 prefix at a byte boundary and returns the 32-bit
    // start code (0 when the data ends first).
    uint32_t NextStartCode();
    int64_t ConsumedBits() const { return consumedBase_ + static_cast<int64_t>(bitPos_); }

private:
    void Fill();

    TLargeStream* source_;
    // Bit position of the next unread bit from the start of the buffer: the word
    // index is bitPos_ / 32, the bit within it counts from the top.
    uint64_t bitPos_ = 0;
    uint64_t validWords_ = 0;
    int32_t carriedWord_ = 0;
    int64_t consumedBase_ = 0; // bits of the buffers before this one
    // One spare word past the buffer keeps the look-ahead read in bounds.
    std::array<uint32_t, kBufferWords + 1> buffer_{};
};

} // namespace korvane
