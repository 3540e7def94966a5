/*
 * Translates a job's first source and its MPEG video settings, together with the facts the opened
 * readers report, into the picture chain's settings: the filter stage, the field-rate and
 * inverse-telecine modes, the rate and count inputs, and the geometry with both pixel aspects.
 * Only SourceList[0] is read. Conflicting modes and an unusable output rate raise
 * EFrameMappingError before any settings are returned. Two small helpers map the job's deinterlace
 * enumeration onto the filter's and fetch its display name for the messages.
 */
#include "job/FilterChainConfig.h"

#include "base/Format.h"

namespace korvane {

namespace {

// Converts by ordinal value, so the two enumerations must list their members in the same order.
TVideoFilter_DeinterlaceType FilterType(jobenum::DeinterlaceType t) {
    return static_cast<TVideoFilter_DeinterlaceType>(static_cast<int32_t>(t));
}

// The user-facing name of a deinterlace type, used only in the conflict messages below.
std::string DisplayName(jobenum::DeinterlaceType t) {
    return jobenum::DeinterlaceTypeInfo().DisplayName(static_cast<int>(t));
}

} // namespace

TFilterChainSettings FilterChainSettingsFromJob(const TMPEGEncodeJob& job, const TChainSourceFacts& facts,
                                                bool noFilter) {
    // An empty source list is refused before SourceList[0] is touched.
    if (job.SourceList.Count() == 0) throw EFrameMappingError("The job has no source");
    const TMPEGEncodeJob_Source_Video& v = job.SourceList[0].Video;
    const TMPEGVideoConfig& mpeg = job.MPEG.Video;
    TFilterChainSettings s;

    // The filter stage.
    TVideoFilterSettings& f = s.Filter;
    // Noise and edge values are copied only when their switch is on; otherwise these fields keep
    // the defaults of a freshly made TVideoFilterSettings.
    if (v.EnableNoiseReduction) {
        f.NoiseStrength = v.NoiseReduction;
        f.NoiseRange = v.NoiseReductionRange;
        f.TemporalStrength = v.NoiseReduction3D;
        f.TemporalHighQuality = v.NoiseReduction3DHiCQ;
    }
    if (v.EnableEdgePower) {
        f.EdgeHorizontal = v.EdgePowerX;
        f.EdgeVertical = v.EdgePowerY;
        f.EdgeFieldBased = v.EdgePowerField;
    }
    // A disabled deinterlace yields None even when a type is stored in the job.
    f.Deinterlace = v.EnableDeinterlace ? FilterType(v.Deinterlace) : VideoFilter_Deinterlace_None;
    f.InterlacedSource = v.InterlaceImage;
    f.TopFieldFirst = v.TopFieldFirst;
    f.SceneMeasure = v.AutoForceIPict;
    if ((!v.EnableForceIPict && mpeg.GOP_P_FrameCount == 0 && mpeg.GOP_B_FrameCount == 0) ||
        mpeg.RateControlMode == cfg::RateControlMode::Realtime_CBR ||
        mpeg.RateControlMode == cfg::RateControlMode::Realtime_CQ || !facts.EncodesVideo)
        f.SceneMeasure = false;
    const auto& cc = v.ColorCorrection;
    // Either mode switches the stage on; when both flags are set, the easy mode's single entry is
    // used and the custom list is not read.
    f.ColorCorrectionEnabled = cc.Enabled || cc.EnableCustom;
    if (cc.Enabled) {
        TVideoFilter_ColorCorrectionEntry e;
        e.ColorSpace = VideoFilter_ColorCorrection_ColorSpace_Easy;
        e.Method = VideoFilter_ColorCorrection_Method_Easy;
        e.Params = {(long double)cc.Brightness, (long double)cc.Contrast, (long double)cc.Gamma,
                    (long double)cc.RedContrast, (long double)cc.BlueContrast};
        f.ColorCorrection = {e};
    } else if (cc.EnableCustom) {
        for (const auto& item : cc.Customs.GetFilterList())
            f.ColorCorrection.push_back(
                {item.enabled, static_cast<TVideoFilter_ColorCorrection_ColorSpace>(item.colorSpace),
                 static_cast<TVideoFilter_ColorCorrection_Method>(item.method), item.params});
    }
    // The ghost-reduction entries are copied even when the stage is disabled;
    // GhostReductionEnabled carries the switch.
    f.GhostReductionEnabled = v.EnableGhostReduction;
    for (const auto& g : v.GhostReduction.GetFilterList())
        f.GhostReduction.push_back({g.enabled, static_cast<TVideoFilter_GhostReduction_Method>(g.method),
                                    g.offset, g.scale, g.blur});

    // Modes.
    const bool itActive = v.DeinterlaceEx.FrameListActive();
    // A deinterlace type that IsFieldDeinterlace reports conflicts with inverse telecine and with
    // 3:2 pulldown; both checks raise before any rate is set.
    const bool fieldRate = v.EnableDeinterlace && jobenum::IsFieldDeinterlace(v.Deinterlace);
    if (fieldRate && itActive)
        throw EFrameMappingError(Format("You can not use %s with Inverse telecine at the same time.",
                                        DisplayName(v.Deinterlace).c_str()));
    if (fieldRate && v.Enable32Pulldown)
        throw EFrameMappingError(Format("3:2 pulldown and %s are not able to be done at the same time.",
                                        DisplayName(v.Deinterlace).c_str()));
    // FieldRateType is set only in field-rate mode and otherwise keeps its default.
    if (fieldRate) s.FieldRateType = FilterType(v.Deinterlace);

    // Rates and counts.
    TFrameRateInput& r = s.Rates;
    r.OutputRate = mpeg.FramesPerSecond();
    // The negated comparison rejects a NaN rate as well as zero and negatives; the message shows
    // the job's FrameRate value, not the computed rate.
    if (!(r.OutputRate > 0))
        throw EFrameMappingError(Format("The MPEG frame rate (%d) is not valid", mpeg.FrameRate));
    r.ReaderDecodes = facts.VideoDecodes;
    r.ReaderRate = facts.VideoRate;
    // With inverse telecine the frame list's length is the source count, in place of the reader's
    // frame count.
    r.SourceCount = itActive ? int64_t(v.DeinterlaceEx.FrameList.size()) : facts.VideoCount;
    r.InverseTelecine = itActive;
    r.FrameRate1 = v.DeinterlaceEx.FrameRate1;
    r.FrameRate2 = v.DeinterlaceEx.FrameRate2;
    r.AudioDecodes = facts.AudioDecodes;
    r.AudioSamples = facts.AudioSamples;
    r.AudioSamplesPerSecond = facts.AudioSamplesPerSecond;
    r.NoConvertFrameRate = v.NoConvertFrameRate;
    r.Pulldown = v.Enable32Pulldown;
    r.FieldRate = fieldRate;
    if (itActive) {
        // Pictures of the frame list; a repeated entry shows the nearest earlier one without the mark.
        const std::vector<TDeinterlaceFrameEntry> list = v.DeinterlaceEx.FrameList;
        // The lambda holds its own copy of the frame list, so it stays usable after the job is
        // gone. Example: with flags 0, 1, 1 at entries 0 to 2, p = 2 walks back to entry 0 and
        // returns its position and method; entry 0 is returned even when it carries the mark. An
        // index outside the list returns false and leaves field and type untouched.
        s.InverseTelecine = [list](int64_t p, int64_t& field, TVideoFilter_DeinterlaceType& type) {
            if (p < 0 || p >= int64_t(list.size())) return false;
            while (p > 0 && (list[size_t(p)].flags & 1))
                --p;
            field = list[size_t(p)].position;
            type = FilterType(list[size_t(p)].method);
            return true;
        };
    }

    // Geometry.
    s.OutputWidth = mpeg.Width;
    s.OutputHeight = mpeg.Height;
    // The four clipping edges come first, then the four mask edges, each in left, top, right,
    // bottom order.
    s.Clip = {v.Clipping.Enabled, v.Clipping.Left,      v.Clipping.Top,
              v.Clipping.Right,   v.Clipping.Bottom,    v.Clipping.LeftMask,
              v.Clipping.TopMask, v.Clipping.RightMask, v.Clipping.BottomMask};
    // The arrange type is converted by ordinal, like the deinterlace type.
    s.Arrange.Type = static_cast<TImageArrangeType>(static_cast<int32_t>(v.ImageArrange.ArrangeType));
    s.Arrange.Width = v.ImageArrange.Width;
    s.Arrange.Height = v.ImageArrange.Height;
    s.Arrange.FillColor = v.ImageArrange.FillColor;
    s.SourceAspect = SourcePixelAspect(v.AspectRatio, facts.Width, facts.Height);
    // Only the MPEG-2 stream type is told apart here; any other stream type is passed as false.
    s.OutputAspect = OutputPixelAspect(mpeg.StreamType == cfg::VideoStreamType::MPEG2,
                                       uint32_t(mpeg.AspectRatio), mpeg.Width, mpeg.Height);
    s.InterlaceImage = v.InterlaceImage;
    s.TopFieldFirst = v.TopFieldFirst;
    s.NoFilter = noFilter;
    return s;
}

} // namespace korvane
