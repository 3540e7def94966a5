#pragma once
// Picture intake of the encoder: display numbers, field flags (pulldown and the
// automatic inverse pulldown), per-frame overrides, the encoder's own scene
// test, and the GOP planner and former. Pictures go in in display order; formed
// GOP lists (coded order, references set) come out for analysis and encoding.
#include "video/VideoConfig.h"
#include "video/VideoFrame.h"
#include "video/planning/GOPPlanner.h"
#include "video/planning/InversePulldown.h"
#include "video/planning/SceneChange.h"

#include <memory>
#include <vector>

namespace korvane {

class TMPEGVideoPicturePlanning {
public:
    explicit TMPEGVideoPicturePlanning(const TMPEGVideoEncodeParams& params);

    // Preview settings applied to the lists formed from now on.
    void SetPreviewMarks(int32_t interval, int32_t perGOP, bool analysisPass);
    // frame holds its source picture and motion-search speed; record carries the
    // overrides. Formed lists are appended to out.
    void Submit(TMPEGVideoFrameInfoPtr frame, const TMPEGVideoEncoder_Picture& record,
                std::vector<TMPEGVideoFrameInfoList>& out);
    // End of the pictures: everything still held is formed and handed out.
    void Flush(std::vector<TMPEGVideoFrameInfoList>& out);

    // Fields taken in: the source's fields under inverse pulldown, else the
    // fields of the coded pictures.
    int64_t FieldCount() const;

private:
    void Plan(TMPEGVideoFrameInfoPtr frame, const TMPEGVideoEncoder_Picture& overrides,
              std::vector<TMPEGVideoFrameInfoList>& out);
    void Form(std::vector<TMPEGVideoFrameInfoList>& handed, std::vector<TMPEGVideoFrameInfoList>& out);
    // Frames coming out of the inverse pulldown, planned in order.
    void PlanPulldownFrames(std::vector<TPulldownFrame>& frames, std::vector<TMPEGVideoFrameInfoList>& out);

    const TMPEGVideoEncodeParams& p_;
    TVideoPlannerSettings settings_;
    TVideoGOPPlanner planner_;
    TVideoGOPFormer former_;
    std::unique_ptr<TVideoInversePulldown> pulldown_;
    uint8_t pulldownSpeed_ = 0; // motion-search speed of the latest picture given to the pulldown
    TVideoSceneChange scene_;
    int32_t previewInterval_ = 0, previewsPerGOP_ = 0;
    bool analysisPass_ = false;
    int64_t displayNumber_ = 0;
    int64_t fieldCount_ = 0;
};

} // namespace korvane
