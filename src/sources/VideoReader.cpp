#include "sources/VideoReader.h"

#include "base/Format.h"
#include "platform/PosixFile.h"
#include "sources/PassThrough.h"
#include "sources/PluginList.h"
#include "sources/ReaderRange.h"

namespace korvane {

TVideoReader::TVideoReader(const std::string& fileName, bool passThroughAllowed) {
    std::string file;
    const bool muxName = SplitMuxName(fileName, file);
    fileName_ = file;
    if (file.empty()) return; // kind none, no error
    bool refused = false;
    if (MuxPassThroughEnabled()) {
        const bool requested = muxName || passThroughAllowed;
        if (platform::FileExists(file)) {
            std::unique_ptr<TLargeStream> stream;
            int32_t streamKind = -1;
            try {
                stream = OpenMPEGPassThrough(file, true, streamKind);
            } catch (const std::exception&) {
                // Not an MPEG stream: try the sources.
            }
            if (stream && !requested) {
                refused = true; // an MPEG file opened without pass-through allowed
            } else if (stream) {
                kind_ = SourceReaderKind_MPEG;
                streamKind_ = streamKind;
                stream->Seek(0, soFromBeginning);
                passThrough_ = std::move(stream);
                try {
                    int32_t audioKind = -1;
                    alsoHasAudio_ = OpenMPEGPassThrough(file, false, audioKind) != nullptr;
                } catch (const std::exception&) {
                }
            }
        }
    } else if (muxName) {
        fileName_ = file = fileName; // without pass-through the name is taken as it stands
    }
    if (kind_ == SourceReaderKind_None && !refused && platform::FileExists(file)) {
        TZRFile* opened = nullptr;
        try {
            opened = ZRPluginList().OpenFile(file, ZR_STREAM_VIDEO_BIT | ZR_STREAM_AUDIO_BIT);
        } catch (const EZRFileError&) {
        }
        if (opened && (!opened->HasVideo() || opened->VideoInfo().BitsPerPixel != 24)) {
            ZRPluginList().ReleaseFile(opened);
            opened = nullptr;
        }
        if (opened) {
            const TZRVideoInfoRecord& v = opened->VideoInfo();
            file_ = opened;
            kind_ = SourceReaderKind_Source;
            lastFrame_ = opened->FrameCount() - 1;
            width_ = v.Width;
            height_ = v.Height;
            rate_ = v.Rate;
            scale_ = v.Scale;
        }
    }
    if (kind_ == SourceReaderKind_None)
        throw EVideoError(Format("File \"%s\" can not open, or unsupported.", fileName_));
    rangeStart_ = 0;
    rangeEnd_ = lastFrame_;
}

TVideoReader::~TVideoReader() {
    cache_.reset();
    if (file_) ZRPluginList().ReleaseFile(file_);
}

void TVideoReader::SetRange(int64_t start, int64_t end) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    start = LimitReaderPosition(start);
    end = LimitReaderPosition(end);
    if (end < start) end = lastFrame_;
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

bool TVideoReader::ReadFrame(TDIB& image, int64_t n) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (kind_ != SourceReaderKind_Source) throw EVideoError("The stream does not support reading video.");
    int64_t frame = AbsoluteReaderPosition(n, rangeStart_);
    if (frame < rangeStart_) frame = rangeStart_;
    if (frame > rangeEnd_) frame = rangeEnd_;
    if (frame > lastFrame_) frame = lastFrame_;
    if (frame < 0) return false;
    image.SetSize(width_, height_);
    TZRReadOptions options{};
    options.Size = sizeof options;
    options.Quality = quality_ ? -1 : 0;
    return file_->ReadVideo(frame, image.Row0(), image.Stride(), &options);
}

TImageCacheItem* TVideoReader::GetCachedFrame(int64_t n) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!cache_) cache_ = std::make_unique<TImageCache>(4);
    cacheInUse_ = true;
    TImageCacheItem* item = cache_->Get(n);
    if (item->Invalid) {
        try {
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
