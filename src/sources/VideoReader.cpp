/*
 * Turns an opened reader input into a frame-addressed video reader: the constructor takes either a
 * pass-through stream or a shared source file, and every read maps a range-relative position to a
 * source frame through SourceFrame. ReadFrame and ReadYUV go straight to the source. GetFrame uses
 * the four-image cache only after GetCachedFrame has been called once. SetRange and SetQuality
 * clear that cache because cached images depend on both. Every public method holds the reader's
 * recursive lock, so they may call one another.
 */
#include "sources/VideoReader.h"

#include "base/Format.h"
#include "sources/PluginList.h"
#include "sources/ReaderOpen.h"
#include "sources/ReaderRange.h"

namespace korvane {

TVideoReader::TVideoReader(const std::string& fileName, bool passThroughAllowed) {
    TReaderInput input = OpenReaderInput(fileName, passThroughAllowed, true);
    fileName_ = input.FileName;
    if (input.Stream) {
        kind_ = SourceReaderKind_MPEG;
        streamKind_ = input.StreamKind;
        passThrough_ = std::move(input.Stream);
        alsoHasAudio_ = input.AlsoHasAudio;
    } else if (input.File) {
        const TZRVideoInfoRecord& v = input.File->VideoInfo();
        file_ = input.File;
        kind_ = SourceReaderKind_Source;
        // The frame count is checked at open to be at least 1, so a source gives lastFrame_ 0 or
        // more; a pass-through or empty reader keeps -1.
        lastFrame_ = file_->FrameCount() - 1;
        width_ = v.Width;
        height_ = v.Height;
        rate_ = v.Rate;
        scale_ = v.Scale;
    }
    // For a reader without a source the range becomes 0..-1, a count of 0.
    rangeStart_ = 0;
    rangeEnd_ = lastFrame_;
}

TVideoReader::~TVideoReader() {
    cache_.reset();
    // Only a source reader holds a file reference; the list closes the file when its last reader
    // releases it.
    if (file_) ZRPluginList().ReleaseFile(file_);
}

void TVideoReader::SetRange(int64_t start, int64_t end) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    start = LimitReaderPosition(start);
    end = LimitReaderPosition(end);
    // Example: SetRange(10, 5) on a 100-frame source becomes 10..99.
    if (end < start) end = lastFrame_;
    // Only sources are checked; a pass-through reader accepts any start.
    if (kind_ == SourceReaderKind_Source && start > lastFrame_)
        throw EVideoError(Format("The source range is empty: it starts at frame %d after the last frame %d.",
                                 start, lastFrame_));
    rangeStart_ = start;
    rangeEnd_ = end;
    if (cache_) cache_->Clear();
}

void TVideoReader::SetQuality(bool quality) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (quality == quality_) return;
    quality_ = quality;
    if (cache_) cache_->Clear();
}

int64_t TVideoReader::SourceFrame(int64_t n) const {
    // Example: with range 10..20 on a 100-frame source, n = 15 gives 25, lowered to 20, and n = -3
    // gives 7, raised to 10.
    int64_t frame = AbsoluteReaderPosition(n, rangeStart_);
    if (frame < rangeStart_) frame = rangeStart_;
    if (frame > rangeEnd_) frame = rangeEnd_;
    if (frame > lastFrame_) frame = lastFrame_;
    return frame;
}

bool TVideoReader::ReadFrame(TDIB& image, int64_t n) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (kind_ != SourceReaderKind_Source) throw EVideoError("The stream does not support reading video.");
    const int64_t frame = SourceFrame(n);
    // A negative range start can leave a frame below 0; it is reported as a failed read.
    if (frame < 0) return false;
    image.SetSize(width_, height_);
    TZRReadOptions options{};
    options.Size = sizeof options;
    options.Quality = quality_ ? -1 : 0;
    return file_->ReadVideo(frame, image.Row0(), image.Stride(), &options);
}

bool TVideoReader::YUVFormat(TYUVSourceFormat& format) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    format = TYUVSourceFormat{};
    TZRYUVInfoRecord info{};
    if (kind_ != SourceReaderKind_Source || !file_->YUVInfo(info)) return false;
    format.Chroma = info.Chroma;
    format.FullRange = info.FullRange != 0;
    format.Matrix = info.Matrix;
    format.Width = width_;
    format.Height = height_;
    return true;
}

bool TVideoReader::ReadYUV(int64_t n, uint8_t* const planes[3], const int32_t strides[3]) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (kind_ != SourceReaderKind_Source) throw EVideoError("The stream does not support reading video.");
    const int64_t frame = SourceFrame(n);
    if (frame < 0) return false;
    TZRReadOptions options{};
    options.Size = sizeof options;
    options.Quality = quality_ ? -1 : 0;
    return file_->ReadYUV(frame, planes, strides, &options);
}

TImageCacheItem* TVideoReader::GetCachedFrame(int64_t n) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!cache_) cache_ = std::make_unique<TImageCache>(4);
    // Nothing shown resets this flag, so from here on GetFrame copies through the cache.
    cacheInUse_ = true;
    TImageCacheItem* item = cache_->Get(n);
    if (item->Invalid) {
        try {
            // A failed read is kept as Failed and marked valid, so it is not retried until the
            // cache is cleared; on an exception the item is released still invalid.
            item->Failed = !ReadFrame(item->Image, n);
        } catch (...) {
            item->Release();
            throw;
        }
        item->Invalid = false;
    }
    return item;
}

bool TVideoReader::GetFrame(TDIB& image, int64_t n) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (cacheInUse_) {
        TImageCacheItem* item = GetCachedFrame(n);
        const bool ok = !item->Failed;
        if (ok) image.Assign(item->Image);
        item->Release();
        return ok;
    }
    if (cache_) cache_->Clear();
    return ReadFrame(image, n);
}

} // namespace korvane
