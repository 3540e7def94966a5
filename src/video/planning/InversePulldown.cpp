/*
 * Reassembles a stream of interlaced pictures into frames one field at a time, dropping a field
 * judged to repeat the frame under assembly. Push holds each picture back by one, so when the held
 * picture's two fields are placed the following picture serves as look-ahead. Field places them
 * into frame_ through Place, and once a frame holds two fields the next field first goes through
 * DecideRepeat and Emit. Emit hands out the frame with its merged overrides and, on a repeat,
 * flips parityTop_ so the next frame starts on the other field. Finish must be called last to
 * flush the held picture.
 */
#include "video/planning/InversePulldown.h"

#include "video/planning/FieldFlags.h"
#include "video/planning/PictureMeasures.h"

#include <cstring>

namespace korvane {

TVideoInversePulldown::TVideoInversePulldown(const TMPEGVideoEncoder_ImageFormat& format, bool topFieldFirst)
    : format_(format), sourceTopFirst_(topFieldFirst), parityTop_(topFieldFirst) {}

void TVideoInversePulldown::Push(std::unique_ptr<TMPEGVideoEncoder_YUVImage> picture,
                                 const TMPEGVideoEncoder_Picture& overrides,
                                 std::vector<TPulldownFrame>& out) {
    // Counted for every picture, including the first, which yields no fields until a second
    // picture arrives.
    inputFields_ += 2;
    if (held_) {
        Field(0, picture.get(), out);
        Field(1, picture.get(), out);
    }
    held_ = std::move(picture);
    heldOverrides_ = overrides;
    // Only the settings are kept; they are merged into every frame that receives one of the held
    // picture's fields.
    heldOverrides_.Image = {};
}

void TVideoInversePulldown::Finish(std::vector<TPulldownFrame>& out) {
    if (!held_) return;
    // Emitting a full frame resets placed_ to 0, so the else branch then fills a fresh frame with
    // both fields of the held picture.
    if (placed_ == 2) Emit(false, out);
    if (placed_ == 1) {
        // The missing field comes from the last picture.
        Place(parityTop_ ? 1 : 0);
        Emit(false, out);
    } else {
        Place(0);
        Place(1);
        Emit(false, out);
    }
    held_.reset();
}

bool TVideoInversePulldown::DecideRepeat(int p, const TMPEGVideoEncoder_YUVImage* companion,
                                         const TMPEGVideoEncoder_YUVImage* next) {
    // Every threshold scales with the luma area wh. In a steady cadence (more than three
    // alternations and the last frame not a repeat) the factors loosen from 2.5/2.0/10.0 to
    // 1.5/1.0/4.0.
    const double wh = LumaArea(*frame_);
    const bool steady = run_ > 3 && !previousRepeat_;
    const double k1 = steady ? 1.5 : 2.5, k2 = steady ? 1.0 : 2.0, k3 = steady ? 4.0 : 10.0;
    if (CombMeasure(*frame_, *frame_) >= 1.0 * wh) return false;
    // The held picture's field p against the assembled frame; for 720×480, wh is 345600, so v must
    // stay below 34560.
    const double v = FieldDifference(*frame_, *held_, p);
    if (v >= 0.1 * wh) return false;
    // If the held field is hardly closer to the frame than to the next picture, it is not taken as
    // a repeat.
    if (next && FieldDifference(*held_, *next, p) < k1 * v) return false;
    if (!companion || !next) return true;
    double a, b;
    if (sourceTopFirst_) {
        a = CombMeasure(*companion, *held_);
        b = CombMeasure(*next, *companion);
    } else {
        a = CombMeasure(*held_, *companion);
        b = CombMeasure(*companion, *next);
    }
    return (a > k2 * b && a > 0.05 * wh) || (a > k3 * b && a > 0.5 * wh) ||
           (steady && b < 0.15 * wh && v < 0.005 * wh);
}

void TVideoInversePulldown::Field(int iteration, const TMPEGVideoEncoder_YUVImage* next,
                                  std::vector<TPulldownFrame>& out) {
    const bool firstParity = placed_ % 2 == 0;
    // The frame's first field when placed_ is even; parity 0 when that position matches
    // parityTop_.
    const int p = (firstParity == parityTop_) ? 0 : 1;
    const TMPEGVideoEncoder_YUVImage* companion = iteration == 0 ? held_.get() : next;
    if (placed_ == 2) {
        bool repeat = DecideRepeat(p, companion, next);
        // In a 3:2 cadence repeats and plain frames alternate.
        if (repeat != previousRepeat_) {
            ++run_;
        } else {
            // A second repeat in a row after exactly two alternations becomes a plain frame; any
            // break in the alternation restarts the run.
            if (repeat && run_ == 2) repeat = false;
            run_ = 0;
        }
        previousRepeat_ = repeat;
        Emit(repeat, out);
        // Emit has flipped parityTop_, so the next field begins the new frame on the other parity.
        if (repeat) return; // the field is dropped
    }
    Place(p);
}

void TVideoInversePulldown::Place(int parity) {
    if (!frame_) {
        frame_ = std::make_unique<TMPEGVideoEncoder_YUVImage>(format_);
        merged_ = TMPEGVideoEncoder_Picture{};
    }
    CopyField(*held_, *frame_, parity);
    MergePictureOverrides(merged_, heldOverrides_);
    ++placed_;
}

void TVideoInversePulldown::Emit(bool repeat, std::vector<TPulldownFrame>& out) {
    TPulldownFrame& f = out.emplace_back();
    f.Image = std::move(frame_);
    f.TopFieldFirst = parityTop_;
    f.RepeatFirstField = repeat;
    f.Overrides = merged_;
    merged_ = TMPEGVideoEncoder_Picture{};
    placed_ = 0;
    if (repeat) parityTop_ = !parityTop_;
}

} // namespace korvane
