/*
 * Walks the start codes of an MPEG program or system stream and turns pack headers, system headers
 * and packets into events. Payload bytes are read or patched through one cached window over the
 * source. OpenMPEGInput first wraps the raw file: a CDXA or RMP3 RIFF file is cut to its data
 * chunk, CDXA data is read through a cache and an extraction filter, and leading zero bytes before
 * a start code are cut off. Next moves Offset from one start code to the next, filling Layer,
 * ListedStreams and Packet. Damage is counted in DamageCount with only the first reason kept, and
 * an unreadable header sets Broken, which ends the walk until it is cleared. Ensure, Byte, ReadAt
 * and FindStartCode share the window, and they shrink fileSize_ when the source proves shorter
 * than it claimed.
 */
#include "system/demux/PacketWalker.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "base/MPEGError.h"
#include "streams/FilterStreams.h"

#include <algorithm>
#include <cstring>

namespace korvane {

namespace {
constexpr uint32_t kIllegalSystem = 0xD061200D;

// The data chunk of a RIFF file: offset and length clamped to the file.
bool FindRiffData(TLargeStream& source, int64_t fileSize, int64_t& offset, int64_t& length) {
    // Chunks follow the 12-byte RIFF header. Each chunk is an 8-byte id and size header, then a
    // body padded to an even length.
    int64_t pos = 12;
    while (pos + 8 <= fileSize) {
        uint8_t h[8];
        source.Seek(pos, soFromBeginning);
        if (source.Read(h, 8) != 8) return false;
        const int64_t size = GetLE<uint32_t>(h + 4);
        if (std::memcmp(h, "data", 4) == 0) {
            offset = pos + 8;
            // A data chunk claiming more than the file holds is cut at the file's end.
            length = std::min(size, fileSize - offset);
            return true;
        }
        pos += 8 + size + (size & 1); // 64-bit sum: a huge size simply leaves the loop
    }
    return false;
}
} // namespace

TLargeStream* OpenMPEGInput(TLargeStream* source, std::vector<std::unique_ptr<TLargeStream>>& owned) {
    TLargeStream* s = source;
    // A negative size is taken as 0.
    const int64_t fileSize = std::max<int64_t>(source->GetSize(), 0);
    uint8_t head[12] = {};
    source->Seek(0, soFromBeginning);
    const int32_t got = source->Read(head, sizeof head);
    source->Seek(0, soFromBeginning);
    // Only RIFF files of form CDXA or RMP3 are unwrapped. Any other file, including a plain MPEG
    // file, goes on unchanged.
    if (got == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
        (std::memcmp(head + 8, "CDXA", 4) == 0 || std::memcmp(head + 8, "RMP3", 4) == 0)) {
        int64_t offset = 0, length = 0;
        // A RIFF file of these forms without a data chunk is rejected with kIllegalSystem.
        if (!FindRiffData(*source, fileSize, offset, length)) throw EMPEGSystemEncoderError(kIllegalSystem);
        source->Seek(0, soFromBeginning);
        // Each filter is pushed after the stream it reads from, so popping owned from the back
        // destroys them in reverse order of construction.
        owned.push_back(std::make_unique<TLargeRangeStream>(source, offset, length));
        s = owned.back().get();
        if (std::memcmp(head + 8, "CDXA", 4) == 0) {
            // The CDXA data chunk is read through the cache, then through
            // TLargeCDXAExtractDataStream, whose output is what the walker sees.
            owned.push_back(std::make_unique<TLargeCasheFilterStream>(s));
            s = owned.back().get();
            owned.push_back(std::make_unique<TLargeCDXAExtractDataStream>(s));
            s = owned.back().get();
        }
    }
    // Zero bytes before the first start code (Video-CD sectors, padded audio).
    uint8_t first[4] = {};
    s->Seek(0, soFromBeginning);
    // Only a source starting with four zero bytes is searched further.
    if (s->Read(first, 4) == 4 && first[0] == 0 && first[1] == 0 && first[2] == 0 && first[3] == 0) {
        int64_t zeros = 4;
        uint8_t buf[4096];
        bool found = false;
        for (;;) {
            // Reading goes on from byte 4, counting zero bytes up to the first non-zero byte. If
            // that byte is 1, the zeros end in a start code.
            const int32_t n = s->Read(buf, sizeof buf);
            if (n <= 0) break;
            int32_t i = 0;
            while (i < n && buf[i] == 0)
                ++i;
            zeros += i;
            if (i < n) {
                found = buf[i] == 1;
                break;
            }
        }
        if (found) {
            // Example: 10 zero bytes then 01 give zeros 10 and start 8, so the range begins with
            // 00 00 01. If the first non-zero byte is not 1, or no non-zero byte exists, the
            // source is left as it was.
            const int64_t start = zeros - 2;
            const int64_t size = std::max<int64_t>(s->GetSize(), 0);
            owned.push_back(std::make_unique<TLargeRangeStream>(s, start, size - start));
            s = owned.back().get();
        }
    }
    s->Seek(0, soFromBeginning);
    return s;
}

// For these ids the payload starts right after the length field, with no stuffing, buffer or
// time-stamp fields. 0xBE (padding) and 0xBF (private stream 2) qualify always. The other system
// ids qualify only once the packs show MPEG-2 (layer 2).
bool PacketHasNoPESHeader(uint8_t id, int32_t layer) {
    if (id == 0xBE || id == 0xBF) return true;
    if (layer == 2) return id == 0xBC || id == 0xF0 || id == 0xF1 || id == 0xF2 || id == 0xF8 || id == 0xFF;
    return false;
}

TMPEGPacketWalker::TMPEGPacketWalker(TLargeStream& source) : source_(source), window_(kWindowSize) {
    // fileSize_ is read once here and may later shrink in Ensure.
    fileSize_ = std::max<int64_t>(source_.GetSize(), 0);
}

void TMPEGPacketWalker::NoteDamage(const std::string& reason, int64_t offset) {
    // Only the first damage gets a text. Later damage only raises the count.
    if (DamageCount++ == 0) FirstDamage = Format("%s at byte %d", reason, offset);
}

// Returns true at once when the requested bytes are already in the window. Otherwise it refills
// the window from offset with up to kWindowSize bytes.
bool TMPEGPacketWalker::Ensure(int64_t offset, int32_t count) {
    if (offset < 0 || offset + count > fileSize_) return false;
    if (offset >= windowStart_ && offset + count <= windowStart_ + windowLength_) return true;
    windowStart_ = offset;
    windowLength_ = 0;
    int32_t n = 0;
    // A seek that lands elsewhere, or an exception from the source, counts as 0 bytes read.
    try {
        if (source_.Seek(offset, soFromBeginning) == offset) n = source_.Read(window_.data(), kWindowSize);
    } catch (const std::exception&) {
        n = 0;
    }
    windowLength_ = std::max(n, 0);
    if (windowLength_ < count) {
        // The file is shorter than its size said, or a read failed: take it as the end.
        fileSize_ = offset + windowLength_;
        // After this, accesses past the new end fail without touching the source.
        return false;
    }
    return true;
}

int TMPEGPacketWalker::Byte(int64_t offset) {
    if (!Ensure(offset, 1)) return -1;
    // -1 marks the end or a failure and differs from every byte value, so callers test for a
    // negative result.
    return window_[static_cast<size_t>(offset - windowStart_)];
}

int32_t TMPEGPacketWalker::ReadAt(int64_t offset, void* buffer, int32_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const int64_t at = offset + done;
        if (at >= fileSize_) break;
        if (count - done >= kWindowSize) {
            // Large transfers go straight to the caller.
            int32_t n = 0;
            try {
                if (source_.Seek(at, soFromBeginning) == at) n = source_.Read(out + done, count - done);
            } catch (const std::exception&) {
                n = 0;
            }
            // A failed direct read ends the copy with what was done.
            if (n <= 0) break;
            done += n;
            continue;
        }
        // Smaller pieces are copied from the window, starting at at. The window is refilled only
        // when at lies outside it.
        if (!Ensure(at, 1)) break;
        const int64_t inWindow = windowStart_ + windowLength_ - at;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(inWindow, count - done));
        std::memcpy(out + done, window_.data() + (at - windowStart_), static_cast<size_t>(n));
        done += n;
    }
    return done;
}

bool TMPEGPacketWalker::WriteAt(int64_t offset, const void* buffer, int32_t count) {
    // The window is dropped even when the write fails, so later reads fetch the patched bytes
    // again.
    windowLength_ = 0; // the window no longer tells the truth
    try {
        if (source_.Seek(offset, soFromBeginning) != offset) return false;
        // A partial write counts as a failure.
        return source_.Write(buffer, count) == count;
    } catch (const std::exception&) {
        return false;
    }
}

int64_t TMPEGPacketWalker::FindStartCode(int64_t offset) {
    for (;;) {
        if (!Ensure(offset, 4)) {
            // Fewer than four bytes left in the window: look at what the file still holds.
            if (offset + 4 > fileSize_) return -1;
            // Reached only after Ensure shrank fileSize_ on a short read, so the next pass returns
            // -1.
            continue;
        }
        const uint8_t* w = window_.data() + (offset - windowStart_);
        const size_t avail = static_cast<size_t>(windowStart_ + windowLength_ - offset);
        // 00 00 01 followed by a code byte, all within the window.
        const uint8_t* p = w + 2;
        const uint8_t* end = w + avail - 1;
        while (p < end) {
            p = static_cast<const uint8_t*>(std::memchr(p, 1, static_cast<size_t>(end - p)));
            if (!p) break;
            // The result is the offset of the first 00 of the start code.
            if (p[-1] == 0 && p[-2] == 0) return offset + (p - 2 - w);
            ++p;
        }
        // Keep the last three bytes: a start code may straddle the window's end.
        const int64_t next = offset + static_cast<int64_t>(avail) - 3;
        // Once the window reaches the file's end, no further code can be found.
        if (windowStart_ + windowLength_ >= fileSize_) return -1;
        // The max ensures each pass moves forward.
        offset = std::max(next, offset + 1);
        windowLength_ = 0; // force a refill at the new offset
    }
}

TMPEGPacketWalker::TEvent TMPEGPacketWalker::Next() {
    for (;;) {
        // Once Broken is set, every call returns weEnd until it is cleared.
        if (Broken) return weEnd;
        const int64_t at = FindStartCode(Offset);
        if (at < 0) {
            // Parking Offset at the end makes repeated calls return weEnd at once.
            Offset = fileSize_;
            return weEnd;
        }
        if (at > Offset) {
            // Zero stuffing is harmless; anything else is lost data we step over.
            bool junk = false;
            // Gaps of only 0x00 and 0xFF bytes are accepted. Any other byte reports damage once,
            // at the gap's start.
            for (int64_t i = Offset; i < at && !junk; ++i)
                junk = Byte(i) != 0 && Byte(i) != 0xFF;
            if (junk) NoteDamage("Unexpected bytes before a start code", Offset);
        }
        const uint8_t code = static_cast<uint8_t>(Byte(at + 3));
        Offset = at + 4; // every step advances past the start code at least
        if (code == 0xBA) {
            // Top bits 01 mark an MPEG-2 pack header: 14 bytes plus the stuffing count in the low
            // 3 bits of byte 13. For example, 0xFA there gives 2 stuffing bytes and Offset at +
            // 16. Top bits 0010 mark an MPEG-1 header of 12 bytes. Any other value leaves Layer
            // unchanged, and the walk resumes after the start code.
            const int b = Byte(at + 4);
            // With no byte after the start code, the next search reaches the end.
            if (b < 0) continue;
            if (b >= 0x40) {
                Layer = 2;
                const int stuffing = Byte(at + 13);
                Offset = at + 14 + (stuffing < 0 ? 0 : (stuffing & 7));
            } else if (b >= 0x20) {
                Layer = 1;
                Offset = at + 12;
            }
            return wePack;
        }
        if (code == 0xB9) continue; // a program end inside the file: the walk goes on
        if (code == 0xBB) {
            // A system header has a 16-bit length after its start code. Its 3-byte stream entries
            // begin at at + 12, after the six fixed bytes that follow the length.
            const int hi = Byte(at + 4), lo = Byte(at + 5);
            if (hi < 0 || lo < 0) continue;
            const int64_t length = (hi << 8) | lo;
            ListedStreams.clear();
            for (int64_t e = at + 12; e + 3 <= at + 6 + length; e += 3) {
                const int id = Byte(e);
                // A first byte below 0x80 is not a stream id, so the list stops there.
                if (id < 0x80) break;
                ListedStreams.push_back(static_cast<uint8_t>(id));
            }
            Offset = at + 6 + length;
            return weSystemHeader;
        }
        // Any other code below 0xBC ends the walk: the damage is noted and Broken is set.
        if (code < 0xBC) {
            NoteDamage(Format("Unexpected start code 0x%.2x", static_cast<int>(code)), at);
            Broken = true;
            return weEnd;
        }
        const TEvent e = ParsePacket(at, code);
        // wePack from ParsePacket means a packet was skipped for lack of payload, so the loop
        // moves to the next start code.
        if (e == wePacket || e == weEnd) return e;
    }
}

// A 33-bit time stamp is spread over five bytes with marker bits. -1 is returned when five bytes
// cannot be read.
int64_t TMPEGPacketWalker::ReadTimeStamp(int64_t at) {
    uint8_t b[5];
    if (ReadAt(at, b, 5) != 5) return -1;
    // Example: bytes 21 00 05 BF 21 give 65536 + 24448 + 16 = 90000, one second at 90 kHz.
    return (static_cast<int64_t>((b[0] >> 1) & 7) << 30) | (static_cast<int64_t>(b[1]) << 22) |
           (static_cast<int64_t>(b[2] >> 1) << 15) | (static_cast<int64_t>(b[3]) << 7) | (b[4] >> 1);
}

TMPEGPacketWalker::TEvent TMPEGPacketWalker::ParsePacket(int64_t start, uint8_t id) {
    const int hi = Byte(start + 4), lo = Byte(start + 5);
    // A packet cut off before its length field ends the walk.
    if (hi < 0 || lo < 0) {
        NoteDamage("Truncated packet", start);
        Offset = fileSize_;
        return weEnd;
    }
    const int64_t length = (hi << 8) | lo;
    const int64_t body = start + 6;
    int64_t end = body + length;
    // Offset is set to the claimed end before parsing, so the walk resumes there even when this
    // packet is skipped.
    Offset = end;
    if (end > fileSize_) {
        NoteDamage("Truncated packet", start);
        // A truncated packet keeps its bytes up to the file's end as payload.
        end = fileSize_;
    }
    Packet = TMPEGPacket{};
    Packet.Start = start;
    Packet.StreamId = id;
    int64_t q = body;
    if (!PacketHasNoPESHeader(id, Layer)) {
        int b = Byte(q);
        // Top bits 10 mark an MPEG-2 PES header.
        if (b >= 0 && (b & 0xC0) == 0x80) {
            // MPEG-2 PES header: flags, PES_header_data_length, then that many bytes.
            const int flags = Byte(q + 1);
            const int headerLength = Byte(q + 2);
            // The time stamp is read only when its flag is set and the header has room for its
            // five bytes.
            if (flags >= 0 && (flags & 0x80) && headerLength >= 5) Packet.Pts = ReadTimeStamp(q + 3);
            // An unreadable header length pushes q past end, so the packet counts as having no
            // payload.
            q = headerLength < 0 ? end + 1 : q + 3 + headerLength;
        } else {
            // The MPEG-1 header is 0xFF stuffing, then an optional 2-byte buffer field (top bits
            // 01). After that comes a PTS (0010, 5 bytes), a PTS and DTS (0011, 10 bytes), or 0x0F
            // for none.
            while (b == 0xFF && q < end)
                b = Byte(++q);
            if (b >= 0 && (b & 0xC0) == 0x40) {
                q += 2; // STD_buffer_scale and size
                b = Byte(q);
            }
            if (b >= 0 && (b & 0xF0) == 0x20)
                q += 5;
            else if (b >= 0 && (b & 0xF0) == 0x30)
                q += 10;
            else if (b == 0x0F)
                q += 1;
            else if (q < end) {
                // Any other byte before end makes the header unreadable, so the walk ends.
                NoteDamage(Format("Malformed header of a packet of stream 0x%.2x", static_cast<int>(id)),
                           start);
                Broken = true;
                return weEnd;
            } else {
                q = end + 1; // nothing but stuffing: no room for a payload
            }
        }
        // A header that fills the whole packet leaves no payload. The packet is noted as damage
        // and skipped.
        if (q >= end) {
            NoteDamage(Format("Packet of stream 0x%.2x without payload", static_cast<int>(id)), start);
            return wePack; // skipped; the caller asks for the next event
        }
    }
    Packet.PayloadOffset = q;
    Packet.PayloadLength = end - q;
    // The sub-stream id stays as the first payload byte. Readers such as TMPEGDemultiplexorStream
    // skip it themselves.
    if (id == 0xBD && Packet.PayloadLength > 0) Packet.SubStreamId = Byte(q);
    return wePacket;
}

} // namespace korvane
