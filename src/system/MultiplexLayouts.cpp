// Pack, system header, packet and padding layouts of the MPEG-1 family
// (plain, forced variable rate, Video-CD) and the MPEG-2 program family
// (program stream, Super Video-CD).
#include "base/MPEGError.h"
#include "system/MPEGSystemEncoder.h"
#include "system/MultiplexEngine.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {
constexpr uint32_t kInternal = 0x8000FFFF;

// 33-bit time in the five-byte form with a 4-bit prefix and marker bits.
int32_t PutTime(uint8_t* b, int prefix, int64_t t) {
    // The time is cut to 33 bits (a negative value wraps) and split into 3, 15 and 15 bits, each
    // group followed by a 1 marker bit; bits 32..30 go into bits 3..1 of the first byte below the
    // prefix.
    const uint64_t v = static_cast<uint64_t>(t) & 0x1FFFFFFFFULL;
    b[0] = static_cast<uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1);
    b[1] = static_cast<uint8_t>(v >> 22);
    b[2] = static_cast<uint8_t>(((v >> 14) & 0xFE) | 1);
    b[3] = static_cast<uint8_t>(v >> 7);
    b[4] = static_cast<uint8_t>(((v << 1) & 0xFE) | 1);
    return 5;
}

// Kind 2 writes PTS and DTS (prefixes 3 and 1, 10 bytes), kind 1 writes PTS alone (prefix 2, 5
// bytes), and any other kind writes MPEG-1's single 0x0F byte or nothing for MPEG-2; the callers'
// stampBytes must match these counts.
int32_t PutTimeStamps(uint8_t* b, int32_t kind, int64_t pts, int64_t dts, bool mpeg1) {
    if (kind == 2) {
        PutTime(b, 3, pts);
        PutTime(b + 5, 1, dts);
        return 10;
    }
    if (kind == 1) return PutTime(b, 2, pts);
    if (mpeg1) {
        b[0] = 0x0F;
        return 1;
    }
    return 0;
}

int32_t PutStartCode(uint8_t* b, uint8_t code) {
    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    b[3] = code;
    return 4;
}

// Big-endian 16 bits; bits above 16 are dropped, so a length must stay below 65536.
int32_t PutLength(uint8_t* b, int32_t length) {
    b[0] = static_cast<uint8_t>(length >> 8);
    b[1] = static_cast<uint8_t>(length);
    return 2;
}

// A padding packet of exactly size bytes (at least 6).
int32_t PutPaddingPacket(uint8_t* b, int32_t size, bool mpeg1) {
    // Size 6 is a bare start code with length 0; in MPEG-1 the first fill byte becomes 0x0F, the
    // same byte PutTimeStamps writes for a packet without time stamps.
    if (size < 6) throw EMPEGSystemEncoderError(kInternal);
    int32_t p = PutStartCode(b, 0xBE);
    p += PutLength(b + p, size - 6);
    if (size > 6) {
        std::memset(b + p, 0xFF, static_cast<size_t>(size - 6));
        if (mpeg1) b[p] = 0x0F;
    }
    return size;
}

// True only for the packet that carries the very last parsed bytes of an ended stream.
bool IsLastPacket(TMPEGPacketizerStream& s, int32_t payload) {
    return s.Ended() && s.SentPosition() + payload == s.BytesParsed();
}

// Every stream that is not video counts toward the audio bound.
void CountBounds(const std::vector<TMPEGPacketizerStream*>& list, int& audio, int& video) {
    audio = video = 0;
    for (auto* s : list)
        (s->Kind() == MPEGStreamKind_Video ? video : audio)++;
}
} // namespace

// ---------------------------------------------------------------------------
// Shared by the layouts

int32_t TMultiplexEngine_MPEG::PutSystemHeader(uint8_t* b, const std::vector<TMPEGPacketizerStream*>& list,
                                               uint8_t flagsByte) const {
    int audioBound, videoBound;
    CountBounds(list, audioBound, videoBound);
    int32_t p = PutStartCode(b, 0xBB);
    // The length counts everything after it: the fixed part plus three bytes per stream entry, so
    // two streams give 12.
    p += PutLength(b + p, 6 + 3 * static_cast<int32_t>(list.size()));
    p += PutMuxRate1(b + p, HeaderMuxRate());
    // The audio bound occupies the top six bits; the fixed and CSPS flags fill the two lowest
    // bits.
    b[p++] = static_cast<uint8_t>((audioBound << 2) | (fixedFlag_ << 1) | cspsFlag_);
    b[p++] = static_cast<uint8_t>((audioLock_ << 7) | (videoLock_ << 6) | 0x20 | videoBound);
    b[p++] = flagsByte;
    for (auto* s : list) {
        b[p++] = s->StreamId();
        // Each entry is the stream id, then the 0xC0 prefix, the buffer scale bit and the top five
        // bits of the 13-bit StdSize, then its low byte.
        b[p++] = static_cast<uint8_t>(0xC0 | (s->StdScale << 5) | ((s->StdSize >> 8) & 0x1F));
        b[p++] = static_cast<uint8_t>(s->StdSize);
    }
    return p;
}

void TMultiplexEngine_MPEG::PutEndCodes(bool perStream,
                                        const std::function<void(TMPEGPacketizerStream&)>& finalPack) {
    // Disc layouts close each stream with its own end-code pack; a stream whose last data pack
    // already held the end code (flagged in FinishDataPack) is skipped. Other layouts append a
    // single 4-byte program end code.
    if (perStream) {
        for (auto& s : streams_) {
            if (s->EndCodeWritten) continue;
            finalPack(*s);
            s->EndCodeWritten = true;
        }
        return;
    }
    uint8_t end[4];
    PutStartCode(end, 0xB9);
    output_.WriteBuffer(end, 4);
    outputBytes_ += 4;
}

TMultiplexEngine_MPEG::TPackLeftover TMultiplexEngine_MPEG::SplitLeftover(TMPEGPacketizerStream& s,
                                                                          int32_t payload, int32_t left,
                                                                          int32_t minimumStuffing,
                                                                          bool endCodes) const {
    // left is the room still free in the pack after the header, minimum stuffing, payload and
    // tail. An end code is only placed in the last packet of a stream, and only when its 4 bytes
    // fit.
    TPackLeftover r{minimumStuffing, 0, endCodes && IsLastPacket(s, payload) && left > 3};
    if (r.endCode) left -= 4;
    if (left > 0) {
        // Leftover bytes go into the header's stuffing as far as the layout
        // allows; the rest becomes a padding packet.
        if (r.stuffing + left <= StuffingLimit())
            r.stuffing += left;
        else
            r.padding = left;
    }
    return r;
}

int32_t TMultiplexEngine_MPEG::FinishDataPack(TMPEGPacketizerStream& s, uint8_t* b, int32_t p,
                                              int32_t payload, const TPackLeftover& leftover, bool mpeg1,
                                              int32_t tail) {
    // The payload is copied in only after the header is built, so header code may still read the
    // stream's position for this payload.
    s.TakeBytes(b + p, payload);
    p += payload;
    if (leftover.padding) p += PutPaddingPacket(b + p, leftover.padding, mpeg1);
    if (leftover.endCode) {
        p += PutStartCode(b + p, 0xB9);
        s.EndCodeWritten = true;
    }
    std::memset(b + p, 0, static_cast<size_t>(tail));
    p += tail;
    // Payload, padding, end code and tail must fill the pack exactly to disk_; any mismatch is an
    // internal error, not a short pack.
    if (p != disk_) throw EMPEGSystemEncoderError(kInternal);
    WritePack(b, p);
    // Marks the stream's first packet as written; from then on, Video-CD video packets drop their
    // STD field (see PacketHasStd).
    s.FirstPacketWritten = true;
    return payload;
}

void TMultiplexEngine_MPEG::PatchMuxRateField(bool mpeg2) {
    // The mux rate in the headers is rewritten in place with the average rate once multiplexing is
    // done, then the position returns to the end for any later writes.
    output_.Seek(0, soFromBeginning);
    PatchSystemStreamMuxRate(output_, averageMuxRate_, mpeg2, [this] { NotifyProgress(); });
    output_.Seek(0, soFromEnd);
}

// ---------------------------------------------------------------------------
// MPEG-1 family

TMultiplexEngine_MPEG1::TMultiplexEngine_MPEG1(TMPEGSystemEncoder& owner, TLargeStream& output,
                                               int32_t streamType, bool spillEverything, int32_t packSize,
                                               int32_t diskPackSize)
    : TMultiplexEngine_MPEG(owner, output, streamType, spillEverything, packSize, diskPackSize, 9) {}

TMultiplexEngine_MPEG1_ForceVBR::TMultiplexEngine_MPEG1_ForceVBR(TMPEGSystemEncoder& owner,
                                                                 TLargeStream& output, bool spillEverything)
    : TMultiplexEngine_MPEG1(owner, output, MPEGSystemEncoder_StreamType_MPEG1_VBR, spillEverything) {
    forceVariable_ = true;
}

TMultiplexEngine_MPEG1_VideoCD::TMultiplexEngine_MPEG1_VideoCD(TMPEGSystemEncoder& owner,
                                                               TLargeStream& output, bool spillEverything,
                                                               int32_t streamType)
    : TMultiplexEngine_MPEG1(owner, output, streamType, spillEverything, 2352, 2324) {
    videoCD_ = true;
}

void TMultiplexEngine_MPEG1_VideoCD::AdjustRates() {
    // In mux_rate units of 50 bytes per second: 3528 × 50 = 176400 = 75 × 2352.
    averageMuxRate_ = peakMuxRate_ = 3528; // 75 sectors of 2352 bytes per second
    variable_ = false;
    cspsFlag_ = true;
}

int32_t TMultiplexEngine_MPEG1_VideoCD::StdBufferSizeFor(const TMPEGPacketizerStream& s) const {
    return s.Kind() == MPEGStreamKind_Video ? 47104 : 4096;
}

TMultiplexEngine_MPEG1_VideoCD_Illegal::TMultiplexEngine_MPEG1_VideoCD_Illegal(TMPEGSystemEncoder& owner,
                                                                               TLargeStream& output,
                                                                               bool spillEverything)
    : TMultiplexEngine_MPEG1_VideoCD(owner, output, spillEverything,
                                     MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal) {}

void TMultiplexEngine_MPEG1_VideoCD_Illegal::AdjustRates() {
    // Keeps the Video-CD pack geometry but with variable rate and the CSPS flag cleared.
    variable_ = true;
    cspsFlag_ = false;
}

int32_t TMultiplexEngine_MPEG1_VideoCD_Illegal::StdBufferSizeFor(const TMPEGPacketizerStream& s) const {
    // The computed size, but never below the Video-CD buffers.
    return std::max(TMultiplexEngine_MPEG::StdBufferSizeFor(s),
                    TMultiplexEngine_MPEG1_VideoCD::StdBufferSizeFor(s));
}

bool TMultiplexEngine_MPEG1::PacketHasStd(const TMPEGPacketizerStream& s) const {
    // False only for Video-CD video packets after the stream's first packet.
    return !videoCD_ || s.Kind() != MPEGStreamKind_Video || !s.FirstPacketWritten;
}

int32_t TMultiplexEngine_MPEG1::PacketHeaderSize(const TMPEGPacketizerStream& s, bool withStd) const {
    // The largest header of the stream kind (video with PTS and DTS, others with PTS alone); a
    // packet with fewer time stamps makes up the difference with stuffing, so the header size
    // stays fixed.
    const int32_t full = s.Kind() == MPEGStreamKind_Video ? 18 : 13;
    return withStd ? full : full - 2;
}

int32_t TMultiplexEngine_MPEG1::AudioTail(const TMPEGPacketizerStream& s) const {
    // Video-CD audio packs end with 20 zero bytes.
    return videoCD_ && s.Kind() != MPEGStreamKind_Video ? 20 : 0;
}

int32_t TMultiplexEngine_MPEG1::PacketPayload(TMPEGPacketizerStream& s) {
    // The common packet of the stream (Video-CD video packets after the first carry no STD field).
    const bool withStd = !videoCD_ || s.Kind() != MPEGStreamKind_Video;
    // Assuming disk_ is 2324, a Video-CD video packet carries 2324 - 12 - 16 = 2296 bytes, an
    // audio packet 2324 - 12 - 13 - 20 = 2279.
    return disk_ - 12 - PacketHeaderSize(s, withStd) - AudioTail(s);
}

int32_t TMultiplexEngine_MPEG1::MaxPayload(TMPEGPacketizerStream& s) {
    // Unlike PacketPayload, this follows the actual next packet, so the first Video-CD video
    // packet is 2 bytes smaller than the common one.
    return disk_ - 12 - PacketHeaderSize(s, PacketHasStd(s)) - AudioTail(s);
}

int32_t TMultiplexEngine_MPEG1::PackHeader(uint8_t* b, int64_t scr) const {
    int32_t p = PutStartCode(b, 0xBA);
    p += PutTime(b + p, 2, scr);
    p += PutMuxRate1(b + p, HeaderMuxRate());
    return p;
}

void TMultiplexEngine_MPEG1::WriteFramingPack(int64_t scr,
                                              const std::vector<TMPEGPacketizerStream*>& headerStreams,
                                              bool endCode, int32_t tail) {
    uint8_t* b = pack_.data();
    int32_t p = PackHeader(b, scr);
    if (!headerStreams.empty()) p += PutSystemHeader(b + p, headerStreams, 0xFF);
    // The padding packet takes all space left after the headers, the optional end code and the
    // tail; it must come to at least 6 bytes.
    const int32_t room = disk_ - p - tail - (endCode ? 4 : 0);
    p += PutPaddingPacket(b + p, room, true);
    if (endCode) p += PutStartCode(b + p, 0xB9);
    std::memset(b + p, 0, static_cast<size_t>(tail));
    p += tail;
    WritePack(b, p);
}

void TMultiplexEngine_MPEG1::WriteInitialPacks() {
    if (videoCD_) {
        // Video-CD opens with one pack per stream, each with a system header listing only that
        // stream; other layouts use one pack listing all streams.
        for (auto* s : headerOrder_)
            WriteFramingPack(Scr(), {s}, false, 0);
    } else {
        WriteFramingPack(Scr(), headerOrder_, false, 0);
    }
}

int32_t TMultiplexEngine_MPEG1::WriteDataPack(TMPEGPacketizerStream& s, int64_t scr, int32_t kind,
                                              int64_t pts, int64_t dts, int32_t payload) {
    uint8_t* b = pack_.data();
    int32_t p = PackHeader(b, scr);
    const bool withStd = PacketHasStd(s);
    const int32_t header = PacketHeaderSize(s, withStd);
    const int32_t stampBytes = kind == 2 ? 10 : kind == 1 ? 5 : 1;
    const int32_t tail = AudioTail(s);
    const TPackLeftover leftover = SplitLeftover(s, payload, disk_ - p - header - payload - tail,
                                                 header - 6 - (withStd ? 2 : 0) - stampBytes, videoCD_);
    const int32_t stuffing = leftover.stuffing;
    p += PutStartCode(b + p, s.StreamId());
    // The packet length counts every byte after the length field: stuffing, STD field, stamp bytes
    // and payload.
    p += PutLength(b + p, stuffing + (withStd ? 2 : 0) + stampBytes + payload);
    std::memset(b + p, 0xFF, static_cast<size_t>(stuffing));
    p += stuffing;
    if (withStd) {
        // The '01' prefix marks the STD buffer field: scale bit, then the top five bits and low
        // byte of StdSize.
        b[p++] = static_cast<uint8_t>(0x40 | (s.StdScale << 5) | ((s.StdSize >> 8) & 0x1F));
        b[p++] = static_cast<uint8_t>(s.StdSize);
    }
    p += PutTimeStamps(b + p, kind, pts, dts, true);
    return FinishDataPack(s, b, p, payload, leftover, true, tail);
}

void TMultiplexEngine_MPEG1::WritePaddingPack(int64_t scr) {
    WriteFramingPack(scr, {}, false, 0);
}

void TMultiplexEngine_MPEG1::WriteEndCodes() {
    PutEndCodes(videoCD_,
                [this](TMPEGPacketizerStream& s) { WriteFramingPack(Scr(), {&s}, true, AudioTail(s)); });
}

void TMultiplexEngine_MPEG1::PatchMuxRate() {
    PatchMuxRateField(false);
}

// ---------------------------------------------------------------------------
// MPEG-2 program family

TMultiplexEngine_MPEG2_Program::TMultiplexEngine_MPEG2_Program(TMPEGSystemEncoder& owner,
                                                               TLargeStream& output, bool spillEverything,
                                                               int32_t streamType, int32_t diskPackSize,
                                                               int32_t packSize)
    : TMultiplexEngine_MPEG(owner, output, streamType, spillEverything, packSize, diskPackSize, 10) {
    // Program streams are always marked variable rate.
    forceVariable_ = true;
}

int32_t TMultiplexEngine_MPEG2_Program::PacketHeaderSize(const TMPEGPacketizerStream& s) const {
    // Largest MPEG-2 packet header: 9 fixed bytes, 10 or 5 stamp bytes and the 3-byte STD
    // extension (22 for video, 17 for other kinds).
    return s.Kind() == MPEGStreamKind_Video ? 22 : 17;
}

int32_t TMultiplexEngine_MPEG2_Program::PacketPayload(TMPEGPacketizerStream& s) {
    return MaxPayload(s);
}

int32_t TMultiplexEngine_MPEG2_Program::MaxPayload(TMPEGPacketizerStream& s) {
    // private_stream_1 adds the sub-stream id byte and the sub-stream's own header.
    const int32_t privateBytes = s.StreamId() == 0xBD ? 1 + s.PrivateHeaderLength() : 0;
    return disk_ - 14 - PacketHeaderSize(s) - privateBytes;
}

int32_t TMultiplexEngine_MPEG2_Program::PackHeader(uint8_t* b, int64_t scr) const {
    const uint64_t base = static_cast<uint64_t>(scr) & 0x1FFFFFFFFULL;
    int32_t p = PutStartCode(b, 0xBA);
    // MPEG-2 SCR: '01' prefix, SCR bits 32..30 and 29..28 around a marker bit, then the remaining
    // bits split by markers; the SCR extension is always 0.
    b[p++] = static_cast<uint8_t>(0x40 | ((base >> 27) & 0x38) | 0x04 | ((base >> 28) & 0x03));
    b[p++] = static_cast<uint8_t>(base >> 20);
    b[p++] = static_cast<uint8_t>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03));
    b[p++] = static_cast<uint8_t>(base >> 5);
    b[p++] = static_cast<uint8_t>(((base << 3) & 0xF8) | 0x04); // extension 0
    b[p++] = 0x01;
    p += PutMuxRate2(b + p, HeaderMuxRate());
    // Reserved bits with a pack stuffing length of 0, so the pack header is always 14 bytes long,
    // which LocatePayloadBytes relies on.
    b[p++] = 0xF8;
    return p;
}

void TMultiplexEngine_MPEG2_Program::WriteFramingPack(
    int64_t scr, const std::vector<TMPEGPacketizerStream*>& headerStreams, bool endCode) {
    uint8_t* b = pack_.data();
    int32_t p = PackHeader(b, scr);
    if (!headerStreams.empty()) p += PutSystemHeader(b + p, headerStreams, 0x7F);
    const int32_t room = disk_ - p - (endCode ? 4 : 0);
    p += PutPaddingPacket(b + p, room, false);
    if (endCode) p += PutStartCode(b + p, 0xB9);
    WritePack(b, p);
}

void TMultiplexEngine_MPEG2_Program::WriteInitialPacks() {
    WriteFramingPack(Scr(), headerOrder_, false);
}

int32_t TMultiplexEngine_MPEG2_Program::WriteDataPack(TMPEGPacketizerStream& s, int64_t scr, int32_t kind,
                                                      int64_t pts, int64_t dts, int32_t payload) {
    uint8_t* b = pack_.data();
    int32_t p = PackHeader(b, scr);
    const int32_t header = PacketHeaderSize(s);
    const int32_t privateBytes = s.StreamId() == 0xBD ? 1 + s.PrivateHeaderLength() : 0;
    const int32_t stampBytes = kind == 2 ? 10 : kind == 1 ? 5 : 0;
    const TPackLeftover leftover = SplitLeftover(s, payload, disk_ - p - header - privateBytes - payload,
                                                 header - 9 - stampBytes - 3, superVideoCD_);
    const int32_t stuffing = leftover.stuffing;
    // The PES header data length counts the stamps, the 3 extension bytes and the stuffing.
    const int32_t headerData = stampBytes + 3 + stuffing;
    p += PutStartCode(b + p, s.StreamId());
    p += PutLength(b + p, 3 + headerData + privateBytes + payload);
    // Super Video-CD also sets the original_or_copy bit.
    b[p++] = superVideoCD_ ? 0x81 : 0x80;
    // PTS/DTS flags from kind; the low bit sets PES_extension_flag, which the 0x10 byte (P-STD
    // buffer flag) below depends on.
    b[p++] = static_cast<uint8_t>((kind == 2 ? 0xC0 : kind == 1 ? 0x80 : 0x00) | 0x01);
    b[p++] = static_cast<uint8_t>(headerData);
    p += PutTimeStamps(b + p, kind, pts, dts, false);
    b[p++] = 0x10;
    b[p++] = static_cast<uint8_t>(0x40 | (s.StdScale << 5) | ((s.StdSize >> 8) & 0x1F));
    b[p++] = static_cast<uint8_t>(s.StdSize);
    std::memset(b + p, 0xFF, static_cast<size_t>(stuffing));
    p += stuffing;
    if (privateBytes) {
        b[p++] = s.SubStreamId();
        // SentPosition() here is the position of this payload's first byte, as IsLastPacket also
        // assumes.
        s.BuildPrivateHeader(b + p, s.SentPosition(), payload);
        p += s.PrivateHeaderLength();
    }
    return FinishDataPack(s, b, p, payload, leftover, false, 0);
}

void TMultiplexEngine_MPEG2_Program::WritePaddingPack(int64_t scr) {
    WriteFramingPack(scr, {}, false);
}

void TMultiplexEngine_MPEG2_Program::WriteEndCodes() {
    PutEndCodes(superVideoCD_, [this](TMPEGPacketizerStream& s) { WriteFramingPack(Scr(), {&s}, true); });
}

void TMultiplexEngine_MPEG2_Program::PatchMuxRate() {
    PatchMuxRateField(true);
}

// ---------------------------------------------------------------------------
// Super Video-CD

TMultiplexEngine_MPEG2_SuperVideoCD::TMultiplexEngine_MPEG2_SuperVideoCD(TMPEGSystemEncoder& owner,
                                                                         TLargeStream& output,
                                                                         bool spillEverything)
    : TMultiplexEngine_MPEG2_Program(owner, output, spillEverything,
                                     MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR, 2324, 2352) {
    superVideoCD_ = true;
}

TMultiplexEngine_MPEG2_SuperVideoCD::~TMultiplexEngine_MPEG2_SuperVideoCD() = default;

void TMultiplexEngine_MPEG2_SuperVideoCD::AdjustRates() {
    // 7056 × 50 = 352800 bytes per second, twice the Video-CD rate.
    peakMuxRate_ = 7056; // 150 sectors of 2352 bytes per second
}

int32_t TMultiplexEngine_MPEG2_SuperVideoCD::StdBufferSizeFor(const TMPEGPacketizerStream& s) const {
    return s.Kind() == MPEGStreamKind_Video ? 235520 : 4096;
}

void TMultiplexEngine_MPEG2_SuperVideoCD::OnPictureStart(TMPEGPacketizerStream& s, const TMPEGAccessUnit& u,
                                                         int64_t payloadStart) {
    if (u.PictureType != 1 || u.ScanOffset < 0) return;
    ScanFile* file = nullptr;
    for (auto& f : scanFiles_)
        if (f.StreamId == s.StreamId()) file = &f;
    if (!file) {
        scanFiles_.push_back(ScanFile{s.StreamId(), nullptr, 0});
        file = &scanFiles_.back();
        // One temporary file per video stream id, created on first use and deleted when closed.
        file->File =
            CreateNewTempFile(FileStreamClass(), TempFolder(), "mplx", "dat", FILE_FLAG_DELETE_ON_CLOSE);
    }
    // Record: the picture's PTS with the stream's offset, the pack index, the pack's file
    // position, and the scan field's offset from the start of this packet's payload;
    // FinishScanInformation reads the four values back in this order.
    const int64_t record[4] = {u.Pts + s.TimeStampOffset, outputPacks_ - 1, packStartPosition_,
                               u.Start + u.ScanOffset - payloadStart};
    file->File->WriteBuffer(record, sizeof record);
    ++file->Count;
}

namespace {
// Positions in the output of `count` elementary-stream bytes of one stream,
// starting `skip` payload bytes after the first packet of that stream at or
// after packPosition. Empty when the file ends first.
std::vector<int64_t> LocatePayloadBytes(TLargeStream& out, int64_t packPosition, uint8_t streamId,
                                        int64_t skip, int32_t count) {
    std::vector<int64_t> where;
    const int64_t size = out.GetSize();
    int64_t pos = packPosition;
    uint8_t h[16];
    // Non-start-code bytes are skipped one at a time, which steps over the zero tails and fill
    // between packs.
    while (static_cast<int32_t>(where.size()) < count && pos + 6 <= size) {
        out.Seek(pos, soFromBeginning);
        out.ReadBuffer(h, 6);
        if (!(h[0] == 0 && h[1] == 0 && h[2] == 1)) {
            ++pos; // zero tails between packs
            continue;
        }
        const uint8_t code = h[3];
        if (code == 0xBA) {
            // Assumes the MPEG-2 pack header: 14 bytes plus the stuffing count in the low three
            // bits of byte 13.
            out.Seek(pos + 13, soFromBeginning);
            uint8_t stuffing = 0;
            out.ReadBuffer(&stuffing, 1);
            pos += 14 + (stuffing & 7);
            continue;
        }
        if (code == 0xB9) {
            pos += 4;
            continue;
        }
        const int32_t length = (h[4] << 8) | h[5];
        if (code == streamId) {
            out.Seek(pos + 6, soFromBeginning);
            out.ReadBuffer(h, 3);
            // Payload data starts after the 9 fixed bytes plus the header data length; skip is
            // used up across packets, so the wanted bytes may span several packets.
            const int64_t dataStart = pos + 9 + h[2];
            const int64_t dataEnd = pos + 6 + length;
            for (int64_t at = dataStart; at < dataEnd && static_cast<int32_t>(where.size()) < count; ++at) {
                if (skip > 0) {
                    const int64_t jump = std::min(skip, dataEnd - at);
                    skip -= jump;
                    at += jump - 1;
                    continue;
                }
                where.push_back(at);
            }
        }
        pos += 6 + length;
    }
    return where;
}

uint8_t Bcd(int64_t v) {
    // Two decimal digits; v must lie in 0..99.
    return static_cast<uint8_t>((v / 10) << 4 | (v % 10));
}

// A distance in packs (sectors) as minutes, seconds and sectors of 75 per second,
// each in BCD as players and disc-authoring tools read them, with the marker bits.
void PutPackDistance(uint8_t* b, int64_t d) {
    // 4500 sectors make a minute; for example, d = 4600 gives 0x01, 0x81, 0xA5 (1 minute, 1
    // second, 25 sectors).
    b[0] = Bcd((d / 4500) % 100);
    b[1] = static_cast<uint8_t>(Bcd((d / 75) % 60) | 0x80);
    b[2] = static_cast<uint8_t>(Bcd(d % 75) | 0x80);
}
} // namespace

void TMultiplexEngine_MPEG2_SuperVideoCD::FinishScanInformation() {
    for (auto& f : scanFiles_) {
        std::vector<ScanRecord> records(static_cast<size_t>(f.Count));
        f.File->Seek(0, soFromBeginning);
        for (auto& r : records) {
            int64_t v[4];
            f.File->ReadBuffer(v, sizeof v);
            r = ScanRecord{v[0], v[1], v[2], v[3]};
        }
        for (size_t i = 0; i < records.size(); ++i) {
            const ScanRecord& r = records[i];
            uint8_t entries[12];
            std::memset(entries, 0xFF, sizeof entries);
            if (i > 0) PutPackDistance(entries, r.PackIndex - records[i - 1].PackIndex);
            if (i + 1 < records.size()) PutPackDistance(entries + 3, records[i + 1].PackIndex - r.PackIndex);
            for (size_t j = i; j-- > 0;) {
                const int64_t gap = r.Pts - records[j].Pts;
                if (gap > 449999 && gap <= 900000) {
                    PutPackDistance(entries + 6, r.PackIndex - records[j].PackIndex);
                    break;
                }
            }
            for (size_t j = i + 1; j < records.size(); ++j) {
                const int64_t gap = records[j].Pts - r.Pts;
                if (gap > 449999 && gap <= 900000) {
                    PutPackDistance(entries + 9, records[j].PackIndex - r.PackIndex);
                    break;
                }
            }
            const auto where = LocatePayloadBytes(output_, r.PackPosition, f.StreamId, r.Offset, 18);
            // The scan data is only rewritten when all 18 bytes were found and the first six match
            // a user data start code with the two expected bytes; the 12 entries are then written
            // byte by byte, since they may straddle packets.
            if (where.size() == 18) {
                uint8_t head[6];
                for (int k = 0; k < 6; ++k) {
                    output_.Seek(where[static_cast<size_t>(k)], soFromBeginning);
                    output_.ReadBuffer(head + k, 1);
                }
                static const uint8_t kExpected[6] = {0x00, 0x00, 0x01, 0xB2, 0x10, 0x0E};
                if (std::memcmp(head, kExpected, 6) == 0) {
                    for (int k = 0; k < 12; ++k) {
                        output_.Seek(where[static_cast<size_t>(6 + k)], soFromBeginning);
                        output_.WriteBuffer(entries + k, 1);
                    }
                }
            }
            if ((i + 1) % 10 == 0) NotifyProgress();
        }
    }
    // Positions are left at the end, as after PatchMuxRateField.
    output_.Seek(0, soFromEnd);
}

// ---------------------------------------------------------------------------

std::unique_ptr<TMultiplexEngine> CreateMultiplexEngine(TMPEGSystemEncoder& owner, TLargeStream& output,
                                                        int32_t type, bool spill) {
    switch (type) {
    case MPEGSystemEncoder_StreamType_ElementaryStream:
        return std::make_unique<TMultiplexEngine_ElementaryStream>(owner, output, type);
    case MPEGSystemEncoder_StreamType_MPEG1:
        return std::make_unique<TMultiplexEngine_MPEG1>(owner, output, type, spill);
    case MPEGSystemEncoder_StreamType_MPEG1_VBR:
        return std::make_unique<TMultiplexEngine_MPEG1_ForceVBR>(owner, output, spill);
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD:
        return std::make_unique<TMultiplexEngine_MPEG1_VideoCD>(owner, output, spill);
    case MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal:
        return std::make_unique<TMultiplexEngine_MPEG1_VideoCD_Illegal>(owner, output, spill);
    case MPEGSystemEncoder_StreamType_MPEG2_Program:
        return std::make_unique<TMultiplexEngine_MPEG2_Program>(owner, output, spill);
    case MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR:
        return std::make_unique<TMultiplexEngine_MPEG2_SuperVideoCD>(owner, output, spill);
    case MPEGSystemEncoder_StreamType_DVD:
        return std::make_unique<TMultiplexEngine_DVD>(owner, output, spill);
    default:
        // Any type not in the list fails at construction rather than producing a default engine.
        throw std::invalid_argument(Format("Unknown system stream type %d", type));
    }
}

} // namespace korvane
