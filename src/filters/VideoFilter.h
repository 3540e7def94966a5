#pragma once
// The filter stage of the picture chain. One fixed order per picture:
//   1. the colour program: ghost reduction items, spatial noise reduction, temporal
//      noise reduction, edge sharpening, then the colour correction list;
//   2. deinterlacing (the request's method, or the stage's own);
//   3. the scene measure (differences to the neighbours).
// The stage builds the program's operation list itself; running the operations and
// the deinterlace methods are plug-in slots (ColorProgramRunner, Deinterlacer) that
// the individual picture filters fill. Without them the steps leave the picture as
// it is.
#include "filters/FrameMapping.h"
#include "sources/DIB.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace korvane {

// Operation kinds of the colour program, in the colour-correction method order.
enum TVideoFilter_ColorCorrection_Method : int32_t {
    VideoFilter_ColorCorrection_Method_Brightness,
    VideoFilter_ColorCorrection_Method_Contrast,
    VideoFilter_ColorCorrection_Method_Gamma,
    VideoFilter_ColorCorrection_Method_Chroma,
    VideoFilter_ColorCorrection_Method_Hue,
    VideoFilter_ColorCorrection_Method_DarkDown,
    VideoFilter_ColorCorrection_Method_Contrast_0,
    VideoFilter_ColorCorrection_Method_Contrast_1,
    VideoFilter_ColorCorrection_Method_DescaleCCIR601,
    VideoFilter_ColorCorrection_Method_Map_0_255,
    VideoFilter_ColorCorrection_Method_Low_Clip,
    VideoFilter_ColorCorrection_Method_High_Clip,
    VideoFilter_ColorCorrection_Method_LowHigh_Clip,
    VideoFilter_ColorCorrection_Method_Easy,
    VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge,
    VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum,
    VideoFilter_ColorCorrection_Method_Filter_EdgePower,
    VideoFilter_ColorCorrection_Method_Filter_NoiseReduction,
    VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D,
};
enum TVideoFilter_ColorCorrection_ColorSpace : int32_t {
    VideoFilter_ColorCorrection_ColorSpace_RGB,
    VideoFilter_ColorCorrection_ColorSpace_YUV,
    VideoFilter_ColorCorrection_ColorSpace_CMYK,
    VideoFilter_ColorCorrection_ColorSpace_HSV,
    VideoFilter_ColorCorrection_ColorSpace_Easy,
    VideoFilter_ColorCorrection_ColorSpace_Filter,
};
enum TVideoFilter_GhostReduction_Method : int32_t {
    VideoFilter_GhostReduction_Method_Edge,
    VideoFilter_GhostReduction_Method_Lum,
};

struct TVideoFilter_ColorCorrectionEntry {
    bool Enabled = true;
    TVideoFilter_ColorCorrection_ColorSpace ColorSpace = VideoFilter_ColorCorrection_ColorSpace_RGB;
    TVideoFilter_ColorCorrection_Method Method = VideoFilter_ColorCorrection_Method_Brightness;
    std::array<long double, 5> Params{};
    bool operator==(const TVideoFilter_ColorCorrectionEntry&) const = default;
};
using TVideoFilter_ColorCorrectionList = std::vector<TVideoFilter_ColorCorrectionEntry>;

struct TVideoFilter_GhostReductionEntry {
    bool Enabled = true;
    TVideoFilter_GhostReduction_Method Method = VideoFilter_GhostReduction_Method_Edge;
    int32_t Offset = 0, Scale = 0, Blur = 0;
    bool operator==(const TVideoFilter_GhostReductionEntry&) const = default;
};
using TVideoFilter_GhostReductionList = std::vector<TVideoFilter_GhostReductionEntry>;

// Everything the stage is configured with; comparing two tells whether to rebuild.
struct TVideoFilterSettings {
    int32_t NoiseStrength = 0, NoiseRange = 1, TemporalStrength = 0;
    bool TemporalHighQuality = false;
    int32_t EdgeHorizontal = 0, EdgeVertical = 0;
    bool EdgeFieldBased = false;
    TVideoFilter_DeinterlaceType Deinterlace = VideoFilter_Deinterlace_None;
    bool InterlacedSource = false;
    bool TopFieldFirst = false;
    bool ColorCorrectionEnabled = false;
    TVideoFilter_ColorCorrectionList ColorCorrection;
    bool GhostReductionEnabled = false;
    TVideoFilter_GhostReductionList GhostReduction;
    bool SceneMeasure = false;
    bool Preview = false;
    bool operator==(const TVideoFilterSettings&) const = default;
};

// One operation of the colour program (parameters as the method reads them).
struct TColorProgramOperation {
    TVideoFilter_ColorCorrection_ColorSpace ColorSpace = VideoFilter_ColorCorrection_ColorSpace_Filter;
    TVideoFilter_ColorCorrection_Method Method = VideoFilter_ColorCorrection_Method_Brightness;
    std::array<long double, 5> Params{};
};

// One filtered picture's request.
struct TFilterRequest {
    int64_t FrameNumber = 0;
    TVideoFilter_DeinterlaceType Deinterlace = VideoFilter_Deinterlace_None; // None: the stage's own
    const TDIB* Previous = nullptr;                                          // absent when null
    const TDIB* Next = nullptr;
    int32_t PreviousDifference = -1;
    int32_t NextDifference = -1;
    int64_t BlockArea = 0;
};

// Slots for the individual picture filters.
using TColorProgramRunner = std::function<void(const std::vector<TColorProgramOperation>& program,
                                               TDIB& image, const TFilterRequest& request, bool interlaced)>;
using TDeinterlacer = std::function<void(TDIB& image, TVideoFilter_DeinterlaceType type, bool topFieldFirst,
                                         const TDIB* previous, const TDIB* next)>;

class TVideoFilter {
public:
    // Marks the stage dirty only when something changed.
    void Configure(const TVideoFilterSettings& settings);
    const TVideoFilterSettings& Settings() const { return settings_; }
    bool Dirty() const { return dirty_; }

    // True when the scene measure, temporal noise reduction or an adaptive
    // deinterlace method is on; previous and next are needed alike.
    bool NeedsPrevious() const;
    bool NeedsNext() const { return NeedsPrevious(); }

    // Runs the fixed order on image in place and fills the request's differences.
    void Process(TDIB& image, TFilterRequest& request);

    // The operation list the settings give (rebuilt when dirty).
    const std::vector<TColorProgramOperation>& Program();

    TColorProgramRunner ColorProgramRunner;
    TDeinterlacer Deinterlacer;
    // For previews whose temporal noise filter fetches frames itself (null in the chain).
    std::function<bool(int64_t frame, TDIB& image)> FrameSupplier;

private:
    void Rebuild();
    TVideoFilterSettings settings_;
    bool dirty_ = true;
    std::vector<TColorProgramOperation> program_;
    bool remembered_ = false;
    int64_t rememberedFrame_ = 0;
    int32_t rememberedNext_ = -1;
    int64_t rememberedArea_ = 0;
};

} // namespace korvane
