/*
 * Turns the first bytes of a video, MPEG audio or AC-3 elementary stream into a TMPEGStreamInfo
 * record and into display text. The stream overload buffers only what it needs: video up to its
 * first picture start code, within a cap, and audio or AC-3 eight bytes. It then restores the
 * stream position and hands the buffer to the memory overload, which dispatches on kind to
 * ParseVideo, ParseAudio or ParseAC3. Video headers are read through TBitSpan, whose reads past
 * the buffer yield zeros and set Overrun, so a short buffer is rejected instead of read out of
 * bounds.
 */
#include "system/demux/StreamInfo.h"

#include "base/Format.h"
#include "base/MPEGError.h"
#include "system/MPEGPacketizer.h"
#include "video/FrameRates.h"
#include "video/VlcTables.h"

#include <algorithm>
#include <vector>

namespace korvane {

namespace {
// Error codes raised for a video, MPEG audio or AC-3 buffer that fails its checks; they match the
// messages listed with ReadStreamInfo in the header.
constexpr uint32_t kIllegalVideo = 0xD061200E;
constexpr uint32_t kIllegalAudio = 0xD061200F;
constexpr uint32_t kIllegalAC3 = 0xD0612010;
// Headers and extensions before the first picture never come near this in practice;
// the cap bounds what a hostile file can make us buffer.
constexpr size_t kVideoHeaderCap = 256 * 1024;

// Most-significant-bit-first reads over a byte range; reads past the end give 0
// bits and set Overrun.
class TBitSpan {
public:
    TBitSpan(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Reads n bits (up to 32) as an unsigned value, first bit highest: over bytes 0x14 0x00,
    // Get(12) gives 0x140 = 320. Each missing bit adds a zero, so callers check Overrun after a
    // run of reads.
    uint32_t Get(int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) {
            const size_t byte = bit_ >> 3;
            uint32_t b = 0;
            if (byte < size_)
                b = (data_[byte] >> (7 - (bit_ & 7))) & 1;
            else
                Overrun = true;
            v = (v << 1) | b;
            ++bit_;
        }
        return v;
    }
    // Rounds up to whole bytes: after 3 bits it is 1, so a scan that follows starts past any
    // partly read byte.
    size_t BytePosition() const { return (bit_ + 7) >> 3; }
    bool Overrun = false;

private:
    const uint8_t* data_;
    size_t size_;
    size_t bit_ = 0;
};

// The 64 entries arrive in zigzag scan order; kScanOrder[0][k] maps each one to its natural-order
// position, which is how the record stores them.
void ReadMatrix(TBitSpan& bits, TQuantizeMatrix& m) {
    for (int k = 0; k < 64; ++k)
        m[kScanOrder[0][k]] = static_cast<uint8_t>(bits.Get(8));
}

// The 2-bit size extensions and the 12-bit bit rate extension become the high bits of the values
// the sequence header already set, so BitRate grows to 30 bits and each size to 14.
void ParseSequenceExtension(TBitSpan& b, TMPEGVideoStreamInfo& v) {
    v.MPEG2 = true;
    v.ProfileAndLevelIndication = static_cast<int32_t>(b.Get(8));
    v.ProgressiveSequence = b.Get(1) != 0;
    v.ChromaFormat = static_cast<int32_t>(b.Get(2));
    v.HorizontalSize |= static_cast<int32_t>(b.Get(2)) << 12;
    v.VerticalSize |= static_cast<int32_t>(b.Get(2)) << 12;
    v.BitRate |= static_cast<int64_t>(b.Get(12)) << 18;
    b.Get(1); // marker
    v.VbvBufferSize |= static_cast<int32_t>(b.Get(8)) << 10;
    v.LowDelay = b.Get(1) != 0;
    v.FrameRateExtensionN = static_cast<int32_t>(b.Get(2));
    v.FrameRateExtensionD = static_cast<int32_t>(b.Get(5));
    // Provisional only: ParseVideo decides VBR again after all extensions are read.
    v.VBR = v.BitRate == 0x3FFFFFFF;
}

void ParseDisplayExtension(TBitSpan& b, TMPEGVideoStreamInfo& v) {
    v.DisplayExtension = true;
    v.VideoFormat = static_cast<int32_t>(b.Get(3));
    v.ColourDescription = b.Get(1) != 0;
    if (v.ColourDescription) {
        v.ColourPrimaries = static_cast<int32_t>(b.Get(8));
        v.TransferCharacteristics = static_cast<int32_t>(b.Get(8));
        v.MatrixCoefficients = static_cast<int32_t>(b.Get(8));
    }
    v.DisplayHorizontalSize = static_cast<int32_t>(b.Get(14));
    b.Get(1); // marker
    v.DisplayVerticalSize = static_cast<int32_t>(b.Get(14));
}

// Needs at least two zero bytes, then 01 B3: "00 00 01 B3" gives i = 2, and parsing starts at the
// byte after B3; more leading zeros are accepted.
TMPEGVideoStreamInfo ParseVideo(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size && data[i] == 0)
        ++i;
    if (i < 2 || i + 1 >= size || data[i] != 1 || data[i + 1] != kSequenceHeaderCode)
        throw EMPEGSystemEncoderError(kIllegalVideo);
    i += 2;
    TMPEGVideoStreamInfo v;
    TBitSpan b(data + i, size - i);
    v.HorizontalSize = static_cast<int32_t>(b.Get(12));
    v.VerticalSize = static_cast<int32_t>(b.Get(12));
    v.AspectRatioInformation = static_cast<int32_t>(b.Get(4));
    v.FrameRateCode = static_cast<int32_t>(b.Get(4));
    v.BitRate = b.Get(18);
    b.Get(1); // marker
    v.VbvBufferSize = static_cast<int32_t>(b.Get(10));
    v.ConstrainedParametersFlag = b.Get(1) != 0;
    v.LoadIntraQuantiserMatrix = b.Get(1) != 0;
    if (v.LoadIntraQuantiserMatrix) ReadMatrix(b, v.IntraQuantiserMatrix);
    v.LoadNonIntraQuantiserMatrix = b.Get(1) != 0;
    if (v.LoadNonIntraQuantiserMatrix) ReadMatrix(b, v.NonIntraQuantiserMatrix);
    // Zero sizes, a frame_rate_code outside 1..8, or running out of bytes inside the header or its
    // matrices reject the stream.
    if (b.Overrun || v.HorizontalSize == 0 || v.VerticalSize == 0 || v.FrameRateCode == 0 ||
        v.FrameRateCode > 8)
        throw EMPEGSystemEncoderError(kIllegalVideo);
    v.VBR = v.BitRate == 0x3FFFF;
    // Extensions up to the first picture.
    for (size_t p = i + b.BytePosition(); p + 3 < size; ++p) {
        if (data[p] != 0 || data[p + 1] != 0 || data[p + 2] != 1) continue;
        const uint8_t code = data[p + 3];
        if (code == kPictureStartCode) break;
        // Only sequence (id 1) and display (id 2) extensions are parsed; other ids are passed
        // over, and a parsed extension that runs past the buffer rejects the stream.
        if (code == kExtensionStartCode && p + 4 < size) {
            TBitSpan e(data + p + 4, size - p - 4);
            const uint32_t id = e.Get(4);
            if (id == 1)
                ParseSequenceExtension(e, v);
            else if (id == 2)
                ParseDisplayExtension(e, v);
            if (e.Overrun) throw EMPEGSystemEncoderError(kIllegalVideo);
        }
        p += 3;
    }
    // For MPEG-2 the earlier 18-bit test is not enough: VBR holds only when all 30 combined bits
    // are ones.
    if (v.MPEG2 && v.VBR) v.VBR = v.BitRate == 0x3FFFFFFF;
    return v;
}

TMPEGAudioStreamInfo ParseAudio(const uint8_t* data, size_t size) {
    TMPEGAudioFrameHeader h;
    if (size < 4 || !DecodeMPEGAudioFrameHeader(data, h)) throw EMPEGSystemEncoderError(kIllegalAudio);
    return h.Info;
}

// Checks the 0B 77 sync word, then reads byte 4: its top two bits select the sampling rate and its
// low six the frame size code, whose pairs share one bit rate, so code 28 gives kKbps[14] = 384
// kbit/s.
TAC3StreamInfo ParseAC3(const uint8_t* data, size_t size) {
    if (size < 5 || data[0] != 0x0B || data[1] != 0x77) throw EMPEGSystemEncoderError(kIllegalAC3);
    static const int32_t kRates[3] = {48000, 44100, 32000};
    static const int32_t kKbps[19] = {32,  40,  48,  56,  64,  80,  96,  112, 128, 160,
                                      192, 224, 256, 320, 384, 448, 512, 576, 640};
    const int32_t fscod = data[4] >> 6;
    const int32_t frmsizecod = data[4] & 0x3F;
    if (fscod > 2 || frmsizecod >= 38) throw EMPEGSystemEncoderError(kIllegalAC3);
    return {kRates[fscod], kKbps[frmsizecod >> 1]};
}

// Scans only from from onward and returns at the first 00 00 01 00 found.
bool EndsWithPictureCode(const std::vector<uint8_t>& bytes, size_t from) {
    for (size_t p = from; p + 3 < bytes.size(); ++p)
        if (bytes[p] == 0 && bytes[p + 1] == 0 && bytes[p + 2] == 1 && bytes[p + 3] == kPictureStartCode)
            return true;
    return false;
}
} // namespace

long double TMPEGVideoStreamInfo::FrameRate() const {
    // The code's base rate scaled by (n + 1) / (d + 1); both extensions are 0 for MPEG-1, which
    // leaves the base rate unchanged.
    return FrameRateCodeRate(FrameRateCode) * (FrameRateExtensionN + 1) / (FrameRateExtensionD + 1);
}

bool DecodeMPEGAudioFrameHeader(const uint8_t* p, TMPEGAudioFrameHeader& out) {
    static const int32_t kKbps1[3][16] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    };
    static const int32_t kKbps2[2][16] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0}, // Layer I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},      // Layers II and III
    };
    static const int32_t kRates[2][3] = {{22050, 24000, 16000}, {44100, 48000, 32000}};
    // Needs twelve sync bits: all of byte 0 and the top four bits of byte 1.
    if (p[0] != 0xFF || (p[1] & 0xF0) != 0xF0) return false;
    TMPEGAudioStreamInfo& a = out.Info;
    a.ID = (p[1] >> 3) & 1;
    a.LayerField = (p[1] >> 1) & 3;
    a.BitrateIndex = p[2] >> 4;
    a.SamplingFrequency = (p[2] >> 2) & 3;
    a.Mode = p[3] >> 6;
    if (a.LayerField == 0 || a.BitrateIndex == 0 || a.BitrateIndex == 15 || a.SamplingFrequency == 3)
        return false;
    const int32_t layer = a.Layer();
    a.BitRate = a.ID ? kKbps1[layer - 1][a.BitrateIndex] : kKbps2[layer == 1 ? 0 : 1][a.BitrateIndex];
    a.SamplingRate = kRates[a.ID][a.SamplingFrequency];
    out.Padding = (p[2] >> 1) & 1;
    out.SamplesPerFrame = layer == 1 ? 384 : (layer == 3 && !a.ID) ? 576 : 1152;
    // Frame length from the integer-exact truncation of the rate ratio.
    const int64_t bits = static_cast<int64_t>(a.BitRate) * 1000;
    if (layer == 1)
        out.FrameBytes = static_cast<int32_t>((12 * bits / a.SamplingRate + out.Padding) * 4);
    else
        out.FrameBytes = static_cast<int32_t>(out.SamplesPerFrame / 8 * bits / a.SamplingRate + out.Padding);
    return true;
}

TMPEGStreamInfo ReadStreamInfo(int32_t kind, const uint8_t* data, size_t size) {
    TMPEGStreamInfo info;
    info.Kind = kind;
    switch (kind) {
    case MPEGStreamKind_Video:
        info.Video = ParseVideo(data, size);
        break;
    case MPEGStreamKind_Audio:
        info.Audio = ParseAudio(data, size);
        break;
    case MPEGStreamKind_DolbyAC3:
        info.AC3 = ParseAC3(data, size);
        break;
    default:
        throw EMPEGSystemEncoderError(0xD061200D);
    }
    return info;
}

TMPEGStreamInfo ReadStreamInfo(int32_t kind, TLargeStream& stream) {
    const int64_t start = stream.GetPosition();
    std::vector<uint8_t> bytes;
    try {
        if (kind == MPEGStreamKind_Video) {
            // Up to the first picture start code (or the cap, or the end).
            uint8_t chunk[4096];
            for (;;) {
                const int32_t n = stream.Read(chunk, sizeof chunk);
                if (n <= 0) break;
                // Rescans the last three old bytes together with the new chunk, so a picture start
                // code split across two reads is still seen.
                const size_t from = bytes.size() >= 3 ? bytes.size() - 3 : 0;
                bytes.insert(bytes.end(), chunk, chunk + n);
                if (EndsWithPictureCode(bytes, from) || bytes.size() >= kVideoHeaderCap) break;
            }
        } else {
            // Audio and AC-3 headers fit in eight bytes; a failed read (negative count) leaves an
            // empty buffer, which the parser then rejects.
            bytes.resize(8);
            bytes.resize(static_cast<size_t>(std::max(stream.Read(bytes.data(), 8), 0)));
        }
    } catch (...) {
        stream.Seek(start, soFromBeginning);
        throw;
    }
    // Parsing happens after the seek, so a parse error leaves the stream at its starting position.
    stream.Seek(start, soFromBeginning);
    return ReadStreamInfo(kind, bytes.data(), bytes.size());
}

// All three texts stay empty for an unknown kind.
TMPEGStreamFormatText Describe(const TMPEGStreamInfo& info) {
    TMPEGStreamFormatText t;
    switch (info.Kind) {
    case MPEGStreamKind_Video: {
        const TMPEGVideoStreamInfo& v = info.Video;
        const int version = v.MPEG2 ? 2 : 1;
        t.DefaultExtension = v.MPEG2 ? "m2v" : "m1v";
        t.Filter = v.MPEG2 ? "MPEG-2 Video stream(*.m2v)|*.m2v" : "MPEG-1 Video stream(*.m1v)|*.m1v";
        const double rate = static_cast<double>(v.FrameRate());
        if (v.VBR)
            t.Description =
                Format("MPEG-%d Video %dx%d %.5gfps VBR", version, v.HorizontalSize, v.VerticalSize, rate);
        else
            t.Description = Format("MPEG-%d Video %dx%d %.5gfps %dkbps", version, v.HorizontalSize,
                                   v.VerticalSize, rate, static_cast<int64_t>(v.BitsPerSecond() / 1000));
        break;
    }
    case MPEGStreamKind_Audio: {
        const TMPEGAudioStreamInfo& a = info.Audio;
        // Each layer gets its own customary extension.
        static const char* const kExt[4] = {"", "mp3", "mp2", "mpa"};
        static const char* const kFilter[4] = {"", "MPEG Audio stream(*.mp3)|*.mp3",
                                               "MPEG Audio stream(*.mp2)|*.mp2",
                                               "MPEG Audio stream(*.mpa)|*.mpa"};
        t.DefaultExtension = kExt[a.LayerField & 3];
        t.Filter = kFilter[a.LayerField & 3];
        // ID 1 prints MPEG-1 and ID 0 prints MPEG-2; LayerField 2 prints Layer-2.
        t.Description = Format("MPEG-%d Audio Layer-%d %dHz %dkbps", 2 - a.ID, 4 - a.LayerField,
                               a.SamplingRate, a.BitRate);
        break;
    }
    case MPEGStreamKind_DolbyAC3:
        t.DefaultExtension = "ac3";
        t.Filter = "Dolby AC-3 stream(*.ac3)|*.ac3";
        t.Description = Format("Dolby AC-3 %dHz %dkbps", info.AC3.SamplingRate, info.AC3.BitRate);
        break;
    default:
        break;
    }
    return t;
}

// Unknown values are shown by number, e.g. profile 7 and level 12 give "#7 Profile & #12 Level";
// only the five pairs in kShort get an abbreviation appended.
std::string ProfileLevelText(int32_t profile, int32_t level) {
    std::string p;
    switch (profile) {
    case 1:
        p = "High Profile";
        break;
    case 2:
        p = "Spatial Profile";
        break;
    case 3:
        p = "SNR Profile";
        break;
    case 4:
        p = "Main Profile";
        break;
    case 5:
        p = "Simple Profile";
        break;
    case 133:
        p = "4:2:2 Profile";
        break;
    default:
        p = Format("#%d Profile", profile);
    }
    std::string l;
    switch (level) {
    case 4:
        l = "High Level";
        break;
    case 6:
        l = "High-1440 Level";
        break;
    case 8:
        l = "Main Level";
        break;
    case 10:
        l = "Low Level";
        break;
    default:
        l = Format("#%d Level", level);
    }
    const std::string text = p + " & " + l;
    struct Short {
        int32_t profile, level;
        const char* name;
    };
    static const Short kShort[] = {
        {1, 4, "HP@HL"}, {4, 4, "MP@HL"}, {4, 8, "MP@ML"}, {4, 10, "MP@LL"}, {133, 8, "422P@ML"}};
    for (const Short& s : kShort)
        if (s.profile == profile && s.level == level) return Format("%s (%s)", text, s.name);
    return text;
}

} // namespace korvane
