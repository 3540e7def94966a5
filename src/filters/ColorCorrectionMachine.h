#pragma once
// The colour correction program: the list of colour corrections and picture
// filters expanded into primitives, built into steps (runs of colour primitives
// applied per pixel, and single filter steps) and run on a picture with its
// neighbours and frame number.
#include "filters/VideoFilter.h"
#include "sources/DIB.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace korvane {

// Parameter names and ranges of a (colour space, method) pair, as the dialogs show them.
struct TVideoFilter_ColorCorrection_ParamsInfo {
    int32_t Count = 0;
    struct TParam {
        double Min = 0, Max = 0;
        const char* Name = "";
    };
    std::array<TParam, 5> Params{};
};
TVideoFilter_ColorCorrection_ParamsInfo
ColorCorrectionParamsInfo(TVideoFilter_ColorCorrection_ColorSpace space,
                          TVideoFilter_ColorCorrection_Method method);
int32_t ColorSpaceChannels(TVideoFilter_ColorCorrection_ColorSpace space);

// One expanded primitive (internal units).
struct TColorPrimitive {
    TVideoFilter_ColorCorrection_ColorSpace ColorSpace = VideoFilter_ColorCorrection_ColorSpace_RGB;
    TVideoFilter_ColorCorrection_Method Method = VideoFilter_ColorCorrection_Method_Brightness;
    std::array<double, 5> Params{};
    bool IsFilter() const { return ColorSpace == VideoFilter_ColorCorrection_ColorSpace_Filter; }
};

// Progress of a run: work done and total, in rows.
using TColorProgramProgress = std::function<void(int64_t done, int64_t total)>;

// The working-value colour space conversions (R, G, B in; channels out), exposed
// for tests.
void ConvertFromRGB(TVideoFilter_ColorCorrection_ColorSpace space, int32_t* v);
void ConvertToRGB(TVideoFilter_ColorCorrection_ColorSpace space, int32_t* v);

class TColorCorrectionMachine {
public:
    TColorCorrectionMachine();
    ~TColorCorrectionMachine();

    void Clear();
    // Expands one entry of a user's list (clamped to the ranges, converted to
    // internal units); nothing for a disabled entry or a mismatched Easy pair.
    void Add(const TVideoFilter_ColorCorrectionEntry& entry);
    // Adds one operation as the filter stage gives it: filter operations pass as
    // they are, colour operations go through Add.
    void AddOperation(const TColorProgramOperation& op);
    void Build();
    bool Built() const { return built_; }
    const std::vector<TColorPrimitive>& Primitives() const { return primitives_; }

    // Runs the program on image in place. previous / next are the source pictures
    // n - 1 and n + 1 (null: absent).
    void Run(TDIB& image, const TDIB* previous, int64_t frame, bool interlaced, const TDIB* next,
             const TColorProgramProgress& progress = {});

    // Runs one primitive's per-pixel arithmetic on working values (tests).
    void ApplyColorPrimitive(const TColorPrimitive& p, int32_t* v) const;

private:
    struct TStep;
    struct TTable;
    void RunStep(size_t index, TDIB& image, const TDIB* previous, int64_t frame, bool interlaced,
                 const TDIB* next, const std::function<void(int32_t)>& rows);
    void PrepareRun(TStep& step);
    bool PrefixUnchanged(const TStep& step) const;
    void CompileRun(TStep& step);

    std::vector<TColorPrimitive> primitives_;
    std::vector<TStep> steps_;
    std::vector<std::unique_ptr<TTable>> tables_;
    bool built_ = false;
    // The step this Run started at with a cached picture (steps_.size(): none).
    size_t resumedAt_ = 0;
};

// Runs the filter stage's operation list through one machine (rebuilt when the
// list changes).
class TColorProgramRunnerState {
public:
    void operator()(const std::vector<TColorProgramOperation>& program, TDIB& image,
                    const TFilterRequest& request, bool interlaced);

private:
    std::vector<TColorProgramOperation> program_;
    bool have_ = false;
    TColorCorrectionMachine machine_;
};

} // namespace korvane
