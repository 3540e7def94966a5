/*
 * Turns incoming pictures into coded-order GOP lists. PrepareFrame stamps each picture in display
 * order with its number, field flags and display time. Submit then types it by counting down the
 * I, P and B pictures left in the pattern. When every count reaches zero, or the list grows past
 * twice the GOP length, Submit hands the pending pictures to FormGOP. FormGOP orders them for
 * coding and remembers the last reference for the next list's leading B pictures. Flush passes on
 * whatever is still pending at the end.
 */
#include "video/PicturePlanner.h"

#include "video/GOPOrdering.h"

namespace korvane {

TMPEGVideoPicturePlanner::TMPEGVideoPicturePlanner(const TMPEGVideoEncodeParams& params)
    : p_(params), iLeft_(params.Config.GOP_I_FrameCount) {}

void TMPEGVideoPicturePlanner::PrepareFrame(TMPEGVideoFrameInfo& f, const TMPEGVideoEncoder_Picture& record) {
    const TMPEGVideoEncoder_Config& c = p_.Config;
    f.DisplayNumber = displayNumber_++;
    switch (c.VideoEncodeMode) {
    case MPEGVideoEncoder_VideoEncodeMode_Progressive:
        f.TopFieldFirst = true;
        f.RepeatFirstField = false;
        f.ProgressiveFrame = true;
        break;
    case MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown: {
        // The 3:2 pulldown cycle spans four frames: n 0 is top first, n 1 top first with a
        // repeated field, n 2 bottom first, and n 3 bottom first with a repeated field, so four
        // frames fill ten fields.
        const int n = static_cast<int>(f.DisplayNumber % 4);
        f.TopFieldFirst = n < 2;
        f.RepeatFirstField = n == 1 || n == 3;
        f.ProgressiveFrame = true;
        break;
    }
    default: // Interlace; inverse pulldown codes the frames as they come for now
        f.TopFieldFirst = c.TopFieldFirst != 0;
        f.RepeatFirstField = false;
        f.ProgressiveFrame = false;
        break;
    }
    f.FieldCount = fieldCount_;
    // The time is taken before this picture's fields are counted: with PictureRate 25, fieldCount_
    // 6 gives 6 / 50 = 0.12. A repeated first field adds a third field.
    f.DisplayTime = static_cast<long double>(fieldCount_) / (2 * p_.PictureRate);
    fieldCount_ += 2 + (f.RepeatFirstField ? 1 : 0);
    f.FrameQuality = record.FrameQuality > 0 ? record.FrameQuality : 1.0;
    f.StillImage = record.StillImage;
    f.NewGroup = record.NewGroup;
    f.ForceQuantizeMatrix = record.ForceQuantizeMatrix;
    f.IntraMatrix = record.IntraMatrix;
    f.NonIntraMatrix = record.NonIntraMatrix;
    f.ForcedType = record.ForcePictType;
    f.PictureType = record.PictType;
}

void TMPEGVideoPicturePlanner::Restart() {
    iLeft_ = p_.Config.GOP_I_FrameCount;
    pLeft_ = 0;
    bLeft_ = p_.Config.GOP_BitStreamForEdit ? 0 : p_.Config.GOP_B_FrameCount;
}

void TMPEGVideoPicturePlanner::Submit(TMPEGVideoFrameInfoPtr frame,
                                      std::vector<TMPEGVideoFrameInfoList>& out) {
    const TMPEGVideoEncoder_Config& c = p_.Config;
    // A new group (or a forced I) closes the current list first.
    const bool forcedI = frame->ForcedType && frame->PictureType == MPEGVideoEncoder_PictureType_I;
    if (frame->NewGroup || forcedI) {
        if (!pending_.empty()) FormGOP(out.emplace_back());
        iLeft_ = c.GOP_I_FrameCount;
        pLeft_ = 0;
        bLeft_ = 0;
    }

    // Follow the I/P/B pattern: it decides the type and where the GOP ends.
    uint8_t type = MPEGVideoEncoder_PictureType_I;
    if (bLeft_ >= 1) {
        --bLeft_;
        type = MPEGVideoEncoder_PictureType_B;
    } else if (pLeft_ < 1) {
        if (iLeft_ >= 1) {
            --iLeft_;
            pLeft_ = c.GOP_P_FrameCount;
            bLeft_ = c.GOP_B_FrameCount;
        }
    } else {
        --pLeft_;
        type = MPEGVideoEncoder_PictureType_P;
        // Example with 1 I, 2 P and 2 B: the types run I B B P B B P, and the last P leaves every
        // count at zero, so the list closes there.
        if (pLeft_ >= 1 || (!c.GOP_BitStreamForEdit && iLeft_ >= 1))
            bLeft_ = c.GOP_B_FrameCount;
        else
            bLeft_ = 0;
    }
    if (frame->ForcedType && frame->PictureType != MPEGVideoEncoder_PictureType_I) type = frame->PictureType;
    frame->PictureType = type;
    pending_.push_back(std::move(frame));

    const int64_t size = static_cast<int64_t>(pending_.size());
    const bool complete = iLeft_ == 0 && pLeft_ == 0 && bLeft_ == 0;
    const bool tooLong = !c.UnlimitedGOPLength && size > 2 * static_cast<int64_t>(p_.GOPLength);
    if (complete || tooLong) {
        FormGOP(out.emplace_back());
        Restart();
    }
}

bool TMPEGVideoPicturePlanner::Flush(TMPEGVideoFrameInfoList& out) {
    if (pending_.empty()) return false;
    FormGOP(out);
    return true;
}

void TMPEGVideoPicturePlanner::FormGOP(TMPEGVideoFrameInfoList& out) {
    out = TMPEGVideoFrameInfoList{};
    out.Frames = std::move(pending_);
    pending_.clear();
    out.InheritedReference = lastReference_;
    lastReference_ = OrderGOPForCoding(out.Frames, lastReference_);
    // Only an open pattern with B pictures starts the next list with B pictures.
    if (p_.Config.GOP_BitStreamForEdit || p_.Config.GOP_B_FrameCount == 0) lastReference_.reset();
    out.RateControlMode = p_.Config.RateControlMode & 0x7F;
    out.BitRate = p_.AverageRate;
    out.Quality = p_.Config.Quality;
    out.SequenceNumber = sequenceNumber_++;
    out.Complete = true;
}

} // namespace korvane
