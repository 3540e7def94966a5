#pragma once
// Most-significant-bit-first bit writer and reader over a TLargeStream. Both work
// on 32-bit words and move whole 32 784-byte buffers to and from the stream.
#include "streams/LargeStream.h"

#include <array>
#include <cstdint>

namespace korvane {

extern const uint32_t kBitMasks[37];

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
        BitCount += n;
        value &= kBitMasks[n];
        const int room = freeBit_ + 1; // 1..32 bits left in the accumulator
        if (n < room) {
            accumulator_ |= value << (room - n);
            freeBit_ -= n;
            return;
        }
        const int rest = n - room;
        accumulator_ |= static_cast<uint32_t>(static_cast<uint64_t>(value) >> rest);
        StoreWord();
        accumulator_ = rest ? value << (32 - rest) : 0;
        freeBit_ = 31 - rest;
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
    inline void StoreWord() {
        buffer_[wordCount_++] = __builtin_bswap32(accumulator_);
        if (wordCount_ == kBufferWords) FlushWords();
    }
    void FlushWords();

    int64_t foldedBitCount_ = 0;
    TLargeStream* target_;
    int32_t wordCount_ = 0;
    uint32_t accumulator_ = 0;
    int32_t freeBit_ = 31;
    std::array<uint32_t, kBufferWords> buffer_{};
};

class TLargeBitStreamReader {
public:
    static constexpr int kBufferWords = 8196;

    // Reads the source sequentially from its current position.
    explicit TLargeBitStreamReader(TLargeStream* source);

    // Set when a fill obtained no data at all; read directly by callers.
    bool EndOfStream = false;

    inline uint32_t PeekBits(int n) const {
        if (EndOfStream) return 0;
        const int a = freeBit_ + 1;
        const uint32_t current = buffer_[wordIndex_];
        if (a >= n) return (current >> (a - n)) & kBitMasks[n];
        const int b = n - a;
        return ((current & kBitMasks[a]) << b) | (buffer_[wordIndex_ + 1] >> (32 - b));
    }
    inline void SkipBits(int n) {
        freeBit_ -= n;
        consumedBits_ += n;
        if (freeBit_ < 0) {
            freeBit_ += 32;
            if (++wordIndex_ >= validWords_) Fill();
        }
    }
    inline uint32_t GetBits(int n) {
        const uint32_t v = PeekBits(n);
        SkipBits(n);
        return v;
    }
    void AlignToByte() {
        const int k = (31 - freeBit_) & 7;
        if (k) SkipBits(8 - k);
    }
    // Skips to the next 0x000001 prefix at a byte boundary and returns the 32-bit
    // start code (0 when the data ends first).
    uint32_t NextStartCode();
    int64_t ConsumedBits() const { return consumedBits_; }

private:
    void Fill();

    TLargeStream* source_;
    int32_t wordIndex_ = 0;
    int32_t validWords_ = 0;
    int32_t carriedWord_ = 0;
    int32_t freeBit_ = 31;
    int64_t consumedBits_ = 0;
    // One spare word past the buffer keeps the look-ahead read in bounds.
    std::array<uint32_t, kBufferWords + 1> buffer_{};
};

} // namespace korvane
