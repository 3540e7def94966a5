/*
 * Turns filter settings into an ordered list of colour-program operations, rebuilt lazily after
 * any change, and applies them to one picture. The program runs through ColorProgramRunner, then
 * deinterlacing through Deinterlacer, and then, if enabled, the scene-change differences against
 * the neighbouring pictures are measured. A hook that is unset simply skips its step. Process
 * remembers the last next-difference, so consecutive frames measure each neighbouring pair only
 * once.
 */
#include "filters/VideoFilter.h"

#include "filters/SceneChange.h"

namespace korvane {

void TVideoFilter::Configure(const TVideoFilterSettings& settings) {
    // Equal settings keep the current program and leave dirty_ alone, so nothing is rebuilt.
    if (settings == settings_) return;
    settings_ = settings;
    dirty_ = true;
}

bool TVideoFilter::NeedsPrevious() const {
    // These three features compare a picture with its predecessor, so the caller must supply it.
    return settings_.SceneMeasure || settings_.TemporalStrength > 0 ||
           IsAdaptiveDeinterlace(settings_.Deinterlace);
}

void TVideoFilter::Rebuild() {
    program_.clear();
    auto add = [&](TVideoFilter_ColorCorrection_Method method, std::array<long double, 5> params) {
        TColorProgramOperation op;
        op.Method = method;
        op.Params = params;
        program_.push_back(op);
    };
    // Operations are appended in a fixed order: ghost reduction, spatial noise, temporal noise,
    // edge power, then colour correction.
    if (settings_.GhostReductionEnabled)
        for (const auto& g : settings_.GhostReduction)
            if (g.Enabled)
                add(g.Method == VideoFilter_GhostReduction_Method_Lum
                        ? VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum
                        : VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge,
                    {(long double)g.Offset, (long double)g.Scale, (long double)g.Blur, 0, 0});
    if (settings_.NoiseStrength > 0)
        add(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction,
            {(long double)settings_.NoiseStrength, (long double)settings_.NoiseRange, 0, 0, 0});
    if (settings_.TemporalStrength > 0)
        add(VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D,
            {(long double)settings_.TemporalStrength, settings_.TemporalHighQuality ? 1.0L : 0.0L, 0, 0, 0});
    // Always present; it does nothing when both amounts are 0.
    add(VideoFilter_ColorCorrection_Method_Filter_EdgePower,
        {(long double)settings_.EdgeHorizontal, (long double)settings_.EdgeVertical,
         settings_.EdgeFieldBased ? 1.0L : 0.0L, 0, 0});
    // Colour-correction entries are expanded into primitive operations by the colour
    // program; they travel here as they are.
    if (settings_.ColorCorrectionEnabled)
        for (const auto& e : settings_.ColorCorrection) {
            if (!e.Enabled) continue;
            TColorProgramOperation op;
            op.ColorSpace = e.ColorSpace;
            op.Method = e.Method;
            op.Params = e.Params;
            program_.push_back(op);
        }
    dirty_ = false;
}

// The first call after any change of settings rebuilds the program.
const std::vector<TColorProgramOperation>& TVideoFilter::Program() {
    if (dirty_) Rebuild();
    return program_;
}

void TVideoFilter::Process(TDIB& image, TFilterRequest& request) {
    const auto& program = Program();
    if (!program.empty() && ColorProgramRunner)
        ColorProgramRunner(program, image, request, settings_.InterlacedSource);

    TVideoFilter_DeinterlaceType type =
        request.Deinterlace != VideoFilter_Deinterlace_None ? request.Deinterlace : settings_.Deinterlace;
    if (!settings_.TopFieldFirst) type = MirrorDeinterlace(type);
    if (type != VideoFilter_Deinterlace_None && Deinterlacer)
        Deinterlacer(image, type, settings_.TopFieldFirst, request.Previous, request.Next);

    if (!settings_.SceneMeasure) {
        // With scene measurement off, both differences are -1 and the remembered value is dropped,
        // so turning it back on measures afresh.
        request.PreviousDifference = request.NextDifference = -1;
        remembered_ = false;
        return;
    }
    request.PreviousDifference = request.NextDifference = -1;
    if (request.Previous) {
        // When this frame directly follows the last one processed, the difference that call
        // measured towards its next picture is reused as this frame's previous difference instead
        // of being measured again.
        if (remembered_ && request.FrameNumber == rememberedFrame_ + 1) {
            request.PreviousDifference = rememberedNext_;
            request.BlockArea = rememberedArea_;
        } else {
            const TPictureDifference d = MeasureDifference(image, *request.Previous);
            request.PreviousDifference = d.Value;
            request.BlockArea = d.BlockArea;
        }
    }
    if (request.Next) {
        const TPictureDifference d = MeasureDifference(image, *request.Next);
        request.NextDifference = d.Value;
        request.BlockArea = d.BlockArea;
    }
    // Stored even when there was no next picture, in which case -1 is what the following frame
    // reuses.
    remembered_ = true;
    rememberedFrame_ = request.FrameNumber;
    rememberedNext_ = request.NextDifference;
    rememberedArea_ = request.BlockArea;
}

} // namespace korvane
