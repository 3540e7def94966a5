/*
 * Turns source pictures into GOP lists, then links each list for coding. TVideoGOPPlanner::Submit
 * picks I, P or B for each picture from the counters iLeft_, pLeft_ and bLeft_, which Restart
 * refills. It applies forced types, new groups and bit-rate changes, and hands a list over when
 * the GOP completes or grows too long, or, in realtime mode, at every reference.
 * TVideoGOPFormer::Form then fixes types, puts each list in coding order and sets forward and
 * backward references. Form also carries the last reference of one list into the next through
 * kept_, numbers the lists, and marks which pictures to reconstruct and preview.
 */
#include "video/planning/GOPPlanner.h"

#include "video/VideoConfig.h"
#include "video/ratecontrol/RateControlTypes.h"

#include <algorithm>

namespace korvane {

namespace {
constexpr uint8_t kI = MPEGVideoEncoder_PictureType_I;
constexpr uint8_t kP = MPEGVideoEncoder_PictureType_P;
constexpr uint8_t kB = MPEGVideoEncoder_PictureType_B;
} // namespace

TVideoPlannerSettings PlannerSettingsFrom(const TMPEGVideoEncodeParams& p) {
    TVideoPlannerSettings s;
    const TMPEGVideoEncoder_Config& c = p.Config;
    s.ICount = c.GOP_I_FrameCount;
    s.PCount = c.GOP_P_FrameCount;
    s.BCount = c.GOP_B_FrameCount;
    s.Closed = c.GOP_BitStreamForEdit;
    s.GOPLength = p.GOPLength;
    s.Unlimited = c.UnlimitedGOPLength;
    // Only the low seven bits of the configured mode are kept.
    s.RateControlMode = c.RateControlMode & 0x7F;
    s.Realtime = IsRealtimeMode(RateModeFromByte(s.RateControlMode));
    s.FrameRateDivisor = p.FrameRate.Divisor;
    s.AverageRate = p.AverageRate;
    s.PeakRate = p.PeakRate;
    s.FloorRate = p.FloorRate;
    s.Quality = c.Quality;
    return s;
}

// ---- Planner ----

TVideoGOPPlanner::TVideoGOPPlanner(const TVideoPlannerSettings& settings)
    : s_(settings), iLeft_(settings.ICount), mode_(settings.RateControlMode), rate_(settings.AverageRate),
      quality_(settings.Quality) {}

void TVideoGOPPlanner::Restart(bool keepLeadingB) {
    iLeft_ = s_.ICount;
    pLeft_ = 0;
    bLeft_ = keepLeadingB && !s_.Closed ? s_.BCount : 0;
}

// The list is stamped with the mode, rate and quality in force now, so a change applied after a
// handover affects only later lists.
void TVideoGOPPlanner::HandOver(std::vector<TMPEGVideoFrameInfoPtr> frames, bool complete,
                                std::vector<TMPEGVideoFrameInfoList>& out) {
    TMPEGVideoFrameInfoList& list = out.emplace_back();
    list.Frames = std::move(frames);
    list.RateControlMode = mode_;
    list.BitRate = rate_;
    list.Quality = quality_;
    list.Complete = complete;
}

// A CBR request becomes VBR_Manual, with the rate clamped between floor and peak, each at least
// 1024. For example, floor 0, peak 8,000,000 and a request of 10,000,000 give 8,000,000. A peak
// below the floor collapses to the floor. A CQ request takes the peak rate and a quality clamped
// to 0..100. Any other type changes nothing.
void TVideoGOPPlanner::ApplyBitRateChange(const TVideoPictureRequest& r) {
    if (r.BitRateType == MPEGVideoEncoder_RateControlMode_CBR) {
        const double lo = static_cast<double>(std::max<int64_t>(s_.FloorRate, 1024));
        const double hi = static_cast<double>(std::max<int64_t>(s_.PeakRate, 1024));
        mode_ = MPEGVideoEncoder_RateControlMode_VBR_Manual;
        rate_ = static_cast<int64_t>(std::clamp(r.BitRate, lo, std::max(lo, hi)));
        quality_ = 0;
    } else if (r.BitRateType == MPEGVideoEncoder_RateControlMode_CQ) {
        mode_ = MPEGVideoEncoder_RateControlMode_CQ;
        rate_ = s_.PeakRate;
        quality_ = std::clamp(r.BitRate, 0.0, 100.0);
    }
}

void TVideoGOPPlanner::Submit(TMPEGVideoFrameInfoPtr frame, const TVideoPictureRequest& r,
                              std::vector<TMPEGVideoFrameInfoList>& out) {
    bool forced = r.ForcePictType && !s_.Realtime;
    uint8_t type = r.PictType;
    // Forced types are ignored in realtime mode, and a forced B becomes P whenever
    // FrameRateDivisor exceeds 1.
    if (forced && type == kB && s_.FrameRateDivisor > 1) type = kP;

    // Bit-rate requests count only when the configured mode, not the current mode_, is VBR_Manual.
    const bool rateChange =
        r.ForceBitRate && s_.RateControlMode == MPEGVideoEncoder_RateControlMode_VBR_Manual;
    if (!s_.Realtime && (r.NewGroup || rateChange)) {
        // The picture opens a GOP of its own: whatever is listed ends here.
        if (!list_.empty()) HandOver(std::move(list_), true, out);
        list_.clear();
        Restart(false);
        if (rateChange) ApplyBitRateChange(r);
        forced = false;
    }

    bool still = false;
    if (forced) {
        if (type == kI) {
            if (!list_.empty() && list_.back()->PictureType == kB && !list_.back()->ForcedType)
                list_.back()->PictureType = kP;
            const int64_t size = static_cast<int64_t>(list_.size());
            // For example, with GOPLength 6 and 15 listed pictures, indices 14 down to 7 are
            // searched. If index 11 is the last non-B, pictures 0 through 11 are handed over and B
            // pictures 12 to 14 stay in front of the I.
            if (!s_.Unlimited && size > 2 * s_.GOPLength) {
                // Cut after the last reference in the list's second half; the
                // B pictures after it stay listed in front of the forced I.
                int64_t cut = size; // hand over everything when no reference is found
                for (int64_t i = size - 1; i >= size / 2; --i) {
                    if (list_[i]->PictureType != kB) {
                        cut = i + 1;
                        break;
                    }
                }
                std::vector<TMPEGVideoFrameInfoPtr> head(list_.begin(), list_.begin() + cut);
                std::vector<TMPEGVideoFrameInfoPtr> tail(list_.begin() + cut, list_.end());
                HandOver(std::move(head), true, out);
                list_ = std::move(tail);
            }
            iLeft_ = 0;
            pLeft_ = s_.PCount;
            bLeft_ = s_.BCount;
        } else {
            if (type == kP) bLeft_ = s_.BCount;
            still = r.StillImage;
        }
    } else if (bLeft_ >= 1) {
        type = kB;
        --bLeft_;
    } else if (pLeft_ < 1) {
        type = kI;
        if (iLeft_ >= 1) {
            --iLeft_;
            pLeft_ = s_.PCount;
            bLeft_ = s_.BCount;
        }
    } else {
        type = kP;
        --pLeft_;
        if (pLeft_ >= 1 || (!s_.Closed && iLeft_ >= 1)) bLeft_ = s_.BCount;
    }

    frame->PictureType = type;
    frame->ForcedType = forced;
    frame->StillImage = still;
    list_.push_back(std::move(frame));

    const int64_t size = static_cast<int64_t>(list_.size());
    // A forced non-I picture never completes a list.
    const bool complete = !(forced && type != kI) && iLeft_ == 0 && pLeft_ == 0 && bLeft_ == 0;
    // Past twice GOPLength any reference cuts the list, and past three times a B does too, unless
    // it is a still image. For example, with GOPLength 15, a P arriving as the 31st picture cuts.
    const bool cut = !s_.Unlimited && ((type != kB && size > 2 * s_.GOPLength) ||
                                       (type == kB && !still && size > 3 * s_.GOPLength));
    if (complete || cut) {
        HandOver(std::move(list_), true, out);
        list_.clear();
        Restart(true);
    } else if (s_.Realtime && type != kB) {
        HandOver(std::move(list_), false, out);
        list_.clear();
    }
}

// An empty list produces no output. Otherwise the final list carries EndOfStream.
void TVideoGOPPlanner::Flush(std::vector<TMPEGVideoFrameInfoList>& out) {
    if (list_.empty()) return;
    HandOver(std::move(list_), true, out);
    out.back().EndOfStream = true;
    list_.clear();
}

// ---- GOP forming ----

TVideoGOPFormer::TVideoGOPFormer(const TVideoPlannerSettings& settings) : s_(settings) {}

void TVideoGOPFormer::Form(TMPEGVideoFrameInfoList& list, int32_t previewInterval, int32_t previewsPerGOP,
                           bool analysisPass) {
    std::vector<TMPEGVideoFrameInfoPtr> frames = std::move(list.Frames);
    list.Frames.clear();
    const size_t n = frames.size();

    if (!s_.Realtime) {
        if (s_.Closed) {
            // Nothing in a closed GOP may look past its end or across its I pictures.
            for (size_t i = 0; i < n; ++i)
                if (frames[i]->PictureType == kB && (i + 1 == n || frames[i + 1]->PictureType == kI))
                    frames[i]->PictureType = kP;
        }
        // Without a reference carried from the previous list, the first picture must be intra.
        if (!kept_ && n > 0 && frames[0]->PictureType != kI) frames[0]->PictureType = kI;
    }

    std::vector<TMPEGVideoFrameInfoPtr> coded;
    coded.reserve(n);
    // newest and older are the two latest references in coding order. kept_ seeds newest, so a
    // leading B run can predict from the previous list.
    TMPEGVideoFrameInfoPtr newest = kept_, older;
    bool inheritedUsed = false;
    // The inherited reference belongs to a list that may be coding on another
    // thread right now; it already carries its kept mark, so it is not touched.
    auto use = [&](const TMPEGVideoFrameInfoPtr& ref) {
        if (ref == kept_)
            inheritedUsed = true;
        else
            ref->UsedAsReference = true;
    };
    // A P predicts from newest, and a P with no earlier reference is coded as I. The emitted
    // picture then becomes newest.
    auto emitReference = [&](const TMPEGVideoFrameInfoPtr& f) {
        f->Forward.reset();
        f->Backward.reset();
        if (f->PictureType == kP) {
            if (newest) {
                f->Forward = newest;
                use(newest);
            } else {
                f->PictureType = kI;
            }
        }
        older = newest;
        newest = f;
        coded.push_back(f);
    };
    auto emitB = [&](const TMPEGVideoFrameInfoPtr& f) {
        f->Forward.reset();
        f->Backward.reset();
        // A B is emitted after the reference that closes its run, so older comes before it in
        // display order and newest after it. For example, I0 B1 B2 P3 codes as I0 P3 B1 B2, with
        // B1 predicting from I0 and P3.
        if (older && newest) {
            f->Forward = older;
            f->Backward = newest;
            use(older);
            use(newest);
        } else {
            // No picture before it to predict from: code it on its own.
            f->PictureType = kI;
        }
        coded.push_back(f);
    };

    std::vector<TMPEGVideoFrameInfoPtr> queued;
    for (auto& f : frames) {
        if (f->PictureType == kB) {
            queued.push_back(f);
            continue;
        }
        emitReference(f);
        for (auto& b : queued)
            emitB(b);
        queued.clear();
    }
    // A trailing B run has no closing reference, so its last B becomes a P. For example, P3 B4 B5
    // codes as P3 P5 B4.
    if (!queued.empty()) {
        TMPEGVideoFrameInfoPtr last = queued.back();
        queued.pop_back();
        last->PictureType = kP;
        emitReference(last);
        for (auto& b : queued)
            emitB(b);
    }

    // A still mark survives only on a predicted picture that has a forward reference.
    for (auto& f : coded)
        if (f->StillImage && (f->PictureType == kI || !f->Forward)) f->StillImage = false;

    // InheritedReference is set only when some picture here predicts from the previous list's kept
    // picture.
    list.InheritedReference = inheritedUsed ? kept_ : nullptr;
    // In realtime mode with no P or B pictures configured, nothing is carried to the next list.
    // Otherwise the last reference in coding order is carried.
    const bool keepNone = s_.Realtime && s_.PCount == 0 && s_.BCount == 0;
    TMPEGVideoFrameInfoPtr lastReference;
    for (auto& f : coded)
        if (f->PictureType != kB) lastReference = f;
    kept_ = keepNone ? nullptr : lastReference;
    if (kept_) kept_->KeptAsReference = true;

    // Reconstruction and preview marks.
    const bool all = analysisPass || previewInterval == 1;
    const bool hasI = std::any_of(coded.begin(), coded.end(), [](auto& f) { return f->PictureType == kI; });
    int32_t previews = 0;
    for (size_t i = 0; i < coded.size(); ++i) {
        TMPEGVideoFrameInfo& f = *coded[i];
        f.GOPIndex = static_cast<int32_t>(i);
        if (all) {
            f.Reconstruct = f.Preview = true;
            continue;
        }
        // Otherwise only pictures that others predict from, or that the next list inherits, are
        // reconstructed.
        f.Reconstruct = f.UsedAsReference || f.KeptAsReference;
        f.Preview = false;
        if (previewInterval > 1) {
            const bool candidate = hasI ? f.PictureType == kI : f.Reconstruct;
            if (previewCountdown_ <= 0 && candidate && (previewsPerGOP <= 0 || previews < previewsPerGOP)) {
                f.Preview = true;
                f.Reconstruct = true;
                ++previews;
                previewCountdown_ = previewInterval;
            }
            --previewCountdown_;
        }
    }

    list.Frames = std::move(coded);
    // Every Form call numbers its list one higher than the previous call.
    list.SequenceNumber = sequence_++;
}

} // namespace korvane
