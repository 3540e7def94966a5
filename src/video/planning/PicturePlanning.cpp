/*
 * Takes pictures in display order and gives each its display number, field count, display time and
 * field flags. With inverse pulldown the frames come out of the pulldown with their own flags and
 * overrides; without it, the flags follow the configured mode. It then applies the overrides and
 * the optional scene test and hands each picture to the GOP planner, whose lists the former
 * completes. Flush drains the pulldown first, then the planner, and finally releases the former's
 * kept reference, so it belongs after the last Submit.
 */
#include "video/planning/PicturePlanning.h"

#include "video/planning/FieldFlags.h"

namespace korvane {

TMPEGVideoPicturePlanning::TMPEGVideoPicturePlanning(const TMPEGVideoEncodeParams& params)
    : p_(params), settings_(PlannerSettingsFrom(params)), planner_(settings_), former_(settings_) {
    // The pulldown exists only in the automatic inverse 3:2 mode; every other path checks
    // pulldown_ for null.
    if (params.Config.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Auto_Inv32Pulldown)
        pulldown_ =
            std::make_unique<TVideoInversePulldown>(params.ImageFormat, params.Config.TopFieldFirst != 0);
}

void TMPEGVideoPicturePlanning::SetPreviewMarks(int32_t interval, int32_t perGOP, bool analysisPass) {
    previewInterval_ = interval;
    previewsPerGOP_ = perGOP;
    analysisPass_ = analysisPass;
}

int64_t TMPEGVideoPicturePlanning::FieldCount() const {
    return pulldown_ ? pulldown_->InputFields() : fieldCount_;
}

void TMPEGVideoPicturePlanning::Submit(TMPEGVideoFrameInfoPtr frame, const TMPEGVideoEncoder_Picture& record,
                                       std::vector<TMPEGVideoFrameInfoList>& out) {
    if (!pulldown_) {
        AssignFieldFlags(p_.Config.VideoEncodeMode, p_.Config.TopFieldFirst != 0, displayNumber_, *frame);
        Plan(std::move(frame), record, out);
        return;
    }
    std::vector<TPulldownFrame> frames;
    // The pulldown takes only the source image, so frames it emits later all get the speed of the
    // latest picture pushed.
    pulldownSpeed_ = frame->MotionSearchSpeed;
    // One push may yield zero, one or several frames.
    pulldown_->Push(std::move(frame->Source), record, frames);
    PlanPulldownFrames(frames, out);
}

void TMPEGVideoPicturePlanning::PlanPulldownFrames(std::vector<TPulldownFrame>& frames,
                                                   std::vector<TMPEGVideoFrameInfoList>& out) {
    for (auto& pf : frames) {
        auto f = std::make_shared<TMPEGVideoFrameInfo>();
        f->Source = std::move(pf.Image);
        f->MotionSearchSpeed = pulldownSpeed_;
        f->TopFieldFirst = pf.TopFieldFirst;
        f->RepeatFirstField = pf.RepeatFirstField;
        // A repeated field is honoured only on a progressive frame; a frame whose
        // field repeats is a whole film frame.
        f->ProgressiveFrame = pf.RepeatFirstField;
        Plan(std::move(f), pf.Overrides, out);
    }
}

void TMPEGVideoPicturePlanning::Plan(TMPEGVideoFrameInfoPtr frame, const TMPEGVideoEncoder_Picture& o,
                                     std::vector<TMPEGVideoFrameInfoList>& out) {
    TMPEGVideoFrameInfo& f = *frame;
    f.DisplayNumber = displayNumber_++;
    f.FieldCount = fieldCount_;
    // Time of the picture's first field: fieldCount_ 6 at PictureRate 30 gives 6 / 60 = 0.1 s.
    f.DisplayTime = static_cast<long double>(fieldCount_) / (2 * p_.PictureRate);
    // Three fields when the first field repeats, otherwise two, so a 3:2 cadence advances by 5 per
    // two frames.
    fieldCount_ += 2 + (f.RepeatFirstField ? 1 : 0);
    // A non-positive quality from the record falls back to 1.0.
    f.FrameQuality = o.FrameQuality > 0 ? o.FrameQuality : 1.0;
    f.NewGroup = o.NewGroup;
    f.ForceQuantizeMatrix = o.ForceQuantizeMatrix;
    if (o.ForceQuantizeMatrix) {
        f.IntraMatrix = o.IntraMatrix;
        f.NonIntraMatrix = o.NonIntraMatrix;
    }

    TVideoPictureRequest r;
    r.ForcePictType = o.ForcePictType;
    r.PictType = o.PictType;
    r.StillImage = o.StillImage;
    r.NewGroup = o.NewGroup;
    r.ForceBitRate = o.ForceBitRate;
    r.BitRateType = o.BitRateType;
    r.BitRate = o.BitRate;
    // Test runs before the ForcePictType check, so pictures already forced still update the scene
    // test's previous picture and reference; with the feature off, in real-time mode or without a
    // source, that state stays untouched.
    if (p_.Config.SceneChangeDetection && !settings_.Realtime && f.Source && scene_.Test(*f.Source) &&
        !r.ForcePictType) {
        r.ForcePictType = true;
        r.PictType = MPEGVideoEncoder_PictureType_I;
    }

    std::vector<TMPEGVideoFrameInfoList> handed;
    // The planner may hold the frame and hand out zero or more lists.
    planner_.Submit(std::move(frame), r, handed);
    Form(handed, out);
}

void TMPEGVideoPicturePlanning::Form(std::vector<TMPEGVideoFrameInfoList>& handed,
                                     std::vector<TMPEGVideoFrameInfoList>& out) {
    for (auto& list : handed) {
        former_.Form(list, previewInterval_, previewsPerGOP_, analysisPass_);
        // Lists that the former leaves without frames are dropped.
        if (!list.Frames.empty()) out.push_back(std::move(list));
    }
}

void TMPEGVideoPicturePlanning::Flush(std::vector<TMPEGVideoFrameInfoList>& out) {
    if (pulldown_) {
        std::vector<TPulldownFrame> frames;
        pulldown_->Finish(frames);
        PlanPulldownFrames(frames, out);
    }
    std::vector<TMPEGVideoFrameInfoList> handed;
    planner_.Flush(handed);
    Form(handed, out);
    // Runs after the last lists are formed, so the former keeps no reference past the end.
    former_.ReleaseKeptReference();
}

} // namespace korvane
