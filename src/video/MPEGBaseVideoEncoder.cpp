/*
 * Implements the thread-shared settings of the video encoder base and its default image factory.
 * Each accessor locks the one mutex returned by VideoUnitLock, so all encoders in the process
 * serialise on it.
 */
#include "video/MPEGBaseVideoEncoder.h"

#include "video/YUVImage.h"

namespace korvane {

// A function-local static is constructed once on first use, and C++ makes that first construction
// thread-safe.
std::mutex& VideoUnitLock() {
    static std::mutex lock;
    return lock;
}

// Returns a copy taken under the lock, so concurrent setters are never seen half-written.
int32_t TMPEGBaseVideoEncoder::PreviewFrequency() const {
    std::lock_guard guard(VideoUnitLock());
    return previewFrequency_;
}
void TMPEGBaseVideoEncoder::SetPreviewFrequency(int32_t value) {
    std::lock_guard guard(VideoUnitLock());
    previewFrequency_ = value;
}
int32_t TMPEGBaseVideoEncoder::PreviewsPerGOP() const {
    std::lock_guard guard(VideoUnitLock());
    return previewsPerGOP_;
}
void TMPEGBaseVideoEncoder::SetPreviewsPerGOP(int32_t value) {
    std::lock_guard guard(VideoUnitLock());
    previewsPerGOP_ = value;
}
std::string TMPEGBaseVideoEncoder::TempFolder() const {
    std::lock_guard guard(VideoUnitLock());
    return tempFolder_;
}
void TMPEGBaseVideoEncoder::SetTempFolder(const std::string& value) {
    std::lock_guard guard(VideoUnitLock());
    tempFolder_ = value;
}

// The image takes the format reported by the derived encoder's GetImageFormat.
std::unique_ptr<TMPEGVideoEncoder_YUVImage> TMPEGBaseVideoEncoder::CreateImage() const {
    TMPEGVideoEncoder_ImageFormat format;
    GetImageFormat(format);
    return std::make_unique<TMPEGVideoEncoder_YUVImage>(format);
}

} // namespace korvane
