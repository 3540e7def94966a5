#pragma once
// Picture-type planning: gives every incoming picture (display order) its type
// from the I/P/B pattern and the forced types, groups the pictures into GOP
// lists, and turns each handed-over list into coded order with its references.
//
// Two halves, both free of pixels so they can be driven by plain records:
//  - TVideoGOPPlanner: type counters, forced types, new groups, bit-rate changes
//    and the cut rules; hands over display-order lists.
//  - TVideoGOPFormer: closed-GOP fixes, coded order, references, the reference
//    kept for the next list, reconstruction and preview marks, sequence numbers.
#include "video/VideoFrame.h"

#include <cstdint>
#include <vector>

namespace korvane {

struct TVideoPlannerSettings {
    int32_t ICount = 1, PCount = 4, BCount = 2;
    bool Closed = false;    // GOP_BitStreamForEdit
    int64_t GOPLength = 15; // nominal pictures per GOP
    bool Unlimited = false; // never cut over-long lists
    bool Realtime = false;  // Realtime_CBR / Realtime_CQ
    int32_t FrameRateDivisor = 1;
    uint8_t RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    int64_t AverageRate = 0, PeakRate = 0, FloorRate = 0;
    double Quality = 0;
};

// Settings of an encode from its validated parameters.
struct TMPEGVideoEncodeParams;
TVideoPlannerSettings PlannerSettingsFrom(const TMPEGVideoEncodeParams& params);

// The per-picture requests the planner acts on (from the picture record).
struct TVideoPictureRequest {
    bool ForcePictType = false;
    uint8_t PictType = MPEGVideoEncoder_PictureType_I;
    bool StillImage = false;
    bool NewGroup = false;
    bool ForceBitRate = false;
    uint8_t BitRateType = 0;
    double BitRate = 0;
};

class TVideoGOPPlanner {
public:
    explicit TVideoGOPPlanner(const TVideoPlannerSettings& settings);

    // Types the picture and appends it; lists handed over are appended to out in
    // order (display order, Complete set for finished GOPs).
    void Submit(TMPEGVideoFrameInfoPtr frame, const TVideoPictureRequest& request,
                std::vector<TMPEGVideoFrameInfoList>& out);
    // Hands over whatever is listed as a complete GOP.
    void Flush(std::vector<TMPEGVideoFrameInfoList>& out);

private:
    void HandOver(std::vector<TMPEGVideoFrameInfoPtr> frames, bool complete,
                  std::vector<TMPEGVideoFrameInfoList>& out);
    void Restart(bool keepLeadingB);
    void ApplyBitRateChange(const TVideoPictureRequest& request);

    TVideoPlannerSettings s_;
    int32_t iLeft_, pLeft_ = 0, bLeft_ = 0;
    uint8_t mode_;
    int64_t rate_;
    double quality_;
    std::vector<TMPEGVideoFrameInfoPtr> list_;
};

class TVideoGOPFormer {
public:
    explicit TVideoGOPFormer(const TVideoPlannerSettings& settings);

    // Display order in, coded order out (in place), with references, marks and
    // the list's sequence number. previewInterval/previewsPerGOP as read for
    // this list; analysisPass marks everything.
    void Form(TMPEGVideoFrameInfoList& list, int32_t previewInterval, int32_t previewsPerGOP,
              bool analysisPass);

    // End of the pass: nothing follows that could use the kept reference.
    void ReleaseKeptReference() { kept_.reset(); }

private:
    TVideoPlannerSettings s_;
    TMPEGVideoFrameInfoPtr kept_;
    int64_t sequence_ = 0;
    int32_t previewCountdown_ = 0;
};

} // namespace korvane
