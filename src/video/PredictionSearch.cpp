/*
 * Builds and caches motion-search data per picture, and wraps one motion searcher that the
 * decision stage queries per macroblock. For creates a picture's search frame on first request and
 * returns the same object afterwards; searches are forwarded unchanged.
 */
#include "video/PredictionSearch.h"

namespace korvane {

TMotionSearchFrame& TPredictionSearchFrames::For(const TMPEGVideoFrameInfo& frame) {
    // Keyed by the frame info's address, so that object must not move while the cache is in use;
    // operator[] inserts an empty pointer on first lookup.
    auto& slot = frames_[&frame];
    if (!slot) {
        const TMPEGVideoEncoder_YUVImage& img = *frame.Source;
        const TMPEGVideoEncoder_ImageFormat& f = img.Format();
        TMotionSearchPicture pic;
        pic.Y = img.Y();
        pic.Cb = img.Cb();
        pic.Cr = img.Cr();
        pic.YStride = img.Stride(0);
        pic.CStride = img.Stride(1);
        pic.Width = f.Width;
        pic.Height = f.Height;
        pic.ChromaFormat = f.YUVFormat;
        pic.Interlaced = f.Interlaced;
        pic.DisplayNumber = frame.DisplayNumber;
        slot = std::make_unique<TMotionSearchFrame>(pic);
    }
    return *slot;
}

TPredictionSearch::TPredictionSearch(const TMPEGVideoEncodeFuncSet& fs, TMotionSearchFrame& reference,
                                     TMotionSearchFrame& current, const TMotionSearchParams& params)
    : search_(CreateMotionSearch(fs, reference, current, params)) {}

void TPredictionSearch::SearchFrame(int32_t x, int32_t y, TPredictionSearchResult& result) {
    search_->SearchFrame(x, y, result);
}

void TPredictionSearch::SearchField(int32_t x, int32_t y, int32_t cls, TPredictionSearchResults& results) {
    search_->SearchField(x, y, cls, results);
}

} // namespace korvane
