#pragma once
// Frame-addressed video and sample-addressed PCM audio over an opened source, with
// a source range, a small frame cache and silence padding.
#include "sources/DIB.h"
#include "sources/ImageCache.h"
#include "sources/SourceErrors.h"
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace korvane {

class TZRFile;

enum TSourceReaderKind : int32_t {
    SourceReaderKind_None = 0,
    SourceReaderKind_Source = 1,
    SourceReaderKind_MPEG = 2, // pass-through ("mux://")
};

// The planar YCbCr form a source can hand out besides its 24-bit pictures: 8-bit
// planes of the source size, chroma (Width + 1) / 2 wide for 4:2:0 and 4:2:2 and
// (Height + 1) / 2 high for 4:2:0.
struct TYUVSourceFormat {
    int32_t Chroma = 0;     // 0 none, 1 4:2:0, 2 4:2:2, 3 4:4:4
    bool FullRange = false; // 0-255 (JPEG) instead of 16-235 / 16-240
    int32_t Matrix = 0;     // 0 BT.601, 1 BT.709
    int32_t Width = 0, Height = 0;
    int32_t ChromaWidth() const { return Chroma == 3 ? Width : (Width + 1) / 2; }
    int32_t ChromaHeight() const { return Chroma == 1 ? (Height + 1) / 2 : Height; }
};

class TVideoReader {
public:
    // Opens the source (see the plug-in list); an empty or blank name gives a reader
    // of kind none. Raises EVideoError "File "%s" can not open, or unsupported.".
    TVideoReader(const std::string& fileName, bool passThroughAllowed = false);
    ~TVideoReader();
    TVideoReader(const TVideoReader&) = delete;
    TVideoReader& operator=(const TVideoReader&) = delete;

    TSourceReaderKind Kind() const { return kind_; }
    bool HasStream() const { return kind_ != SourceReaderKind_None; }
    bool CanDecode() const { return kind_ == SourceReaderKind_Source; }
    bool AlsoHasAudio() const { return alsoHasAudio_; }
    const std::string& FileName() const { return fileName_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    int32_t Rate() const { return rate_; }
    int32_t Scale() const { return scale_; }
    long double FramesPerSecond() const { return scale_ ? (long double)rate_ / scale_ : 0.0L; }
    int64_t RangeStart() const { return rangeStart_; }
    int64_t RangeEnd() const { return rangeEnd_; }
    int64_t RangeCount() const { return rangeEnd_ - rangeStart_ + 1; }
    int64_t LastFrame() const { return lastFrame_; }
    bool TopFieldFirst = true;

    // end < start covers start to the last frame; the frame cache is dropped. A start
    // past the last frame of a source raises EVideoError (the range would be empty).
    void SetRange(int64_t start, int64_t end);
    void SetQuality(bool quality);
    bool Quality() const { return quality_; }

    // Raw uncached read of frame n (relative to the range start, clamped to the range
    // and the source); resizes image to the source size. False when the source fails.
    bool ReadFrame(TDIB& image, int64_t n);
    // The source's planar form; false (format.Chroma 0) when it has none.
    bool YUVFormat(TYUVSourceFormat& format);
    // Raw uncached planar read of frame n (positions as ReadFrame) into the caller's
    // planes (Y, Cb, Cr of the YUVFormat sizes, strides in bytes). False when the
    // source has no planar form or fails.
    bool ReadYUV(int64_t n, uint8_t* const planes[3], const int32_t strides[3]);
    // Cached read through the 4-image cache; the caller releases the item.
    TImageCacheItem* GetCachedFrame(int64_t n);
    // Copies from the cache when it is in use, otherwise reads directly.
    bool GetFrame(TDIB& image, int64_t n);
    // The field-addressed read of the field-rate modes and inverse telecine: an even
    // field is frame field / 2, an odd one weaves it with the next frame, adjusted and
    // deinterlaced by the method (a TVideoFilter_DeinterlaceType) unless noFilter.
    // Defined with the picture chain (filters/ReaderFrameProvider.cpp).
    bool GetFieldFrame(int32_t deinterlaceType, TDIB& image, bool noFilter, int64_t field);

    // The opened source (shared by every reader of the same file), nullptr when none.
    TZRFile* File() const { return file_; }
    // Pass-through: the demultiplexed stream and its kind (0 MPEG video, 1 MPEG audio, 2 AC-3).
    TLargeStream* PassThroughStream() const { return passThrough_.get(); }
    int32_t StreamKind() const { return streamKind_; }

private:
    // The file's frame for position n, clamped to the range and the last frame.
    int64_t SourceFrame(int64_t n) const;

    TSourceReaderKind kind_ = SourceReaderKind_None;
    bool alsoHasAudio_ = false;
    int32_t streamKind_ = -1;
    std::unique_ptr<TLargeStream> passThrough_;
    std::string fileName_;
    int32_t width_ = 0, height_ = 0, rate_ = 0, scale_ = 0;
    int64_t rangeStart_ = 0, rangeEnd_ = -1, lastFrame_ = -1;
    bool quality_ = true;
    bool cacheInUse_ = false;
    TZRFile* file_ = nullptr;
    std::unique_ptr<TImageCache> cache_;
    std::recursive_mutex lock_;
};

// The PCM format a reader delivers (format tag 1).
struct TPCMFormat {
    int32_t Channels = 0;
    int32_t SamplesPerSec = 0;
    int32_t BitsPerSample = 0;
    int32_t BlockAlign() const { return Channels * BitsPerSample / 8; }
    int32_t AvgBytesPerSec() const { return SamplesPerSec * BlockAlign(); }
};

class TAudioReader {
public:
    TAudioReader(const std::string& fileName, bool passThroughAllowed = false);
    ~TAudioReader();
    TAudioReader(const TAudioReader&) = delete;
    TAudioReader& operator=(const TAudioReader&) = delete;

    TSourceReaderKind Kind() const { return kind_; }
    bool HasStream() const { return kind_ != SourceReaderKind_None; }
    bool CanDecode() const { return kind_ == SourceReaderKind_Source; }
    const std::string& FileName() const { return fileName_; }
    const TPCMFormat& Format() const { return format_; }
    int64_t RangeStart() const { return rangeStart_; }
    int64_t RangeEnd() const { return rangeEnd_; }
    int64_t RangeCount() const { return rangeEnd_ - rangeStart_ + 1; }
    int64_t LastSample() const { return lastSample_; }

    // end < start covers start to the last sample; a start past the last sample of a
    // source raises EVideoError.
    void SetRange(int64_t start, int64_t end);
    // Always returns wanted (limited to what fits destinationSize); what the source
    // cannot deliver, before or after the range, is silence (0x80 for 8-bit).
    int32_t ReadSamples(int32_t wanted, void* destination, int32_t destinationSize, int64_t first);

    TZRFile* File() const { return file_; }
    TLargeStream* PassThroughStream() const { return passThrough_.get(); }
    int32_t StreamKind() const { return streamKind_; }

private:
    TSourceReaderKind kind_ = SourceReaderKind_None;
    int32_t streamKind_ = -1;
    std::unique_ptr<TLargeStream> passThrough_;
    std::string fileName_;
    TPCMFormat format_;
    int64_t rangeStart_ = 0, rangeEnd_ = -1, lastSample_ = -1;
    TZRFile* file_ = nullptr;
};

} // namespace korvane
