#pragma once
// The video encoder base: preview and statistics events, the three settings
// shared across threads, and the video operations in their fixed order.
#include "base/MPEGBaseEncoder.h"
#include "video/VideoTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace korvane {

class TMPEGVideoEncoder_YUVImage;

class TMPEGBaseVideoEncoder : public TMPEGBaseEncoder {
public:
    // image is null when no reconstruction exists; the display number comes as
    // its low and high 32-bit halves.
    using TPreviewEvent = std::function<void(TMPEGBaseVideoEncoder* sender, TMPEGVideoEncoder_YUVImage* image,
                                             uint32_t displayLow, uint32_t displayHigh)>;
    using TStatisticsEvent =
        std::function<void(TMPEGBaseVideoEncoder* sender, const TMPEGVideoEncoder_PictureStatistics* block)>;

    TPreviewEvent OnPreview;
    TStatisticsEvent OnPictureStatistics;

    // Settings readable and writable from any thread (one process-wide lock).
    int32_t PreviewFrequency() const;
    void SetPreviewFrequency(int32_t value);
    int32_t PreviewsPerGOP() const;
    void SetPreviewsPerGOP(int32_t value);
    std::string TempFolder() const;
    void SetTempFolder(const std::string& value);

    // Virtual operations 4..16, in their fixed order.
    virtual void NotifyPreview(TMPEGVideoEncoder_YUVImage* image, uint32_t displayLow, uint32_t displayHigh) {
        if (OnPreview) OnPreview(this, image, displayLow, displayHigh);
    }
    virtual void NotifyPictureStatistics(const TMPEGVideoEncoder_PictureStatistics* block) {
        if (OnPictureStatistics) OnPictureStatistics(this, block);
    }
    virtual void GetConfig(TMPEGVideoEncoder_Config& out) const = 0;
    virtual int64_t GetOutputPictureCount() = 0;
    virtual long double GetFrameRate() const = 0;
    virtual bool IsTwoPass() const = 0;
    virtual void GetImageFormat(TMPEGVideoEncoder_ImageFormat& out) const = 0;
    virtual const TMPEGVideoEncoder_ColorTables* GetColorTables() const = 0;
    virtual std::unique_ptr<TMPEGVideoEncoder_YUVImage> CreateImage() const;
    virtual void BeginAnalysisPass() = 0;
    virtual void AnalyzePicture(const TMPEGVideoEncoder_Picture& picture) = 0;
    virtual void EndAnalysisPass() = 0;
    virtual void EncodePicture(const TMPEGVideoEncoder_Picture& picture) = 0;

private:
    int32_t previewFrequency_ = 0;
    int32_t previewsPerGOP_ = 0;
    std::string tempFolder_;
};

// The process-wide lock of the video unit: preview settings and picture-store sharing.
std::mutex& VideoUnitLock();

} // namespace korvane
