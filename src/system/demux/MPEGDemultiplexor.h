#pragma once
// Every packet of an MPEG file in order (or an elementary-stream file as 4096-byte
// packets of its kind), and the stream listing built on it.
#include "system/demux/PacketWalker.h"
#include "system/demux/StreamInfo.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

class TMPEGDemultiplexor {
public:
    static constexpr int32_t kElementaryPacketSize = 4096;

    explicit TMPEGDemultiplexor(TLargeStream* source); // not owned
    explicit TMPEGDemultiplexor(const std::string& fileName);
    ~TMPEGDemultiplexor();

    // The next packet; false at the end. A malformed header before any packet raises
    // "Illegal MPEG system stream"; later damage is counted and the walk goes on where
    // it can (see DamageCount).
    bool ReadNextPacket();

    bool Elementary() const { return elementary_; }
    int32_t SystemLayer() const { return walker_ ? walker_->Layer : 0; }
    int32_t DamageCount() const { return walker_ ? walker_->DamageCount : 0; }
    std::string DamageText() const { return walker_ ? walker_->FirstDamage : std::string(); }

    // The current packet.
    uint8_t StreamId = 0;
    int32_t SubStreamId = -1;
    int32_t Kind = -1;  // TMPEGStreamKind, -1 other
    int32_t Index = -1; // within its kind
    const uint8_t* Payload() const { return payload_.data(); }
    int32_t PayloadLength = 0;

private:
    void Init(TLargeStream* source);

    std::vector<std::unique_ptr<TLargeStream>> owned_;
    TLargeStream* source_ = nullptr;
    std::unique_ptr<TMPEGPacketWalker> walker_;
    bool elementary_ = false;
    int32_t elementaryKind_ = -1;
    bool delivered_ = false;
    std::vector<uint8_t> payload_;
};

// One stream of a file as listed for the tool.
struct TMPEGListItem {
    std::string FileName;
    int32_t Kind = -1; // -1 other
    uint8_t StreamId = 0;
    int32_t SubStreamId = -1;
    int32_t Index = -1;
    std::string Name;
    std::string Description;
    std::string DefaultOutputName;
    std::string Extension;
    std::string Filter;
};

struct TMPEGStreamListing {
    std::vector<TMPEGListItem> Items;
    int32_t DamageCount = 0;
    std::string DamageText;
};

// The streams met in the first 2000 packets, in order of first appearance.
TMPEGStreamListing ListStreams(const std::string& fileName);

} // namespace korvane
