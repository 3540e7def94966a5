#pragma once
// One elementary stream of an MPEG-1 system or MPEG-2 program stream (or an
// elementary-stream file itself) as a random-access stream of its payload bytes.
#include "system/demux/PacketWalker.h"
#include "system/demux/StreamInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace korvane {

class TMPEGDemultiplexorStream : public TLargeRandomStream {
public:
    static constexpr int32_t kOtherPacketLimit = 1000;
    // Packets of other elementary streams after the last system header that did not
    // list the wanted stream, before the stream is taken as absent.
    static constexpr int32_t kUnlistedPacketLimit = 64;

    // source is not owned. rawAllowed: an elementary-stream source is read directly
    // (no cache). subStreamId -1: none.
    TMPEGDemultiplexorStream(TLargeStream* source, bool rawAllowed, int32_t kind, uint8_t streamId,
                             int32_t subStreamId);
    // The index-th stream of a kind: video 0xE0 + index (< 16), audio 0xC0 + index (< 32),
    // AC-3 0xBD with substream 0x80 + index (< 10).
    TMPEGDemultiplexorStream(TLargeStream* source, int32_t kind, int32_t index);
    // The file-name variants: the file is opened for reading with writing denied and
    // owned by the stream.
    static std::unique_ptr<TMPEGDemultiplexorStream> Open(const std::string& fileName, int32_t kind,
                                                          int32_t index);
    static std::unique_ptr<TMPEGDemultiplexorStream> Open(const std::string& fileName, int32_t kind,
                                                          uint8_t streamId, int32_t subStreamId);
    ~TMPEGDemultiplexorStream() override;

    int64_t GetSize() override;
    int32_t Read(void* buffer, int32_t count) override;
    // Overwrites payload bytes in place (patches); fewer bytes when the source refuses.
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    // Restarts packet parsing at a file offset (the logical position counts on from 0).
    void PositionAt(int64_t fileOffset);

    const TMPEGStreamInfo& Info() const { return info_; }
    int32_t Kind() const { return kind_; }
    uint8_t StreamId() const { return streamId_; }
    int32_t SubStreamId() const { return subStreamId_; }
    bool Elementary() const { return elementary_; }
    int32_t SystemLayer() const { return walker_ ? walker_->Layer : 0; }
    // Damage met so far (malformed or truncated packets); the first reason is kept.
    int32_t DamageCount() const { return walker_ ? walker_->DamageCount : 0; }
    std::string DamageText() const { return walker_ ? walker_->FirstDamage : std::string(); }
    // The stream was taken as absent (not listed, or not met within the packet limit).
    bool Absent() const { return absent_; }
    // Time stamp of the stream's first packet that carried one (90 kHz), -1 unknown.
    int64_t FirstPts() const { return firstPts_; }
    // Source offset of the payload byte at the current logical position (-1 unknown).
    int64_t FileOffsetOfPosition();

private:
    TMPEGDemultiplexorStream(TLargeStream* source, bool rawAllowed, int32_t kind, uint8_t streamId,
                             int32_t subStreamId, std::unique_ptr<TLargeStream> file);
    void Init(TLargeStream* source, bool rawAllowed);
    bool NextWantedPacket();
    void Restart(int64_t fileOffset, int64_t logical);

    std::vector<std::unique_ptr<TLargeStream>> owned_;
    TLargeStream* source_ = nullptr;
    std::unique_ptr<TMPEGPacketWalker> walker_;
    int32_t kind_;
    uint8_t streamId_;
    int32_t subStreamId_;
    bool elementary_ = false;
    int32_t state_ = 0; // 0 none, 1 system header seen, 2 listed by a wildcard, 3 found
    int64_t otherPackets_ = 0;
    int64_t othersSinceHeader_ = 0;
    bool ended_ = false;
    bool absent_ = false;

    int64_t position_ = 0;
    int64_t size_ = -1;
    // Current packet: logical start, payload offset in the source, length.
    int64_t packetLogical_ = 0;
    int64_t packetOffset_ = 0;
    int64_t packetLength_ = 0;
    int64_t nextLogical_ = 0; // logical start of the next packet to walk
    // Logical start and packet start-code offset of every packet walked once, for
    // backward seeks without rewalking the file.
    std::vector<std::pair<int64_t, int64_t>> index_;
    int64_t frontier_ = 0;
    TMPEGStreamInfo info_;
    int64_t firstPts_ = -1;
};

// The file's stream kind record for an index (0xD061200D for a bad kind or index).
void StreamIdsOfIndex(int32_t kind, int32_t index, uint8_t& streamId, int32_t& subStreamId);

} // namespace korvane
