/*
 * Turns MPEG video, MPEG audio and AC-3 elementary streams into access units with time stamps for
 * the multiplex engine. Bytes reach input_ either through Write or by Pump reading a source
 * stream. Each kind's ParseChunk moves parsed bytes into queue_ through EmitInput or EmitBytes,
 * and opens and closes units over the emitted byte range. emitted_, sent_ and pendingStart_ all
 * count positions in that one emitted stream. The engine asks Ready, pulls payload with TakeBytes
 * and lets DropSentUnits retire units. Spill diverts later writes to a temporary file, or relies
 * on rereading the source; Replay then resets and pumps the bytes again.
 */
#include "system/MPEGPacketizer.h"

#include "base/MPEGError.h"
#include "system/MultiplexEngine.h"
#include "video/FrameRates.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {
constexpr uint32_t kIllegalVideo = 0xD061200E;
constexpr uint32_t kIllegalAudio = 0xD061200F;
constexpr uint32_t kIllegalAC3 = 0xD0612010;
constexpr uint32_t kInternalTake = 0x8000FFFF;
} // namespace

// Any kind outside the four listed maps to "Unknown".
const char* StreamKindName(int32_t kind) {
    switch (kind) {
    case MPEGStreamKind_Video:
        return "MPEG-Video";
    case MPEGStreamKind_Audio:
        return "MPEG-Audio";
    case MPEGStreamKind_DolbyAC3:
        return "Dolby AC-3";
    case MPEGStreamKind_LPCM:
        return "Linear PCM";
    default:
        return "Unknown";
    }
}

// Only the video test tolerates leading zero bytes; the others look at offset 0. Trace for 00 00
// 00 00 01 B3: the loop stops at i = 2, where the next bytes are 00 00 01 B3, so the stream is
// video. Returns -1 when nothing matches.
int32_t DetectStreamKind(const uint8_t* d, size_t n) {
    size_t i = 0;
    while (i + 4 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0)
        ++i;
    if (i + 4 <= n && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB3)
        return MPEGStreamKind_Video;
    if (n >= 2 && d[0] == 0x0B && d[1] == 0x77) return MPEGStreamKind_DolbyAC3;
    if (n >= 2 && d[0] == 0xFF && (d[1] & 0xF0) == 0xF0) return MPEGStreamKind_Audio;
    if (n >= 12 && std::memcmp(d, "RIFF", 4) == 0 && std::memcmp(d + 8, "WAVE", 4) == 0)
        return MPEGStreamKind_LPCM;
    return -1;
}

// ---------------------------------------------------------------------------
// Base packetizer: byte queues, units, spilling and replay.

TMPEGPacketizerStream::TMPEGPacketizerStream(TMultiplexEngine_MultiplexorBase& engine, TLargeStream* source,
                                             int32_t kind, uint8_t streamId, uint8_t subStreamId)
    : engine_(engine), kind_(kind), streamId_(streamId), subStreamId_(subStreamId), source_(source) {
    // With a source, data is pulled by Pump rather than pushed by Write, and Finish returns early.
    if (source_) {
        source_->Seek(0, soFromBeginning);
        pumpFrom_ = source_;
    }
}

TMPEGPacketizerStream::~TMPEGPacketizerStream() = default;

int64_t TMPEGPacketizerStream::GetSize() {
    // written_ counts every byte written, whether buffered or spilled.
    std::lock_guard guard(engine_.Lock());
    return written_;
}

int32_t TMPEGPacketizerStream::Write(const void* buffer, int32_t count) {
    // A zero or negative count returns before taking the lock.
    if (count <= 0) return 0;
    std::lock_guard guard(engine_.Lock());
    written_ += count;
    // While spilling, bytes bypass parsing entirely and go to the spill file.
    if (spilling_) {
        spill_->WriteBuffer(buffer, count);
        return count;
    }
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    input_.insert(input_.end(), bytes, bytes + count);
    // Short writes only buffer. Parsing waits for at least one chunk, and non-final parsing leaves
    // incomplete tails in input_ for the next round.
    if (InputAvailable() >= static_cast<size_t>(kChunkSize)) {
        ParseChunk(false);
        CompactFront(input_, inputHead_);
        engine_.TryMultiplex();
    }
    return count;
}

// written_, the spill file, the source and the known rates survive a Reset; Replay clears written_
// itself.
void TMPEGPacketizerStream::Reset() {
    input_.clear();
    inputHead_ = 0;
    queue_.clear();
    queueHead_ = 0;
    units_.clear();
    emitted_ = 0;
    sent_ = 0;
    pendingStart_ = 0;
    lastDts_ = 0;
    openUnit_ = false;
    ended_ = false;
    parsedAll_ = false;
    BufferModel.clear();
    BufferBytes = 0;
    EndCodeWritten = false;
    FirstPacketWritten = false;
}

void TMPEGPacketizerStream::Finish() {
    std::lock_guard guard(engine_.Lock());
    // Pumped and replayed streams reach their end through Pump when the read returns nothing.
    if (spilling_ || pumpFrom_) return; // replayed or pumped later
    // ended_ keeps a second Finish from running the final parse again, but TryMultiplex still runs
    // each time.
    if (!ended_) {
        ended_ = true;
        ParseChunk(true);
        parsedAll_ = true;
        CompactFront(input_, inputHead_);
    }
    engine_.TryMultiplex();
}

// Reads up to one chunk into the tail of input_. A zero or negative read marks the end, parses
// with final set and clears pumpFrom_, so Ready stops pumping.
void TMPEGPacketizerStream::Pump() {
    if (!pumpFrom_ || ended_) return;
    const size_t old = input_.size();
    input_.resize(old + kChunkSize);
    const int32_t got = pumpFrom_->Read(input_.data() + old, kChunkSize);
    // Shrinks to the bytes actually read; a negative result counts as zero.
    input_.resize(old + static_cast<size_t>(std::max(got, 0)));
    if (got > 0) written_ += got;
    if (got <= 0) {
        ended_ = true;
        pumpFrom_ = nullptr;
        ParseChunk(true);
        parsedAll_ = true;
    } else {
        ParseChunk(false);
    }
    CompactFront(input_, inputHead_);
}

// Pending data is enough once the first two unsent units are complete with final stamps and a full
// payload is available. Otherwise it pumps another chunk and tests again. It gives up with false
// when there is no pump source or the stream is spilling.
bool TMPEGPacketizerStream::Ready(int32_t fullPayload) {
    for (;;) {
        if (Ended()) return true;
        // The test is about the units still to be sent.
        DropSentUnits();
        if (units_.size() >= 2) {
            const auto& u0 = units_[0];
            const auto& u1 = units_[1];
            if (u0.Completed && u0.TimeStampsFinal && u1.Completed && u1.TimeStampsFinal &&
                AvailableBytes() >= fullPayload)
                return true;
        }
        if (!pumpFrom_ || spilling_) return false;
        Pump();
    }
}

int64_t TMPEGPacketizerStream::AvailableBytes() const {
    // With no open unit, bytes after the last closed unit are held back until a unit owns them.
    // Example: emitted_ 1000, pendingStart_ 900, sent_ 850 gives 50 bytes.
    const int64_t end = (Ended() || openUnit_) ? emitted_ : pendingStart_;
    return std::max<int64_t>(0, end - sent_);
}

void TMPEGPacketizerStream::TakeBytes(uint8_t* destination, int32_t count) {
    // Asking for more than AvailableBytes raises instead of reading past the queue.
    if (count < 0 || count > AvailableBytes()) throw EMPEGSystemEncoderError(kInternalTake);
    std::memcpy(destination, queue_.data() + queueHead_, static_cast<size_t>(count));
    queueHead_ += static_cast<size_t>(count);
    sent_ += count;
    CompactFront(queue_, queueHead_);
}

void TMPEGPacketizerStream::DropSentUnits() {
    // An open unit at the front is kept even when all its bytes so far are sent.
    while (!units_.empty() && units_.front().Completed && units_.front().End() <= sent_)
        units_.pop_front();
}

void TMPEGPacketizerStream::EmitInput(size_t count) {
    // The caller must keep count within InputAvailable.
    if (count == 0) return;
    EmitBytes(input_.data() + inputHead_, count);
    inputHead_ += count;
}

void TMPEGPacketizerStream::EmitBytes(const uint8_t* bytes, size_t count) {
    if (count == 0) return;
    // emitted_ also counts inserted bytes, such as the scan placeholder, so it can exceed
    // written_.
    CompactFront(queue_, queueHead_);
    queue_.insert(queue_.end(), bytes, bytes + count);
    emitted_ += static_cast<int64_t>(count);
}

// A unit starts at pendingStart_, the end of the previous closed unit. Headers emitted between two
// pictures therefore travel with the following picture.
TMPEGAccessUnit& TMPEGPacketizerStream::OpenUnit() {
    TMPEGAccessUnit unit;
    unit.Start = pendingStart_;
    units_.push_back(unit);
    openUnit_ = true;
    return units_.back();
}

void TMPEGPacketizerStream::CloseUnitAt(int64_t end) {
    // Without an open unit nothing changes, so callers may call it at every start code.
    if (!openUnit_) return;
    auto& unit = units_.back();
    unit.Size = end - unit.Start;
    unit.Completed = true;
    // lastDts_ stamps the trailing unit that CloseOpenUnit may have to create.
    lastDts_ = unit.Dts;
    openUnit_ = false;
    pendingStart_ = end;
}

void TMPEGPacketizerStream::CloseOpenUnit() {
    if (openUnit_) {
        // Covers the final case where the last unit is still open: it takes every emitted byte.
        CloseUnitAt(emitted_);
    } else if (pendingStart_ < emitted_) {
        // Decides whether the trailing bytes can still join the last unit or need a unit of their
        // own.
        if (!units_.empty() && units_.back().End() == pendingStart_) {
            // Trailing bytes after the last unit travel with it.
            units_.back().Size = emitted_ - units_.back().Start;
        } else {
            // The last unit has already gone out (or there never was one): the
            // bytes still need a unit of their own, without time stamps.
            TMPEGAccessUnit unit;
            unit.Start = pendingStart_;
            unit.Size = emitted_ - pendingStart_;
            unit.Pts = unit.Dts = lastDts_;
            unit.Completed = true;
            unit.TimeStampsFinal = true;
            units_.push_back(unit);
        }
        pendingStart_ = emitted_;
    }
}

void TMPEGPacketizerStream::CompactFront(std::vector<uint8_t>& bytes, size_t& head) {
    // When the input or queue is fully consumed, it is cleared and its head reset to 0.
    if (head == bytes.size()) {
        bytes.clear();
        head = 0;
    } else if (head > static_cast<size_t>(kChunkSize) * 4 && head * 2 > bytes.size()) {
        // Moving the rest down pays only once the consumed front outweighs it.
        bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(head));
        head = 0;
    }
}

void TMPEGPacketizerStream::Spill() {
    if (spilling_) return;
    spilling_ = true;
    // With a source, nothing is copied: Replay reads the source again from the start.
    if (source_) return; // an existing file is simply read again
    if (!spill_) {
        // The delete-on-close flag removes the temporary file when the stream closes.
        spill_ = CreateNewTempFile(FileStreamClass(), engine_.TempFolder(), "mplx", "dat",
                                   FILE_FLAG_DELETE_ON_CLOSE);
    }
    // Queued bytes first (already parsed, possibly with inserted user data), then the unparsed input.
    if (queue_.size() > queueHead_)
        spill_->WriteBuffer(queue_.data() + queueHead_, static_cast<int32_t>(queue_.size() - queueHead_));
    // Queue bytes come first because they precede the unparsed input in stream order.
    if (InputAvailable() > 0) spill_->WriteBuffer(InputData(), static_cast<int32_t>(InputAvailable()));
    queue_.clear();
    queueHead_ = 0;
    input_.clear();
    inputHead_ = 0;
}

void TMPEGPacketizerStream::Replay() {
    // A source takes precedence over the spill file.
    TLargeStream* from = source_ ? source_ : spill_.get();
    spilling_ = false;
    Reset();
    // Pump counts written_ up again as it reads.
    written_ = 0;
    if (!from) {
        // Nothing was ever written.
        ended_ = true;
        parsedAll_ = true;
        return;
    }
    // The analysis pass runs only when no average rate is known yet.
    if (AverageBitRate == 0) {
        from->Seek(0, soFromBeginning);
        AnalyseStream(*from);
    }
    // The rates known now (headers of the first pass or the analysis) stay.
    rateFromHeaders_ = true;
    from->Seek(0, soFromBeginning);
    pumpFrom_ = from;
}

// ---------------------------------------------------------------------------
// MPEG video

void VideoFramePeriod(int32_t code, int64_t& num, int64_t& den) {
    // Code 0 is forbidden and 9..15 are reserved: neither names a frame rate.
    if (code <= 0 || code > 8) throw EMPEGSystemEncoderError(kIllegalVideo);
    // The period is the inverse of the rate.
    const TFrameRateRatio rate = FrameRateCodeRatio(code);
    // Numerator and denominator swap. Example: a rate of 25/1 gives a period of 1/25 s.
    num = rate.Den;
    den = rate.Num;
}

TMPEGPacketizerStream_MPEGVideo::TMPEGPacketizerStream_MPEGVideo(TMultiplexEngine_MultiplexorBase& engine,
                                                                 TLargeStream* source, uint8_t streamId,
                                                                 bool insertScanInformation)
    : TMPEGPacketizerStream(engine, source, MPEGStreamKind_Video, streamId, 0),
      insertScan_(insertScanInformation) {}

void TMPEGPacketizerStream_MPEGVideo::Reset() {
    // The frame period, the header bit rate and the published rates are not cleared here.
    TMPEGPacketizerStream::Reset();
    sawSequenceHeader_ = false;
    sawPicture_ = false;
    firstSliceSeen_ = false;
    mpeg2_ = false;
    d_ = a_ = gopStart_ = totalHalves_ = 0;
    gop_.clear();
    unitsOpened_ = 0;
    unitsDropped_ = 0;
    scanPending_ = false;
    gopPending_ = false;
    gopPictures_ = longestGop_ = 0;
}

long double TMPEGPacketizerStream_MPEGVideo::DurationSeconds() const {
    // totalHalves_ counts half frame periods: two per picture and one more per repeated first
    // field. Example: 50 halves at a period of 1/25 s make 1 s.
    if (periodDen_ == 0) return 0;
    return static_cast<long double>(totalHalves_) * periodNum_ / (2.0L * periodDen_);
}

// 128-bit arithmetic keeps the product from overflowing. Example: 3 halves at a period of
// 1001/30000 give 270270000 / 60000 = 4504.5, which is 4504 ticks, or 4505 with ceiling.
int64_t TMPEGPacketizerStream_MPEGVideo::HalfPeriodsToTicks(int64_t halves, bool ceiling) const {
    // ticks = halves * num * 90000 / (2 * den), exactly.
    const __int128 n = static_cast<__int128>(halves) * periodNum_ * 90000;
    const __int128 d = static_cast<__int128>(2) * periodDen_;
    if (d == 0) return 0;
    __int128 q = n / d;
    if (ceiling && q * d < n) ++q;
    return static_cast<int64_t>(q);
}

void TMPEGPacketizerStream_MPEGVideo::AssignFinalTimeStamps(bool advanceGop) {
    auto& units = Units();
    // Units already handed out to the engine and dropped are no longer reachable.
    const int64_t firstNumber = unitsOpened_ - static_cast<int64_t>(units.size());
    int64_t cumulative = 0;
    for (size_t tr = 0; tr < gop_.size(); ++tr) {
        const GopEntry& e = gop_[tr];
        if (e.unitIndex < 0) {
            // Without advanceGop, the walk stops at the first missing reference, since later PTS
            // values depend on it. With advanceGop a gap is skipped and adds no halves.
            if (!advanceGop) break;
            continue; // a GOP that ends with a gap: stamp what is there
        }
        const int64_t idx = e.unitIndex - firstNumber;
        if (idx >= 0 && idx < static_cast<int64_t>(units.size())) {
            TMPEGAccessUnit& u = units[static_cast<size_t>(idx)];
            if (!u.TimeStampsFinal) {
                u.Pts = HalfPeriodsToTicks(gopStart_ + cumulative, false);
                // DTS is rounded up and PTS down, so a DTS at most 9 ticks above PTS is pulled
                // down to it.
                if (u.Dts > u.Pts && u.Dts - u.Pts < 10) u.Dts = u.Pts;
                u.TimeStampsFinal = true;
            }
        }
        cumulative += e.halves;
    }
    // The next GOP starts after the halves of the pictures actually present.
    if (advanceGop) {
        int64_t total = 0;
        for (const GopEntry& e : gop_)
            if (e.unitIndex >= 0) total += e.halves;
        gopStart_ += total;
        gop_.clear();
    }
}

namespace {
// Position of the next 00 00 01 at or after from, or npos.
size_t FindStartCode(const uint8_t* p, size_t n, size_t from) {
    // Fewer than three bytes from from onward return npos.
    size_t i = from;
    while (i + 2 < n) {
        const void* hit = std::memchr(p + i + 2, 0x01, n - i - 2);
        if (!hit) return std::string::npos;
        const size_t k = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
        // Example: with 00 00 01 at bytes 5..7, a search from 0 finds the 01 at 7 and returns 5.
        if (p[k - 1] == 0 && p[k - 2] == 0) return k - 2;
        // When the 01 is not preceded by two zeros, the search resumes one byte before it, so
        // overlapping patterns are not missed.
        i = k - 1;
    }
    return std::string::npos;
}

// A 32-bit field of two 15-bit halves, low half first, each followed by a marker bit.
int64_t SplitRateField(const uint8_t* p) {
    // Big-endian read. The top 15 bits hold the low half, bit 16 and bit 0 are markers, and bits
    // 1..15 hold the high half.
    const uint32_t v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    const uint32_t low = v >> 17;
    const uint32_t high = (v >> 1) & 0x7FFF;
    return static_cast<int64_t>(low) | (static_cast<int64_t>(high) << 15);
}

struct UserDataRates {
    int64_t peak = 0;
    int64_t average = 0;
    bool scanInformation = false;
};

// n counts the bytes after the start code, and HandleStartCode passes at most 36. Unknown tags, or
// fields shorter than the code needs, leave everything at zero.
UserDataRates ParseUserData(const uint8_t* p, size_t n) {
    // p points just behind 00 00 01 B2.
    UserDataRates r;
    if (n < 2) return r;
    const uint32_t tag = (uint32_t(p[0]) << 8) | p[1];
    if (tag == 0x100E) {
        r.scanInformation = true;
    } else if (tag == 0x0081 && n >= 6) {
        r.peak = SplitRateField(p + 2);
    } else if (tag == 0x0082 && n >= 6) {
        r.average = SplitRateField(p + 2);
    } else if (tag == 0x0087) {
        size_t i = 2;
        // Entries are 5 bytes: a selector byte and a split rate field. The list ends at the first
        // other selector or when fewer than 5 bytes remain.
        while (i + 5 <= n && (p[i] == 0x71 || p[i] == 0x72)) {
            (p[i] == 0x71 ? r.peak : r.average) = SplitRateField(p + i + 1);
            i += 5;
        }
    }
    return r;
}

const uint8_t kScanPlaceholder[18] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E, 0xFF, 0xFF, 0xFF,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
} // namespace

void TMPEGPacketizerStream_MPEGVideo::ParseChunk(bool final) {
    for (;;) {
        const uint8_t* p = InputData();
        const size_t n = InputAvailable();
        const size_t sc = FindStartCode(p, n, 0);
        // Without a start code, the last 3 bytes stay back unless final, because a start code may
        // straddle chunks. Example: 100 bytes, not final, emits 97.
        const size_t before = sc == std::string::npos ? (final ? n : (n > 3 ? n - 3 : 0)) : sc;
        // Before the first sequence header, only zero padding is accepted.
        if (!sawSequenceHeader_) {
            for (size_t i = 0; i < before; ++i)
                if (p[i] != 0) throw EMPEGSystemEncoderError(kIllegalVideo);
        }
        EmitInput(before);
        if (sc == std::string::npos) break;
        // At a start code: 00 00 01 xx.
        const uint8_t* s = InputData();
        const size_t avail = InputAvailable();
        if (avail < 4) {
            if (!final) return;
            EmitInput(avail);
            break;
        }
        // HandleStartCode emits the 4 start-code bytes itself. The header fields after them go out
        // as plain bytes on the next pass. A false result means more input is needed.
        if (!HandleStartCode(s[3], s, avail, final)) return;
    }
    if (final) {
        if (!sawSequenceHeader_) throw EMPEGSystemEncoderError(kIllegalVideo);
        CloseOpenUnit();
        // Stamp whatever the last GOP holds, even with gaps in its references.
        AssignFinalTimeStamps(true);
        for (auto& u : Units())
            if (!u.TimeStampsFinal) {
                u.Pts = u.Dts;
                u.TimeStampsFinal = true;
            }
    }
}

// Only the first picture after a GOP header gets GopStart. longestGop_ takes the count of the
// previous GOP only when the next one begins.
void TMPEGPacketizerStream_MPEGVideo::CountGopPicture(TMPEGAccessUnit& u) {
    if (gopPending_) {
        u.GopStart = true;
        longestGop_ = std::max(longestGop_, gopPictures_);
        gopPictures_ = 0;
        gopPending_ = false;
    }
    ++gopPictures_;
}

bool TMPEGPacketizerStream_MPEGVideo::HandleStartCode(uint8_t code, const uint8_t* s, size_t avail,
                                                      bool final) {
    // need allows waiting for more bytes; at final it always passes, and each case checks the
    // length itself.
    auto need = [&](size_t bytes) { return avail >= bytes || final; };
    if (!sawSequenceHeader_ && code != 0xB3) throw EMPEGSystemEncoderError(kIllegalVideo);
    switch (code) {
    case 0xB3: { // sequence header
        // An incomplete sequence header waits, or raises when the stream has ended.
        if (!need(12)) return false;
        if (avail < 12) throw EMPEGSystemEncoderError(kIllegalVideo);
        // The previous picture ends where this start code begins, because its bytes are not yet
        // emitted.
        CloseUnitAt(Emitted());
        const uint8_t* h = s + 4;
        VideoFramePeriod(h[3] & 0x0F, periodNum_, periodDen_);
        if (!sawSequenceHeader_) {
            Width = (h[0] << 4) | (h[1] >> 4);
            Height = ((h[1] & 0x0F) << 8) | h[2];
            AspectCode = h[3] >> 4;
            FrameRateCode = h[3] & 0x0F;
        }
        if (!sawSequenceHeader_ && !sawPicture_) {
            // Bit rate is 18 bits and the buffer field 10 bits. Example: 15000 × 400 = 6,000,000
            // bit/s. The all-ones rate only marks VBR.
            const int64_t bitRate = (int64_t(h[4]) << 10) | (int64_t(h[5]) << 2) | (h[6] >> 6);
            const int64_t vbv = (int64_t(h[6] & 0x1F) << 5) | (h[7] >> 3);
            headerBitRate_ = bitRate;
            if (bitRate == 0x3FFFF) {
                VBR = true;
            } else if (!rateFromHeaders_) {
                PeakBitRate = AverageBitRate = bitRate * 400;
            }
            DecoderBufferSize = vbv * 2048;
        }
        sawSequenceHeader_ = true;
        // Stamps the pictures whose earlier display neighbours are all known.
        AssignFinalTimeStamps(false);
        break;
    }
    case 0xB8: // group of pictures
        CloseUnitAt(Emitted());
        gopPending_ = true;
        // Closes the previous GOP: its stamps become final and gopStart_ advances.
        AssignFinalTimeStamps(true);
        break;
    case 0xB7: // sequence end: the end code travels with the last picture
        // The end code is emitted before closing so it lies inside the last unit; this case
        // returns so it is not emitted twice.
        EmitInput(4);
        CloseUnitAt(Emitted());
        AssignFinalTimeStamps(true);
        return true;
    case 0xB5: { // extension
        if (!need(9)) return false;
        // Fewer than 5 bytes can only occur at final; the extension is then passed over.
        if (avail < 5) break;
        const uint8_t* e = s + 4;
        const int id = e[0] >> 4;
        if (id == 1 && avail >= 9 && !sawPicture_ && !mpeg2_) {
            mpeg2_ = true;
            // The 12-bit extension sits above the 18 header bits. The average is zeroed so it is
            // measured later by AnalyseStream when Replay runs it.
            const int64_t bitRateExt = ((int64_t(e[2] & 0x1F) << 7) | (e[3] >> 1));
            const int64_t vbvExt = e[4];
            // The combined rate lives in the sequence header fields we read before.
            const int64_t headerRate = headerBitRate_;
            VBR = true;
            if (!rateFromHeaders_) {
                AverageBitRate = 0;
                PeakBitRate = (headerRate | (bitRateExt << 18)) * 400;
            }
            // The extension byte adds to the buffer field above its 10 bits, each step being 1024
            // × 2048 bytes.
            DecoderBufferSize += vbvExt * 1024 * 2048;
        } else if (id == 8 && avail >= 8 && HasOpenUnit()) {
            // A repeated first field lengthens the open picture by one half period, in the totals,
            // its GOP entry, and whichever of d_ or a_ the next DTS draws on.
            const bool repeatFirstField = (e[3] >> 1) & 1;
            if (repeatFirstField) {
                TMPEGAccessUnit& u = CurrentUnit();
                totalHalves_ += 1;
                if (u.TemporalReference < static_cast<int32_t>(gop_.size()))
                    gop_[static_cast<size_t>(u.TemporalReference)].halves += 1;
                if (u.PictureType == 3)
                    d_ += 1;
                else
                    a_ += 1;
            }
        }
        break;
    }
    case 0xB2: { // user data
        if (!need(40)) return false;
        // At most 36 bytes after the start code are examined.
        const size_t len = std::min<size_t>(avail, 40) - 4;
        UserDataRates r = ParseUserData(s + 4, len);
        if (r.scanInformation && HasOpenUnit()) {
            TMPEGAccessUnit& u = CurrentUnit();
            u.HasScanInfo = true;
            // ScanOffset is relative to the unit start, at the position where this start code goes
            // out.
            u.ScanOffset = Emitted() - u.Start;
        }
        // Rates from user data count only before the first picture, and they pin the rates for
        // later passes.
        if (!sawPicture_ && (r.peak || r.average)) {
            rateFromHeaders_ = true;
            if (r.peak) PeakBitRate = r.peak;
            if (r.average) AverageBitRate = r.average;
        }
        break;
    }
    case 0x00: { // picture
        if (!need(6)) return false;
        // Temporal reference is 10 bits and picture type is 3 bits.
        if (avail < 6) throw EMPEGSystemEncoderError(kIllegalVideo);
        CloseUnitAt(Emitted());
        const int tr = (s[4] << 2) | (s[5] >> 6);
        const int type = (s[5] >> 3) & 7;
        if (!sawPicture_) {
            // Example: the first picture's PTS lands 2 halves after its DTS of 0.
            gopStart_ += 2; // presentation begins one frame period after decoding
            sawPicture_ = true;
        }
        // d_ becomes the DTS in halves. Types 1 and 2 add the halves held in a_, then hold 2;
        // other types add 2 directly. Trace I, P, B, B, P: 0, 2, 4, 6, 8.
        if (type == 1 || type == 2) {
            d_ += a_;
            a_ = 2;
        } else {
            d_ += 2;
        }
        TMPEGAccessUnit& u = OpenUnit();
        CountGopPicture(u);
        u.TemporalReference = tr;
        u.PictureType = type;
        u.Dts = HalfPeriodsToTicks(d_, true);
        u.TimeStampKind = type == 3 ? 1 : 2;
        // Missing temporal references become gap entries {-1, 0} until their pictures arrive.
        if (static_cast<size_t>(tr) >= gop_.size()) gop_.resize(static_cast<size_t>(tr) + 1, GopEntry{-1, 0});
        gop_[static_cast<size_t>(tr)] = GopEntry{unitsOpened_, 2};
        totalHalves_ += 2;
        ++unitsOpened_;
        firstSliceSeen_ = false;
        // Only type-1 pictures get the placeholder.
        scanPending_ = insertScan_ && type == 1;
        break;
    }
    default:
        // Only the first slice code after a picture triggers stamping and insertion; the
        // placeholder goes out before the slice start code.
        if (code >= 0x01 && code <= 0xAF && HasOpenUnit() && !firstSliceSeen_) {
            firstSliceSeen_ = true;
            AssignFinalTimeStamps(false);
            TMPEGAccessUnit& u = CurrentUnit();
            if (scanPending_ && !u.HasScanInfo) {
                u.HasScanInfo = true;
                u.ScanOffset = Emitted() - u.Start;
                EmitBytes(kScanPlaceholder, sizeof kScanPlaceholder);
            }
            scanPending_ = false;
        }
        break;
    }
    EmitInput(4);
    return true;
}

// Reads 1 MiB blocks, with carry holding the unprocessed tail. It stops at the first picture when
// the rate is known from a plain sequence header. Otherwise it reads the whole file and divides
// its bits by the counted duration.
void TMPEGPacketizerStream_MPEGVideo::AnalyseStream(TLargeStream& input) {
    std::vector<uint8_t> buf(1 << 20);
    std::vector<uint8_t> carry;
    bool seenSequence = false, seenPicture = false, seenExtension = false;
    bool userPeak = false, userAverage = false;
    int64_t peak = 0, average = 0;
    int64_t num = 0, den = 0;
    int64_t halves = 0;
    int64_t pictures = 0;
    bool stop = false;
    bool atEnd = false;
    while (!stop && !atEnd) {
        const int32_t got = input.Read(buf.data(), static_cast<int32_t>(buf.size()));
        if (got > 0) {
            carry.insert(carry.end(), buf.begin(), buf.begin() + got);
        } else {
            // Zero padding lets the headers in the last bytes be read like the others.
            atEnd = true;
            // Sixteen zero bytes at the end let a start code in the last bytes meet the 16-byte
            // look-ahead.
            carry.insert(carry.end(), 16, 0);
        }
        size_t i = 0;
        for (;;) {
            const size_t sc = FindStartCode(carry.data(), carry.size(), i);
            if (!seenSequence) {
                const size_t lim = sc == std::string::npos ? carry.size() : sc;
                for (size_t k = i; k < lim; ++k)
                    if (carry[k] != 0) throw EMPEGSystemEncoderError(kIllegalVideo);
            }
            if (sc == std::string::npos || sc + 16 > carry.size()) {
                if (!seenSequence && atEnd) throw EMPEGSystemEncoderError(kIllegalVideo);
                // An incomplete header stays in carry from its start code to be reread; without a
                // start code, 3 bytes stay back.
                i = sc == std::string::npos ? (carry.size() > 3 ? carry.size() - 3 : 0) : sc;
                break;
            }
            const uint8_t code = carry[sc + 3];
            const uint8_t* h = carry.data() + sc + 4;
            if (!seenSequence && code != 0xB3) throw EMPEGSystemEncoderError(kIllegalVideo);
            if (code == 0xB3) {
                VideoFramePeriod(h[3] & 0x0F, num, den);
                if (!seenSequence) {
                    const int64_t br = (int64_t(h[4]) << 10) | (int64_t(h[5]) << 2) | (h[6] >> 6);
                    if (br != 0x3FFFF) {
                        if (!userPeak) peak = br * 400;
                        if (!userAverage) average = br * 400;
                    } else {
                        VBR = true;
                    }
                }
                seenSequence = true;
            } else if (code == 0xB5 && !seenPicture && !seenExtension && (h[0] >> 4) == 1) {
                seenExtension = true;
                VBR = true;
                const int64_t ext = ((int64_t(h[2] & 0x1F) << 7) | (h[3] >> 1));
                if (!userAverage) average = 0;
                // Dividing by 400 recovers the header field. Example: a header rate of 6,000,000
                // becomes (15000 | ext << 18) × 400.
                if (!userPeak) peak = ((peak / 400) | (ext << 18)) * 400;
            } else if (code == 0xB5 && (h[0] >> 4) == 8 && seenPicture) {
                if ((h[3] >> 1) & 1) ++halves;
            } else if (code == 0xB2 && !seenPicture) {
                UserDataRates r = ParseUserData(h, 12);
                if (r.peak) {
                    peak = r.peak;
                    userPeak = true;
                }
                if (r.average) {
                    average = r.average;
                    userAverage = true;
                }
            } else if (code == 0x00) {
                if (!seenPicture && !seenExtension && average != 0) {
                    stop = true;
                    break;
                }
                seenPicture = true;
                halves += 2;
                if (++pictures % 10 == 0) engine_.NotifyProgress();
            }
            i = sc + 4;
        }
        carry.erase(carry.begin(), carry.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (!seenSequence) throw EMPEGSystemEncoderError(kIllegalVideo);
    if (average == 0 && halves > 0 && den > 0) {
        const long double seconds = static_cast<long double>(halves) * num / (2.0L * den);
        // Example: 2,000,000 bytes over 500 halves at 1/25 s make 10 s, giving 1,600,000 bit/s.
        average = static_cast<int64_t>(static_cast<long double>(input.GetSize()) * 8 / seconds);
    }
    // Example: an average of 1000 gives a peak of 1500, and 1001 gives 1502.
    if (peak == 0) peak = average + (average + 1) / 2; // average + ceil(average * 0.5)
    AverageBitRate = average;
    PeakBitRate = peak;
}

// ---------------------------------------------------------------------------
// MPEG audio

namespace {
// Indexed by layer minus one and the 4-bit bitrate index. The zero entries are never used, because
// DecodeAudioHeader raises for indexes 0 and 15.
const int kAudioKbps[3][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0}, // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},    // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},     // Layer III
};

// length is the frame size in bytes, and samples is the samples per frame.
struct AudioHeader {
    int layer; // 1, 2, 3
    int kbps;
    int rate;
    int samples;
    int length;
    bool id;
};

// Decodes a header at p (with the 12-bit sync); raises for the forbidden values.
AudioHeader DecodeAudioHeader(const uint8_t* p) {
    AudioHeader h{};
    h.id = (p[1] >> 3) & 1;
    const int layerBits = (p[1] >> 1) & 3;
    const int bitrateIndex = p[2] >> 4;
    const int sf = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    if (layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || sf == 3)
        throw EMPEGSystemEncoderError(kIllegalAudio);
    // Layer bits 3, 2 and 1 become layers 1, 2 and 3.
    h.layer = 4 - layerBits;
    h.kbps = kAudioKbps[h.layer - 1][bitrateIndex];
    static const int kRates1[3] = {44100, 48000, 32000};
    static const int kRates0[3] = {22050, 24000, 16000};
    // The id bit selects between the two sample-rate tables.
    h.rate = h.id ? kRates1[sf] : kRates0[sf];
    h.samples = h.layer == 1 ? 384 : 1152;
    // Frame length with kHz = rate / 1000 as a real number; integer arithmetic gives the exact truncation.
    if (h.layer == 1)
        h.length = static_cast<int>((12LL * h.kbps * 1000 / h.rate + padding) * 4);
    else
        h.length = static_cast<int>(144LL * h.kbps * 1000 / h.rate + padding);
    return h;
}

bool IsAudioSync(const uint8_t* p) {
    // Requires twelve set bits across the first two bytes.
    return p[0] == 0xFF && (p[1] & 0xF0) == 0xF0;
}
} // namespace

TMPEGPacketizerStream_MPEGAudio::TMPEGPacketizerStream_MPEGAudio(TMultiplexEngine_MultiplexorBase& engine,
                                                                 TLargeStream* source, uint8_t streamId)
    : TMPEGPacketizerStream(engine, source, MPEGStreamKind_Audio, streamId, 0) {}

// rate_ is kept, so durations stay defined between passes.
void TMPEGPacketizerStream_MPEGAudio::Reset() {
    TMPEGPacketizerStream::Reset();
    samples_ = 0;
    first_ = true;
}

long double TMPEGPacketizerStream_MPEGAudio::DurationSeconds() const {
    // Returns zero until a first frame sets rate_.
    return rate_ ? static_cast<long double>(samples_) / rate_ : 0;
}

void TMPEGPacketizerStream_MPEGAudio::ParseChunk(bool final) {
    for (;;) {
        const uint8_t* p = InputData();
        const size_t n = InputAvailable();
        if (n == 0) break;
        if (n < 4 && !final) return;
        // Each frame opens a unit with its final PTS equal to its DTS. Without final, it waits for
        // the whole frame.
        if (n >= 4 && IsAudioSync(p)) {
            const AudioHeader h = DecodeAudioHeader(p);
            if (n < static_cast<size_t>(h.length) && !final) return;
            CloseUnitAt(Emitted());
            TMPEGAccessUnit& u = OpenUnit();
            // Example: after one frame of 1152 samples at 48000 Hz, the next PTS is 2160 ticks.
            u.Pts = u.Dts = samples_ * 90000 / h.rate;
            u.TimeStampKind = 1;
            u.TimeStampsFinal = true;
            if (first_) {
                first_ = false;
                rate_ = h.rate;
                SampleRate = h.rate;
                AudioLayer = h.layer;
                // Header rates apply only when nothing has set the rates yet.
                if (!rateFromHeaders_ && AverageBitRate == 0 && PeakBitRate == 0)
                    AverageBitRate = PeakBitRate = static_cast<int64_t>(h.kbps) * 1000;
            }
            samples_ += h.samples;
            EmitInput(std::min<size_t>(n, static_cast<size_t>(h.length)));
            continue;
        }
        // Bytes that are not a frame are accepted only after a first frame; they join the open
        // unit.
        if (!HasOpenUnit()) throw EMPEGSystemEncoderError(kIllegalAudio);
        if (n >= 3 && p[0] == 'T' && p[1] == 'A' && p[2] == 'G') {
            // A 128-byte tag block is kept whole, waiting for the rest unless final.
            if (n < 128 && !final) return;
            EmitInput(std::min<size_t>(n, 128));
        } else {
            EmitInput(1);
        }
    }
    if (final) {
        // Input that held bytes but yielded no frame raises at the end.
        if (first_ && Emitted() == 0 && BytesWritten() > 0) throw EMPEGSystemEncoderError(kIllegalAudio);
        CloseOpenUnit();
    }
}

void TMPEGPacketizerStream_MPEGAudio::AnalyseStream(TLargeStream& input) {
    uint8_t h[4] = {};
    // Only the first header is read, and it must have the id bit set.
    if (input.Read(h, 4) != 4) throw EMPEGSystemEncoderError(kIllegalAudio);
    if (!IsAudioSync(h) || !((h[1] >> 3) & 1)) throw EMPEGSystemEncoderError(kIllegalAudio);
    const AudioHeader a = DecodeAudioHeader(h);
    AverageBitRate = PeakBitRate = static_cast<int64_t>(a.kbps) * 1000;
}

// ---------------------------------------------------------------------------
// Dolby AC-3

int32_t AC3FrameBytes(int32_t fscod, int32_t frmsizecod) {
    // Frame sizes in 16-bit words, one entry per pair of size codes. At 44.1 kHz an odd code adds
    // one word. Example: fscod 0, code 8 gives 128 words, 256 bytes.
    static const int kWords48[19] = {64,  80,  96,  112, 128, 160, 192,  224,  256, 320,
                                     384, 448, 512, 640, 768, 896, 1024, 1152, 1280};
    static const int kWords44[19] = {69,  87,  104, 121, 139, 174, 208,  243,  278, 348,
                                     417, 487, 557, 696, 835, 975, 1114, 1253, 1393};
    static const int kWords32[19] = {96,  120, 144, 168, 192,  240,  288,  336,  384, 480,
                                     576, 672, 768, 960, 1152, 1344, 1536, 1728, 1920};
    // Codes 38..63 are reserved: no frame size exists for them.
    if (fscod < 0 || fscod > 2 || frmsizecod < 0 || frmsizecod >= 38)
        throw EMPEGSystemEncoderError(kIllegalAC3);
    const int row = frmsizecod >> 1;
    int words = fscod == 0 ? kWords48[row] : fscod == 1 ? kWords44[row] + (frmsizecod & 1) : kWords32[row];
    return words * 2;
}

namespace {
// Raises for the reserved sample-rate code.
int AC3Rate(int fscod) {
    static const int kRates[3] = {48000, 44100, 32000};
    if (fscod < 0 || fscod > 2) throw EMPEGSystemEncoderError(kIllegalAC3);
    return kRates[fscod];
}
} // namespace

TMPEGPacketizerStream_DolbyAC3::TMPEGPacketizerStream_DolbyAC3(TMultiplexEngine_MultiplexorBase& engine,
                                                               TLargeStream* source, uint8_t streamId,
                                                               uint8_t subStreamId)
    : TMPEGPacketizerStream(engine, source, MPEGStreamKind_DolbyAC3, streamId, subStreamId) {}

// rate_ is kept across resets.
void TMPEGPacketizerStream_DolbyAC3::Reset() {
    TMPEGPacketizerStream::Reset();
    frames_ = 0;
}

long double TMPEGPacketizerStream_DolbyAC3::DurationSeconds() const {
    // Each frame counts as 1536 samples.
    return rate_ ? static_cast<long double>(frames_) * 1536 / rate_ : 0;
}

void TMPEGPacketizerStream_DolbyAC3::ParseChunk(bool final) {
    for (;;) {
        const uint8_t* p = InputData();
        const size_t n = InputAvailable();
        if (n == 0) break;
        // A tail shorter than a header waits, or raises at the end.
        if (n < 5) {
            if (!final) return;
            throw EMPEGSystemEncoderError(kIllegalAC3);
        }
        // Every frame must start exactly on a sync word; there is no resynchronising.
        if (p[0] != 0x0B || p[1] != 0x77) throw EMPEGSystemEncoderError(kIllegalAC3);
        const int fscod = p[4] >> 6;
        const int rate = AC3Rate(fscod);
        const int32_t length = AC3FrameBytes(fscod, p[4] & 0x3F);
        // At final, a short last frame is emitted with whatever bytes remain.
        if (n < static_cast<size_t>(length) && !final) return;
        CloseUnitAt(Emitted());
        TMPEGAccessUnit& u = OpenUnit();
        if (rate_ == 0) rate_ = SampleRate = rate;
        // Example: frame 1 at 48000 Hz has PTS 1536 × 90000 / 48000 = 2880.
        u.Pts = u.Dts = frames_ * 1536 * 90000 / rate_;
        u.TimeStampKind = 1;
        u.TimeStampsFinal = true;
        ++frames_;
        EmitInput(std::min<size_t>(n, static_cast<size_t>(length)));
    }
    if (final) CloseOpenUnit();
}

void TMPEGPacketizerStream_DolbyAC3::AnalyseStream(TLargeStream& input) {
    // Walks the frame headers block by block; only the frame sizes matter.
    std::vector<uint8_t> buf(1 << 20);
    int64_t fileBytes = 0, frames = 0, next = 0; // next: file position of the next frame header
    int32_t firstLength = -1;
    int rate = 0;
    uint8_t header[5];
    int have = 0; // header bytes gathered across block seams
    for (;;) {
        const int32_t got = input.Read(buf.data(), static_cast<int32_t>(buf.size()));
        if (got <= 0) break;
        const int64_t blockStart = fileBytes;
        fileBytes += got;
        // next may lie beyond this block when a frame spans blocks; the loop then waits for the
        // next read.
        while (next < fileBytes) {
            while (have < 5 && next + have < fileBytes) {
                header[have] = buf[static_cast<size_t>(next + have - blockStart)];
                ++have;
            }
            // A header cut by the block seam is completed from the next block through have.
            if (have < 5) break;
            if (header[0] != 0x0B || header[1] != 0x77) throw EMPEGSystemEncoderError(kIllegalAC3);
            const int fscod = header[4] >> 6;
            rate = AC3Rate(fscod);
            const int32_t length = AC3FrameBytes(fscod, header[4] & 0x3F);
            if (firstLength < 0)
                firstLength = length;
            else if (length != firstLength)
                VBR = true;
            ++frames;
            next += length;
            have = 0;
        }
    }
    if (frames == 0) throw EMPEGSystemEncoderError(kIllegalAC3);
    // The file's bits are divided by frames × 1536 / rate seconds, using the rate of the last
    // header read. Example: 1536-byte frames at 48000 Hz give 12288 bits per 0.032 s, 384000
    // bit/s.
    const int64_t rateValue = static_cast<int64_t>(static_cast<long double>(fileBytes) * 8 /
                                                   (static_cast<long double>(frames) * 1536 / rate));
    AverageBitRate = PeakBitRate = rateValue;
}

void TMPEGPacketizerStream_DolbyAC3::BuildPrivateHeader(uint8_t* out, int64_t payloadStart,
                                                        int32_t length) const {
    // Frames are counted from the unit list, so payload bytes that merely look
    // like a sync word are never mistaken for a frame start.
    int count = 0;
    int64_t first = -1;
    // Units() is non-const, so const is cast away only to read the list.
    auto& units = const_cast<TMPEGPacketizerStream_DolbyAC3*>(this)->Units();
    for (const auto& u : units) {
        // Only units starting inside [payloadStart, payloadStart + length) count.
        if (u.Start >= payloadStart + length) break;
        if (u.Start >= payloadStart) {
            if (first < 0) first = u.Start - payloadStart;
            ++count;
        }
    }
    // The pointer is 1-based, and 0 means no frame starts here. Example: payload 1000..2999 with
    // units at 900, 1500 and 3000 gives count 1 and pointer 501.
    const int pointer = first < 0 ? 0 : static_cast<int>(first + 1);
    out[0] = static_cast<uint8_t>(count);
    // Bytes 1 and 2 hold the pointer big-endian after the count byte.
    out[1] = static_cast<uint8_t>(pointer >> 8);
    out[2] = static_cast<uint8_t>(pointer);
}

} // namespace korvane
