#pragma once
// One picture on its way through the encoder (frame information) and the GOP
// list handed from picture planning to coding.
#include "video/VideoTypes.h"
#include "video/YUVImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

struct TMPEGVideoMacroblockDecision; // MacroblockDecision.h
struct TMacroblockRateStats;         // ratecontrol/RateControlTypes.h

struct TMPEGVideoFrameInfo {
    std::unique_ptr<TMPEGVideoEncoder_YUVImage> Source;
    std::unique_ptr<TMPEGVideoEncoder_YUVImage> Reconstructed; // created when Reconstruct is set
    int64_t DisplayNumber = 0;
    long double DisplayTime = 0; // field count / (2 x frame rate)
    int64_t FieldCount = 0;      // fields before this picture
    bool TopFieldFirst = true;
    bool RepeatFirstField = false;
    bool ProgressiveFrame = true;
    uint8_t PictureType = MPEGVideoEncoder_PictureType_I;
    bool ForcedType = false;
    bool KeptAsReference = false; // the reference handed on to the next GOP list
    int32_t GOPIndex = 0;         // position within its GOP list (coded order)
    bool StillImage = false;
    bool NewGroup = false;
    double FrameQuality = 1.0;
    bool ForceQuantizeMatrix = false;
    TQuantizeMatrix IntraMatrix{};
    TQuantizeMatrix NonIntraMatrix{};
    uint8_t MotionSearchSpeed = 0;
    // References for predicted pictures (set by GOP forming).
    std::shared_ptr<TMPEGVideoFrameInfo> Forward, Backward;
    bool UsedAsReference = false;
    bool Reconstruct = false; // reconstruction needed (reference or preview)
    bool Preview = false;
    // Macroblock decisions of a P or B picture (made before rate control sees the GOP).
    std::shared_ptr<TMPEGVideoMacroblockDecision> Decision;
    // Source statistics per macroblock for rate control, measured on an analysis
    // thread so the encode thread does not (empty = not measured).
    std::shared_ptr<std::vector<TMacroblockRateStats>> SourceStats;
};

using TMPEGVideoFrameInfoPtr = std::shared_ptr<TMPEGVideoFrameInfo>;

// Pictures of one GOP in coded order, with the GOP-wide rate values.
struct TMPEGVideoFrameInfoList {
    std::vector<TMPEGVideoFrameInfoPtr> Frames;
    uint8_t RateControlMode = 0;
    int64_t BitRate = 0;
    double Quality = 0;
    TMPEGVideoFrameInfoPtr InheritedReference;
    int64_t SequenceNumber = 0;
    bool Complete = false;
    bool EndOfStream = false; // the stream's last list
};

} // namespace korvane
