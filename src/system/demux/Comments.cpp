/*
 * Pulls the text comments out of the user data of a file's video stream and appends one
 * description line per stream kind present. ReadComments first reads the demultiplexed video from
 * its sequence header up to the first picture start code, parsing each user data block with
 * ReadUserData. It then tries every stream kind in turn for a description line. Helpers stop at
 * any start code without consuming it, so the reader's NextStartCode still finds it, and each
 * block's text is capped at kCommentCap bytes.
 */
#include "system/demux/Comments.h"

#include "base/MPEGError.h"
#include "streams/LargeBitStream.h"
#include "system/MPEGPacketizer.h"
#include "system/demux/MPEGDemultiplexorStream.h"

#include <algorithm>

namespace korvane {

namespace {
// Bounds what a hostile file can make us collect.
constexpr size_t kCommentCap = 1 << 20;

bool AtStartCode(TLargeBitStreamReader& bits) {
    return bits.PeekBits(24) == 0x000001;
}

// Appends up to count bytes of user data, stopping at a start code or the end.
bool TakeBytes(TLargeBitStreamReader& bits, int64_t count, std::string* out) {
    for (int64_t i = 0; i < count; ++i) {
        if (bits.EndOfStream || AtStartCode(bits)) return false;
        const char c = static_cast<char>(bits.GetBits(8));
        if (out && out->size() < kCommentCap) out->push_back(c);
    }
    return true;
}

// A big-endian 16-bit length, read one byte at a time so a start code that begins after the first
// byte also ends the block.
bool TakeLength(TLargeBitStreamReader& bits, int64_t& length) {
    if (bits.EndOfStream || AtStartCode(bits)) return false;
    length = bits.GetBits(8) << 8;
    if (bits.EndOfStream || AtStartCode(bits)) return false;
    length |= bits.GetBits(8);
    return true;
}

// One user data block: tagged entries after 0x0087 (tag 0x81 is a comment), or
// plain text up to a zero byte.
void ReadUserData(TLargeBitStreamReader& bits, std::string& text) {
    if (bits.EndOfStream || AtStartCode(bits)) return;
    // In the tagged form every exit returns, so only plain text reaches the zero-byte check below.
    if (bits.PeekBits(16) == 0x0087) {
        bits.SkipBits(16);
        for (;;) {
            if (bits.EndOfStream || AtStartCode(bits)) return;
            const uint32_t tag = bits.GetBits(8);
            if (tag == 0) return;
            int64_t length = 4;
            // Tags with the high bit set carry a two-byte length; all others have a fixed four
            // bytes of data, which is skipped unless the tag is 0x81.
            if ((tag & 0x80) && !TakeLength(bits, length)) return;
            if (!TakeBytes(bits, length, tag == 0x81 ? &text : nullptr)) return;
        }
    }
    // A block that begins with a zero byte yields no text.
    if (bits.PeekBits(8) == 0) return;
    while (!bits.EndOfStream && !AtStartCode(bits)) {
        const uint32_t c = bits.GetBits(8);
        if (c == 0) break;
        if (text.size() < kCommentCap) text.push_back(static_cast<char>(c));
    }
}
} // namespace

std::string ReadComments(const std::string& fileName) {
    std::string comments;
    {
        auto video = TMPEGDemultiplexorStream::Open(fileName, MPEGStreamKind_Video, 0);
        TLargeBitStreamReader bits(video.get());
        // The video must begin with a sequence header code, or the whole call fails.
        if (bits.GetBits(32) != 0x000001B3) throw EMPEGSystemEncoderError(0xD061200E);
        for (;;) {
            const uint32_t code = bits.NextStartCode();
            // Scanning ends at the first picture start code, or when NextStartCode returns 0.
            if (code == 0 || code == 0x100) break;
            if (code != 0x1B2) continue;
            std::string block;
            ReadUserData(bits, block);
            if (block.empty()) continue;
            // Blocks are joined by an empty line; empty blocks add nothing.
            if (!comments.empty()) comments += "\r\r";
            comments += block;
        }
    }
    std::string descriptions;
    for (int32_t kind = MPEGStreamKind_Video; kind <= MPEGStreamKind_DolbyAC3; ++kind) {
        // A kind that cannot be opened or described is skipped silently, so only the kinds present
        // add lines.
        try {
            auto s = TMPEGDemultiplexorStream::Open(fileName, kind, 0);
            descriptions += Describe(s->Info()).Description + "\r";
        } catch (const std::exception&) {
        }
    }
    if (comments.empty()) return descriptions;
    // The dashed rule is as long as the longest line of comments or descriptions; for comments
    // "Hi" and a single description of 12 characters, it is 12 dashes.
    const std::string combined = comments + "\r\r" + descriptions;
    size_t longest = 0, start = 0;
    for (size_t i = 0; i <= combined.size(); ++i) {
        if (i == combined.size() || combined[i] == '\r' || combined[i] == '\n') {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    }
    return comments + "\r\r" + std::string(longest, '-') + "\r" + descriptions;
}

} // namespace korvane
