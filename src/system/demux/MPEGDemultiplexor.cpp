/*
 * Reads an MPEG file packet by packet and labels each packet with a stream kind and index. Init
 * peeks at the first four bytes. A pack start code selects a packet walker over a program stream;
 * anything else is treated as a bare elementary stream cut into fixed-size chunks. Each successful
 * ReadNextPacket call refreshes the public fields (StreamId, SubStreamId, Kind, Index,
 * PayloadLength) and the payload buffer, and these stay valid until the next call. ListStreams
 * builds on this by sampling the first packets of a file to list its distinct streams with
 * descriptions and default output names.
 */
#include "system/demux/MPEGDemultiplexor.h"

#include "base/Format.h"
#include "base/MPEGError.h"
#include "system/MPEGPacketizer.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {
constexpr uint32_t kIllegalSystem = 0xD061200D;
constexpr int32_t kListPacketLimit = 2000;
} // namespace

TMPEGDemultiplexor::TMPEGDemultiplexor(TLargeStream* source) {
    Init(source);
}

TMPEGDemultiplexor::TMPEGDemultiplexor(const std::string& fileName) {
    owned_.push_back(FileStreamClass()(fileName, 0, fmOpenRead | fmShareDenyWrite));
    Init(owned_.back().get());
}

// The walker reads from source_, which may be one of the owned streams, so it goes first; owned
// streams are then released newest first, so anything OpenMPEGInput layered on top of the file
// goes before the file itself.
TMPEGDemultiplexor::~TMPEGDemultiplexor() {
    walker_.reset();
    while (!owned_.empty())
        owned_.pop_back();
}

void TMPEGDemultiplexor::Init(TLargeStream* source) {
    source_ = OpenMPEGInput(source, owned_);
    uint8_t head[4] = {};
    // The four bytes are only peeked; the rewind lets both the walker and the elementary path
    // start from byte 0.
    const int32_t n = source_->Read(head, 4);
    source_->Seek(0, soFromBeginning);
    // A short file (fewer than four bytes read) is never taken as a program stream.
    const bool pack = n == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA;
    if (pack) {
        walker_ = std::make_unique<TMPEGPacketWalker>(*source_);
        return;
    }
    elementary_ = true;
    elementaryKind_ = DetectStreamKind(head, static_cast<size_t>(std::max(n, 0)));
    // A head that matches no known kind makes the file unusable rather than empty.
    if (elementaryKind_ < 0) throw EMPEGSystemEncoderError(kIllegalSystem);
}

bool TMPEGDemultiplexor::ReadNextPacket() {
    if (elementary_) {
        payload_.resize(kElementaryPacketSize);
        // Elementary input has no packets of its own, so each call hands out the next chunk of up
        // to kElementaryPacketSize bytes under a made-up stream id (0xE0, 0xC0 or 0xBD) with index
        // 0.
        const int32_t n = source_->Read(payload_.data(), kElementaryPacketSize);
        if (n <= 0) return false;
        PayloadLength = n;
        Kind = elementaryKind_;
        Index = 0;
        StreamId = Kind == MPEGStreamKind_Video ? 0xE0 : Kind == MPEGStreamKind_Audio ? 0xC0 : 0xBD;
        SubStreamId = Kind == MPEGStreamKind_DolbyAC3 ? 0x80 : -1;
        return true;
    }
    for (;;) {
        const TMPEGPacketWalker::TEvent e = walker_->Next();
        if (e == TMPEGPacketWalker::weEnd) {
            // A damaged file that never delivered a single packet counts as not a system stream;
            // once any packet was delivered, damage just ends reading.
            if (walker_->Broken && !delivered_) throw EMPEGSystemEncoderError(kIllegalSystem);
            return false;
        }
        if (e != TMPEGPacketWalker::wePacket) continue;
        const TMPEGPacket& p = walker_->Packet;
        StreamId = p.StreamId;
        SubStreamId = p.SubStreamId;
        int64_t skip = 0;
        // Packets of other ids (padding, private_stream_2, non-AC3 private data) are still
        // returned, with Kind and Index -1.
        Kind = -1;
        Index = -1;
        if (StreamId >= 0xE0 && StreamId <= 0xEF) {
            Kind = MPEGStreamKind_Video;
            Index = StreamId - 0xE0;
        } else if (StreamId >= 0xC0 && StreamId <= 0xDF) {
            Kind = MPEGStreamKind_Audio;
            Index = StreamId - 0xC0;
        } else if (StreamId == 0xBD && SubStreamId >= 0x80 && SubStreamId <= 0x89) {
            Kind = MPEGStreamKind_DolbyAC3;
            Index = SubStreamId - 0x80;
            skip = 4; // substream id, frame count and first-access pointer
        }
        const int64_t length = std::max<int64_t>(p.PayloadLength - skip, 0);
        // Rounds the buffer up to whole 4 KiB blocks, so a 2025-byte payload uses 4096 bytes and
        // resizing seldom reallocates.
        payload_.resize(static_cast<size_t>((length + 4095) / 4096 * 4096)); // packets stay below 64 KiB
        PayloadLength =
            walker_->ReadAt(p.PayloadOffset + skip, payload_.data(), static_cast<int32_t>(length));
        // A short read is recorded as damage, but the packet is still returned with whatever bytes
        // were read.
        if (PayloadLength < length) walker_->NoteDamage("Stream reading error", p.PayloadOffset + skip);
        delivered_ = true;
        return true;
    }
}

namespace {
std::string StreamName(uint8_t id, int32_t sub) {
    if (id == 0xBD) return Format("private_stream_1 (0x%.2x)", sub < 0 ? 0 : sub);
    if (id == 0xBE) return "padding_stream";
    if (id == 0xBF) return "private_stream_2";
    if (id >= 0xC0 && id <= 0xDF) return Format("audio_stream 0x%.2x", id - 0xC0);
    if (id >= 0xE0 && id <= 0xEF) return Format("video_stream 0x%.2x", id - 0xE0);
    return Format("Unknown stream (0x%.2x)", static_cast<int>(id));
}

// The input name with its extension replaced by suffix (in the file-name part only).
std::string ReplaceExtension(const std::string& fileName, const std::string& suffix) {
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExt ? fileName.substr(0, dot) : fileName) + suffix;
}
} // namespace

TMPEGStreamListing ListStreams(const std::string& fileName) {
    TMPEGStreamListing listing;
    TMPEGDemultiplexor demux(fileName);
    // Only the first kListPacketLimit packets are sampled, so a stream that first appears later is
    // not listed.
    for (int32_t packets = 0; packets < kListPacketLimit && demux.ReadNextPacket(); ++packets) {
        const uint8_t id = demux.StreamId;
        // Sub-stream ids only matter for private_stream_1; other packets all use -1, so each id
        // appears once.
        const int32_t sub = id == 0xBD ? demux.SubStreamId : -1;
        const bool known =
            std::any_of(listing.Items.begin(), listing.Items.end(),
                        [&](const TMPEGListItem& i) { return i.StreamId == id && i.SubStreamId == sub; });
        if (known) continue;
        TMPEGListItem item;
        item.FileName = fileName;
        item.Kind = demux.Kind;
        item.StreamId = id;
        item.SubStreamId = sub;
        item.Index = demux.Index;
        item.Name = StreamName(id, sub);
        if (item.Kind >= 0) {
            try {
                // The description comes from the first packet of the stream alone; if parsing
                // fails, the description, extension and filter stay empty.
                const TMPEGStreamFormatText t = Describe(
                    ReadStreamInfo(item.Kind, demux.Payload(), static_cast<size_t>(demux.PayloadLength)));
                item.Description = t.Description;
                item.Extension = t.DefaultExtension;
                item.Filter = t.Filter;
            } catch (const EMPEGError&) {
            }
        }
        std::string suffix;
        // Naming examples: index 0 with extension "m2v" gives ".m2v", index 1 gives "-01.m2v", and
        // an unknown padding stream gives "-0xbe.dat".
        if (item.Index < 0 || item.Extension.empty()) {
            suffix =
                sub >= 0 ? Format("-private_%.2x.dat", sub) : Format("-0x%.2x.dat", static_cast<int>(id));
        } else if (item.Index == 0) {
            suffix = Format(".%s", item.Extension);
        } else {
            suffix = Format("-%.2x.%s", item.Index, item.Extension);
        }
        item.DefaultOutputName = ReplaceExtension(fileName, suffix);
        listing.Items.push_back(std::move(item));
    }
    // Damage is read after the sampling loop, so it covers only the packets actually walked.
    listing.DamageCount = demux.DamageCount();
    listing.DamageText = demux.DamageText();
    return listing;
}

} // namespace korvane
