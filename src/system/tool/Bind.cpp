/*
 * Joins time ranges of several MPEG program files into one system stream. Each entry is
 * demultiplexed into video and audio streams. Entries whose video or audio format differs from the
 * first accepted one are refused, or left out with a warning. TVideoCutter copies each item's
 * video from its first sequence header or GOP at the start time, rewriting sequence, GOP and
 * picture headers and referencing the unchanged bytes through a TLargeCutStream, and records where
 * the cut fell in source and output time. TAudioCutter then places the matching audio frames at
 * those output times, filling gaps with encoded silence, and a TMPEGSystemEncoder multiplexes both
 * cut streams into the output.
 */
#include "system/tool/Bind.h"

#include "audio/MPEGAudioEncoder.h"
#include "base/Format.h"
#include "base/MPEGError.h"
#include "base/Rounding.h"
#include "streams/CutStream.h"
#include "system/MPEGSystemEncoder.h"
#include "system/demux/MPEGDemultiplexorStream.h"
#include "system/tool/ToolOutput.h"
#include "video/VlcTables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {

// Only '/' separates directories here; a name with any other separator comes back whole.
std::string BaseName(const std::string& file) {
    const size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

// Most-significant-bit-first packing of rewritten headers.
class TBitPacker {
public:
    // Appends the low bits of value, highest first, and emits a byte at every eighth bit, so
    // Put(0xB3, 8) on an aligned packer appends exactly 0xB3.
    void Put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc_ = (acc_ << 1) | ((value >> i) & 1);
            if (++n_ == 8) {
                bytes_.push_back(static_cast<uint8_t>(acc_));
                acc_ = 0;
                n_ = 0;
            }
        }
    }
    // Start codes must begin on a byte boundary, so pending bits are zero-padded first.
    void StartCode(uint8_t code) {
        AlignZero();
        for (uint8_t b : {0, 0, 1})
            bytes_.push_back(b);
        bytes_.push_back(code);
    }
    void AlignZero() {
        while (n_ != 0)
            Put(0, 1);
    }
    // Pads the last partial byte with zeros before handing out the bytes; calling it again adds
    // nothing.
    const std::vector<uint8_t>& Bytes() {
        AlignZero();
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t acc_ = 0;
    int n_ = 0;
};

// Sequential byte access with start-code search over an elementary stream.
class TESScanner {
public:
    static constexpr int32_t kWindow = 1 << 18;
    explicit TESScanner(TLargeStream& s) : s_(s), buffer_(kWindow) {}
    int Byte(int64_t at) {
        if (!Ensure(at, 1)) return -1;
        return buffer_[static_cast<size_t>(at - start_)];
    }
    uint32_t Word(int64_t at) { // four bytes, big-endian; missing bytes read 0
        uint32_t w = 0;
        for (int i = 0; i < 4; ++i)
            w = (w << 8) | static_cast<uint32_t>(std::max(Byte(at + i), 0));
        return w;
    }
    // Offset of the next 00 00 01 at or after at; -1 at the end.
    int64_t NextStartCode(int64_t at) {
        for (;;) {
            if (!Ensure(at, 4)) return -1;
            const uint8_t* w = buffer_.data() + (at - start_);
            const size_t avail = static_cast<size_t>(start_ + length_ - at);
            for (size_t i = 0; i + 3 < avail; ++i) {
                // When the third byte is above 1, none of positions i, i+1 or i+2 can begin 00 00
                // 01, so the scan moves three bytes on (the loop's ++i adds the third).
                if (w[i + 2] > 1) {
                    i += 2;
                    continue;
                }
                if (w[i] == 0 && w[i + 1] == 0 && w[i + 2] == 1) return at + static_cast<int64_t>(i);
            }
            if (eof_) return -1;
            // The reload starts three bytes before the old window end, so a code straddling the
            // window edge is found in the new window.
            at = start_ + length_ - 3;
            length_ = 0;
        }
    }

private:
    // Any range not wholly inside the window reloads it starting at exactly at, reading up to 256
    // KiB through the stream's Seek and Read.
    bool Ensure(int64_t at, int32_t n) {
        if (at >= start_ && at + n <= start_ + length_) return true;
        s_.Seek(at, soFromBeginning);
        start_ = at;
        const int32_t got = s_.Read(buffer_.data(), kWindow);
        length_ = std::max(got, 0);
        // A short read marks the end of the stream, which stops NextStartCode from reloading
        // forever.
        eof_ = length_ < kWindow;
        return at + n <= start_ + length_;
    }
    TLargeStream& s_;
    std::vector<uint8_t> buffer_;
    int64_t start_ = 0;
    int32_t length_ = 0;
    bool eof_ = false;
};

// What the cut streams replay their references through: a referenced byte that
// cannot be read raises "Stream reading error" instead of replaying as zero.
class TStrictReader : public TLargeRandomStream {
public:
    explicit TStrictReader(TLargeStream& s) : s_(s) {}
    int64_t GetSize() override { return s_.GetSize(); }
    int32_t Read(void* buffer, int32_t count) override {
        const int32_t n = s_.Read(buffer, count);
        // Any short read raises, including one past the end, so the output never holds fewer bytes
        // than were referenced.
        if (n < count) throw EReadError();
        return n;
    }
    // Writing through this reader is refused by reporting zero bytes.
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t offset, uint16_t origin) override { return s_.Seek(offset, origin); }

private:
    TLargeStream& s_;
};

// Header values shared by the whole output: the one bit rate and buffer size against which every
// item's headers and pictures are rewritten.
struct TCombined {
    int64_t BitRate = 0; // units of 400 bit/s
    int32_t Vbv = 0;     // units of 16 KiBit
    bool Constrained = true;
    // Set when items disagree in bit rate or any item is VBR; picture headers then carry vbv_delay
    // 0xFFFF.
    bool Variable = false;
    // Taken from the first item that has a display extension, so its fields are written into every
    // rewritten header.
    TMPEGVideoStreamInfo Display; // display extension fields
};

// One bind entry: the time range to keep, its opened streams and the readers the cut streams
// reference; End below zero means up to the end of the file.
struct TCutItem {
    std::string FileName;
    long double Start = 0, End = -1;
    std::unique_ptr<TMPEGDemultiplexorStream> Video, Audio;
    // Kept alive here because the cut streams replay bytes through them until the output is
    // multiplexed.
    std::unique_ptr<TStrictReader> VideoReferences, AudioReferences;
    bool Bad = false;
    // Where the video cut fell: source times and output times (seconds).
    long double SourceStart = 0, SourceEnd = 0, OutputStart = 0, OutputEnd = 0;
};

// Writes a sequence header and, for MPEG-2, a sequence extension and possibly a display extension.
// Sizes, bit rate and buffer size are split between them: the low 12, 18 and 10 bits go into the
// header and the rest into the extension, so BitRate 0x40001 writes 1 in the header and 1 in the
// extension's 12 bits.
void WriteSequenceHeader(TBitPacker& b, const TMPEGVideoStreamInfo& v, const TCombined& c) {
    b.StartCode(0xB3);
    b.Put(static_cast<uint32_t>(v.HorizontalSize & 0xFFF), 12);
    b.Put(static_cast<uint32_t>(v.VerticalSize & 0xFFF), 12);
    b.Put(static_cast<uint32_t>(v.AspectRatioInformation), 4);
    b.Put(static_cast<uint32_t>(v.FrameRateCode), 4);
    b.Put(static_cast<uint32_t>(c.BitRate & 0x3FFFF), 18);
    b.Put(1, 1);
    b.Put(static_cast<uint32_t>(c.Vbv & 0x3FF), 10);
    b.Put(c.Constrained ? 1 : 0, 1);
    // A matrix equal to the default is sent as a cleared load flag; any other is written in zigzag
    // order, as ParseVideo reads it.
    const auto matrix = [&](const TQuantizeMatrix& m, const TQuantizeMatrix& standard) {
        if (m == standard) {
            b.Put(0, 1);
            return;
        }
        b.Put(1, 1);
        for (int k = 0; k < 64; ++k)
            b.Put(m[kScanOrder[0][k]], 8);
    };
    matrix(v.IntraQuantiserMatrix, kDefaultIntraQuantizeMatrix);
    matrix(v.NonIntraQuantiserMatrix, kDefaultNonIntraQuantizeMatrix);
    if (!v.MPEG2) return;
    b.StartCode(0xB5);
    b.Put(1, 4);
    b.Put(static_cast<uint32_t>(v.ProfileAndLevelIndication), 8);
    b.Put(v.ProgressiveSequence ? 1 : 0, 1);
    b.Put(static_cast<uint32_t>(v.ChromaFormat), 2);
    b.Put(static_cast<uint32_t>(v.HorizontalSize >> 12), 2);
    b.Put(static_cast<uint32_t>(v.VerticalSize >> 12), 2);
    b.Put(static_cast<uint32_t>((c.BitRate >> 18) & 0xFFF), 12);
    b.Put(1, 1);
    b.Put(static_cast<uint32_t>((c.Vbv >> 10) & 0xFF), 8);
    b.Put(v.LowDelay ? 1 : 0, 1);
    b.Put(static_cast<uint32_t>(v.FrameRateExtensionN), 2);
    b.Put(static_cast<uint32_t>(v.FrameRateExtensionD), 5);
    // The display extension comes from the combined values, not the item's, so every header in the
    // output carries the same display fields.
    const TMPEGVideoStreamInfo& d = c.Display;
    if (!d.DisplayExtension) return;
    b.StartCode(0xB5);
    b.Put(2, 4);
    b.Put(static_cast<uint32_t>(d.VideoFormat), 3);
    b.Put(d.ColourDescription ? 1 : 0, 1);
    if (d.ColourDescription) {
        b.Put(static_cast<uint32_t>(d.ColourPrimaries), 8);
        b.Put(static_cast<uint32_t>(d.TransferCharacteristics), 8);
        b.Put(static_cast<uint32_t>(d.MatrixCoefficients), 8);
    }
    b.Put(static_cast<uint32_t>(d.DisplayHorizontalSize), 14);
    b.Put(1, 1);
    b.Put(static_cast<uint32_t>(d.DisplayVerticalSize), 14);
}

// Display fields are compared only when a has an extension: an item may have one when the first
// item does not, but may not lack one when the first item has one.
bool SameVideoFormat(const TMPEGVideoStreamInfo& a, const TMPEGVideoStreamInfo& b) {
    if (a.HorizontalSize != b.HorizontalSize || a.VerticalSize != b.VerticalSize ||
        a.AspectRatioInformation != b.AspectRatioInformation || a.FrameRateCode != b.FrameRateCode ||
        a.MPEG2 != b.MPEG2 || a.ProfileAndLevelIndication != b.ProfileAndLevelIndication ||
        a.ProgressiveSequence != b.ProgressiveSequence || a.ChromaFormat != b.ChromaFormat ||
        a.LowDelay != b.LowDelay || a.FrameRateExtensionN != b.FrameRateExtensionN ||
        a.FrameRateExtensionD != b.FrameRateExtensionD)
        return false;
    if (a.DisplayExtension &&
        (!b.DisplayExtension || a.VideoFormat != b.VideoFormat ||
         a.ColourDescription != b.ColourDescription || a.ColourPrimaries != b.ColourPrimaries ||
         a.TransferCharacteristics != b.TransferCharacteristics ||
         a.MatrixCoefficients != b.MatrixCoefficients || a.DisplayHorizontalSize != b.DisplayHorizontalSize ||
         a.DisplayVerticalSize != b.DisplayVerticalSize))
        return false;
    return true;
}

// Channel modes count as equal unless exactly one of them is single channel (mode 3).
bool SameAudioFormat(const TMPEGAudioStreamInfo& a, const TMPEGAudioStreamInfo& b) {
    return a.LayerField == b.LayerField && a.SamplingFrequency == b.SamplingFrequency && a.ID == b.ID &&
           a.BitRate == b.BitRate && (a.Mode == 3) == (b.Mode == 3);
}

// The video cut of all items into one elementary stream.
class TVideoCutter {
public:
    // roundRate_ is the frame rate rounded to a whole count for GOP time codes, e.g. 29.97 fps
    // gives 30; it is never below 1.
    TVideoCutter(TLargeCutStream& out, const TCombined& combined, const TMPEGVideoStreamInfo& first,
                 bool headerEveryGop, const TMPEGToolEvents& events)
        : out_(out), c_(combined), first_(first), headerEveryGop_(headerEveryGop), events_(events) {
        rate_ = first.FrameRate();
        period_ = 1.0L / rate_;
        roundRate_ = std::max<int64_t>(1, static_cast<int64_t>(Round(rate_)));
    }

    // Appends one item's video to out_. Before the start it only counts source time. From the
    // first sequence header or GOP at or after Start it copies start-code units, rewriting headers
    // and dropping what the cut makes invalid, until End or the source's sequence end. The source
    // and output times of the cut go into item for the audio pass.
    void Cut(TCutItem& item, int32_t number) {
        TMPEGDemultiplexorStream& s = *item.Video;
        const TMPEGVideoStreamInfo& info = s.Info().Video;
        TESScanner scan(s);
        // The elementary stream must begin with a sequence header.
        if (scan.Word(0) != 0x000001B3) throw EMPEGSystemEncoderError(0xD061200E);
        item.VideoReferences = std::make_unique<TStrictReader>(s);
        source_ = item.VideoReferences.get();
        item_ = &info;
        long double sourceTime = 0;
        // copying: past the start; dropExtensions: the source's own sequence and display
        // extensions follow a header written here and are skipped; leadingOpen: the first GOP was
        // open and is being renumbered; dropping: the current picture was left out.
        bool copying = false, firstGop = true, dropExtensions = false;
        bool leadingOpen = false, dropping = false;
        int32_t referenceShift = -1;
        int32_t gops = 0, pictures = 0, seekPictures = 0;
        uint8_t lastMain = 0; // last code other than extensions and user data
        pendingStart_ = -1;
        int64_t p = scan.NextStartCode(0);
        while (p >= 0) {
            const uint8_t code = static_cast<uint8_t>(scan.Byte(p + 3));
            int64_t q = scan.NextStartCode(p + 4);
            const int64_t end = q < 0 ? s.GetSize() : q;
            if (!copying) {
                // A quarter-frame tolerance absorbs rounding: at 25 fps with Start 1.0, copying
                // begins once sourceTime reaches 0.99, so after 25 pictures even if their sum
                // comes out slightly below 1.0.
                if ((code == 0xB3 || code == 0xB8) && sourceTime + period_ / 4 >= item.Start) {
                    if (item.End >= 0 && sourceTime >= item.End) break;
                    copying = true;
                    item.SourceStart = sourceTime;
                    item.OutputStart = outTime_;
                    // A cut at a GOP has no sequence header right before it, so one is written
                    // first and lastMain is set as if the source had one, which keeps the GOP
                    // branch from writing another.
                    if (code == 0xB8) {
                        WriteHeaderAgain();
                        lastMain = 0xB3;
                    }
                } else {
                    // While seeking, each picture adds one frame period and a picture coding
                    // extension with repeat_first_field adds half of one.
                    if (code == 0x00) {
                        sourceTime += period_;
                        if (++seekPictures % 10 == 0 && events_.OnStatus)
                            events_.OnStatus(Format("Seeking... %s(%d)", BaseName(item.FileName), number));
                        if (events_.Stopped && events_.Stopped()) throw EAbort();
                    }
                    else if (code == 0xB5 && RepeatFirstField(scan, p, end))
                        sourceTime += period_ / 2;
                    p = q;
                    continue;
                }
            }
            // Once a picture is dropped, everything up to the next picture, GOP, sequence header
            // or sequence end belongs to it.
            if (dropping && code != 0x00 && code != 0xB8 && code != 0xB3 && code != 0xB7) {
                // The rest of a dropped picture (extensions, slices); a repeated field still counts
                // for the source.
                if (code == 0xB5 && RepeatFirstField(scan, p, end)) sourceTime += period_ / 2;
                Skip();
                p = q;
                continue;
            }
            dropping = false;
            if (code == 0xB3) {
                if (item.End >= 0 && sourceTime >= item.End) break;
                // Meeting a sequence header after two GOPs shows that the source repeats its
                // headers, so from then on every later GOP gets one.
                if (gops >= 2) headerEveryGop_ = true; // the source repeats its headers
                TBitPacker b;
                WriteSequenceHeader(b, info, c_);
                Literal(b.Bytes());
                // The header just written already holds the combined sequence and display
                // extensions.
                dropExtensions = true;
                lastMain = code;
            } else if (code == 0xB5) {
                const int id = scan.Byte(p + 4) >> 4;
                // Extensions other than sequence and display are copied; only a picture coding
                // extension (id 8) can add the half frame of a repeated field.
                if (dropExtensions && (id == 1 || id == 2)) {
                    Skip();
                } else {
                    Copy(p, end);
                    if (id == 8 && RepeatFirstField(scan, p, end)) {
                        sourceTime += period_ / 2;
                        outTime_ += period_ / 2;
                        ++fields_;
                    }
                }
            } else if (code == 0xB8) {
                if (item.End >= 0 && sourceTime >= item.End) break;
                // Writes a header before the GOP when headers are repeated and the source did not
                // put one right before it.
                if (headerEveryGop_ && lastMain != 0xB3) {
                    TBitPacker b;
                    WriteSequenceHeader(b, info, c_);
                    Literal(b.Bytes());
                }
                // The 32 bits after the GOP start code hold the 25-bit time code, then closed_gop
                // (bit 6) and broken_link (bit 5).
                const uint32_t w = scan.Word(p + 4);
                bool closed = (w >> 6) & 1;
                bool broken = (w >> 5) & 1;
                // The first GOP of an item loses the pictures that refer to the GOP before
                // the cut: it becomes closed, its temporal references counted anew.
                leadingOpen = firstGop && !closed;
                if (leadingOpen) closed = true, broken = false;
                referenceShift = -1;
                // The time code is rebuilt from output fields: fields_ = 3002 at 25 fps gives 1501
                // frames and 60 seconds, written as 00:01:00, picture 1.
                const int64_t frames = fields_ / 2;
                const int64_t seconds = frames / roundRate_;
                TBitPacker b;
                b.StartCode(0xB8);
                b.Put(0, 1); // drop_frame_flag
                b.Put(static_cast<uint32_t>((seconds / 3600) % 24), 5);
                b.Put(static_cast<uint32_t>((seconds / 60) % 60), 6);
                b.Put(1, 1);
                b.Put(static_cast<uint32_t>(seconds % 60), 6);
                b.Put(static_cast<uint32_t>(frames % roundRate_), 6);
                b.Put(closed ? 1 : 0, 1);
                b.Put(broken ? 1 : 0, 1);
                Literal(b.Bytes());
                // The rewritten GOP header is 27 bits, padded to the same four bytes as in the
                // source, so copying resumes at p + 8.
                CopyFrom(p + 8, end);
                firstGop = false;
                ++gops;
                dropExtensions = false;
                lastMain = code;
            } else if (code == 0x00) {
                // The word at p + 4 holds temporal_reference (10 bits), picture_coding_type (3),
                // vbv_delay (16) and three further bits.
                uint32_t w = scan.Word(p + 4);
                if (leadingOpen) {
                    const uint32_t tr = w >> 22, type = (w >> 19) & 7;
                    if (referenceShift < 0)
                        referenceShift = static_cast<int32_t>(tr); // the I picture
                    else if (type == 3 && static_cast<int32_t>(tr) < referenceShift) {
                        dropping = true;
                        sourceTime += period_;
                        Skip();
                        p = q;
                        continue;
                    }
                    // Masking keeps the renumbered value within the 10-bit field.
                    const uint32_t renumbered = (tr - static_cast<uint32_t>(referenceShift)) & 0x3FF;
                    w = (w & 0x3FFFFF) | (renumbered << 22);
                }
                // Variable-rate output writes 0xFFFF; constant-rate output computes a delay in 90
                // kHz ticks.
                int64_t vbv = 0xFFFF;
                if (!c_.Variable) {
                    if (!arrivalStarted_) {
                        // The first picture arrives once the buffer is seven-eighths full at the
                        // combined rate, and each later one a frame period after it; the delay
                        // then subtracts the time needed to deliver the bytes counted in written_.
                        // With Vbv 20 and BitRate 3500 (1.4 Mbit/s) the start is 0.875 × 327680 /
                        // 1400000 × 90000 = 18432 ticks; 1000 counted bytes take 514 ticks,
                        // leaving 17917.
                        arrival_ = 0.875L * c_.Vbv * 16384 / (c_.BitRate * 400.0L) * 90000;
                        arrivalStarted_ = true;
                    } else {
                        arrival_ += 90000 / rate_;
                    }
                    const long double delay = arrival_ - written_ * 8.0L / (c_.BitRate * 400.0L) * 90000;
                    vbv = std::clamp<int64_t>(static_cast<int64_t>(delay), 0, 0xFFFF);
                }
                TBitPacker b;
                b.StartCode(0x00);
                // Keeps temporal_reference, possibly renumbered, the coding type and the three
                // bits after vbv_delay; only vbv_delay is replaced.
                b.Put(w >> 19, 13); // temporal_reference and picture_coding_type
                b.Put(static_cast<uint32_t>(vbv), 16);
                b.Put(w & 7, 3);
                Literal(b.Bytes());
                CopyFrom(p + 8, end);
                sourceTime += period_;
                outTime_ += period_;
                fields_ += 2;
                dropExtensions = false;
                lastMain = code;
                // Every tenth picture reports status, and written_ as progress.
                if (++pictures % 10 == 0) {
                    if (events_.OnStatus)
                        events_.OnStatus(Format("Total %f sec... %s(%d)", static_cast<double>(outTime_),
                                                 BaseName(item.FileName), number));
                    if (events_.OnProgress) events_.OnProgress(written_, 0);
                }
                if (events_.Stopped && events_.Stopped()) throw EAbort();
            } else if (code == 0xB2) {
                // User data right after a sequence header or GOP header is kept.
                if (lastMain == 0xB3 || lastMain == 0xB8)
                    Copy(p, end);
                else
                    Skip(); // user data of pictures belongs to the source
            } else if (code == 0xB7) {
                // Stops at the source's sequence end code; Finish writes one after all items.
                break;
            } else {
                Copy(p, end);
                // Codes from 0xB9 up count as the last main code; slices and other codes are
                // copied without changing it.
                if (code >= 0xB9) lastMain = code;
            }
            p = q;
        }
        // Emits the last pending copy range before the end times are recorded.
        Flush();
        // No sequence header or GOP was reached at or after Start.
        if (!copying)
            throw EMPEGCutError(
                Format("The start time of file %s is at or past its end.", BaseName(item.FileName)));
        item.SourceEnd = sourceTime;
        item.OutputEnd = outTime_;
    }

    // Writes the closing sequence end code once, after every item.
    void Finish() {
        const uint8_t end[4] = {0, 0, 1, 0xB7};
        out_.WriteBuffer(end, 4);
        written_ += 4;
    }
    long double OutputTime() const { return outTime_; }

private:
    // Only a picture coding extension (id 8) spanning at least eight bytes counts; in the word
    // taken at p + 4, bit 1 is repeat_first_field.
    static bool RepeatFirstField(TESScanner& scan, int64_t p, int64_t end) {
        if (end - p < 8 || (scan.Byte(p + 4) >> 4) != 8) return false;
        // Bit 30 after the extension id: repeat_first_field.
        const uint32_t w = scan.Word(p + 4);
        return (w >> 1) & 1;
    }
    void WriteHeaderAgain() {
        TBitPacker b;
        WriteSequenceHeader(b, *item_, c_);
        Literal(b.Bytes());
    }
    void Copy(int64_t from, int64_t to) { CopyFrom(from, to); }
    // Adjacent ranges merge into the pending reference, so a run of copied units becomes one
    // AddReference; a range that does not continue it flushes the pending one first.
    void CopyFrom(int64_t from, int64_t to) {
        if (to <= from) return;
        if (pendingStart_ >= 0 && pendingEnd_ == from) {
            pendingEnd_ = to;
            return;
        }
        Flush();
        pendingStart_ = from;
        pendingEnd_ = to;
    }
    // Leaving bytes out only needs the pending range closed, so the next copy cannot be merged
    // across the gap.
    void Skip() { Flush(); }
    void Flush() {
        if (pendingStart_ < 0) return;
        out_.AddReference(source_, pendingStart_, pendingEnd_ - pendingStart_);
        written_ += pendingEnd_ - pendingStart_;
        pendingStart_ = -1;
    }
    // Flushing first keeps literal bytes in stream order after the referenced ones before them.
    void Literal(const std::vector<uint8_t>& bytes) {
        Flush();
        out_.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        written_ += static_cast<int64_t>(bytes.size());
    }

    TLargeCutStream& out_;
    TCombined c_;
    TMPEGVideoStreamInfo first_;
    bool headerEveryGop_;
    const TMPEGToolEvents& events_;
    TLargeStream* source_ = nullptr;
    const TMPEGVideoStreamInfo* item_ = nullptr;
    long double rate_ = 0, period_ = 0;
    int64_t roundRate_ = 1;
    long double outTime_ = 0;
    // Output fields: two per picture plus one per repeated field; GOP time codes are derived from
    // it.
    int64_t fields_ = 0;
    // Bytes emitted to out_, used for vbv_delay and progress.
    int64_t written_ = 0;
    long double arrival_ = 0;
    bool arrivalStarted_ = false;
    int64_t pendingStart_ = -1, pendingEnd_ = 0;
};

// The audio cut: each item's frames where its video cut fell, silence around them.
class TAudioCutter {
public:
    // Silence is encoded with the reference's layer, sampling rate, bit rate and channel mode;
    // joint stereo is encoded as plain stereo.
    TAudioCutter(TLargeCutStream& out, const TMPEGAudioStreamInfo& reference) : out_(out), ref_(reference) {
        config_.StreamType = static_cast<uint8_t>(reference.Layer() - 1);
        config_.SamplingFrequency = reference.SamplingRate;
        config_.ChannelMode = reference.Mode == amJointStereo ? amStereo : reference.Mode;
        config_.BitRate = reference.BitRate * 1000;
        frameTime_ = static_cast<long double>(reference.Layer() == 1 ? 384 : 1152) / reference.SamplingRate;
    }

    // Silence up to target (whole frames, the nearest count).
    void SilenceUntil(long double target) {
        // A gap of 0.1 s at 26.1 ms per frame is 3.83 frames, rounded to 4; a gap under half a
        // frame adds nothing.
        const int64_t frames = static_cast<int64_t>(std::floor((target - time_) / frameTime_ + 0.5L));
        if (frames <= 0) return;
        TMPEGAudioEncoder encoder(&out_, config_);
        const int64_t samples = frames * (ref_.Layer() == 1 ? 384 : 1152);
        for (int64_t done = 0; done < samples;) {
            TPCMBlock block;
            block.SampleFormat = psfSilence;
            block.SamplingRate = ref_.SamplingRate;
            block.Channels = ref_.Mode == amSingleChannel ? 1 : 2;
            // Samples are fed to the encoder in blocks of at most 10000.
            block.Frames = std::min<int64_t>(10000, samples - done);
            encoder.EncodeSamples(block);
            done += block.Frames;
        }
        encoder.EndEncode();
        // Time advances by the frames the encoder actually produced, not by the count asked for.
        time_ += static_cast<long double>(encoder.GetOutputFrameCount()) * frameTime_;
        Padded += encoder.GetOutputFrameCount();
    }

    // The item's frames whose source time lies in [from, to) (to < 0: to the end),
    // source time = frame start + offset.
    void AddFrames(TMPEGDemultiplexorStream& s, TLargeStream& references, long double from, long double to,
                   long double offset, const std::string& name) {
        const int64_t size = s.GetSize();
        int64_t pos = 0, frame = 0, runStart = -1, runEnd = 0;
        uint8_t h[4];
        // Frames are found by walking from header to header, reading through s, while output
        // references go through references.
        while (pos + 4 <= size) {
            s.Seek(pos, soFromBeginning);
            if (s.Read(h, 4) != 4) break;
            TMPEGAudioFrameHeader fh;
            if (!DecodeMPEGAudioFrameHeader(h, fh)) {
                // Without a valid header the walk moves on one byte; the bytes skipped this way
                // end the current run.
                ++pos; // lost sync: look for the next frame
                continue;
            }
            if (fh.Info.ID != 1 || fh.Info.Layer() == 3)
                throw EMPEGCutError(Format("File %s: Illegal MPEG audiostream", name));
            // Frame times count the frames found, not bytes, and are shifted by offset into the
            // video's source time.
            const long double t = static_cast<long double>(frame) * frameTime_ + offset;
            ++frame;
            if (to >= 0 && t >= to) break;
            // A frame is kept when it starts no more than half a frame before from; each kept
            // frame adds one frame time to time_.
            if (t >= from - frameTime_ / 2) {
                // A frame that does not directly follow the run ends it, and the run becomes one
                // reference.
                if (runStart >= 0 && runEnd != pos) {
                    out_.AddReference(&references, runStart, runEnd - runStart);
                    runStart = -1;
                }
                if (runStart < 0) runStart = pos;
                runEnd = pos + fh.FrameBytes;
                time_ += frameTime_;
            }
            pos += fh.FrameBytes;
        }
        // The last frame's length may reach past the stream end, so the final run is cut to the
        // stream size.
        runEnd = std::min(runEnd, size);
        if (runStart >= 0) out_.AddReference(&references, runStart, runEnd - runStart);
    }
    long double Time() const { return time_; }
    int64_t Padded = 0;

private:
    TLargeCutStream& out_;
    TMPEGAudioStreamInfo ref_;
    TMPEGAudioEncoderConfig config_;
    long double frameTime_ = 0;
    long double time_ = 0;
};
} // namespace

// Reads up to three fields from the right, separated by ':' or ';': "1:02:03.5" gives 3723.5. A
// field that is not a plain non-negative number counts as 0, and a '-' anywhere makes the whole
// value negative, so "-1:30" gives -90. In an end field, "(last)" in any letter case gives -1.
long double ParseToolTime(const std::string& raw, bool endField) {
    const auto trim = [](std::string s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
            s.erase(s.begin());
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
            s.pop_back();
        return s;
    };
    std::string text = trim(raw);
    if (endField) {
        std::string lower = text;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower == "(last)") return -1;
    }
    const bool negative = text.find('-') != std::string::npos;
    long double parts[3] = {0, 0, 0}; // seconds, minutes, hours
    std::string rest = text;
    for (int i = 0; i < 3; ++i) {
        const size_t sep = rest.find_last_of(":;");
        std::string field = trim(sep == std::string::npos ? rest : rest.substr(sep + 1));
        field.erase(std::remove(field.begin(), field.end(), '-'), field.end());
        char* end = nullptr;
        const long double v = std::strtold(field.c_str(), &end);
        parts[i] = (!field.empty() && end && *end == '\0' && v >= 0 && std::isfinite(v)) ? v : 0;
        if (sep == std::string::npos) break;
        rest = rest.substr(0, sep);
    }
    const long double value = parts[2] * 3600 + parts[1] * 60 + parts[0];
    return negative ? -value : value;
}

// Formats as "mm:ss.ss", or "hh:mm:ss.ss" from one hour up: 3723.5 gives "01:02:03.50" and 90
// gives "01:30.00". A negative end field gives "(Last)", which ParseToolTime reads back as -1.
std::string ToolTimeText(long double seconds, bool endField) {
    if (endField && seconds < 0) return "(Last)";
    const bool negative = seconds < 0;
    const long double t = std::fabs(seconds);
    const int64_t whole = static_cast<int64_t>(t);
    std::string s = Format("%.2f", static_cast<double>(std::fmod(t, 60.0L)));
    // Pads the seconds to two digits before the point: "3.50" becomes "03.50".
    while (s.find('.') != std::string::npos && s.find('.') < 2)
        s = "0" + s;
    const int64_t minutes = whole / 60;
    std::string text =
        minutes < 60 ? Format("%.2d:%s", minutes, s) : Format("%.2d:%.2d:%s", minutes / 60, minutes % 60, s);
    return negative ? "-" + text : text;
}

// Opens and checks each entry, combines the video header values of the accepted ones, cuts video
// and then audio into temporary cut streams, and multiplexes them as streamType. The result lists
// the output and warnings for items left out, damaged input and buffer underflow.
TMPEGToolResult BindFiles(int32_t streamType, const std::vector<TBindItem>& entries,
                          const std::string& output, bool autoCorrect, const TMPEGToolEvents& events) {
    if (entries.empty()) throw std::runtime_error("No source file is selected.");
    if (output.empty()) throw std::runtime_error("No output file name is specified.");
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e.FileName);
    // The file names are checked before anything is opened.
    CheckToolOutputs(names, {output});

    TMPEGToolResult result;
    std::vector<TCutItem> items;
    for (const TBindItem& e : entries) {
        TCutItem item;
        item.FileName = e.FileName;
        // A negative start time counts as 0.
        item.Start = std::max<long double>(e.Start, 0);
        item.End = e.End;
        try {
            // A file without a usable video stream keeps this pointer empty; the checks below
            // decide what follows.
            item.Video = TMPEGDemultiplexorStream::Open(e.FileName, MPEGStreamKind_Video, 0);
        } catch (const EMPEGError&) {
        }
        try {
            item.Audio = TMPEGDemultiplexorStream::Open(e.FileName, MPEGStreamKind_Audio, 0);
        } catch (const EMPEGError&) {
            // Before the file is treated as having no audio, it is tested for AC-3 audio, which
            // cannot be bound.
            bool ac3 = false;
            try {
                TMPEGDemultiplexorStream::Open(e.FileName, MPEGStreamKind_DolbyAC3, 0);
                ac3 = true;
            } catch (const EMPEGError&) {
            }
            if (ac3)
                throw EMPEGCutError(
                    Format("File %s has Dolby AC-3 audio, which can not be bound: silence can "
                           "only be encoded in MPEG audio Layer I or II.",
                           BaseName(e.FileName)));
        }
        // Needs at least one MPEG video or audio stream.
        if (!item.Video && !item.Audio)
            throw std::runtime_error(Format("File %s is not MPEG file.", BaseName(e.FileName)));
        if (item.End >= 0 && item.Start >= item.End)
            throw EMPEGCutError(
                Format("The start time of file %s is at or past its end.", BaseName(e.FileName)));
        items.push_back(std::move(item));
    }

    // Compatibility checks against the first item (video) and the first item with audio.
    const auto reject = [&](TCutItem& item, const std::string& message) {
        if (!autoCorrect) throw EMPEGCutError(message);
        item.Bad = true;
        result.Warnings.push_back(message + " It was left out.");
    };
    // reference is the first item passing the checks; referenceAudio points at the first accepted
    // audio, against which later items' audio is matched.
    const TCutItem* reference = nullptr;
    const TMPEGAudioStreamInfo* referenceAudio = nullptr;
    // Items lacking video, with Layer III or non-MPEG-1 audio, or whose video or audio differs
    // from the references are rejected, checked in that order.
    for (TCutItem& item : items) {
        if (!item.Video) {
            reject(item, Format("File %s does not have any video stream.", BaseName(item.FileName)));
            continue;
        }
        if (item.Audio && item.Audio->Info().Audio.Layer() == 3) {
            reject(item,
                   Format("File %s has Layer III audio, which can not be bound: silence can only be encoded "
                          "in Layer I or II.",
                          BaseName(item.FileName)));
            continue;
        }
        if (item.Audio && item.Audio->Info().Audio.ID != 1) {
            reject(item, Format("File %s is not compatible with other MPEG file.", BaseName(item.FileName)));
            continue;
        }
        if (!reference) {
            reference = &item;
        } else if (!SameVideoFormat(reference->Video->Info().Video, item.Video->Info().Video)) {
            reject(item, Format("File %s is not compatible with other MPEG file.", BaseName(item.FileName)));
            continue;
        }
        if (item.Audio) {
            if (!referenceAudio)
                referenceAudio = &item.Audio->Info().Audio;
            else if (!SameAudioFormat(*referenceAudio, item.Audio->Info().Audio)) {
                reject(item,
                       Format("File %s is not compatible with other MPEG file.", BaseName(item.FileName)));
                continue;
            }
        }
    }
    if (!reference) throw std::runtime_error("No source file is selected.");
    const TMPEGVideoStreamInfo& first = reference->Video->Info().Video;
    TCombined combined;
    combined.BitRate = first.BitRate;
    combined.Vbv = first.VbvBufferSize;
    combined.Display = first;
    bool headerEveryGop = false;
    for (const TCutItem& item : items) {
        if (item.Bad) continue;
        const TMPEGVideoStreamInfo& v = item.Video->Info().Video;
        // Any difference in bit rate makes the output variable-rate: MPEG-2 keeps the highest
        // value, MPEG-1 the 18-bit all-ones code.
        if (v.BitRate != combined.BitRate) {
            combined.BitRate = first.MPEG2 ? std::max(combined.BitRate, v.BitRate) : 0x3FFFF;
            combined.Variable = true;
        }
        combined.Variable = combined.Variable || v.VBR;
        // The largest buffer size is kept, and the output is constrained only when every item is.
        combined.Vbv = std::max(combined.Vbv, v.VbvBufferSize);
        combined.Constrained = combined.Constrained && v.ConstrainedParametersFlag;
        if (!combined.Display.DisplayExtension && v.DisplayExtension) combined.Display = v;
        // Different quantiser matrices make a sequence header precede every GOP, each written with
        // its own item's matrices.
        if (v.IntraQuantiserMatrix != first.IntraQuantiserMatrix ||
            v.NonIntraQuantiserMatrix != first.NonIntraQuantiserMatrix)
            headerEveryGop = true;
    }
    // An MPEG-1 rate of all ones, or a zero rate or buffer size, forces variable-rate output, so
    // no vbv_delay is computed from it.
    if (!first.MPEG2 && combined.BitRate == 0x3FFFF) combined.Variable = true;
    if (combined.BitRate <= 0 || combined.Vbv <= 0) combined.Variable = true;

    // Both cut streams keep their data in this private temporary folder, which the system encoder
    // also uses.
    TPrivateFolder temp;
    TLargeCutStream videoCut(temp.Path());
    TLargeCutStream audioCut(temp.Path());
    TVideoCutter video(videoCut, combined, first, headerEveryGop, events);
    int32_t number = 0;
    for (TCutItem& item : items) {
        ++number;
        // Items are numbered from 1 in entry order, Bad ones included, for status text.
        if (!item.Bad) video.Cut(item, number);
    }
    // The sequence end code closes the video after the last item.
    video.Finish();
    videoCut.Close();
    if (events.OnMessage) events.OnMessage(Format("Total %f sec", static_cast<double>(video.OutputTime())));

    bool haveAudio = false;
    // Audio is built only when some accepted item has audio; items without it get silence across
    // their whole output span.
    if (referenceAudio) {
        TAudioCutter audio(audioCut, *referenceAudio);
        for (TCutItem& item : items) {
            if (item.Bad) continue;
            // Silence fills up to where the item's video starts in the output.
            audio.SilenceUntil(item.OutputStart);
            if (item.Audio) {
                // The offset of the item's audio from its video, from their first time stamps.
                long double offset = 0;
                // The offset is known only when both streams have a first time stamp; otherwise 0
                // is used.
                if (item.Audio->FirstPts() >= 0 && item.Video->FirstPts() >= 0)
                    offset =
                        static_cast<long double>(item.Audio->FirstPts() - item.Video->FirstPts()) / 90000;
                item.AudioReferences = std::make_unique<TStrictReader>(*item.Audio);
                audio.AddFrames(*item.Audio, *item.AudioReferences, item.SourceStart, item.SourceEnd, offset,
                                BaseName(item.FileName));
            }
            // Pads up to where the item's video ended, so the next item starts aligned.
            audio.SilenceUntil(item.OutputEnd);
        }
        audioCut.Close();
        // An empty audio cut is not given to the encoder.
        haveAudio = audioCut.GetSize() > 0;
    }

    TToolOutput out(output);
    {
        TMPEGSystemEncoderConfig config;
        config.StreamType = static_cast<uint8_t>(streamType);
        TMPEGSystemEncoder encoder(out.Stream(), config);
        encoder.TempFolder = temp.Path();
        // A stop request raises EAbort from inside the encoder's progress callback.
        encoder.OnProgress = [&](TMPEGBaseEncoder*) {
            if (events.Stopped && events.Stopped()) throw EAbort();
            if (events.OnProgress) events.OnProgress(encoder.GetOutputSize(), 0);
        };
        // More than four bytes means more than the end code Finish wrote.
        if (videoCut.GetSize() > 4) encoder.AddStream({MPEGStreamKind_Video, 0, 0}, videoCut);
        if (haveAudio) encoder.AddStream({MPEGStreamKind_Audio, 0, 0}, audioCut);
        if (events.OnMessage) events.OnMessage("Seeking...");
        encoder.BeginEncode();
        encoder.EndEncode();
        result.UnderflowCount = encoder.GetUnderflowCount();
        if (encoder.GetOutputSize() == 0) throw std::runtime_error("Nothing was multiplexed.");
    }
    // Reached only when encoding raised nothing and produced output.
    out.Commit();
    result.Outputs.push_back(output);
    // Damage is reported for the video inputs only.
    for (const TCutItem& item : items) {
        if (item.Video && item.Video->DamageCount() > 0) {
            result.DamageCount += item.Video->DamageCount();
            result.Warnings.push_back(
                Format("%s: damaged input (first: %s)", item.FileName, item.Video->DamageText()));
        }
    }
    if (result.UnderflowCount > 0)
        result.Warnings.push_back(
            Format("%d s packets cause buffer underflow.\r\rThe MPEG file might cause error when it played.",
                   result.UnderflowCount));
    return result;
}

} // namespace korvane
