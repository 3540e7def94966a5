/*
 * Feeds an MPEG encoder with pictures and 16-bit PCM sound taken from the job's first source. The
 * constructor opens the video and audio readers and applies their source ranges. It works out
 * rates and frame counts and, when video is wanted, builds a filter chain whose frame mapping
 * replaces those plain counts. SetUpYUV then decides whether a plane route can copy the source's
 * YUV planes straight into the encoder's image. ReadVideoFrame takes one of three paths: that
 * plane route, the 24-bit chain, or a plain source picture stretched by a picture stage; each path
 * turns an unreadable picture into black and applies per-frame overrides. GetVideoFrame goes
 * through a read-ahead thread when one was started, readLock_ serialises reads, stage changes and
 * audio, and ReadAudio widens, mixes, fades and pads sound up to a precomputed total.
 */
#include "job/DataReader.h"
#include "job/VideoThreadReader.h"

#include "base/Rounding.h"
#include "filters/Arrange.h"
#include "filters/PictureFilters.h"
#include "filters/PlaneResize.h"
#include "filters/ReaderFrameProvider.h"
#include "job/FilterChainConfig.h"
#include "video/FrameRates.h"
#include "video/VideoConfig.h"
#include "video/kernels/ColorTables.h"
#include "video/kernels/FuncSet.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {

// Size of one source read in ReadAudio, in bytes; a source block of 4 bytes (16-bit stereo) gives
// 8192 / 4 = 2048 samples per piece.
constexpr int32_t kScratchAudioBytes = 8192;

// Nearest integer with halves going away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int64_t RoundHalfAway(long double v) {
    return static_cast<int64_t>(v < 0 ? std::ceil(v - 0.5L) : std::floor(v + 0.5L));
}

// Saturates rather than wraps, so a product past the 16-bit range sticks at -32768 or 32767.
int16_t Clamp16(int64_t v) {
    return static_cast<int16_t>(std::clamp<int64_t>(v, -32768, 32767));
}

// A product scaled down with rounding half away from zero, symmetric for both
// signs: an arithmetic shift of a negative sum would floor it, so unity gain
// would lower every negative sample by one.
int64_t ScaleShift(int64_t product, int shift) {
    // Shift must be at least 1. Example at shift 12: product -6144 (-1.5 units) gives -((6144 +
    // 2048) >> 12) = -2, the mirror of +6144 giving 2.
    const int64_t half = int64_t{1} << (shift - 1);
    return product >= 0 ? (product + half) >> shift : -((-product + half) >> shift);
}

// Past the source's own pictures (the sound runs longer) the last picture repeats.
class TRepeatingFrameProvider : public TVideoReaderFrameProvider {
public:
    // Wraps the reader's provider so that requests past the decoded range are answered with the
    // range's last picture.
    explicit TRepeatingFrameProvider(TVideoReader& reader)
        : TVideoReaderFrameProvider(reader), reader_(reader) {}
    bool GetFrame(TDIB& image, int64_t n) override {
        // With a range of 100 pictures, a request for picture 150 reads picture 99.
        return TVideoReaderFrameProvider::GetFrame(image, std::min(n, reader_.RangeCount() - 1));
    }

private:
    // Kept so each request can ask the reader for its current RangeCount.
    TVideoReader& reader_;
};

// A filter stage that leaves every picture as it is (the scene measure is done on
// the planes).
bool FilterIdle(const TFilterChainSettings& s) {
    // With the whole filter stage off, its individual settings do not matter.
    if (s.NoFilter) return true;
    const TVideoFilterSettings& f = s.Filter;
    // Idle only when every strength is zero and deinterlacing, colour correction and ghost
    // reduction are all off; SceneMeasure is left out on purpose because it only measures the
    // planes.
    return f.NoiseStrength == 0 && f.TemporalStrength == 0 && f.EdgeHorizontal == 0 && f.EdgeVertical == 0 &&
           f.Deinterlace == VideoFilter_Deinterlace_None && !f.ColorCorrectionEnabled &&
           !f.GhostReductionEnabled;
}

// Lookup table between full range (0 to 255) and studio range; e.g. full to studio luma maps 0 to
// 16 and 255 to 235, and studio to full luma maps 16 to 0 and 235 to 255.
std::array<uint8_t, 256> RangeTable(bool luma, bool fullToStudio) {
    std::array<uint8_t, 256> t{};
    for (int v = 0; v < 256; ++v) {
        long double out;
        if (fullToStudio)
            out = luma ? 16 + v * 219.0L / 255 : 128 + (v - 128) * 224.0L / 255;
        else
            out = luma ? (v - 16) * 255.0L / 219 : 128 + (v - 128) * 255.0L / 224;
        // Studio to full can overshoot, e.g. luma 240 gives about 260.8; the clamp keeps it at 255
        // instead of wrapping.
        t[v] = static_cast<uint8_t>(std::clamp<int64_t>(RoundHalfAway(out), 0, 255));
    }
    return t;
}

// Writes only Width bytes per row, so bytes in the stride beyond the plane stay as they were.
void FillPlane(const TPlaneView& p, uint8_t value) {
    for (int32_t y = 0; y < p.Height; ++y)
        std::memset(p.Row(y), value, static_cast<size_t>(p.Width));
}

} // namespace

// The plane route of one run: where the source's planes go in the output picture
// (worked out once by the arrangement of the 24-bit chain, so both routes place
// pictures alike), the chroma and range conversions, and the last source picture.
struct TYUVRoute {
    // Plane layout reported by the reader's YUVFormat; every chroma size below is taken from it.
    TYUVSourceFormat Source;
    bool Filled = false;      // the output is the fill colour only
    bool Interlaced = false;  // resampled field by field
    // SubPlane divides these by each plane's subsampling to find the chroma rectangles.
    TRect Target, SourceRect; // in luma samples
    // Default is overwritten in SetUpYUV by the fill colour as converted by the encoder.
    uint8_t Fill[3] = {16, 128, 128};
    // Set when the source's range differs from the output's; Range then holds the tables for that
    // direction.
    bool MapRange = false;
    // Index 0 maps the luma plane and index 1 maps both chroma planes.
    std::array<uint8_t, 256> Range[2]{}; // luma, chroma
    bool SceneMeasure = false;
    // The last source pictures read (the current one and its neighbours).
    struct TSourcePicture {
        // Starts at -1 so that an unused slot is never taken for a picture being asked for.
        int64_t Index = -1;
        // A failed read still records Index, so a picture that failed is answered from its slot
        // and not read again while the slot holds it.
        bool Ok = false;
        // Holds the three planes back to back; Planes point into it, so Buffer must not be resized
        // after Allocate.
        std::vector<uint8_t> Buffer;
        uint8_t* Planes[3] = {};
    };
    // Three slots are enough for a current picture and its two neighbours during scene measuring.
    TSourcePicture Pictures[3];
    // Planes are packed tightly, so each stride equals its plane's width.
    int32_t Strides[3] = {};
    // Round-robin slot index: a miss overwrites the slot filled longest ago.
    int32_t NextSlot = 0;
    // The difference to the next picture measured last (the next frame's previous one).
    int64_t MeasuredFrom = -1;
    int32_t MeasuredNext = -1;
    // One resampler serves every plane and every frame of the run.
    TPlaneResampler Resampler;

    TPlaneView SourcePlane(const TSourcePicture& p, int i) const {
        // Planes 1 and 2 take the chroma size, plane 0 the luma size.
        const int32_t w = i ? Source.ChromaWidth() : Source.Width;
        const int32_t h = i ? Source.ChromaHeight() : Source.Height;
        return {p.Planes[i], Strides[i], w, h};
    }
    void Allocate() {
        // Must run after Source is set. Example: 720x480 with 360x240 chroma gives 345600 + 2 *
        // 86400 = 518400 bytes per slot.
        const int64_t lumaBytes = int64_t{Source.Width} * Source.Height;
        const int64_t chromaBytes = int64_t{Source.ChromaWidth()} * Source.ChromaHeight();
        for (TSourcePicture& p : Pictures) {
            p.Buffer.resize(static_cast<size_t>(lumaBytes + 2 * chromaBytes));
            p.Planes[0] = p.Buffer.data();
            p.Planes[1] = p.Planes[0] + lumaBytes;
            p.Planes[2] = p.Planes[1] + chromaBytes;
        }
        Strides[0] = Source.Width;
        Strides[1] = Strides[2] = Source.ChromaWidth();
    }
    // Source picture s (relative to the range), read when it is not held.
    const TSourcePicture& Get(TVideoReader& reader, int64_t s) {
        // Linear search of the three slots; a hit returns the slot even when its read had failed.
        for (const TSourcePicture& p : Pictures)
            if (p.Index == s) return p;
        // The returned reference names a slot that any later miss may overwrite, so callers fetch
        // again after other reads.
        TSourcePicture& p = Pictures[NextSlot];
        NextSlot = (NextSlot + 1) % 3;
        p.Index = s;
        // Only EVideoError is turned into a failed read; any other exception leaves through the
        // caller.
        try {
            p.Ok = reader.ReadYUV(s, p.Planes, Strides);
        } catch (const EVideoError&) {
            p.Ok = false;
        }
        return p;
    }
};

namespace {

TPlaneView ImagePlane(const TMPEGVideoEncoder_YUVImage& image, int i) {
    const TMPEGVideoEncoder_ImageFormat& f = image.Format();
    // Chroma planes are always half as wide; they are half as high only for 4:2:0. For example
    // 720x480 gives 360x240 chroma in 4:2:0 and 360x480 in 4:2:2.
    const int32_t w = i ? f.EncodeWidth / 2 : f.EncodeWidth;
    const int32_t h =
        i && f.YUVFormat == MPEGVideoEncoder_YUVFormat_420 ? f.EncodeHeight / 2 : f.EncodeHeight;
    return {image.Plane(i), image.Stride(i), w, h};
}

// A rectangle of luma samples in a plane subsampled by (fx, fy).
TPlaneView SubPlane(const TPlaneView& plane, const TRect& r, int32_t fx, int32_t fy) {
    // Left and top round down and right and bottom round up, so a rectangle with an odd edge still
    // covers the chroma sample that edge touches. Example with fx 2: Left 3 and Right 9 give
    // columns 1 to 5, a width of 4. The edges are clipped to the plane, and an empty result has
    // width or height 0.
    TPlaneView v;
    const int32_t left = r.Left / fx, top = r.Top / fy;
    const int32_t right = std::min((r.Right + fx - 1) / fx, plane.Width);
    const int32_t bottom = std::min((r.Bottom + fy - 1) / fy, plane.Height);
    v.Row0 = plane.Row0 + int64_t(top) * plane.Stride + left;
    v.Stride = plane.Stride;
    v.Width = std::max(right - left, 0);
    v.Height = std::max(bottom - top, 0);
    return v;
}

// Chroma rows of one size to another by the fixed 2:1 steps (pairs averaged within
// a field, or rows repeated); false when the sizes are not such a step.
bool StepChromaRows(const TPlaneView& dst, const TPlaneView& src, bool interlaced) {
    // Only rows change here: matching widths are required, and equal heights are a plain copy.
    if (dst.Width != src.Width) return false;
    if (dst.Height == src.Height) {
        for (int32_t y = 0; y < dst.Height; ++y)
            std::memcpy(dst.Row(y), src.Row(y), static_cast<size_t>(dst.Width));
        return true;
    }
    // Halving rows. Progressive output row y averages rows 2y and 2y+1, rounding up on .5.
    if (src.Height == 2 * dst.Height) {
        for (int32_t y = 0; y < dst.Height; ++y) {
            // Interlaced: rows 4k and 4k+2 make row 2k, rows 4k+1 and 4k+3 row 2k+1.
            int32_t a = 2 * y, b = 2 * y + 1;
            if (interlaced) {
                // Interlaced example: output rows 0, 1, 2, 3 average source rows (0,2), (1,3),
                // (4,6), (5,7), so each field is averaged only with itself. Clamping b keeps the
                // last pair inside the plane.
                a = (y / 2) * 4 + (y & 1);
                b = std::min(a + 2, src.Height - 1);
            }
            const uint8_t* pa = src.Row(a);
            const uint8_t* pb = src.Row(b);
            uint8_t* out = dst.Row(y);
            for (int32_t x = 0; x < dst.Width; ++x)
                out[x] = static_cast<uint8_t>((pa[x] + pb[x] + 1) >> 1);
        }
        return true;
    }
    if (dst.Height == 2 * src.Height) {
        // Doubling rows. Progressive output row y repeats source row y/2.
        for (int32_t y = 0; y < dst.Height; ++y) {
            // Interlaced: each field's rows repeat within the field.
            const int32_t from = interlaced ? (y / 4) * 2 + (y & 1) : y / 2;
            // Interlaced example: output rows 0 to 5 take source rows 0, 1, 0, 1, 2, 3, so each
            // field's lines repeat within that field.
            std::memcpy(dst.Row(y), src.Row(std::min(from, src.Height - 1)), static_cast<size_t>(dst.Width));
        }
        return true;
    }
    return false;
}

} // namespace

void TDataReaderFrame::ToPicture(TMPEGVideoEncoder_Picture& picture) const {
    // Reset first, so anything not set below keeps the encoder's defaults, including an empty
    // image when there is no picture.
    picture = TMPEGVideoEncoder_Picture{};
    // A YUV image wins over the 24-bit picture. The descriptor only points at the frame's image or
    // rows, so the frame must outlive the picture.
    if (YUV) {
        picture.Image.Format = MPEGVideoEncoder_ImageFormat_YUVImage;
        picture.Image.Width = YUV->Format().EncodeWidth;
        picture.Image.Height = YUV->Format().EncodeHeight;
        picture.Image.Pixels = YUV.get();
    } else if (Picture && !Picture->Empty()) {
        picture.Image.Format = MPEGVideoEncoder_ImageFormat_BGR24;
        picture.Image.Width = Picture->Width();
        picture.Image.Height = Picture->Height();
        picture.Image.Pixels = Picture->Row0();
        picture.Image.Stride = Picture->Stride();
    }
    picture.ForcePictType = ForcePictType;
    picture.PictType = PictType;
    picture.StillImage = StillImage;
    picture.ForceBitRate = ForceBitRate;
    picture.BitRateType = BitRateType;
    picture.BitRate = static_cast<double>(BitRate);
    picture.FrameQuality = FrameQuality;
    picture.NewGroup = NewGroup;
    picture.ForceQuantizeMatrix = ForceQuantizeMatrix;
    picture.IntraMatrix = IntraMatrix;
    picture.NonIntraMatrix = NonIntraMatrix;
    picture.ForceMotionSearchType = ForceMotionSearchType;
    picture.MotionSearchType = MotionSearchType;
}

void TPictureStage::Produce(const TDIB& source, TDIB& output, int32_t width, int32_t height) {
    // Equal sizes are copied unchanged, with no resampling.
    if (source.Width() == width && source.Height() == height) {
        output = source;
        return;
    }
    // Bilinear stretch to the output size (pixel centres aligned).
    output.SetSize(width, height);
    // Bilinear stretch in 8-bit fixed point with pixel centres aligned. Example, 720 columns down
    // to 360: x 0 gives pos 128 (halfway between source 0 and 1), and x 1 gives pos 640 (halfway
    // between 2 and 3).
    const int32_t sw = source.Width(), sh = source.Height();
    std::vector<int32_t> x0(width), fx(width);
    for (int32_t x = 0; x < width; ++x) {
        const int64_t pos =
            std::max<int64_t>(0, ((2 * int64_t{x} + 1) * sw * 256) / (2 * int64_t{width}) - 128);
        x0[x] = static_cast<int32_t>(std::min<int64_t>(pos >> 8, sw - 1));
        // In the last column the weight is 0, so the clamped neighbour adds nothing.
        fx[x] = x0[x] >= sw - 1 ? 0 : static_cast<int32_t>(pos & 255);
    }
    for (int32_t y = 0; y < height; ++y) {
        const int64_t pos =
            std::max<int64_t>(0, ((2 * int64_t{y} + 1) * sh * 256) / (2 * int64_t{height}) - 128);
        const int32_t y0 = static_cast<int32_t>(std::min<int64_t>(pos >> 8, sh - 1));
        const int32_t y1 = std::min(y0 + 1, sh - 1);
        const int32_t fy = static_cast<int32_t>(pos & 255);
        const uint8_t* a = source.ScanLine(y0);
        const uint8_t* b = source.ScanLine(y1);
        uint8_t* d = output.ScanLine(y);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t i0 = x0[x] * 3, i1 = std::min(x0[x] + 1, sw - 1) * 3;
            for (int c = 0; c < 3; ++c) {
                const int32_t top = a[i0 + c] * (256 - fx[x]) + a[i1 + c] * fx[x];
                const int32_t bottom = b[i0 + c] * (256 - fx[x]) + b[i1 + c] * fx[x];
                // The two 8-bit weights multiply to 65536, so adding 32768 and shifting by 16
                // rounds to nearest.
                d[x * 3 + c] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy + 32768) >> 16);
            }
        }
    }
}

void ApplyVolume16(const int16_t* in, int inChannels, int16_t* out, int outChannels, int64_t count,
                   int64_t gain4096) {
    // gain4096 of 4096 means unity. Stereo to mono shifts by 13, which averages the pair: 1000 and
    // 2000 at unity give 3000 * 4096 >> 13 = 1500.
    if (inChannels == 2 && outChannels == 1) {
        for (int64_t i = 0; i < count; ++i) {
            const int64_t sum = (int64_t{in[2 * i]} + in[2 * i + 1]) * gain4096;
            out[i] = Clamp16(ScaleShift(sum, 13));
        }
        return;
    }
    if (inChannels == 1 && outChannels == 2) {
        // Backwards so that in and out may share a buffer.
        for (int64_t i = count - 1; i >= 0; --i) {
            // Output index 2i is never below input index i, so an input sample is read before any
            // write reaches it.
            const int16_t v = Clamp16(ScaleShift(int64_t{in[i]} * gain4096, 12));
            out[2 * i] = v;
            out[2 * i + 1] = v;
        }
        return;
    }
    // Equal channel counts reach this loop. ReadAudio passes at most two input channels and one or
    // two output channels, so every other pair is one of the two cases above.
    const int64_t n = count * inChannels;
    for (int64_t i = 0; i < n; ++i)
        out[i] = Clamp16(ScaleShift(int64_t{in[i]} * gain4096, 12));
}

// first is the output sample index of samples[0]. The ramp climbs linearly from 0 at sample 0
// toward 4096 at fadeSamples; e.g. with a fade of 44100, sample 22050 is scaled by 2048, which is
// half.
void ApplyFadeIn16(int16_t* samples, int channels, int64_t count, int64_t first, int64_t fadeSamples) {
    if (fadeSamples <= 0) return;
    for (int64_t i = 0; i < count && first + i < fadeSamples; ++i) {
        const int64_t scale = (first + i) * 4096 / fadeSamples;
        for (int c = 0; c < channels; ++c) {
            int16_t& s = samples[i * channels + c];
            // The product is formed in 64 bits and the division truncates toward zero, so both
            // signs shrink alike.
            s = static_cast<int16_t>(s * scale / 4096);
        }
    }
}

// Samples before fadeStart are left alone and those after the fade are zeroed. Example: fadeStart
// 1000 and a fade of 100 scale sample 1050 by 4096 - 2048 = 2048.
void ApplyFadeOut16(int16_t* samples, int channels, int64_t count, int64_t first, int64_t fadeStart,
                    int64_t fadeSamples) {
    if (fadeSamples <= 0) return;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t p = first + i;
        if (p < fadeStart) continue;
        const int64_t scale = p >= fadeStart + fadeSamples ? 0 : 4096 - (p - fadeStart) * 4096 / fadeSamples;
        for (int c = 0; c < channels; ++c) {
            int16_t& s = samples[i * channels + c];
            s = static_cast<int16_t>(s * scale / 4096);
        }
    }
}

int64_t VolumeGain4096(long double volume) {
    // NaN means unity. The clamp to plus or minus 1e6 keeps the product inside int64, e.g. 0.5
    // gives 2048 and 1.25 gives 5120.
    if (std::isnan(volume)) return 4096;
    return RoundHalfAway(std::clamp<long double>(volume, -1e6L, 1e6L) * 4096);
}

int64_t MapOutputFrame(int64_t n, long double s, long double m, bool noConvert) {
    // s is the source rate and m the target rate; a bad rate or NoConvert maps output frame n
    // straight to source frame n.
    if (noConvert || s <= 0 || m <= 0) return n;
    const long double up = s / m, down = m / s;
    // Counts as a whole number only when just above an integer: 2.004 qualifies, 1.999 does not.
    const auto integral = [](long double r) { return r - std::floor(r) < 0.01L; };
    // Whole-number ratios between rates at least 1 apart truncate. For example 60 to 30 gives
    // trunc(2n), and 30 to 60 gives trunc(n/2), so n 3 maps to 1.
    if (std::fabs(s - m) >= 1 && (integral(up) || integral(down)))
        return static_cast<int64_t>(std::trunc(static_cast<long double>(n) * s / m));
    // Other pairs round. For example 25 to 29.97 gives round(0.834n), so n 6 maps to 5, and close
    // rates such as 29.97 and 30 always round.
    return RoundHalfAway(up * static_cast<long double>(n));
}

TMPEGEncodeJob_DataReader::TMPEGEncodeJob_DataReader(const TMPEGEncodeJob& job, int32_t outputKind,
                                                     uint32_t flags)
    : job_(job), outputKind_(outputKind), flags_(flags) {
    // Only the first source of the list is used; an empty list is refused at once.
    if (job.SourceList.Count() == 0) throw EMPEGEncodeJobDataReaderError("Invalid video source");
    const TMPEGEncodeJob_Source& item = job.SourceList[0];
    const TMPEGConfig& mpeg = job.MPEG;
    targetRate_ = mpeg.Video.FramesPerSecond();
    // A configured rate of zero or below falls back to 30000/1001.
    if (targetRate_ <= 0) targetRate_ = 30000.0L / 1001;

    // Readers with their ranges (pass-through streams allowed when that part is wanted).
    const bool wantVideo = flags & DataReader_Video, wantAudio = flags & DataReader_Audio;
    videoReader_ = std::make_unique<TVideoReader>(item.Video.SourceFileName, wantVideo);
    videoReader_->TopFieldFirst = item.Video.TopFieldFirst;
    // Range times in seconds become picture numbers by rounding; an end below zero is passed as
    // -1.
    if (videoReader_->CanDecode() && item.Video.SourceRange.Enabled) {
        const long double rate = videoReader_->FramesPerSecond();
        const long double end = item.Video.SourceRange.EndTime;
        videoReader_->SetRange(RoundHalfAway(item.Video.SourceRange.StartTime * rate),
                               end < 0 ? -1 : RoundHalfAway(end * rate));
    }
    // Pass-through streams are taken only from MPEG sources and only for the parts that are
    // wanted.
    if (wantVideo && videoReader_->Kind() == SourceReaderKind_MPEG)
        videoPassThrough_ = videoReader_->PassThroughStream();
    audioReader_ = std::make_unique<TAudioReader>(item.Audio.SourceFileName, wantAudio);
    if (audioReader_->CanDecode() && item.Audio.SourceRange.Enabled) {
        const long double rate = audioReader_->Format().SamplesPerSec;
        const long double end = item.Audio.SourceRange.EndTime;
        // Audio positions truncate rather than round, unlike the picture range above.
        audioReader_->SetRange(static_cast<int64_t>(std::trunc(rate * item.Audio.SourceRange.StartTime)),
                               end < 0 ? -1 : static_cast<int64_t>(std::trunc(rate * end)));
    }
    if (wantAudio && audioReader_->Kind() == SourceReaderKind_MPEG)
        audioPassThrough_ = audioReader_->PassThroughStream();

    // Output audio: 16-bit PCM at the stream's rate; the source's own format when it
    // decodes, else the output's.
    TPCMFormat out;
    // ChannelMode 3 gives one output channel; every other mode gives two.
    out.Channels = mpeg.Audio.ChannelMode == 3 ? 1 : 2;
    out.SamplesPerSec = mpeg.Audio.SamplingFrequency;
    out.BitsPerSample = 16;
    // Without decodable audio, the output format stands in as the source format so the sample
    // arithmetic in ReadAudio still has a rate and block size.
    sourceAudioFormat_ = HasAudio() ? audioReader_->Format() : out;

    // Rates and counts.
    sourceRate_ =
        HasVideo() && videoReader_->FramesPerSecond() > 0 ? videoReader_->FramesPerSecond() : targetRate_;
    // Start from the picture count, then stretch it to cover longer sound.
    int64_t count = HasVideo() ? videoReader_->RangeCount() : 0;
    if (HasAudio() && sourceAudioFormat_.SamplesPerSec > 0) {
        const long double seconds =
            static_cast<long double>(audioReader_->RangeCount()) / sourceAudioFormat_.SamplesPerSec;
        // Example: 100 pictures at 25 per second with 5 s of sound give ceil(125 - 1e-9) = 125
        // frames. The 1e-9 stops float noise just above 125 from making it 126.
        count = std::max<int64_t>(count, static_cast<int64_t>(std::ceil(seconds * sourceRate_ - 1e-9L)));
    }
    // At least one frame, even with neither picture nor sound.
    sourceFrameCount_ = std::max<int64_t>(count, 1);
    sourcePictureLimit_ = sourceFrameCount_;
    // Scaled to the target rate: 125 frames at 25 become round(29.97 / 25 * 125) = 150 at
    // 30000/1001.
    outputFrameCount_ =
        item.Video.NoConvertFrameRate
            ? sourceFrameCount_
            : std::max<int64_t>(1, RoundHalfAway(targetRate_ / sourceRate_ * sourceFrameCount_));

    // Scene detection needs both the caller's flag and the job's AutoForceIPict.
    sceneDetection_ = (flags & DataReader_SceneDetection) && item.Video.AutoForceIPict;
    // Must come before SetUpYUV, which validates videoParameters_.
    if (wantVideo) FillVideoParameters();
    if (wantVideo && HasVideo()) {
        // The picture chain: its mapping replaces the plain rates and counts above.
        TChainSourceFacts facts;
        // These facts let the chain compute its own frame mapping from the picture and sound
        // lengths.
        facts.VideoRate = videoReader_->FramesPerSecond();
        facts.VideoCount = videoReader_->RangeCount();
        facts.Width = videoReader_->Width();
        facts.Height = videoReader_->Height();
        facts.AudioDecodes = HasAudio();
        facts.AudioSamples = HasAudio() ? audioReader_->RangeCount() : 0;
        facts.AudioSamplesPerSecond = HasAudio() ? sourceAudioFormat_.SamplesPerSec : 0;
        facts.EncodesVideo = outputKind == DataReaderOutput_MPEG;
        try {
            TFilterChainSettings settings =
                FilterChainSettingsFromJob(job, facts, flags & DataReader_SkipFilter);
            // The chain measures scene differences only when this reader will use them.
            settings.Filter.SceneMeasure = settings.Filter.SceneMeasure && sceneDetection_;
            fieldOverrides_ = settings.Rates.FieldRate;
            // The provider repeats the last picture, matching the picture count stretched to cover
            // the sound.
            provider_ = std::make_unique<TRepeatingFrameProvider>(*videoReader_);
            provider_->Deinterlacer = PictureDeinterlacer();
            chain_ = std::make_unique<TFilterChain>(settings, *provider_);
            InstallPictureFilters(chain_->Filter());
            // Runs after chain_ is built because SetUpYUV reads chain_->Mapping().
            SetUpYUV(&settings);
        } catch (const EFrameMappingError& e) {
            throw EMPEGEncodeJobDataReaderError(e.what());
        }
        const TFrameMapping& mapping = chain_->Mapping();
        sourceRate_ = mapping.SourceRate();
        sourceFrameCount_ = mapping.SourceCount();
        sourcePictureLimit_ = mapping.PositionLimit();
        outputFrameCount_ = mapping.OutputCount();
    } else if (wantVideo) {
        SetUpYUV(nullptr);
    }
    if (wantAudio) {
        audioParameters_.StreamType = static_cast<uint8_t>(mpeg.Audio.StreamType);
        audioParameters_.SamplingFrequency = mpeg.Audio.SamplingFrequency;
        audioParameters_.ChannelMode = mpeg.Audio.ChannelMode;
        audioParameters_.BitRate = mpeg.Audio.BitRate;
        audioParameters_.CalcCRC = mpeg.Audio.CalcCRC;
        audioParameters_.OriginalFlag = mpeg.Audio.OriginalFlag;
        audioParameters_.CopyrightFlag = mpeg.Audio.CopyrightFlag;
        audioParameters_.PrivateFlag = mpeg.Audio.PrivateFlag;
        audioParameters_.EmphasisType = static_cast<uint8_t>(mpeg.Audio.EmphasisType);
    }
    const auto ost = mpeg.OutputStreamType;
    // Non-zero only for the three system stream outputs.
    systemStreamType_ = ost == cfg::OutputStreamType::System_VideoOnly ||
                                ost == cfg::OutputStreamType::System_AudioOnly ||
                                ost == cfg::OutputStreamType::System_VideoAudio
                            ? static_cast<int32_t>(mpeg.System.StreamType)
                            : 0;
    // Last, because it uses outputFrameCount_ and targetRate_ from above; it throws when the
    // format is refused.
    SetOutputAudioFormat(out);
}

TMPEGEncodeJob_DataReader::~TMPEGEncodeJob_DataReader() {
    // The thread reads through this object: it goes before anything it uses.
    StopReadAhead();
}

void TMPEGEncodeJob_DataReader::StartReadAhead(int64_t videoFetchBytes, bool memoryCheck, int64_t,
                                               int64_t firstFrame) {
    // Any earlier thread is destroyed before a new one starts, all under prefetchLock_.
    std::lock_guard<std::mutex> hold(prefetchLock_);
    prefetch_.reset();
    // With no budget or no video, no thread runs and GetVideoFrame reads directly.
    if (videoFetchBytes <= 0 || !(flags_ & DataReader_Video)) return;
    // Queued pictures are the encoder's YUV pictures when it takes them.
    const int64_t pictureBytes = yuvReady_ ? int64_t{yuvFormat_.Width} * yuvFormat_.Height +
                                                 2 * int64_t{yuvFormat_.ChromaWidth} * yuvFormat_.ChromaHeight
                                           : int64_t{videoParameters_.Width} * videoParameters_.Height * 3;
    prefetch_ =
        std::make_unique<TVideoThreadReader>(*this, firstFrame, memoryCheck, videoFetchBytes, pictureBytes);
}

void TMPEGEncodeJob_DataReader::StopReadAhead() {
    // Under the same lock that GetVideoFrame holds while it uses the thread, so the thread is
    // never destroyed mid-call.
    std::lock_guard<std::mutex> hold(prefetchLock_);
    prefetch_.reset();
}

void TMPEGEncodeJob_DataReader::SetUpYUV(const TFilterChainSettings* chain) {
    // Without the YUV encoder flag, video and MPEG output, yuvReady_ stays false and frames carry
    // only 24-bit pictures.
    if (!(flags_ & DataReader_YUVEncoder) || !(flags_ & DataReader_Video) ||
        outputKind_ != DataReaderOutput_MPEG)
        return;
    try {
        // Any exception here also leaves yuvReady_ false, so ToYUV is never used.
        yuvFormat_ = ValidateVideoConfig(videoParameters_).ImageFormat;
    } catch (...) {
        return; // the encoder refuses these settings with its own message
    }
    // Kernels, function set and colour tables must all exist before yuvReady_ is set, since every
    // conversion uses them.
    InitKernels();
    yuvFuncs_ = std::make_unique<TMPEGVideoEncodeFuncSet>();
    FillFuncSet(*yuvFuncs_);
    yuvTables_ = std::make_unique<TMPEGVideoEncoder_ColorTables>();
    TColorCoefficients coefficients;
    std::copy(videoParameters_.ColorCoefficients.begin(), videoParameters_.ColorCoefficients.end(),
              coefficients.Value);
    BuildColorTables(coefficients, *yuvTables_);
    yuvReady_ = true;

    // The plane route: only where the chain does nothing that needs 24-bit pictures.
    TYUVSourceFormat source;
    // Only these two coefficient sets can be reproduced with range tables; anything else is
    // refused below.
    const bool studio = videoParameters_.ColorCoefficients == kStudioColorCoefficients;
    const bool full = videoParameters_.ColorCoefficients == kBasicColorCoefficients;
    // The first failing test names the refusal, and a non-empty refusal leaves the frames to the
    // 24-bit chain.
    if (!chain || !HasVideo())
        nativeRefusal_ = "no picture chain";
    else if (flags_ & DataReader_NoPlanes)
        nativeRefusal_ = "turned off";
    else if (!videoReader_->YUVFormat(source))
        nativeRefusal_ = "the source gives 24-bit pictures only";
    else if (source.Matrix != 0)
        nativeRefusal_ = "the source's colour matrix is not BT.601";
    else if (!studio && !full)
        nativeRefusal_ = "custom colour coefficients";
    else if (chain->Rates.FieldRate || chain->InverseTelecine || chain_->Mapping().Pulldown())
        nativeRefusal_ = "field modes, inverse telecine or pulldown";
    else if (!FilterIdle(*chain))
        nativeRefusal_ = "picture filters or colour correction";
    if (!nativeRefusal_.empty()) return;

    auto route = std::make_unique<TYUVRoute>();
    route->Source = source;
    const int32_t ow = videoParameters_.Width, oh = videoParameters_.Height;
    // Field-wise resampling applies only from 480 output lines up.
    route->Interlaced = chain->InterlaceImage && oh >= 480;
    // The arrangement's geometry, from a picture of the source size.
    TDIB probe, out;
    // A blank picture of the source size is enough to get the arrangement's rectangles; out is
    // thrown away.
    probe.SetSize(source.Width, source.Height);
    const TArrangeResult where = ArrangeImage(out, ow, oh, chain->Clip, chain->Arrange, chain->SourceAspect,
                                              chain->InterlaceImage, probe, chain->OutputAspect);
    route->Filled = where.Filled;
    route->Target = where.Target;
    route->SourceRect = where.Source;
    // The fill colour through the encoder's own conversion.
    TDIB fill;
    // A uniform BGR picture converted by the encoder gives the exact Y, Cb and Cr it would produce
    // for the fill colour; the first sample of each plane is taken.
    fill.SetSize(16, 16);
    FillImage(fill, chain->Arrange.FillColor);
    TMPEGVideoEncoder_YUVImage fillImage(MakeImageFormat(yuvFormat_.YUVFormat, 16, 16, false));
    TMPEGVideoEncoder_ImageDescriptor d;
    d.Format = MPEGVideoEncoder_ImageFormat_BGR24;
    d.Width = d.Height = 16;
    d.Pixels = fill.Row0();
    d.Stride = fill.Stride();
    fillImage.SetPicture(d, yuvTables_.get(), *yuvFuncs_);
    for (int i = 0; i < 3; ++i)
        route->Fill[i] = fillImage.Plane(i)[0];
    // Full output with a studio source builds studio-to-full tables, and the reverse case builds
    // full-to-studio tables.
    if (source.FullRange != full) {
        route->MapRange = true;
        route->Range[0] = RangeTable(true, source.FullRange);
        route->Range[1] = RangeTable(false, source.FullRange);
    }
    // SceneMeasure was already limited to runs with scene detection when the settings were built.
    route->SceneMeasure = !chain->NoFilter && chain->Filter.SceneMeasure;
    // Runs after Source is set, since the buffer sizes come from it.
    route->Allocate();
    nativeRoute_ = std::move(route);
}

void TMPEGEncodeJob_DataReader::ToYUV(const TDIB& picture, TDataReaderFrame& frame) {
    // A new image for every frame, held by shared pointer, so an image handed out is never reused.
    auto image = std::make_shared<TMPEGVideoEncoder_YUVImage>(yuvFormat_);
    TMPEGVideoEncoder_ImageDescriptor d;
    d.Format = MPEGVideoEncoder_ImageFormat_BGR24;
    d.Width = picture.Width();
    d.Height = picture.Height();
    d.Pixels = const_cast<uint8_t*>(picture.Row0());
    d.Stride = picture.Stride();
    image->SetPicture(d, yuvTables_.get(), *yuvFuncs_);
    frame.YUV = std::move(image);
}

bool TMPEGEncodeJob_DataReader::NativeFrame(TDataReaderFrame& frame, int64_t n) {
    TYUVRoute& r = *nativeRoute_;
    // p is the source picture for output frame n under the chain's mapping. A false return tells
    // ReadVideoFrame to encode black.
    const int64_t p = chain_->Mapping().Map(n);
    // Past the source's own pictures (sound runs longer) the last picture repeats.
    const int64_t last = videoReader_->RangeCount() - 1;
    // Clamped the same way as TRepeatingFrameProvider, so requests past the range reuse the last
    // picture.
    const auto held = [&](int64_t k) -> const TYUVRoute::TSourcePicture& {
        return r.Get(*videoReader_, std::min(k, last));
    };
    // Reading the current picture first avoids measuring around a picture that cannot be read.
    if (!held(p).Ok) return false;
    if (r.SceneMeasure) {
        // Neighbours outside the source are absent, as in the 24-bit chain.
        const auto measure = [&](int64_t k) {
            // Negative neighbours and those at or past sourcePictureLimit_ give a default
            // difference.
            if (k < 0 || k >= sourcePictureLimit_) return TPictureDifference{};
            const TYUVRoute::TSourcePicture& other = held(k);
            const TYUVRoute::TSourcePicture& current = held(p);
            if (!other.Ok || !current.Ok) return TPictureDifference{};
            return MeasurePlaneDifference(current.Planes[0], r.Strides[0], other.Planes[0], r.Strides[0],
                                          r.Source.Width, r.Source.Height);
        };
        // When the previous frame's picture was p - 1, its cached next difference becomes this
        // frame's previous one. Example: frames mapped to 10 and then 11 measure only 10 to 11 and
        // 11 to 12, reusing the first.
        TPictureDifference previous, next = measure(p + 1);
        if (r.MeasuredFrom == p - 1 && p > 0) {
            previous.Value = r.MeasuredNext;
            // The block area comes from next, which measured the same current picture.
            previous.BlockArea = next.BlockArea;
        } else {
            previous = measure(p - 1);
        }
        r.MeasuredFrom = p;
        r.MeasuredNext = next.Value;
        // The larger area is kept and clamped so it fits the int32 analysis field.
        const int64_t area = std::max(previous.BlockArea, next.BlockArea);
        frame.Analysis = {previous.Value, next.Value,
                          static_cast<int32_t>(std::clamp<int64_t>(area, 0, INT32_MAX))};
    }
    // Fetched again because the neighbour reads may have overwritten the slot read earlier.
    const TYUVRoute::TSourcePicture& current = held(p);
    if (!current.Ok) return false;
    auto image = std::make_shared<TMPEGVideoEncoder_YUVImage>(yuvFormat_);
    const TMPEGVideoEncoder_ImageFormat& f = yuvFormat_;
    // Padding beyond the coded size as the encoder's own loading leaves it.
    if (f.Width != f.EncodeWidth || f.Height != f.EncodeHeight) image->Clear();
    const TRect whole{0, 0, f.EncodeWidth, f.EncodeHeight};
    // Output chroma is always halved across and also halved down for 4:2:0. The source's Chroma
    // code sets its own factors.
    const int32_t outFy = f.YUVFormat == MPEGVideoEncoder_YUVFormat_420 ? 2 : 1;
    const int32_t srcFx = r.Source.Chroma == 3 ? 1 : 2, srcFy = r.Source.Chroma == 1 ? 2 : 1;
    for (int i = 0; i < 3; ++i) {
        const TPlaneView plane = ImagePlane(*image, i);
        // Borders outside Target, or the whole plane when Filled, take the fill colour.
        if (r.Filled || !(r.Target == whole)) FillPlane(plane, r.Fill[i]);
        if (r.Filled) continue;
        const TPlaneView dst = i ? SubPlane(plane, r.Target, 2, outFy) : SubPlane(plane, r.Target, 1, 1);
        const TPlaneView src = i ? SubPlane(r.SourcePlane(current, i), r.SourceRect, srcFx, srcFy)
                                 : SubPlane(r.SourcePlane(current, 0), r.SourceRect, 1, 1);
        // Same-size pictures keep their samples; chroma only steps between 4:2:0 and 4:2:2.
        if (i && r.Target.Width() == r.SourceRect.Width() && r.Target.Height() == r.SourceRect.Height() &&
            StepChromaRows(dst, src, f.Interlaced))
            continue;
        // Each field is resized on its own rows, so lines of one field never blend with the
        // other's.
        if (r.Interlaced && dst.Height >= 2 && src.Height >= 2 && dst.Height != src.Height) {
            for (int field = 0; field < 2; ++field)
                r.Resampler.Resample(dst.Rows(field, 2), src.Rows(field, 2), ResizeKernel_Triangle);
        } else {
            r.Resampler.Resample(dst, src, ResizeKernel_Triangle);
        }
    }
    // Range tables are applied after placement to every sample of each plane, borders included.
    if (r.MapRange)
        for (int i = 0; i < 3; ++i) {
            const TPlaneView plane = ImagePlane(*image, i);
            const uint8_t* table = r.Range[i ? 1 : 0].data();
            for (int32_t y = 0; y < plane.Height; ++y) {
                uint8_t* row = plane.Row(y);
                for (int32_t x = 0; x < plane.Width; ++x)
                    row[x] = table[row[x]];
            }
        }
    frame.YUV = std::move(image);
    // pulldown is false here because the route is refused whenever the mapping has pulldown.
    ApplyOverrides(frame, n, p, false);
    // Runs after the overrides, so a detected cut replaces any forced type with I.
    if (r.SceneMeasure && sceneDetection_ &&
        sceneDetector_.Test(n, frame.Analysis[0], frame.Analysis[1], frame.Analysis[2], 100)) {
        frame.ForcePictType = true;
        frame.PictType = MPEGVideoEncoder_PictureType_I;
    }
    return true;
}

void TMPEGEncodeJob_DataReader::FillVideoParameters() {
    const TMPEGConfig& mpeg = job_.MPEG;
    const TMPEGVideoConfig& v = mpeg.Video;
    TMPEGVideoEncoder_Config& c = videoParameters_;
    // Reset first, so fields not copied below keep the encoder's defaults.
    c = TMPEGVideoEncoder_Config{};
    if (mpeg.System.EnableCommentText) c.UserDataText = mpeg.System.CommentText;
    c.MotionSearchSpeed = static_cast<uint8_t>(v.MotionSearchSpeed);
    c.MotionSearch_AlwaysHalfPel = v.MotionSearch_AlwaysHalfPel;
    c.SuperVideoCD = mpeg.System.StreamType == cfg::SystemStreamType::MPEG2_SuperVideoCD_VBR;
    c.UseFloatDCT = v.UseFloatDCT;
    c.ColorCoefficients = v.YUVBasicYCbCr ? kBasicColorCoefficients : kStudioColorCoefficients;
    c.StreamType = static_cast<uint8_t>(v.StreamType);
    c.Width = v.Width;
    c.Height = v.Height;
    c.YUVFormat = v.YUVFormat;
    c.DC_prec = v.DC_prec;
    c.Tune = v.VideoTune == cfg::VideoTune::Reference ? MPEGVideoEncoder_Tune_Reference
                                                      : MPEGVideoEncoder_Tune_Default;
    c.VideoEncodeMode = static_cast<uint8_t>(v.VideoEncodeMode);
    // MPEG-1 always gets 4:2:0, DC_prec 0 and progressive mode, whatever the job says.
    if (v.StreamType == cfg::VideoStreamType::MPEG1) {
        c.YUVFormat = MPEGVideoEncoder_YUVFormat_420;
        c.DC_prec = 0;
        c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    }
    c.TopFieldFirst = job_.SourceList[0].Video.TopFieldFirst ? 1 : 0;
    c.FrameRate = v.FrameRate;
    c.AspectRatio = v.AspectRatio;
    c.RateControlMode = static_cast<uint8_t>(v.RateControlMode);
    c.MaxBitRate = v.MaxBitRate;
    c.MinBitRate = 0;
    // Percent to factor 1 / (1 + p/100): 25 gives 0.8 and -50 gives 2, and -100 or lower hits the
    // 0.01 floor, giving 100.
    const auto quality = [](double percent) { return 1.0 / std::max(percent / 100.0 + 1.0, 0.01); };
    // Modes not listed keep the reset values, except MaxBitRate and MinBitRate set above.
    switch (v.RateControlMode) {
    case cfg::RateControlMode::CBR:
    case cfg::RateControlMode::Realtime_CBR:
        c.BitRate = v.CBR_BitRate;
        break;
    case cfg::RateControlMode::VBR_2PASS:
        c.BitRate = v.VBR_AvgBitRate;
        c.MaxBitRate = v.VBR_MaxBitRate;
        c.MinBitRate = v.VBR_MinBitRate;
        c.EnablePadding = v.VBR_EnablePadding;
        break;
    case cfg::RateControlMode::VBR_Manual:
        c.MaxBitRate = v.MVBR_MaxBitRate;
        c.MinBitRate = v.MVBR_MinBitRate;
        c.EnablePadding = v.MVBR_EnablePadding;
        c.QualityP = quality(v.MVBR_Quality_P);
        c.QualityB = quality(v.MVBR_Quality_B);
        break;
    case cfg::RateControlMode::VBR_Auto:
        c.Quality = v.AVBR_Quality;
        c.MaxBitRate = v.AVBR_MaxBitRate;
        c.MinBitRate = v.AVBR_MinBitRate;
        c.EnablePadding = v.AVBR_EnablePadding;
        break;
    case cfg::RateControlMode::CQ:
    case cfg::RateControlMode::Realtime_CQ:
        c.Quality = v.CQ_Quality;
        c.MaxBitRate = v.CQ_MaxBitRate;
        c.MinBitRate = v.CQ_MinBitRate;
        c.EnablePadding = v.CQ_EnablePadding;
        c.QualityP = quality(v.CQ_Quality_P);
        c.QualityB = quality(v.CQ_Quality_B);
        break;
    }
    c.VBVBufferSize = v.VBVBufferSize;
    c.StrictVBVRange = false;
    c.IntraWeightScale = 1.0;
    c.GOP_SeqHeaderInterval = v.GOP_SeqHeaderInterval;
    c.GOP_I_FrameCount = v.GOP_I_FrameCount;
    c.GOP_P_FrameCount = v.GOP_P_FrameCount;
    c.GOP_B_FrameCount = v.GOP_B_FrameCount;
    c.GOP_BitStreamForEdit = v.GOP_BitStreamForEdit;
    c.SceneChangeDetection = false;
    c.QuantizeMatrix_Intra = v.QuantizeMatrix_Intra;
    c.QuantizeMatrix_NonIntra = v.QuantizeMatrix_NonIntra;
    // Percent settings become fractions, and 0 when QuantizeMode is off.
    c.QuantizeModeVal_Intra = v.QuantizeMode ? v.QuantizeModeVal_Intra / 100.0 : 0.0;
    c.QuantizeModeVal_NonIntra = v.QuantizeMode ? v.QuantizeModeVal_NonIntra / 100.0 : 0.0;
    c.Profile = v.Profile;
    c.Level = v.Level;
    c.VideoFormat = v.VideoFormat;
    c.DisplayWidth = v.DisplayWidth;
    c.DisplayHeight = v.DisplayHeight;
}

void TMPEGEncodeJob_DataReader::SetPictureStage(std::unique_ptr<TPictureStage> stage) {
    // Under readLock_ so no read in progress sees the stage change. Once a stage is set, reads
    // skip both the chain and the plane route.
    std::lock_guard<std::mutex> hold(readLock_);
    stage_ = std::move(stage);
}

void TMPEGEncodeJob_DataReader::DisableSceneDetection() {
    std::lock_guard<std::mutex> hold(readLock_);
    sceneDetection_ = false;
}

int64_t TMPEGEncodeJob_DataReader::SourcePosition(int64_t n) const {
    // The chain's mapping is used only when the chain is in charge, which means no stage is set.
    if (chain_ && !stage_) return chain_->Mapping().Map(n);
    int64_t p = MapOutputFrame(n, sourceRate_, targetRate_, job_.SourceList[0].Video.NoConvertFrameRate);
    if (p < 0) p = 0;
    // Clamped to [0, sourcePictureLimit_ - 1].
    if (p >= sourcePictureLimit_) p = sourcePictureLimit_ - 1;
    return p;
}

bool TMPEGEncodeJob_DataReader::ReadSourcePicture(int64_t s, TDIB& out) {
    if (!HasVideo()) return false;
    // Past the source's own pictures (sound runs longer) the last picture repeats.
    s = std::min(s, videoReader_->RangeCount() - 1);
    // The last decoded picture is cached, so output frames that repeat a source picture skip
    // decoding. A failed read is cached too and is not retried for the same s.
    if (s != sourcePictureNumber_) {
        sourcePictureNumber_ = s;
        sourcePictureValid_ = videoReader_->ReadFrame(sourcePicture_, s);
    }
    if (!sourcePictureValid_) return false;
    // Without a stage, a default TPictureStage gives the bilinear stretch.
    if (stage_)
        stage_->Produce(sourcePicture_, out, videoParameters_.Width, videoParameters_.Height);
    else
        TPictureStage().Produce(sourcePicture_, out, videoParameters_.Width, videoParameters_.Height);
    return true;
}

void TMPEGEncodeJob_DataReader::GetVideoFrame(TDIB* picture, TDataReaderFrame& frame, int64_t n) {
    {
        // The lock covers only the check and the hand-off to the thread; direct reads run outside
        // it, under readLock_.
        std::lock_guard<std::mutex> hold(prefetchLock_);
        if (prefetch_) {
            prefetch_->GetFrame(picture, frame, n);
            return;
        }
    }
    // A null picture reads into scratchPicture_.
    ReadVideoFrame(picture ? *picture : scratchPicture_, frame, n);
}

void TMPEGEncodeJob_DataReader::ReadVideoFrame(TDIB& target, TDataReaderFrame& frame, int64_t n) {
    std::lock_guard<std::mutex> hold(readLock_);
    // frame.Picture points at target, so the frame must not outlive the caller's picture.
    frame = TDataReaderFrame{};
    frame.FrameNumber = n;
    frame.Picture = &target;
    // The plane route exists only after yuvReady_ was set, so ToYUV below has its tables.
    if (nativeRoute_ && chain_ && !stage_) {
        if (NativeFrame(frame, n)) return;
        // An unreadable picture is encoded as black rather than ending the run.
        target.SetSize(videoParameters_.Width, videoParameters_.Height);
        // An unreadable picture becomes a black picture converted to YUV, counted in
        // blackPictures_.
        target.Clear();
        frame.SourceReadFailed = true;
        ++blackPictures_;
        ApplyOverrides(frame, n, chain_->Mapping().Map(n), false);
        ToYUV(target, frame);
        return;
    }
    if (chain_ && !stage_) {
        ChainFrame(target, frame, n);
        if (yuvReady_) ToYUV(target, frame);
        return;
    }
    // Plain path, used with a stage or with no chain: rate mapping, then a stretch to the output
    // size.
    const int64_t s = SourcePosition(n);
    bool ok = false;
    try {
        ok = ReadSourcePicture(s, target);
    } catch (const EVideoError&) {
        // A decoding error becomes a black picture instead of leaving this method.
        ok = false;
    }
    if (!ok) {
        target.SetSize(videoParameters_.Width, videoParameters_.Height);
        target.Clear();
        // Without decodable video, black pictures are expected and are not counted as failures.
        if (HasVideo()) {
            frame.SourceReadFailed = true;
            ++blackPictures_;
        }
    }
    ApplyOverrides(frame, n, s, false);
    if (yuvReady_) ToYUV(target, frame);
}

void TMPEGEncodeJob_DataReader::ChainFrame(TDIB& target, TDataReaderFrame& frame, int64_t n) {
    TOutputPictureInfo info;
    try {
        chain_->GetOutputPicture(n, target, info);
    } catch (const EVideoError&) {
        // A decoding error inside the chain is treated like a picture the chain reported black.
        info.Black = true;
    }
    if (info.Black) {
        // An unreadable picture is encoded as black rather than ending the run.
        target.SetSize(videoParameters_.Width, videoParameters_.Height);
        target.Clear();
        frame.SourceReadFailed = true;
        ++blackPictures_;
    }
    // The analysis is copied even for black pictures, with the block area clamped to int32.
    frame.Analysis = {info.PreviousDifference, info.NextDifference,
                      static_cast<int32_t>(std::clamp<int64_t>(info.BlockArea, 0, INT32_MAX))};
    // Overrides apply only when the chain asks for a lookup, using the source position it reports.
    if (info.OverrideLookup) ApplyOverrides(frame, n, info.SourcePicture, chain_->Mapping().Pulldown());
    if (sceneDetection_ &&
        sceneDetector_.Test(n, info.PreviousDifference, info.NextDifference, info.BlockArea, 100)) {
        frame.ForcePictType = true;
        frame.PictType = MPEGVideoEncoder_PictureType_I;
    }
}

// Only the first ForceIPict item whose frame number matches source position s applies.
void TMPEGEncodeJob_DataReader::ApplyOverrides(TDataReaderFrame& frame, int64_t n, int64_t s, bool pulldown) {
    const TMPEGEncodeJob_Source_Video& video = job_.SourceList[0].Video;
    if (!video.EnableForceIPict) return;
    // With a field-rate method positions count fields, two to a source frame.
    const int64_t m = !pulldown && fieldOverrides_ && chain_ && !stage_ ? 2 : 1;
    // With field overrides, m is 2, so an item for frame 50 matches position 100.
    const TMPEGEncodeJob_Source_Video_ForceIPictItem* found = nullptr;
    for (size_t i = 0; i < video.ForceIPict.Count(); ++i)
        if (int64_t{video.ForceIPict[i].FrameNumber} * m == s) {
            found = &video.ForceIPict[i];
            break;
        }
    if (!found) return;
    const auto& item = *found;
    const bool manualBitRate =
        item.BitRate > 0 && job_.MPEG.Video.RateControlMode == cfg::RateControlMode::VBR_Manual;
    // The pulldown branch sets no StillImage, NewGroup or motion search type.
    if (pulldown) {
        // Pulled-down pictures: the type (or I with its bit rate) and the quality only.
        if (item.ForcePictType) {
            frame.ForcePictType = true;
            frame.PictType = static_cast<uint8_t>(item.PictType);
            if (manualBitRate) {
                frame.PictType = MPEGVideoEncoder_PictureType_I;
                frame.ForceBitRate = true;
                frame.BitRateType = static_cast<uint8_t>(item.BitRateType);
                frame.BitRate = item.BitRate;
            }
        }
        if (item.FrameQuality > 0) frame.FrameQuality = item.FrameQuality;
        if (item.ForceQuantizeMatrix) {
            frame.ForceQuantizeMatrix = true;
            frame.IntraMatrix = item.QuantizeMatrix_Intra;
            frame.NonIntraMatrix = item.QuantizeMatrix_NonIntra;
        }
        return;
    }
    if (item.ForcePictType) {
        // A repeat of the previous output frame's source picture is forced to B, so only the first
        // copy gets the item's type, group and bit rate. Example: 25 to 50 maps n 10 and 11 both
        // to s 5, and n 11 becomes B.
        if (n > 0 && SourcePosition(n - 1) == s) {
            frame.ForcePictType = true;
            frame.PictType = MPEGVideoEncoder_PictureType_B;
            frame.StillImage = item.IPStillImage;
        } else {
            frame.ForcePictType = true;
            frame.PictType = static_cast<uint8_t>(item.PictType);
            frame.StillImage = item.IPStillImage;
            frame.NewGroup = item.NewGroup;
            if (manualBitRate) {
                frame.PictType = MPEGVideoEncoder_PictureType_I;
                frame.StillImage = false;
                frame.ForceBitRate = true;
                frame.BitRateType = static_cast<uint8_t>(item.BitRateType);
                frame.BitRate = item.BitRate;
            }
        }
    }
    if (item.FrameQuality > 0) frame.FrameQuality = item.FrameQuality;
    if (item.ForceQuantizeMatrix) {
        frame.ForceQuantizeMatrix = true;
        frame.IntraMatrix = item.QuantizeMatrix_Intra;
        frame.NonIntraMatrix = item.QuantizeMatrix_NonIntra;
    }
    if (item.ForceMotionSearchType) {
        frame.ForceMotionSearchType = true;
        frame.MotionSearchType = static_cast<uint8_t>(item.MotionSearchType);
    }
}

void TMPEGEncodeJob_DataReader::SetOutputAudioFormat(const TPCMFormat& format) {
    // Only one or two channels, 16 bits and a positive rate get through the two checks; anything
    // else throws, leaving the old format in place.
    if ((format.Channels != 1 && format.Channels != 2) ||
        (format.BitsPerSample != 8 && format.BitsPerSample != 16) || format.SamplesPerSec <= 0)
        throw EMPEGEncodeJobDataReaderError("This audio format is not supported.");
    if (format.BitsPerSample != 16)
        throw EMPEGEncodeJobDataReaderError("This audio format is not supported.");
    outputAudioFormat_ = format;
    // The sound keeps its source rate: the MPEG audio encoder converts the rate itself.
    if (HasAudio()) outputAudioFormat_.SamplesPerSec = sourceAudioFormat_.SamplesPerSec;
    // Rate after the source replacement, so totals and fades count source-rate samples.
    const long double rate = outputAudioFormat_.SamplesPerSec;
    // Example: 150 frames at 30000/1001 last 5.005 s, which at 48000 Hz makes 240240 samples.
    totalOutputSamples_ = static_cast<int64_t>(std::trunc(outputFrameCount_ / targetRate_ * rate));
    const auto& effect = job_.SourceList[0].Audio.Effect;
    fadeInSamples_ =
        effect.EnableFadeIn ? static_cast<int64_t>(std::trunc(effect.FadeInTime / 1000.0L * rate)) : 0;
    fadeOutSamples_ = 0;
    fadeOutStart_ = 0;
    if (effect.EnableFadeOut) {
        fadeOutSamples_ = static_cast<int64_t>(std::trunc(effect.FadeOutTime / 1000.0L * rate));
        // The fade-out ends exactly at the last output sample.
        fadeOutStart_ = totalOutputSamples_ - fadeOutSamples_;
    }
}

void TMPEGEncodeJob_DataReader::SetOutputAudioRate(int32_t rate, int32_t channels) {
    TPCMFormat f;
    f.Channels = channels;
    f.SamplesPerSec = rate;
    // Keeps the current bit depth, with 16 when none is set yet; the rate is still replaced by the
    // source's when audio decodes.
    f.BitsPerSample = outputAudioFormat_.BitsPerSample ? outputAudioFormat_.BitsPerSample : 16;
    SetOutputAudioFormat(f);
}

int32_t TMPEGEncodeJob_DataReader::ReadAudio(int32_t count, void* buffer, int32_t bufferBytes,
                                             int64_t first) {
    // first is an output sample index; the return value counts sample blocks written, not bytes.
    std::lock_guard<std::mutex> hold(readLock_);
    const int outCh = outputAudioFormat_.Channels;
    const int32_t outBlock = outputAudioFormat_.BlockAlign();
    if (first < 0 || outBlock <= 0) return 0;
    // Clamped to the samples left and to the buffer: 4096 bytes of 16-bit stereo hold at most
    // 1024. A first at or past the total gives 0.
    count = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(count, totalOutputSamples_ - first), 0,
                                                     bufferBytes / outBlock));
    const auto& effect = job_.SourceList[0].Audio.Effect;
    auto* out = static_cast<int16_t*>(buffer);
    int32_t delivered = 0;
    while (delivered < count) {
        const int32_t left = count - delivered;
        int16_t* piece = out + static_cast<int64_t>(delivered) * outCh;
        const int64_t position = first + delivered;
        int32_t done = 0;
        int inCh = outCh;
        if (HasAudio()) {
            const TPCMFormat& src = sourceAudioFormat_;
            inCh = src.Channels;
            const int32_t srcBlock = src.BlockAlign();
            // Reads in pieces no larger than kScratchAudioBytes, and at least one sample each.
            const int32_t want = std::min(left, std::max(1, kScratchAudioBytes / std::max(1, srcBlock)));
            audioScratch_.resize(static_cast<size_t>(want) * srcBlock);
            // The output position doubles as the source position, since the output keeps the
            // source's rate.
            done = audioReader_->ReadSamples(want, audioScratch_.data(),
                                             static_cast<int32_t>(audioScratch_.size()), position);
            // A failed or empty read is counted once, and the rest of this call becomes silence.
            if (done <= 0) {
                ++silentAudioReads_;
            } else {
                // To 16 bits in a scratch of the source's channel count, then volume and channels.
                std::vector<int16_t> wide(static_cast<size_t>(done) * std::max(inCh, 1));
                const uint8_t* raw = audioScratch_.data();
                const int bytes = src.BitsPerSample / 8;
                for (size_t i = 0; i < wide.size(); ++i) {
                    const uint8_t* p = raw + i * bytes;
                    switch (bytes) {
                    case 1:
                        wide[i] = static_cast<int16_t>((p[0] - 128) << 8);
                        break;
                    case 2:
                        wide[i] = static_cast<int16_t>(p[0] | (p[1] << 8));
                        break;
                    default:
                        wide[i] = static_cast<int16_t>(p[bytes - 2] | (p[bytes - 1] << 8));
                        break;
                    }
                }
                if (inCh > 2) {
                    // More than two channels: the first two carry on.
                    for (int32_t i = 0; i < done; ++i) {
                        // In place is fine: the write index 2i never passes the read index i *
                        // inCh, so reads stay ahead of writes.
                        wide[2 * i] = wide[static_cast<size_t>(i) * inCh];
                        wide[2 * i + 1] = wide[static_cast<size_t>(i) * inCh + 1];
                    }
                    inCh = 2;
                }
                const bool volume = effect.Enabled && effect.EnableVolume;
                // ApplyVolume16 also does the channel change, at unity gain when volume is off.
                if (volume || inCh != outCh)
                    ApplyVolume16(wide.data(), inCh, piece, outCh, done,
                                  volume ? VolumeGain4096(effect.Volume) : 4096);
                else
                    std::memcpy(piece, wide.data(), static_cast<size_t>(done) * outBlock);
            }
        }
        if (done <= 0) {
            // Silence for the rest: nothing more will come.
            std::memset(piece, 0, static_cast<size_t>(left) * outBlock);
            // Covering everything that is left ends the loop after this pass.
            done = left;
        }
        // Fades use absolute output positions, so pieces and calls can split anywhere.
        if (effect.Enabled && position < fadeInSamples_)
            ApplyFadeIn16(piece, outCh, done, position, fadeInSamples_);
        // Only pieces that reach past fadeOutStart_ are touched.
        if (effect.Enabled && fadeOutSamples_ > 0 && position + done > fadeOutStart_)
            ApplyFadeOut16(piece, outCh, done, position, fadeOutStart_, fadeOutSamples_);
        delivered += done;
    }
    return delivered;
}

} // namespace korvane
