#pragma once
// Picture planning: assigns display numbers and field flags, groups incoming
// pictures into GOPs and hands each finished GOP over in coded order.
//
// This planner follows the configured I/P/B pattern: it gives each picture its
// type, cuts GOPs where the pattern ends, and hands each list over in coded
// order with its references set (GOPOrdering.h).
#include "video/VideoConfig.h"
#include "video/VideoFrame.h"

namespace korvane {

class TMPEGVideoPicturePlanner {
public:
    explicit TMPEGVideoPicturePlanner(const TMPEGVideoEncodeParams& params);

    // Fills the planning fields of a picture in display order (display number,
    // time, field flags) from the record and the encode mode.
    void PrepareFrame(TMPEGVideoFrameInfo& frame, const TMPEGVideoEncoder_Picture& record);
    // Appends a prepared picture; every GOP it completes is appended to out.
    void Submit(TMPEGVideoFrameInfoPtr frame, std::vector<TMPEGVideoFrameInfoList>& out);
    // Hands over what is left at the end of the encode; false when nothing is.
    bool Flush(TMPEGVideoFrameInfoList& out);

    int64_t FieldCount() const { return fieldCount_; }
    int64_t PictureCount() const { return displayNumber_; }

private:
    void FormGOP(TMPEGVideoFrameInfoList& out);
    void Restart();

    const TMPEGVideoEncodeParams& p_;
    int32_t iLeft_, pLeft_ = 0, bLeft_ = 0;
    int64_t displayNumber_ = 0;
    int64_t fieldCount_ = 0;
    int64_t sequenceNumber_ = 0;
    std::vector<TMPEGVideoFrameInfoPtr> pending_;
    TMPEGVideoFrameInfoPtr lastReference_; // forward reference of the next list's leading B pictures
};

} // namespace korvane
