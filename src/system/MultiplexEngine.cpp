/*
 * Implements the multiplex engines behind the system encoder. The elementary-stream engine takes
 * one input: a writer streams bytes straight to the output under the lock, or an existing file is
 * copied at the end. The multiplexor base hands out stream ids and builds one packetizer per
 * input. The MPEG engine waits until every packetizer is ready, fixes mux rates and time-stamp
 * offsets once, then fills each pack from the stream with the least slack before its next decoding
 * time, modelling every decoder buffer. When the peak rate is unknown, streams are spilled,
 * replayed at the end and multiplexed then. PatchSystemStreamMuxRate rewrites rate fields in a
 * finished file.
 */
#include "system/MultiplexEngine.h"

#include "base/MPEGError.h"
#include "base/Rounding.h"
#include "system/LPCMPacketizer.h"
#include "system/MPEGSystemEncoder.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {
// Error codes raised below: a kind the stream type refuses, a second elementary input, and a
// stream id that fails the checks in CreateInput. The last one is raised for an unknown start code
// while patching.
constexpr uint32_t kKindNotAllowed = 0xD0612032;
constexpr uint32_t kElementaryTwice = 0xD0612033;
constexpr uint32_t kBadStreamId = 0xD0612034;
constexpr uint32_t kIllegalSystem = 0xD061200D;

} // namespace

// ---------------------------------------------------------------------------

TMultiplexEngine::TMultiplexEngine(TMPEGSystemEncoder& owner, TLargeStream& output, int32_t streamType)
    : owner_(owner), output_(output), streamType_(streamType) {}

// AC-3 is accepted only by the elementary, MPEG-2 program, Super Video-CD and DVD types, and LPCM
// only by DVD. Unknown kinds are always refused, and the kind's name goes into the error.
void TMultiplexEngine::CheckKindAllowed(int32_t kind) const {
    const bool dvd = streamType_ == MPEGSystemEncoder_StreamType_DVD;
    const bool ac3Allowed = streamType_ == MPEGSystemEncoder_StreamType_ElementaryStream ||
                            streamType_ == MPEGSystemEncoder_StreamType_MPEG2_Program ||
                            streamType_ == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR || dvd;
    const bool known = kind == MPEGStreamKind_Video || kind == MPEGStreamKind_Audio ||
                       kind == MPEGStreamKind_DolbyAC3 || kind == MPEGStreamKind_LPCM;
    if (!known || (kind == MPEGStreamKind_DolbyAC3 && !ac3Allowed) || (kind == MPEGStreamKind_LPCM && !dvd))
        throw EMPEGSystemEncoderError(kKindNotAllowed, StreamKindName(kind));
}

// ---- elementary stream ----

int64_t TLockLargeStream::GetSize() {
    // The count of bytes written through this stream, not the size of the target.
    return BytesWritten();
}

int32_t TLockLargeStream::Write(const void* buffer, int32_t count) {
    std::lock_guard guard(lock_);
    // Only positive results are counted, so a failed write leaves the total unchanged.
    const int32_t n = target_.Write(buffer, count);
    if (n > 0) written_ += n;
    return n;
}

int64_t TLockLargeStream::BytesWritten() {
    std::lock_guard guard(lock_);
    return written_;
}

TLargeStream* TMultiplexEngine_ElementaryStream::CreateInput(const TMPEGStreamKindRecord& record,
                                                             TLargeStream* existing) {
    std::lock_guard guard(lock_);
    CheckKindAllowed(record.Kind);
    // An elementary stream has exactly one input per engine; the kind check still applies.
    if (used_) throw EMPEGSystemEncoderError(kElementaryTwice);
    used_ = true;
    // An existing file is only recorded here and copied in FinishAll. Otherwise writers get a
    // locked pass-through onto the output.
    if (existing) {
        file_ = existing;
        return existing;
    }
    lockStream_ = std::make_unique<TLockLargeStream>(lock_, output_);
    return lockStream_.get();
}

void TMultiplexEngine_ElementaryStream::ReleaseInput(TLargeStream* input) {
    std::lock_guard guard(lock_);
    if (input == lockStream_.get()) lockStream_.reset();
    if (input == file_) file_ = nullptr;
    // used_ is cleared even when the input matches neither, so the next CreateInput succeeds.
    used_ = false; // the stream id is free again
}

void TMultiplexEngine_ElementaryStream::FinishAll() {
    std::lock_guard guard(lock_);
    // A writer input has nothing to copy: its bytes already reached the output.
    if (!file_) return;
    // Rewinds so the whole file is copied whatever was read before. The loop ends at the first
    // zero or negative read.
    file_->Seek(0, soFromBeginning);
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
        const int32_t n = file_->Read(buf.data(), static_cast<int32_t>(buf.size()));
        if (n <= 0) break;
        output_.WriteBuffer(buf.data(), n);
        copied_ += n;
    }
}

int64_t TMultiplexEngine_ElementaryStream::GetOutputSize() {
    std::lock_guard guard(lock_);
    // Copied file bytes plus pass-through bytes; at most one of them is nonzero per input.
    return copied_ + (lockStream_ ? lockStream_->BytesWritten() : 0);
}

// ---- multiplexor base ----

TMultiplexEngine_MultiplexorBase::TMultiplexEngine_MultiplexorBase(TMPEGSystemEncoder& owner,
                                                                   TLargeStream& output, int32_t streamType,
                                                                   bool spillEverything)
    : TMultiplexEngine(owner, output, streamType), spilling_(spillEverything) {}

TMultiplexEngine_MultiplexorBase::~TMultiplexEngine_MultiplexorBase() = default;

std::string TMultiplexEngine_MultiplexorBase::TempFolder() const {
    return owner_.TempFolder;
}

void TMultiplexEngine_MultiplexorBase::NotifyProgress() {
    owner_.NotifyProgress();
}

namespace {
// Video gets E0 to EF and MPEG audio C0 to DF. LPCM gets private stream 1 (BD) with sub ids A0 to
// A7; every other kind gets BD with sub ids 80 to 89.
void KindIdSets(int32_t kind, std::bitset<256>& ids, std::bitset<256>& subs) {
    ids.reset();
    subs.reset();
    if (kind == MPEGStreamKind_Video) {
        for (int i = 0xE0; i <= 0xEF; ++i)
            ids.set(static_cast<size_t>(i));
    } else if (kind == MPEGStreamKind_Audio) {
        for (int i = 0xC0; i <= 0xDF; ++i)
            ids.set(static_cast<size_t>(i));
    } else if (kind == MPEGStreamKind_LPCM) {
        ids.set(0xBD);
        for (int i = 0xA0; i <= 0xA7; ++i)
            subs.set(static_cast<size_t>(i));
    } else {
        ids.set(0xBD);
        for (int i = 0x80; i <= 0x89; ++i)
            subs.set(static_cast<size_t>(i));
    }
}
} // namespace

TLargeStream* TMultiplexEngine_MultiplexorBase::CreateInput(const TMPEGStreamKindRecord& record,
                                                            TLargeStream* existing) {
    std::lock_guard guard(lock_);
    CheckKindAllowed(record.Kind);
    std::bitset<256> ids, subs;
    KindIdSets(record.Kind, ids, subs);
    int id = record.StreamId;
    int sub = record.SubStreamId;
    // An id of 0 picks the lowest free id of the kind. BD is shared, so it is taken even when
    // used. Example: two audio inputs with id 0 get C0, then C1; a seventeenth video input finds
    // none, keeps 0 and fails the range check.
    if (id == 0) {
        for (int i = 0; i < 256 && id == 0; ++i)
            if (ids.test(static_cast<size_t>(i)) && (i == 0xBD || !usedIds_.test(static_cast<size_t>(i))))
                id = i;
    }
    // A zero sub id on BD picks the lowest free one; when all are taken it stays 0 and the check
    // below throws.
    if (id == 0xBD && sub == 0) {
        for (int i = 0; i < 256 && sub == 0; ++i)
            if (subs.test(static_cast<size_t>(i)) && !usedSubIds_.test(static_cast<size_t>(i))) sub = i;
    }
    // The id must be BD or within C0 to EF. A non-BD id must be unused, BD needs a nonzero unused
    // sub id, and LPCM must use BD with a sub id from A0 to A7.
    const bool idInRange = id == 0xBD || (id >= 0xC0 && id <= 0xEF);
    if (!idInRange || (id != 0xBD && usedIds_.test(static_cast<size_t>(id))) ||
        (id == 0xBD && (sub == 0 || usedSubIds_.test(static_cast<size_t>(sub)))) ||
        (record.Kind == MPEGStreamKind_LPCM && (id != 0xBD || !subs.test(static_cast<size_t>(sub)))))
        throw EMPEGSystemEncoderError(kBadStreamId);

    std::unique_ptr<TMPEGPacketizerStream> stream;
    const auto uid = static_cast<uint8_t>(id);
    if (record.Kind == MPEGStreamKind_Video)
        stream =
            std::make_unique<TMPEGPacketizerStream_MPEGVideo>(*this, existing, uid, InsertsScanInformation());
    else if (record.Kind == MPEGStreamKind_Audio)
        stream = std::make_unique<TMPEGPacketizerStream_MPEGAudio>(*this, existing, uid);
    else if (record.Kind == MPEGStreamKind_LPCM)
        stream =
            std::make_unique<TMPEGPacketizerStream_LPCM>(*this, existing, uid, static_cast<uint8_t>(sub));
    else
        stream =
            std::make_unique<TMPEGPacketizerStream_DolbyAC3>(*this, existing, uid, static_cast<uint8_t>(sub));
    // Reset runs before the id is marked used, so a throwing Reset leaves the id free.
    stream->Reset();
    if (id == 0xBD)
        usedSubIds_.set(static_cast<size_t>(sub));
    else
        usedIds_.set(static_cast<size_t>(id));
    TMPEGPacketizerStream* raw = stream.get();
    streams_.push_back(std::move(stream));
    headerOrder_.push_back(raw);
    // Video streams come first, then ascending stream id, then sub id; the stable sort keeps
    // insertion order for equal keys.
    std::stable_sort(headerOrder_.begin(), headerOrder_.end(), [](auto* a, auto* b) {
        const bool va = a->Kind() == MPEGStreamKind_Video, vb = b->Kind() == MPEGStreamKind_Video;
        if (va != vb) return va;
        if (a->StreamId() != b->StreamId()) return a->StreamId() < b->StreamId();
        return a->SubStreamId() < b->SubStreamId();
    });
    // In spill-everything mode each new input spills from its first byte.
    if (spilling_) raw->Spill();
    return raw;
}

void TMultiplexEngine_MultiplexorBase::ReleaseInput(TLargeStream* input) {
    std::lock_guard guard(lock_);
    // Frees the id or sub id and removes the packetizer from both lists, destroying it. A pointer
    // the engine does not hold is ignored.
    for (size_t i = 0; i < streams_.size(); ++i) {
        if (streams_[i].get() != input) continue;
        TMPEGPacketizerStream* s = streams_[i].get();
        if (s->StreamId() == 0xBD)
            usedSubIds_.reset(s->SubStreamId());
        else
            usedIds_.reset(s->StreamId());
        headerOrder_.erase(std::find(headerOrder_.begin(), headerOrder_.end(), s));
        streams_.erase(streams_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

// ---- MPEG engine core ----

TMultiplexEngine_MPEG::TMultiplexEngine_MPEG(TMPEGSystemEncoder& owner, TLargeStream& output,
                                             int32_t streamType, bool spillEverything, int32_t packSize,
                                             int32_t diskPackSize, int32_t scrEnd)
    : TMultiplexEngine_MultiplexorBase(owner, output, streamType, spillEverything), P_(packSize),
      disk_(diskPackSize), K_(scrEnd) {
    // One buffer serves both pack sizes.
    pack_.resize(static_cast<size_t>(std::max(packSize, diskPackSize)));
}

int64_t TMultiplexEngine_MPEG::GetOutputSize() {
    std::lock_guard guard(lock_);
    return outputBytes_;
}

int32_t TMultiplexEngine_MPEG::GetUnderflowCount() {
    std::lock_guard guard(lock_);
    return underflowCount_;
}

int64_t TMultiplexEngine_MPEG::Scr() const {
    // Zero until SetupRates fixes the peak rate. Ticks are (clockBytes_ + K_) * 90000 /
    // peakByteRate_ in 128-bit arithmetic. Example: a mux rate of 7056 gives 352800 bytes/s, and
    // 352800 clock bytes are 90000 ticks, one second.
    if (peakByteRate_ <= 0) return 0;
    return static_cast<int64_t>((static_cast<__int128>(clockBytes_ + K_) * 90000) / peakByteRate_);
}

void TMultiplexEngine_MPEG::WritePack(const uint8_t* data, int32_t size) {
    output_.WriteBuffer(data, size);
    outputBytes_ += size;
    ++outputPacks_;
    // The clock advances by the nominal pack size P_ whatever size was written.
    clockBytes_ += P_;
}

int32_t TMultiplexEngine_MPEG::StdBufferSizeFor(const TMPEGPacketizerStream& s) const {
    // Non-video streams get a 4096-byte buffer. Video gets 1.15 times its decoder buffer, rounded
    // up to whole KiB: 40960 bytes gives 4710400 / 102400 = 46 units, so 47104.
    if (s.Kind() != MPEGStreamKind_Video) return 4096;
    int64_t size = s.DecoderBufferSize;
    if (size <= 0) size = 40960; // unknown: the smallest common decoder buffer
    // ceil(size * 1.15 / 1024) * 1024, in exact integers.
    const int64_t units = (size * 115 + 102400 - 1) / 102400;
    return static_cast<int32_t>(units * 1024);
}

// Each stream's bit rate is scaled by pack size over payload to include header overhead. The sum
// is divided by 400, since the mux rate counts 50-byte units per second. Example: P_ 2048, payload
// 2000 and 1,000,000 bit/s give 1,024,000, so a mux rate of 2560.
void TMultiplexEngine_MPEG::SetupRates() {
    bool averageKnown = true, peakKnown = true, anyVbr = false;
    long double sumAverage = 0, sumPeak = 0;
    for (auto& s : streams_) {
        s->Payload = PacketPayload(*s);
        if (s->AverageBitRate <= 0) averageKnown = false;
        if (s->PeakBitRate <= 0) peakKnown = false;
        anyVbr = anyVbr || s->VBR;
        sumAverage += Round(static_cast<long double>(P_) / s->Payload * s->AverageBitRate);
        sumPeak += Round(static_cast<long double>(P_) / s->Payload * s->PeakBitRate);
    }
    // One stream with an unknown rate makes that mux rate 0 (unknown); a known one is at least 1.
    averageMuxRate_ = averageKnown ? std::max<int32_t>(1, static_cast<int32_t>(Trunc(sumAverage / 400))) : 0;
    peakMuxRate_ = peakKnown ? std::max<int32_t>(1, static_cast<int32_t>(Trunc(sumPeak / 400))) : 0;
    variable_ = anyVbr || forceVariable_;
    AdjustRates();
    fixedFlag_ = !variable_;
    // An unknown peak rate before replay switches everything to spilling and returns with
    // ratesSet_ still false; FinishAll later replays. After replay the average rate stands in, or
    // 1.
    if (peakMuxRate_ <= 0) {
        if (!replayed_) {
            // The peak rate decides the clock: wait for the end, then analyse the streams.
            spilling_ = true;
            for (auto& s : streams_)
                s->Spill();
            return;
        }
        peakMuxRate_ = std::max(averageMuxRate_, 1);
    }
    averageUnknown_ = averageMuxRate_ <= 0;
    // 50-byte units per second to bytes per second.
    peakByteRate_ = static_cast<int64_t>(peakMuxRate_) * 50;

    for (auto& s : streams_) {
        s->StdBufferSize = StdBufferSizeFor(*s);
        s->StdScale = s->Kind() == MPEGStreamKind_Video ? 1 : 0;
        // STD size in 1024-byte units for video and 128-byte units otherwise: 47104 gives 46, and
        // 4096 gives 32.
        s->StdSize = s->StdBufferSize / (s->StdScale ? 1024 : 128);
    }
    // Written first, so clockBytes_ already covers the initial packs when the delay is computed.
    WriteInitialPacks();

    int64_t latestFirst = 0;
    int64_t fill = 0;
    for (auto& s : streams_) {
        if (!s->Units().empty()) latestFirst = std::max(latestFirst, s->Units().front().Pts);
        fill += static_cast<int64_t>(s->StdBufferSize / s->Payload) * P_;
    }
    // The delay is the time to send the initial packs plus enough packs to fill every STD buffer.
    // Each offset lifts a stream's first PTS to the latest first PTS of all streams, plus that
    // delay. Example: video starts at 0 and audio at 3000, so video gets 3000 + delay and audio
    // gets delay.
    const int64_t delay =
        static_cast<int64_t>((static_cast<__int128>(clockBytes_ + fill + K_) * 90000) / peakByteRate_);
    for (auto& s : streams_) {
        const int64_t first = s->Units().empty() ? 0 : s->Units().front().Pts;
        s->TimeStampOffset = latestFirst - first + delay;
    }
    ratesSet_ = true;
}

// FinishAll calls this while already holding lock_, so the lock must allow re-entry. inStep_
// blocks nested steps, and Leave clears it on every exit, exceptions included.
void TMultiplexEngine_MPEG::TryMultiplex() {
    std::lock_guard guard(lock_);
    if (spilling_ || inStep_ || streams_.empty()) return;
    inStep_ = true;
    struct Leave {
        bool& flag;
        ~Leave() { flag = false; }
    } leave{inStep_};
    // Rates wait until every stream is Ready for a disk pack's worth of bytes. SetupRates may turn
    // on spilling instead.
    if (!ratesSet_) {
        for (auto& s : streams_)
            if (!s->Ready(disk_)) return;
        SetupRates();
        if (spilling_ || !ratesSet_) return;
    }
    // Steps run only while every stream is Ready; one stream needing more input ends the loop
    // until the next call.
    for (;;) {
        bool pending = false;
        for (auto& s : streams_) {
            if (!s->Ready(disk_)) return;
            if (!s->AllSent()) pending = true;
        }
        if (!pending) return;
        MultiplexStep();
    }
}

void TMultiplexEngine_MPEG::MultiplexStep() {
    // Units fully sent are dropped first, then buffer entries whose removal time has passed the
    // current SCR are retired.
    for (auto& s : streams_)
        s->DropSentUnits();
    const int64_t scr = Scr();
    for (auto& s : streams_) {
        while (!s->BufferModel.empty() && s->BufferModel.front().RemovalTime <= scr) {
            s->BufferBytes -= s->BufferModel.front().Bytes;
            s->BufferModel.pop_front();
        }
    }
    TMPEGPacketizerStream* chosen = nullptr;
    int64_t bestSlack = 0;
    bool waiting = false; // some stream has units left to send
    // For each stream with bytes: n is the number of extra packs after this one needed to finish
    // the front unit, and slack is its DTS minus the time its last byte arrives. Example: 5000
    // bytes left with payload 2000 gives n = 2. A stream is eligible if its buffer has room for a
    // payload or it is already late; the lowest slack wins, and ties keep the earlier stream.
    for (auto& sp : streams_) {
        TMPEGPacketizerStream& s = *sp;
        // Bytes with no unit to hold them cannot be placed, so the step stops with an error.
        if (s.AvailableBytes() > 0 && s.Units().empty()) throw EMPEGSystemEncoderError(0x8000FFFF);
        if (s.Units().empty() || s.AvailableBytes() <= 0) continue;
        waiting = true;
        const TMPEGAccessUnit& u = s.Units().front();
        const int64_t left = u.Completed ? u.End() - s.SentPosition() : s.AvailableBytes();
        const int64_t extra = std::max<int64_t>(left - s.Payload, 0);
        const int64_t n = (extra + s.Payload - 1) / s.Payload;
        const int64_t complete = static_cast<int64_t>(
            (static_cast<__int128>(clockBytes_ + P_ + n * P_ + K_) * 90000) / peakByteRate_);
        const int64_t slack = u.Dts + s.TimeStampOffset - complete;
        const bool eligible = s.StdBufferSize - s.BufferBytes >= s.Payload || slack < 0;
        if (eligible && (!chosen || slack < bestSlack)) {
            chosen = &s;
            bestSlack = slack;
        }
    }
    if (!waiting) throw EMPEGSystemEncoderError(0x8000FFFF); // nothing left to send: a bookkeeping fault
    if (chosen) {
        TMPEGPacketizerStream& s = *chosen;
        const int32_t payload = static_cast<int32_t>(std::min<int64_t>(MaxPayload(s), s.AvailableBytes()));
        auto& units = s.Units();
        const TMPEGAccessUnit& u0 = units.front();
        const TMPEGAccessUnit* stamped = nullptr;
        // The packet carries the stamps of the front unit if none of it has been sent yet.
        // Otherwise it carries those of the next unit when the front unit ends inside this packet.
        // A stamp already behind the SCR counts as an underflow.
        if (!u0.Started)
            stamped = &u0;
        else if (u0.Completed && u0.End() - s.SentPosition() < payload && units.size() > 1)
            stamped = &units[1];
        int32_t kind = 0;
        int64_t pts = 0, dts = 0;
        if (stamped && stamped->TimeStampKind > 0) {
            kind = stamped->TimeStampKind;
            pts = stamped->Pts + s.TimeStampOffset;
            dts = stamped->Dts + s.TimeStampOffset;
            if (pts < scr || (kind == 2 && dts < scr)) ++underflowCount_;
        }
        const int64_t before = s.SentPosition();
        packStartPosition_ = outputBytes_;
        const int32_t written = WriteDataPack(s, scr, kind, pts, dts, payload);
        const int64_t after = before + written;
        // Each unit overlapping the bytes just sent adds its share to the buffer model, removed at
        // its DTS. An open unit ends at the packet's end. Example: sent [1000, 3000) with units
        // [0, 1500) and [1500, …) adds 500 and 1500. Video units starting here trigger
        // OnPictureStart.
        for (auto& u : units) {
            if (u.Start >= after) break;
            const int64_t end = u.Completed ? u.End() : after;
            const int64_t lo = std::max(u.Start, before), hi = std::min(end, after);
            if (hi <= lo) continue;
            s.BufferModel.push_back({hi - lo, u.Dts + s.TimeStampOffset});
            s.BufferBytes += hi - lo;
            if (u.Start >= before && s.Kind() == MPEGStreamKind_Video) OnPictureStart(s, u, before);
            u.Started = true;
        }
    } else if (variable_) {
        clockBytes_ += P_;
    } else {
        packStartPosition_ = outputBytes_;
        WritePaddingPack(scr);
    }
    // During finishing, progress is reported every 100 steps.
    if (finishing_ && ++finishPacks_ % 100 == 0) NotifyProgress();
}

void TMultiplexEngine_MPEG::FinishStreams() {
    for (auto& s : streams_) {
        // Once a Finish leads to spilling, the rest is left to the replay in FinishAll.
        if (spilling_) break;
        s->Finish();
    }
    TryMultiplex();
}

void TMultiplexEngine_MPEG::FinishAll() {
    std::lock_guard guard(lock_);
    finishing_ = true;
    TryMultiplex();
    FinishStreams();
    // On the spill path every stream is spilled, then replayed. ratesSet_ is cleared so SetupRates
    // runs again, now with replayed_ set. Afterwards every stream must be fully sent.
    if (spilling_) {
        for (auto& s : streams_)
            s->Spill();
        for (auto& s : streams_)
            s->Replay();
        spilling_ = false;
        replayed_ = true;
        ratesSet_ = false;
        TryMultiplex();
    }
    for (auto& s : streams_)
        if (!s->AllSent()) throw EMPEGSystemEncoderError(0x8000FFFF);
    FinishMultiplex();
}

void TMultiplexEngine_MPEG::FinishMultiplex() {
    // End codes only when something was written.
    if (outputBytes_ > 0) WriteEndCodes();
    // Each stream's parsed bytes over its duration are summed in bit/s despite the name, then
    // turned into 50-byte units: 1,000,000 bytes over 10 s gives 800,000, then 2000. The result is
    // patched into the written headers.
    if (averageUnknown_ && outputBytes_ > 0) {
        long double bytesPerSecond = 0;
        for (auto& s : streams_) {
            const long double duration = s->DurationSeconds();
            if (duration > 0) bytesPerSecond += static_cast<long double>(s->BytesParsed()) * 8 / duration;
        }
        averageMuxRate_ = std::max<int32_t>(1, static_cast<int32_t>(Trunc(bytesPerSecond / 8 / 50)));
        PatchMuxRate();
        averageUnknown_ = false;
    }
    FinishScanInformation();
    if (underflowCount_ > 0)
        owner_.WriteLog(Format("Multiplex buffer underflow!! packet: %d", underflowCount_));
}

// ---- mux-rate patch ----

int32_t PutMuxRate1(uint8_t* b, int32_t rate) {
    // MPEG-1 layout: a leading marker bit, the 22 rate bits, then a trailing marker bit. Rate 2000
    // gives 0x80 0x0F 0xA1.
    b[0] = static_cast<uint8_t>((rate >> 15) | 0x80);
    b[1] = static_cast<uint8_t>(rate >> 7);
    b[2] = static_cast<uint8_t>((rate << 1) | 1);
    return 3;
}

int32_t PutMuxRate2(uint8_t* b, int32_t rate) {
    // MPEG-2 layout: the 22 rate bits followed by two marker bits.
    b[0] = static_cast<uint8_t>(rate >> 14);
    b[1] = static_cast<uint8_t>(rate >> 6);
    b[2] = static_cast<uint8_t>((rate << 2) | 3);
    return 3;
}

void PatchSystemStreamMuxRate(TLargeStream& stream, int32_t muxRate, bool mpeg2,
                              const std::function<void()>& onFiftyPacks) {
    // Walks start codes through a 1 MiB window and writes a changed window back before moving it.
    const int64_t size = stream.GetSize();
    constexpr int64_t kBlock = 1 << 20;
    std::vector<uint8_t> buf(static_cast<size_t>(kBlock));
    int64_t base = 0, count = 0;
    bool dirty = false;
    auto flush = [&] {
        if (dirty) {
            stream.Seek(base, soFromBeginning);
            stream.WriteBuffer(buf.data(), static_cast<int32_t>(count));
            dirty = false;
        }
    };
    auto load = [&](int64_t at) {
        flush();
        base = at;
        count = std::min<int64_t>(kBlock, size - at);
        stream.Seek(at, soFromBeginning);
        stream.ReadBuffer(buf.data(), static_cast<int32_t>(count));
    };
    // Makes [at, at + need) resident; false past the end of the file.
    auto ensure = [&](int64_t at, int64_t need) {
        // A request past the end stops the walk; fewer than 4 trailing bytes are never inspected.
        if (at + need > size) return false;
        // Reloading at the requested start keeps the whole range inside one window.
        if (at < base || at + need > base + count) load(at);
        return true;
    };
    auto byte = [&](int64_t at) -> uint8_t& { return buf[static_cast<size_t>(at - base)]; };
    int64_t pos = 0, packs = 0;
    for (;;) {
        // Find the next start code; Video-CD streams carry zero tails between packs.
        if (!ensure(pos, 4)) break;
        if (!(byte(pos) == 0 && byte(pos + 1) == 0 && byte(pos + 2) == 1)) {
            ++pos;
            continue;
        }
        const uint8_t code = byte(pos + 3);
        if (code == 0xBA) {
            // The rate follows the SCR field, which is 6 bytes in MPEG-2 and 5 in MPEG-1. The
            // MPEG-2 walk skips 14 bytes, which holds only with no stuffing, and the byte after
            // the rate is set to match.
            const int64_t at = pos + 4 + (mpeg2 ? 6 : 5);
            if (!ensure(pos, (mpeg2 ? 14 : 12))) break;
            if (mpeg2) {
                PutMuxRate2(&byte(at), muxRate);
                byte(at + 3) = 0xF8;
            } else {
                PutMuxRate1(&byte(at), muxRate);
            }
            dirty = true;
            pos += mpeg2 ? 14 : 12;
            // The callback fires after every 50th pack header.
            if (++packs % 50 == 0 && onFiftyPacks) onFiftyPacks();
        } else if (code == 0xBB) {
            if (!ensure(pos, 12)) break;
            // System header: the length counts the bytes after the length field, and rate_bound
            // starts right after it.
            const int len = (byte(pos + 4) << 8) | byte(pos + 5);
            // rate_bound keeps the MPEG-1 marker layout in both system layers.
            PutMuxRate1(&byte(pos + 6), muxRate);
            dirty = true;
            pos += 6 + len;
        } else if (code == 0xB9) {
            // An end code inside the file (Video-CD and Super Video-CD end each
            // stream with one): keep walking to the real end.
            pos += 4;
        } else if (code >= 0xBC) {
            // Any other system code from BC upward is a packet with a length field and is skipped
            // whole.
            if (!ensure(pos, 6)) break;
            pos += 6 + ((byte(pos + 4) << 8) | byte(pos + 5));
        } else {
            // Written back first, so headers already patched reach the file before the error.
            flush();
            throw EMPEGVideoEncoderError(kIllegalSystem);
        }
    }
    // The last window is written back if changed.
    flush();
}

} // namespace korvane
