/*
 * Converts between output frame numbers and source positions, and plans field reads. The
 * TFrameMapping constructor derives the source rate s_, source count c_, output count n_ and
 * position limit from the rates. Map turns output frame n into a position inside that limit.
 * PulldownPicture splits a pulldown position into one or two source pictures. PlanFieldRead turns
 * a field number and deinterlace type into the frame to read, a weave flag and the per-picture
 * method.
 */
#include "filters/FrameMapping.h"

#include "base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace korvane {

bool IsFieldRateDeinterlace(TVideoFilter_DeinterlaceType type) {
    // Relies on the six field-rate types being consecutive in the enum; PlanFieldRead's tables
    // index them in the same order.
    return type >= VideoFilter_Deinterlace_Field_Double &&
           type <= VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2;
}

bool IsAdaptiveDeinterlace(TVideoFilter_DeinterlaceType type) {
    switch (type) {
    case VideoFilter_Deinterlace_TopFieldEx:
    case VideoFilter_Deinterlace_TopFieldEx_Anime:
    case VideoFilter_Deinterlace_TopFieldEx_Anime2:
    case VideoFilter_Deinterlace_BottomFieldEx:
    case VideoFilter_Deinterlace_BottomFieldEx_Anime:
    case VideoFilter_Deinterlace_BottomFieldEx_Anime2:
    case VideoFilter_Deinterlace_DoubleEx:
    case VideoFilter_Deinterlace_Field_DoubleEx:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime:
    case VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2:
        return true;
    default:
        return false;
    }
}

TVideoFilter_DeinterlaceType MirrorDeinterlace(TVideoFilter_DeinterlaceType type) {
    // Shifts by four between the top-field range and the bottom-field range, so each type maps to
    // the one in the same place of the other range; other types come back unchanged.
    if (type >= VideoFilter_Deinterlace_TopField && type <= VideoFilter_Deinterlace_TopFieldEx_Anime2)
        return TVideoFilter_DeinterlaceType(type + 4);
    if (type >= VideoFilter_Deinterlace_BottomField && type <= VideoFilter_Deinterlace_BottomFieldEx_Anime2)
        return TVideoFilter_DeinterlaceType(type - 4);
    return type;
}

TFrameMapping::TFrameMapping(const TFrameRateInput& in) {
    if (!(in.OutputRate > 0)) throw EFrameMappingError("The MPEG frame rate must be above zero");
    if (in.InverseTelecine && (in.FrameRate1 <= 0 || in.FrameRate2 <= 0))
        throw EFrameMappingError("Inverse telecine frame rate factors must be above zero");
    if (in.AudioDecodes && in.AudioSamplesPerSecond <= 0)
        throw EFrameMappingError("The audio sampling rate must be above zero");
    if (in.Pulldown && in.FieldRate)
        throw EFrameMappingError(
            "3:2 pulldown and field-rate deinterlacing are not able to be done at the same time.");
    m_ = in.OutputRate;
    // s_ is the reader rate when the reader decodes at a positive rate, else the output rate.
    // Inverse telecine then scales it by FrameRate1 / FrameRate2.
    s_ = (!in.ReaderDecodes || !(in.ReaderRate > 0)) ? m_ : in.ReaderRate;
    if (in.InverseTelecine) s_ = s_ * in.FrameRate1 / in.FrameRate2;
    c_ = in.SourceCount;
    // Longer audio raises c_: 96000 samples at 48000 Hz is 2 s, which at s_ = 25 gives 50
    // pictures. The 1e15 bound keeps the conversion to int64_t in range.
    if (in.AudioDecodes && in.AudioSamples > 0) {
        const long double seconds = static_cast<long double>(in.AudioSamples) / in.AudioSamplesPerSecond;
        const long double frames = std::ceil(seconds * s_);
        if (frames > c_ && frames < 1e15L) c_ = static_cast<int64_t>(frames);
    }
    c_ = std::max<int64_t>(c_, 1);
    noConvert_ = in.NoConvertFrameRate;
    // Example: m_ = 30, s_ = 24, c_ = 240 gives 300 output frames.
    const long double counted = in.NoConvertFrameRate ? c_ : Round(m_ / s_ * c_);
    n_ = std::max<int64_t>(counted < 1e15L ? static_cast<int64_t>(counted) : int64_t(1e15), 1);
    pulldown_ = in.Pulldown;
    limit_ = c_;
    if (in.FieldRate) {
        // Positions now count fields. With limit 2c - 1 the last position is field 2c - 2, an even
        // field, which needs no frame c to weave with.
        s_ *= 2;
        limit_ = 2 * c_ - 1;
    } else if (in.Pulldown) {
        // Four source pictures make five positions; for example c_ = 8 gives Trunc(10) - 1 = 9.
        s_ *= 1.25L;
        // One source picture still makes one pulled-down picture.
        limit_ = std::max<int64_t>(Trunc(c_ * 1.25L) - 1, 1);
    }
}

int64_t TFrameMapping::Map(int64_t n) const {
    int64_t p;
    if (noConvert_) {
        p = n;
    } else {
        // A ratio within 0.01 of a whole number on either side is that whole number,
        // so a source that is almost half the output rate shows each picture twice.
        const long double up = s_ / m_, down = m_ / s_;
        const long double wholeUp = std::round(up), wholeDown = std::round(down);
        // Example: s_ = 60, m_ = 30 gives up = 2 and p = 2n. s_ = 15, m_ = 30 gives down = 2 and p
        // = n / 2 rounded toward minus infinity, so n = -3 gives -2. The test |s_ - m_| >= 1 keeps
        // nearly equal rates off both paths.
        if (std::fabs(s_ - m_) >= 1 && wholeUp >= 1 && std::fabs(up - wholeUp) < 0.01L)
            p = n * static_cast<int64_t>(wholeUp);
        else if (std::fabs(s_ - m_) >= 1 && wholeDown >= 1 && std::fabs(down - wholeDown) < 0.01L) {
            const int64_t k = static_cast<int64_t>(wholeDown);
            p = n >= 0 ? n / k : -((-n + k - 1) / k);
        } else
            p = Round(up * n);
    }
    // Positions are clamped to 0 through limit_ - 1.
    if (p < 0) p = 0;
    if (p >= limit_) p = limit_ - 1;
    return p;
}

TPulldownPicture PulldownPicture(int64_t p) {
    TPulldownPicture r;
    if (p < 0) p = 0;
    // Every five positions cover four source pictures, and phases 1 and 2 pair two neighbours.
    // Example: p = 7 gives base 4 and phase 2, so First 5 and Second 6.
    const int64_t base = (p / 5) * 4;
    r.Phase = static_cast<int32_t>(p % 5);
    switch (r.Phase) {
    case 0:
        r.First = base;
        break;
    case 1:
        r.First = base, r.Second = base + 1;
        break;
    case 2:
        r.First = base + 1, r.Second = base + 2;
        break;
    case 3:
        r.First = base + 2;
        break;
    default:
        r.First = base + 3;
        break;
    }
    return r;
}

TFieldRead PlanFieldRead(TVideoFilter_DeinterlaceType type, int64_t f, bool noFilter, bool topFieldFirst) {
    TFieldRead r;
    r.Type = type;
    r.TopFieldFirst = topFieldFirst;
    if (f < 0) f = 0;
    const bool odd = (f & 1) != 0;
    if (!noFilter) {
        const bool frameMethod = (type >= VideoFilter_Deinterlace_TopField &&
                                  type <= VideoFilter_Deinterlace_BottomFieldEx_Anime2) ||
                                 type == VideoFilter_Deinterlace_DoubleEx;
        // Example: f = 5 makes the top-field methods read field 6 (frame 3) and the others field 4
        // (frame 2).
        if (frameMethod && odd) {
            // Whole-frame methods read a frame: the top-field ones the next, the others the previous.
            const bool up =
                type >= VideoFilter_Deinterlace_TopField && type <= VideoFilter_Deinterlace_TopFieldEx_Anime2;
            f = up ? (f / 2 + 1) * 2 : (f / 2) * 2;
        } else if (IsFieldRateDeinterlace(type)) {
            // Field_Double and Field_DoubleEx keep odd fields odd, so those fields weave. The
            // other types snap to the even field and use the top variant for even fields and the
            // bottom one for odd. Example: Field_TopBottomField with f = 5 gives field 4, frame 2
            // and BottomField, with no weave.
            static const int32_t offsets[6][2] = {{0, 1}, {0, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
            static const TVideoFilter_DeinterlaceType substitutes[6][2] = {
                {VideoFilter_Deinterlace_Double, VideoFilter_Deinterlace_Double},
                {VideoFilter_Deinterlace_DoubleEx, VideoFilter_Deinterlace_DoubleEx},
                {VideoFilter_Deinterlace_TopField, VideoFilter_Deinterlace_BottomField},
                {VideoFilter_Deinterlace_TopFieldEx, VideoFilter_Deinterlace_BottomFieldEx},
                {VideoFilter_Deinterlace_TopFieldEx_Anime, VideoFilter_Deinterlace_BottomFieldEx_Anime},
                {VideoFilter_Deinterlace_TopFieldEx_Anime2, VideoFilter_Deinterlace_BottomFieldEx_Anime2}};
            const int32_t row = type - VideoFilter_Deinterlace_Field_Double;
            f = (f / 2) * 2 + offsets[row][odd ? 1 : 0];
            r.Type = substitutes[row][odd ? 1 : 0];
        }
    }
    r.Frame = f / 2;
    if (f & 1) {
        r.Weave = true;
        // A woven picture starts with the other field, so its field order is flipped.
        r.TopFieldFirst = !topFieldFirst;
    }
    // Odd fields still weave under noFilter, but no method is applied.
    if (noFilter) r.Type = VideoFilter_Deinterlace_None;
    return r;
}

} // namespace korvane
