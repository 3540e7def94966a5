// DVD-Video program streams: the MPEG-2 program layout with navigation packs,
// DVD buffer sizes and rates, packets cut at group starts, and the DVD rules.
#include "base/MPEGError.h"
#include "system/DVDRules.h"
#include "system/LPCMPacketizer.h"
#include "system/MPEGSystemEncoder.h"
#include "system/MultiplexEngine.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {
constexpr int32_t kPackBytes = 2048;
// Navigation pack: pack header (14), system header (24), PCI packet (986) and
// DSI packet (1024): the authoring tool finds PCI and DSI at these offsets.
constexpr int32_t kSystemHeaderBytes = 24;
constexpr int32_t kPciPacketBytes = 986;
constexpr int32_t kDsiPacketBytes = 1024;
constexpr uint8_t kPrivateStream2 = 0xBF;

int32_t PutCode(uint8_t* b, uint8_t code) {
    b[0] = 0;
    b[1] = 0;
    b[2] = 1;
    b[3] = code;
    return 4;
}

// One system-header entry: stream id, buffer scale and size in its units.
int32_t PutBound(uint8_t* b, uint8_t id, int scale, int32_t bytes) {
    const int32_t size = bytes / (scale ? 1024 : 128);
    b[0] = id;
    b[1] = static_cast<uint8_t>(0xC0 | (scale << 5) | ((size >> 8) & 0x1F));
    b[2] = static_cast<uint8_t>(size);
    return 3;
}

// A private-stream-2 packet of `total` bytes: substream byte, then zeros for the
// authoring tool to fill.
int32_t PutBlankPrivate2(uint8_t* b, int32_t total, uint8_t substream) {
    int32_t p = PutCode(b, kPrivateStream2);
    b[p++] = static_cast<uint8_t>((total - 6) >> 8);
    b[p++] = static_cast<uint8_t>(total - 6);
    b[p++] = substream;
    std::memset(b + p, 0, static_cast<size_t>(total - p));
    return total;
}

bool IsPrivate1(const TMPEGPacketizerStream& s) {
    return s.StreamId() == 0xBD;
}
} // namespace

TMultiplexEngine_DVD::TMultiplexEngine_DVD(TMPEGSystemEncoder& owner, TLargeStream& output,
                                           bool spillEverything)
    : TMultiplexEngine_MPEG2_Program(owner, output, spillEverything, MPEGSystemEncoder_StreamType_DVD,
                                     kPackBytes, kPackBytes) {}

void TMultiplexEngine_DVD::AdjustRates() {
    // The disc's channel rate, whatever the streams need: a stream that needs more
    // shows up as a buffer underflow in the log.
    peakMuxRate_ = averageMuxRate_ = kDVDMuxRate;
}

int32_t TMultiplexEngine_DVD::StdBufferSizeFor(const TMPEGPacketizerStream& s) const {
    if (s.Kind() == MPEGStreamKind_Video) return kDVDVideoBufferBytes;
    if (!IsPrivate1(s)) return kDVDMPEGAudioBufferBytes;
    // Private stream 1 has one buffer: its substreams share it in whole KiB.
    int32_t sharing = 0;
    for (const auto& other : streams_)
        if (IsPrivate1(*other)) ++sharing;
    return kDVDPrivateBufferBytes / std::max(sharing, 1) / 1024 * 1024;
}

void TMultiplexEngine_DVD::SetupRates() {
    int32_t videos = 0, audios = 0;
    for (auto& sp : streams_) {
        TMPEGPacketizerStream& s = *sp;
        if (s.Kind() == MPEGStreamKind_Video) {
            ++videos;
            auto& v = static_cast<TMPEGPacketizerStream_MPEGVideo&>(s);
            CheckDVDVideo(v.Width, v.Height, v.FrameRateCode, v.IsMPEG2(), v.PeakBitRate);
        } else {
            ++audios;
            CheckDVDAudio(s.Kind(), s.SampleRate, s.AudioLayer);
        }
    }
    if (videos != 1)
        throw EDVDRuleError(
            Format("DVD-Video streams hold exactly one video stream: this one has %d.", videos));
    if (audios > kDVDMaxAudioStreams)
        throw EDVDRuleError(
            Format("DVD-Video streams hold at most 8 audio streams: this one has %d.", audios));
    TMultiplexEngine_MPEG2_Program::SetupRates();
    for (auto& s : streams_) {
        if (!IsPrivate1(*s)) continue;
        // Private-stream buffers are counted in KiB, as players read them.
        s->StdScale = 1;
        s->StdSize = s->StdBufferSize / 1024;
    }
}

int32_t TMultiplexEngine_DVD::PacketPayload(TMPEGPacketizerStream& s) {
    const int32_t privateBytes = IsPrivate1(s) ? 1 + s.PrivateHeaderLength() : 0;
    int32_t payload = disk_ - 14 - PacketHeaderSize(s) - privateBytes;
    if (s.Kind() == MPEGStreamKind_LPCM) {
        const int32_t group = static_cast<TMPEGPacketizerStream_LPCM&>(s).SampleGroupBytes();
        if (group > 0) payload -= payload % group;
    }
    return payload;
}

int32_t TMultiplexEngine_DVD::MaxPayload(TMPEGPacketizerStream& s) {
    int32_t payload = PacketPayload(s);
    if (s.Kind() == MPEGStreamKind_Video) {
        // A group's first byte opens a packet of its own, so that the navigation
        // pack before it starts the video object unit with the whole group.
        const int64_t sent = s.SentPosition();
        for (const auto& u : s.Units()) {
            if (u.Start >= sent + payload) break;
            if (u.GopStart && u.Start > sent) {
                payload = static_cast<int32_t>(u.Start - sent);
                break;
            }
        }
    }
    return payload;
}

void TMultiplexEngine_DVD::WriteNavigationPack(int64_t scr) {
    uint8_t* b = pack_.data();
    int32_t p = PackHeader(b, scr);
    int audioBound = 0, videoBound = 0;
    for (auto& s : streams_)
        (s->Kind() == MPEGStreamKind_Video ? videoBound : audioBound)++;
    // The system header DVD players expect: rate bound and one entry each for all
    // video (0xB9), all MPEG audio (0xB8), private stream 1 and private stream 2.
    const int32_t headerStart = p;
    p += PutCode(b + p, 0xBB);
    b[p++] = 0;
    b[p++] = static_cast<uint8_t>(kSystemHeaderBytes - 6);
    p += PutMuxRate1(b + p, kDVDMuxRate);
    b[p++] = static_cast<uint8_t>((audioBound << 2) | (fixedFlag_ << 1) | cspsFlag_);
    b[p++] = static_cast<uint8_t>((audioLock_ << 7) | (videoLock_ << 6) | 0x20 | videoBound);
    b[p++] = 0x7F;
    p += PutBound(b + p, 0xB9, 1, kDVDVideoBufferBytes);
    p += PutBound(b + p, 0xB8, 0, kDVDMPEGAudioBufferBytes);
    p += PutBound(b + p, 0xBD, 1, kDVDPrivateBufferBytes);
    p += PutBound(b + p, kPrivateStream2, 1, 2048);
    if (p - headerStart != kSystemHeaderBytes) throw EMPEGSystemEncoderError(0x8000FFFF);
    p += PutBlankPrivate2(b + p, kPciPacketBytes, 0x00);
    p += PutBlankPrivate2(b + p, kDsiPacketBytes, 0x01);
    if (p != kPackBytes) throw EMPEGSystemEncoderError(0x8000FFFF);
    WritePack(b, p);
    vobuHasVideo_ = false;
}

void TMultiplexEngine_DVD::WriteInitialPacks() {
    // The stream opens with the first video object unit.
    WriteNavigationPack(Scr());
}

void TMultiplexEngine_DVD::CheckGroups() {
    for (auto& s : streams_) {
        if (s->Kind() != MPEGStreamKind_Video) continue;
        auto& v = static_cast<TMPEGPacketizerStream_MPEGVideo&>(*s);
        CheckDVDGop(v.FrameRateCode, v.LongestGop());
    }
}

int32_t TMultiplexEngine_DVD::WriteDataPack(TMPEGPacketizerStream& s, int64_t scr, int32_t kind, int64_t pts,
                                            int64_t dts, int32_t payload) {
    if (s.Kind() == MPEGStreamKind_Video) {
        CheckGroups();
        bool groupStart = false;
        for (const auto& u : s.Units()) {
            if (u.Start > s.SentPosition()) break;
            groupStart = groupStart || (u.GopStart && u.Start == s.SentPosition());
        }
        if (groupStart && vobuHasVideo_) {
            WriteNavigationPack(scr);
            scr = Scr();
        }
        vobuHasVideo_ = true;
    }
    return TMultiplexEngine_MPEG2_Program::WriteDataPack(s, scr, kind, pts, dts, payload);
}

void TMultiplexEngine_DVD::WriteEndCodes() {
    CheckGroups();
    // No end code: a DVD stream is a whole number of 2048-byte sectors.
}

} // namespace korvane
