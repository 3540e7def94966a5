/*
 * Presents one elementary stream of an MPEG program or system stream as a seekable byte stream
 * made of its packet payloads joined end to end. Init passes the input through OpenMPEGInput and
 * looks for a pack start code at offset 0. Without one, the source is taken as the elementary file
 * itself, checked against the wanted kind, and read directly. With one, a packet walker is built
 * over it. Read, Write and Seek map the logical position onto the current packet's payload bytes
 * in the source and call NextWantedPacket to step forward. Each packet reached for the first time
 * goes into index_, so a backward seek restarts the walker at the nearest earlier packet instead
 * of the file start. The size is known only after walking to the end, and a stream judged missing
 * is marked absent and given size 0.
 */
#include "system/demux/MPEGDemultiplexorStream.h"

#include "base/MPEGError.h"
#include "system/MPEGPacketizer.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvane {

namespace {
constexpr uint32_t kIllegalSystem = 0xD061200D;

// Private stream 1 (0xBD) and the MPEG audio (0xC0–0xDF) and video (0xE0–0xEF) ids. Only packets
// of these ids count toward othersSinceHeader_.
bool IsElementaryStreamId(uint8_t id) {
    return id == 0xBD || (id >= 0xC0 && id <= 0xEF);
}

// Whether a system header entry covers the wanted id through a wildcard.
bool WildcardCovers(uint8_t entry, uint8_t wanted) {
    // In a system header, 0xB8 stands for all audio streams and 0xB9 for all video streams. Such
    // an entry lists the wanted id without naming it.
    if (entry == 0xB8) return wanted >= 0xC0 && wanted <= 0xDF;
    if (entry == 0xB9) return wanted >= 0xE0 && wanted <= 0xEF;
    return false;
}
} // namespace

// Example: audio index 3 gives 0xC3 with no sub-stream, and AC-3 index 2 gives 0xBD with
// sub-stream 0x82. Any other kind, or an index out of range, throws kIllegalSystem.
void StreamIdsOfIndex(int32_t kind, int32_t index, uint8_t& streamId, int32_t& subStreamId) {
    subStreamId = -1;
    if (kind == MPEGStreamKind_Video && index >= 0 && index < 16)
        streamId = static_cast<uint8_t>(0xE0 + index);
    else if (kind == MPEGStreamKind_Audio && index >= 0 && index < 32)
        streamId = static_cast<uint8_t>(0xC0 + index);
    else if (kind == MPEGStreamKind_DolbyAC3 && index >= 0 && index < 10) {
        streamId = 0xBD;
        subStreamId = 0x80 + index;
    } else
        throw EMPEGSystemEncoderError(kIllegalSystem);
}

// The source is borrowed and stays the caller's. Only filters made by OpenMPEGInput are owned.
TMPEGDemultiplexorStream::TMPEGDemultiplexorStream(TLargeStream* source, bool rawAllowed, int32_t kind,
                                                   uint8_t streamId, int32_t subStreamId)
    : kind_(kind), streamId_(streamId), subStreamId_(subStreamId) {
    Init(source, rawAllowed);
}

TMPEGDemultiplexorStream::TMPEGDemultiplexorStream(TLargeStream* source, bool rawAllowed, int32_t kind,
                                                   uint8_t streamId, int32_t subStreamId,
                                                   std::unique_ptr<TLargeStream> file)
    : kind_(kind), streamId_(streamId), subStreamId_(subStreamId) {
    // The opened file goes into owned_ before Init, so the filters that OpenMPEGInput pushes after
    // it are destroyed before it.
    owned_.push_back(std::move(file));
    Init(source, rawAllowed);
}

TMPEGDemultiplexorStream::TMPEGDemultiplexorStream(TLargeStream* source, int32_t kind, int32_t index)
    : kind_(kind), streamId_(0), subStreamId_(-1) {
    // A bad kind or index throws here, before Init touches the source.
    StreamIdsOfIndex(kind, index, streamId_, subStreamId_);
    Init(source, false);
}

// The walker holds a reference to source_, which may be one of owned_, so it goes first. Popping
// from the back then removes each filter before the stream it wraps, and the opened file last.
TMPEGDemultiplexorStream::~TMPEGDemultiplexorStream() {
    walker_.reset();
    // Filters before the file they read from.
    while (!owned_.empty())
        owned_.pop_back();
}

std::unique_ptr<TMPEGDemultiplexorStream> TMPEGDemultiplexorStream::Open(const std::string& fileName,
                                                                         int32_t kind, int32_t index) {
    uint8_t id = 0;
    int32_t sub = -1;
    StreamIdsOfIndex(kind, index, id, sub);
    return Open(fileName, kind, id, sub);
}

std::unique_ptr<TMPEGDemultiplexorStream> TMPEGDemultiplexorStream::Open(const std::string& fileName,
                                                                         int32_t kind, uint8_t streamId,
                                                                         int32_t subStreamId) {
    // The raw pointer is taken before the move because the private constructor needs both the
    // pointer and the ownership.
    std::unique_ptr<TLargeStream> file = FileStreamClass()(fileName, 0, fmOpenRead | fmShareDenyWrite);
    TLargeStream* raw = file.get();
    return std::unique_ptr<TMPEGDemultiplexorStream>(
        new TMPEGDemultiplexorStream(raw, false, kind, streamId, subStreamId, std::move(file)));
}

void TMPEGDemultiplexorStream::Init(TLargeStream* source, bool rawAllowed) {
    (void)rawAllowed; // reads go through the walker's window or straight to an elementary file
    // source_ is the innermost filter, or source itself when nothing needed unwrapping.
    source_ = OpenMPEGInput(source, owned_);
    uint8_t head[4] = {};
    const int32_t n = source_->Read(head, 4);
    source_->Seek(0, soFromBeginning);
    // Only 00 00 01 BA at offset 0 marks a multiplexed file. Anything else is taken as elementary,
    // including a file shorter than four bytes.
    const bool pack = n == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA;
    if (!pack) {
        elementary_ = true;
        const int32_t detected = DetectStreamKind(head, static_cast<size_t>(std::max(n, 0)));
        // The elementary file must be detected as the requested kind, and the kind must lie in 0
        // to 2. A mismatch throws the kCodes entry for that kind, and a kind outside that range
        // throws kIllegalSystem.
        if (detected != kind_ || kind_ < 0 || kind_ > 2) {
            static const uint32_t kCodes[3] = {0xD061200E, 0xD061200F, 0xD0612010};
            throw EMPEGSystemEncoderError(kind_ >= 0 && kind_ <= 2 ? kCodes[kind_] : kIllegalSystem);
        }
    } else {
        walker_ = std::make_unique<TMPEGPacketWalker>(*source_);
    }
    // ReadStreamInfo reads through this object's own Read and Seek, so the walker must already
    // exist. The Seek afterwards rewinds whatever it consumed.
    info_ = ReadStreamInfo(kind_, *this);
    Seek(0, soFromBeginning);
}

bool TMPEGDemultiplexorStream::NextWantedPacket() {
    // ended_ stays set until Restart, so an end or absence already decided is not walked again on
    // each call.
    if (ended_) return false;
    // System headers list only audio and video ids, so only those streams use them in the absence
    // check.
    const bool audioOrVideo = streamId_ >= 0xC0 && streamId_ <= 0xEF;
    for (;;) {
        const TMPEGPacketWalker::TEvent e = walker_->Next();
        if (e == TMPEGPacketWalker::weEnd) {
            ended_ = true;
            return false;
        }
        if (e == TMPEGPacketWalker::wePack) continue;
        if (e == TMPEGPacketWalker::weSystemHeader) {
            // Once the stream is found, later headers no longer matter.
            if (!audioOrVideo || state_ == 3) continue;
            // Each header resets othersSinceHeader_. An exact listing sets state 3, and a wildcard
            // sets state 2 unless the state is already higher. A header naming neither leaves the
            // state as it was, which is 1 after the first header.
            if (state_ == 0) state_ = 1;
            othersSinceHeader_ = 0;
            for (const uint8_t entry : walker_->ListedStreams) {
                if (entry == streamId_)
                    state_ = 3;
                else if (WildcardCovers(entry, streamId_) && state_ < 2)
                    state_ = 2;
            }
            continue;
        }
        const TMPEGPacket& p = walker_->Packet;
        bool wanted = p.StreamId == streamId_;
        int64_t skip = 0;
        if (wanted && subStreamId_ >= 0) {
            wanted = p.SubStreamId == subStreamId_;
            // Private stream 1 headers after the sub-stream id: AC-3 has 3 bytes, DVD
            // linear PCM 6 (frame count, first unit, emphasis, format, dynamic range).
            skip = kind_ == MPEGStreamKind_DolbyAC3 ? 4 : (subStreamId_ >= 0xA0 && subStreamId_ <= 0xA7) ? 7 : 1;
        }
        if (!wanted) {
            ++otherPackets_;
            if (IsElementaryStreamId(p.StreamId)) ++othersSinceHeader_;
            // Video-CD layouts put one system header per stream in the first packs, with
            // other streams' data in between: absence is decided only once the data of
            // other streams has run on for a while after the last system header.
            if (state_ != 3 && ((state_ == 1 && othersSinceHeader_ > kUnlistedPacketLimit) ||
                                otherPackets_ > kOtherPacketLimit)) {
                absent_ = true;
                ended_ = true;
                return false;
            }
            continue;
        }
        // A wanted packet proves presence, even when nothing is left after skip.
        state_ = 3;
        // A packet holding only the sub-stream header adds nothing to the logical stream.
        if (p.PayloadLength <= skip) continue;
        if (firstPts_ < 0 && p.Pts >= 0) firstPts_ = p.Pts;
        packetLogical_ = nextLogical_;
        packetOffset_ = p.PayloadOffset + skip;
        packetLength_ = p.PayloadLength - skip;
        nextLogical_ += packetLength_;
        // frontier_ is the logical end of what has been walked. Walking the same packets again
        // after a backward seek adds no duplicate entries, so index_ stays sorted by logical
        // start.
        if (packetLogical_ >= frontier_) {
            index_.emplace_back(packetLogical_, p.Start);
            frontier_ = nextLogical_;
        }
        return true;
    }
}

// packetLength_ 0 means there is no current packet, so the next Read, Write or Seek loop calls
// NextWantedPacket first. Clearing Broken lets the walker try again past damage met earlier.
// state_ and the packet counts are kept.
void TMPEGDemultiplexorStream::Restart(int64_t fileOffset, int64_t logical) {
    walker_->Offset = fileOffset;
    walker_->Broken = false;
    ended_ = false;
    packetLogical_ = nextLogical_ = logical;
    packetLength_ = 0;
    packetOffset_ = 0;
}

int32_t TMPEGDemultiplexorStream::Read(void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (elementary_) return source_->Read(buffer, count);
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int64_t packetEnd = packetLogical_ + packetLength_;
        // Inside the current packet, copy what remains of it, up to the request. Outside it, step
        // to the next wanted packet.
        if (position_ >= packetLogical_ && position_ < packetEnd) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(packetEnd - position_, count - done));
            const int32_t got = walker_->ReadAt(packetOffset_ + (position_ - packetLogical_), out + done, n);
            done += got;
            position_ += got;
            // A short read means the file ended early or a read failed. The damage is recorded,
            // and the stream ends with what was read.
            if (got < n) {
                walker_->NoteDamage("Stream reading error", packetOffset_ + (position_ - packetLogical_));
                ended_ = true;
                break;
            }
            continue;
        }
        // At the end, fewer bytes than asked are returned, possibly 0.
        if (!NextWantedPacket()) break;
    }
    return done;
}

int32_t TMPEGDemultiplexorStream::Write(const void* buffer, int32_t count) {
    if (count <= 0) return 0;
    if (elementary_) return source_->Write(buffer, count);
    const auto* in = static_cast<const uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int64_t packetEnd = packetLogical_ + packetLength_;
        if (position_ >= packetLogical_ && position_ < packetEnd) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(packetEnd - position_, count - done));
            // Only payload bytes inside existing packets are overwritten, and the stream never
            // grows. The loop stops at the first refused write, and that piece is not counted in
            // done.
            if (!walker_->WriteAt(packetOffset_ + (position_ - packetLogical_), in + done, n)) break;
            done += n;
            position_ += n;
            continue;
        }
        if (!NextWantedPacket()) break;
    }
    return done;
}

int64_t TMPEGDemultiplexorStream::Seek(int64_t offset, uint16_t origin) {
    if (elementary_) {
        const int64_t size = std::max<int64_t>(source_->GetSize(), 0);
        // The target is clamped against the file size before seeking.
        const int64_t target = ClampedSeekTarget(offset, origin, source_->GetPosition(), size);
        return source_->Seek(target, soFromBeginning);
    }
    int64_t target = 0;
    switch (origin) {
    case soFromBeginning:
        target = offset;
        break;
    case soFromCurrent:
        target = position_ + offset;
        break;
    case soFromEnd:
        // soFromEnd needs GetSize, which may walk the whole stream once.
        target = GetSize() + offset;
        break;
    default:
        return ClampedSeekTarget(offset, origin, position_, 0); // raises
    }
    target = std::max<int64_t>(target, 0);
    // Once the size is known the target is capped by it. While it is unknown, the forward walk
    // finds the end.
    if (size_ >= 0) target = std::min(target, size_);
    // Example: index_ holds (0, a), (2000, b) and (4000, c), and the target is 3000. upper_bound
    // finds (4000, c), the entry before it is (2000, b), and the walker restarts at offset b with
    // logical 2000. It then walks forward to the packet holding 3000.
    if (target < packetLogical_) {
        // Back to the last indexed packet at or before the target.
        auto it = std::upper_bound(index_.begin(), index_.end(),
                                   std::make_pair(target, std::numeric_limits<int64_t>::max()));
        // An empty index, or a target before the first entry, restarts from the beginning.
        if (it == index_.begin())
            Restart(0, 0);
        else {
            --it;
            Restart(it->second, it->first);
        }
    }
    // Forward, packet by packet, until the target's packet (or the end).
    while (target >= packetLogical_ + packetLength_) {
        if (!NextWantedPacket()) {
            target = std::min(target, nextLogical_);
            // Reaching the end fixes the size, except for a stream judged absent.
            if (size_ < 0 && !absent_) size_ = nextLogical_;
            break;
        }
    }
    // An absent stream reads as an empty one.
    if (absent_) size_ = 0, target = 0;
    position_ = target;
    return position_;
}

// The first call walks to the end with a maximal seek and then returns to the saved position.
// Later calls reuse size_.
int64_t TMPEGDemultiplexorStream::GetSize() {
    if (elementary_) return source_->GetSize();
    if (size_ < 0) {
        const int64_t saved = position_;
        Seek(std::numeric_limits<int64_t>::max(), soFromBeginning);
        if (size_ < 0) size_ = nextLogical_;
        Seek(saved, soFromBeginning);
    }
    return size_;
}

void TMPEGDemultiplexorStream::PositionAt(int64_t fileOffset) {
    if (elementary_) {
        source_->Seek(fileOffset, soFromBeginning);
        return;
    }
    // A fresh logical count from this offset: the index and size no longer apply.
    index_.clear();
    // Logical positions count again from 0 at this offset, so old index entries and the old size
    // would give wrong logical numbers.
    frontier_ = 0;
    size_ = -1;
    Restart(std::max<int64_t>(fileOffset, 0), 0);
    position_ = 0;
}

// Returns -1 when the position lies outside the current packet, for example at the stream's end or
// right after PositionAt.
int64_t TMPEGDemultiplexorStream::FileOffsetOfPosition() {
    if (elementary_) return source_->GetPosition();
    if (position_ >= packetLogical_ && position_ < packetLogical_ + packetLength_)
        return packetOffset_ + (position_ - packetLogical_);
    return -1;
}

} // namespace korvane
