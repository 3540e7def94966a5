#pragma once
// Input opening and the packet walk shared by the demultiplexing stream and the
// demultiplexor: Video-CD sector files and RIFF-wrapped audio are unwrapped, then
// packs, system headers and packets are found one after the other through a
// read window. Damage never raises here: it is counted, the first reason kept.
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

// Unwraps a Video-CD ".dat" file (RIFF/CDXA), RIFF-wrapped MPEG audio (RIFF/RMP3)
// and leading zero bytes. Returns the stream to parse: source itself or the last of
// the filter streams appended to owned. Raises "Illegal MPEG system stream" for a
// RIFF file without a data chunk.
TLargeStream* OpenMPEGInput(TLargeStream* source, std::vector<std::unique_ptr<TLargeStream>>& owned);

// Stream ids whose packets carry no PES header after packet_length.
bool PacketHasNoPESHeader(uint8_t streamId, int32_t layer);

struct TMPEGPacket {
    int64_t Start = 0; // offset of the packet start code
    uint8_t StreamId = 0;
    int32_t SubStreamId = -1;  // 0xBD: the first payload byte; -1 otherwise
    int64_t PayloadOffset = 0; // after the packet header
    int64_t PayloadLength = 0;
    int64_t Pts = -1; // presentation time stamp (90 kHz) when the header has one
};

class TMPEGPacketWalker {
public:
    enum TEvent { weEnd, wePack, weSystemHeader, wePacket };
    static constexpr int32_t kWindowSize = 65536;

    explicit TMPEGPacketWalker(TLargeStream& source);

    // The next pack, system header or packet from Offset; weEnd at the end of the
    // data or after a malformed header (Broken then tells which).
    TEvent Next();

    int64_t Offset = 0; // next byte to parse
    int32_t Layer = 0;  // 0 unknown, 1 MPEG-1, 2 MPEG-2 (from the last pack)
    TMPEGPacket Packet;
    std::vector<uint8_t> ListedStreams; // stream ids of the last system header

    // Damage: packets skipped, headers broken, bytes missing.
    int32_t DamageCount = 0;
    std::string FirstDamage;
    bool Broken = false;
    void NoteDamage(const std::string& reason, int64_t offset);

    int64_t FileSize() const { return fileSize_; }
    // Up to count bytes at an absolute offset; fewer only at the end or on a read failure.
    int32_t ReadAt(int64_t offset, void* buffer, int32_t count);
    // Writes bytes in place (patches); false when the source refused.
    bool WriteAt(int64_t offset, const void* buffer, int32_t count);

private:
    // Makes [offset, offset + count) available in the window when the file holds it.
    bool Ensure(int64_t offset, int32_t count);
    int Byte(int64_t offset); // -1 past the end
    // Offset of the next 00 00 01 xx at or after offset; -1 at the end.
    int64_t FindStartCode(int64_t offset);
    TEvent ParsePacket(int64_t start, uint8_t id);
    int64_t ReadTimeStamp(int64_t at); // -1 when unreadable

    TLargeStream& source_;
    int64_t fileSize_ = 0;
    std::vector<uint8_t> window_;
    int64_t windowStart_ = 0;
    int32_t windowLength_ = 0;
};

} // namespace korvane
