/*
 * Compiles a list of colour-correction operations into steps and runs them over 3-byte-per-pixel
 * pictures. Add turns each user entry into zero or more primitives in internal units and drops
 * neutral ones. Build groups consecutive colour primitives into runs and gives each filter
 * primitive a step of its own. For each run, PrepareRun builds gamma and dark-down lookup tables
 * shared between runs, folds the leading RGB primitives into per-channel byte tables, and
 * CompileRun turns the rest into kernel operations where it can. Run rebuilds after any change and
 * applies the steps in order; the temporal noise-reduction step caches processed neighbour
 * pictures by frame number.
 */
#include "filters/ColorCorrectionMachine.h"

#include "filters/Deinterlace.h"
#include "filters/PictureFilters.h"
#include "filters/RowBands.h"
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {

using Space = TVideoFilter_ColorCorrection_ColorSpace;
using Method = TVideoFilter_ColorCorrection_Method;

// Full scale of a working value. A byte b enters as b * 64 and leaves as v >> 6, so 255 becomes
// 16320 and comes back as 255.
constexpr int32_t One = 16383;
// Working values are kept within this bound between primitives, so long chains of
// gains cannot overflow.
constexpr int64_t WorkLimit = int64_t(1) << 24;

// Parameter layout of a method. Per-channel methods take one parameter per channel of the colour
// space, all within Min to Max. The others take Count named parameters, each with its own range.
// Add drops a primitive whose checked parameters all equal Neutral.
struct TMethodInfo {
    bool PerChannel;
    double Min, Max;      // per-channel range
    double Neutral;       // for the no-op test
    int32_t Count;        // fixed parameter count
    const char* Names[5]; // fixed parameter names
    double Mins[5], Maxs[5];
};

// Indexed by method value, so the rows must stay in the enum's order; an out-of-range method is
// clamped to the first or last row.
const TMethodInfo& MethodInfo(Method m) {
    static const TMethodInfo infos[] = {
        {true, -255, 255, 0, 0, {}, {}, {}},
        {true, -255, 255, 1, 0, {}, {}, {}},
        {true, -255, 511, 1, 0, {}, {}, {}},
        {false, 0, 0, 0, 1, {"Saturation"}, {-255}, {255}},
        {false, 0, 0, 0, 1, {"Hue"}, {-255}, {255}},
        {true, 0, 255, 0, 0, {}, {}, {}},
        {true, -255, 255, 1, 0, {}, {}, {}},
        {true, -255, 255, 1, 0, {}, {}, {}},
        {false, 0, 0, 0, 2, {"Lum", "Chroma"}, {0, 0}, {255, 255}},
        {false, 0, 0, 0, 3, {"Low", "High", "Saturation"}, {0, 0, -255}, {63, 63, 255}},
        {true, 0, 255, -1, 0, {}, {}, {}},
        {true, 0, 255, -1, 0, {}, {}, {}},
        {false, 0, 0, -1, 2, {"Low", "High"}, {0, 0}, {255, 255}},
        {false,
         0,
         0,
         0,
         5,
         {"Brightness", "Contrast", "Gamma", "Red", "Blue"},
         {-255, -255, -255, -255, -255},
         {255, 255, 511, 255, 255}},
        {false, 0, 0, 0, 3, {"Position", "Power", "Blur"}, {-1000, -127, 0}, {1000, 127, 5}},
        {false, 0, 0, 0, 3, {"Position", "Power", "Blur"}, {-1000, -127, 0}, {1000, 127, 5}},
        {false, 0, 0, 0, 3, {"Horizontal", "Vertical", "Field base"}, {-127, -127, 0}, {127, 127, 1}},
        {false, 0, 0, 0, 2, {"Strength", "Range"}, {0, 1}, {100, 4}},
        {false, 0, 0, 0, 2, {"Strength", "Afterimage control"}, {0, 0}, {100, 1}},
    };
    return infos[std::clamp<int32_t>(m, 0, VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D)];
}

// Filter methods are every value from GhostReduction_Edge up to the last valid method.
bool IsFilterMethod(Method m) {
    return m >= VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge;
}
bool ValidMethod(int32_t m) {
    return m >= 0 && m <= VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D;
}
bool ValidSpace(int32_t s) {
    return s >= 0 && s <= VideoFilter_ColorCorrection_ColorSpace_Filter;
}

// Truncates toward zero and clamps to ±1e9 before converting, so any finite parameter gives a
// representable int.
int32_t TruncInt(double v) {
    return int32_t(std::clamp(std::trunc(v), -1e9, 1e9));
}

// The integers of the brightness and contrast primitives: the addend of parameter p,
// the contrast factor (256 = unchanged) and the centre of each contrast method.
inline int32_t BrightnessAddend(double p) {
    // Example: p 0.5 gives 8192, about half of full scale. The result is clamped to the 16-bit
    // range.
    return int32_t(std::clamp(std::trunc(p * 16384), -32768.0, 32767.0));
}
// Example: p 1.5 gives 384, which scales by 1.5. The 0 to 511 clamp means factors above about 2
// saturate.
inline int32_t ContrastFactor(double p) {
    return int32_t(std::clamp(std::trunc(p * 256), 0.0, 511.0));
}
// Contrast pivots on 128 * 64 and Contrast_0 on 0; any other method here pivots on 255 * 64.
inline int32_t ContrastCentre(Method m) {
    return m == VideoFilter_ColorCorrection_Method_Contrast     ? 128 * 64
           : m == VideoFilter_ColorCorrection_Method_Contrast_0 ? 0
                                                                : 255 * 64;
}

inline int32_t ClampWork(int64_t v) {
    return int32_t(std::clamp(v, -WorkLimit, WorkLimit));
}

// True when both pictures have the same size and bytes.
bool SameBytes(const TDIB& a, const TDIB& b) {
    // An empty a never matches, so an empty cached Source never lets Run skip steps.
    return !a.Empty() && a.Width() == b.Width() && a.Height() == b.Height() &&
           a.ImageSize() == b.ImageSize() && std::memcmp(a.Bits(), b.Bits(), size_t(a.ImageSize())) == 0;
}

// Index of channel c's byte in memory order B, G, R.
constexpr int32_t ByteOf[3] = {2, 1, 0};

} // namespace

// CMYK has four channels, Easy and Filter have five (their named parameters), and every other
// space has three.
int32_t ColorSpaceChannels(Space space) {
    switch (space) {
    case VideoFilter_ColorCorrection_ColorSpace_CMYK:
        return 4;
    case VideoFilter_ColorCorrection_ColorSpace_Easy:
    case VideoFilter_ColorCorrection_ColorSpace_Filter:
        return 5;
    default:
        return 3;
    }
}

// Per-channel methods name their parameters from the space's row, so channelNames rows follow the
// space values. Other methods use their own names and ranges. An invalid method or space returns
// the default-constructed info.
TVideoFilter_ColorCorrection_ParamsInfo ColorCorrectionParamsInfo(Space space, Method method) {
    static const char* const channelNames[6][5] = {{"R", "G", "B"},
                                                   {"Y", "U", "V"},
                                                   {"C", "M", "Y", "K"},
                                                   {"H", "S", "V"},
                                                   {"Brightness", "Contrast", "Gamma", "Red", "Blue"},
                                                   {"", "", "", "", ""}};
    TVideoFilter_ColorCorrection_ParamsInfo info;
    if (!ValidMethod(method) || !ValidSpace(space)) return info;
    const TMethodInfo& m = MethodInfo(method);
    if (m.PerChannel) {
        info.Count = ColorSpaceChannels(space);
        for (int32_t i = 0; i < info.Count; ++i)
            info.Params[i] = {m.Min, m.Max, channelNames[space][i]};
    } else {
        info.Count = m.Count;
        for (int32_t i = 0; i < m.Count; ++i)
            info.Params[i] = {m.Mins[i], m.Maxs[i], m.Names[i]};
    }
    return info;
}

// Converts working values in place. YUV uses a fixed-point matrix over 256: white (16383 each)
// gives Y 16319 with U and V both 63. CMYK sets K to the smallest of C, M and Y and subtracts it,
// so at least one of them becomes 0. HSV gives hue in 0 to 32771, saturation and lightness (max +
// min) / 2, and grey (d = 0) gives hue and saturation 0. Only CMYK and HSV clamp their inputs to 0
// to One.
void ConvertFromRGB(Space space, int32_t* v) {
    switch (space) {
    case VideoFilter_ColorCorrection_ColorSpace_YUV: {
        const int32_t r = v[0], g = v[1], b = v[2];
        v[0] = (76 * r + 150 * g + 29 * b) >> 8;
        v[1] = (-43 * r - 84 * g + 128 * b) >> 8;
        v[2] = (128 * r - 107 * g - 20 * b) >> 8;
        break;
    }
    case VideoFilter_ColorCorrection_ColorSpace_CMYK: {
        const int32_t c = One - std::clamp(v[0], 0, One), m = One - std::clamp(v[1], 0, One),
                      y = One - std::clamp(v[2], 0, One);
        const int32_t k = std::min({c, m, y});
        v[0] = c - k, v[1] = m - k, v[2] = y - k, v[3] = k;
        break;
    }
    case VideoFilter_ColorCorrection_ColorSpace_HSV: {
        const int64_t r = std::clamp(v[0], 0, One), g = std::clamp(v[1], 0, One),
                      b = std::clamp(v[2], 0, One);
        const int64_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
        const int64_t l = (mx + mn) / 2, d = mx - mn;
        int64_t h = 0, s = 0;
        if (d != 0) {
            s = l < 8192 ? d * One / (mx + mn) : d * One / (32766 - mx - mn);
            if (r == mx)
                h = (g - b) * 5462 / d;
            else if (g == mx)
                h = (b - r) * 5462 / d + 10924;
            else
                h = (r - g) * 5462 / d + 21848;
            if (h < 0)
                h += 32772;
            else if (h > 32771)
                h -= 32772;
        }
        v[0] = int32_t(h), v[1] = int32_t(s), v[2] = int32_t(l);
        break;
    }
    default:
        break;
    }
}

// Returns to RGB from each space ConvertFromRGB produces; other spaces leave v unchanged. CMYK
// adds K back to each ink and floors the result at 0. HSV with zero saturation gives grey at
// lightness L. Otherwise f maps a hue position to a channel, with R and B read 10924 on either
// side of G.
void ConvertToRGB(Space space, int32_t* v) {
    switch (space) {
    case VideoFilter_ColorCorrection_ColorSpace_YUV: {
        const int32_t y = v[0], u = v[1], w = v[2];
        v[0] = y + ((358 * w) >> 8);
        v[1] = y + ((-88 * u - 182 * w) >> 8);
        v[2] = y + ((453 * u) >> 8);
        break;
    }
    case VideoFilter_ColorCorrection_ColorSpace_CMYK: {
        const int32_t c = std::clamp(v[0], 0, One), m = std::clamp(v[1], 0, One),
                      y = std::clamp(v[2], 0, One);
        const int32_t k = v[3];
        v[0] = std::max(One - (c + k), 0);
        v[1] = std::max(One - (m + k), 0);
        v[2] = std::max(One - (y + k), 0);
        break;
    }
    case VideoFilter_ColorCorrection_ColorSpace_HSV: {
        const int64_t h = v[0], s = std::clamp(v[1], 0, One), l = std::clamp(v[2], 0, One);
        if (s == 0) {
            v[0] = v[1] = v[2] = int32_t(l);
            break;
        }
        const int64_t m2 = l < 8192 ? l * (s + One) / One : l + s - l * s / One;
        const int64_t m1 = 2 * l - m2;
        auto f = [&](int64_t x) -> int32_t {
            x %= 32772;
            if (x < 0) x += 32772;
            if (x < 5462) return int32_t(m1 + (m2 - m1) * x / 5462);
            if (x < 16386) return int32_t(m2);
            if (x < 21848) return int32_t(m1 + (m2 - m1) * (21848 - x) / 5462);
            return int32_t(m1);
        };
        v[0] = f(h + 10924), v[1] = f(h), v[2] = f(h - 10924);
        break;
    }
    default:
        break;
    }
}

// A lookup table over every 16-bit working value (gamma and dark emphasis).
struct TColorCorrectionMachine::TTable {
    Method Kind;
    double Param;
    std::vector<int32_t> Values; // index value + 32768
    bool Used = false;
    // Inputs outside 16 bits are clamped to the table's ends.
    int32_t operator()(int32_t c) const { return Values[size_t(std::clamp(c, -32768, 32767) + 32768)]; }
};

// One built step: either a single filter primitive or a run of consecutive colour primitives with
// the tables PrepareRun derives for it.
struct TColorCorrectionMachine::TStep {
    // For a filter step this is its own index in primitives_, and PrefixUnchanged also uses it as
    // the length of the program before the step.
    size_t Last = 0; // index of the step's last primitive
    bool Filter = false;
    TColorPrimitive Primitive;               // the filter step
    std::vector<TColorPrimitive> Run;        // the colour run
    std::vector<const TTable*> Tables;       // per run primitive and channel (4 each)
    size_t RgbPrefix = 0;                    // leading RGB primitives folded into Lut
    std::array<std::vector<int32_t>, 3> Lut; // per channel R, G, B: byte -> working value
    // The rest of the run as integer operations for the kernels (when every primitive
    // in it has one), and whether its values provably fit 32 bits.
    std::vector<TColorRunOp> RunOps;
    // Compiled means RunOps covers everything after the RGB prefix. Fits16 chooses the 16-bit
    // kernel path and Lut16, and Fits32 is passed to the wider kernel.
    bool Compiled = false, Fits32 = false, Fits16 = false;
    std::array<std::vector<int16_t>, 3> Lut16; // Lut as 16-bit values, when Fits16
    // Temporal step: the program before it when the cache was filled, and the cache
    // of pictures as the steps before it leave them. A neighbour made from a source
    // picture keeps that source (Source non-empty) until it becomes the current
    // picture: when the current picture is that same source, the steps before the
    // temporal step are not run again. Spare holds picture buffers for reuse.
    struct TCached {
        TDIB Filtered, Source;
        bool Interlaced = false;
    };
    std::vector<TColorPrimitive> CachedPrefix;
    std::map<int64_t, TCached> Cache;
    std::vector<TDIB> Spare;
};

TColorCorrectionMachine::TColorCorrectionMachine() = default;
TColorCorrectionMachine::~TColorCorrectionMachine() = default;

// Only the primitives are dropped. Tables and steps stay until the next Build, which can hand
// temporal caches on.
void TColorCorrectionMachine::Clear() {
    primitives_.clear();
    built_ = false;
}

// Filter operations must use the Filter space and keep their parameters exactly as given, without
// Add's range clamping. Colour operations go through Add as enabled entries. Any non-finite
// parameter drops the operation.
void TColorCorrectionMachine::AddOperation(const TColorProgramOperation& op) {
    if (!ValidMethod(op.Method) || !ValidSpace(op.ColorSpace)) return;
    if (IsFilterMethod(op.Method)) {
        if (op.ColorSpace != VideoFilter_ColorCorrection_ColorSpace_Filter) return;
        TColorPrimitive p;
        p.ColorSpace = op.ColorSpace;
        p.Method = op.Method;
        for (int32_t i = 0; i < 5; ++i) {
            if (!std::isfinite(double(op.Params[i]))) return;
            p.Params[i] = double(op.Params[i]);
        }
        primitives_.push_back(p);
        built_ = false;
        return;
    }
    TVideoFilter_ColorCorrectionEntry e;
    e.Enabled = true;
    e.ColorSpace = op.ColorSpace;
    e.Method = op.Method;
    e.Params = op.Params;
    Add(e);
}

// Disabled or out-of-range entries are ignored. So are mismatched ones: the Easy method needs the
// Easy space and filter methods need the Filter space. Parameters past the method's count become
// 0, and the rest are clamped to their ranges.
void TColorCorrectionMachine::Add(const TVideoFilter_ColorCorrectionEntry& entry) {
    if (!entry.Enabled || !ValidMethod(entry.Method) || !ValidSpace(entry.ColorSpace)) return;
    const Space space = entry.ColorSpace;
    const Method method = entry.Method;
    const bool easyMethod = method == VideoFilter_ColorCorrection_Method_Easy;
    const bool easySpace = space == VideoFilter_ColorCorrection_ColorSpace_Easy;
    if (easyMethod != easySpace) return;
    if (IsFilterMethod(method) != (space == VideoFilter_ColorCorrection_ColorSpace_Filter)) return;
    const TVideoFilter_ColorCorrection_ParamsInfo info = ColorCorrectionParamsInfo(space, method);
    std::array<double, 5> p{};
    for (int32_t i = 0; i < 5; ++i) {
        const double v = double(entry.Params[i]);
        if (!std::isfinite(v)) return;
        p[i] = i < info.Count ? std::clamp(v, info.Params[i].Min, info.Params[i].Max) : 0.0;
    }
    if (IsFilterMethod(method)) {
        TColorPrimitive f{space, method, p};
        primitives_.push_back(f);
        built_ = false;
        return;
    }
    // User units to internal values.
    for (int32_t i = 0; i < 5; ++i) {
        // Example: a gamma setting of 0 becomes 1.0, where pow leaves values unchanged, and 255
        // becomes 2.0. A brightness setting of 51 becomes 0.2.
        p[i] /= 255.0;
        if (method == VideoFilter_ColorCorrection_Method_Gamma || (easyMethod && i == 2)) p[i] += 1.0;
    }
    // Drops a primitive whose checked parameters are all within 0.001 of the method's Neutral (Hue
    // checks only its angle). Otherwise it sets the unused parameter slots to 1 and appends the
    // primitive.
    auto push = [&](Space s, Method m, std::array<double, 5> q) {
        TColorPrimitive prim{s, m, q};
        const int32_t channels = ColorSpaceChannels(s);
        const double neutral = MethodInfo(m).Neutral;
        const int32_t checked = m == VideoFilter_ColorCorrection_Method_Hue ? 1 : channels;
        bool neutralAll = true;
        for (int32_t i = 0; i < checked; ++i)
            if (std::fabs(q[i] - neutral) > 0.001) neutralAll = false;
        if (neutralAll) return;
        for (int32_t i = m == VideoFilter_ColorCorrection_Method_Hue ? 1 : channels; i < 5; ++i)
            prim.Params[i] = 1;
        primitives_.push_back(prim);
        built_ = false;
    };
    constexpr Space RGB = VideoFilter_ColorCorrection_ColorSpace_RGB;
    constexpr Space YUV = VideoFilter_ColorCorrection_ColorSpace_YUV;
    constexpr Space HSV = VideoFilter_ColorCorrection_ColorSpace_HSV;
    switch (method) {
    case VideoFilter_ColorCorrection_Method_Contrast:
    case VideoFilter_ColorCorrection_Method_Contrast_0:
    case VideoFilter_ColorCorrection_Method_Contrast_1: {
        // Contrast settings are offsets from 1, so a setting of 0 gives factor 1 (ContrastFactor
        // 256).
        std::array<double, 5> q = p;
        for (auto& v : q)
            v += 1;
        push(space, method, q);
        break;
    }
    // Chroma becomes a contrast of U and V around 0 in YUV, or of S in HSV; any other space adds
    // nothing.
    case VideoFilter_ColorCorrection_Method_Chroma:
        if (space == YUV)
            push(YUV, VideoFilter_ColorCorrection_Method_Contrast, {1, 1 + p[0], 1 + p[0], 0, 0});
        else if (space == HSV)
            push(HSV, VideoFilter_ColorCorrection_Method_Contrast_0, {1, 1 + p[0], 1, 0, 0});
        break;
    // In YUV the setting becomes a share of a full turn: 255 gives 0.249 turns, about 89.6
    // degrees. In HSV it becomes an additive shift of the hue channel.
    case VideoFilter_ColorCorrection_Method_Hue:
        if (space == YUV)
            push(YUV, VideoFilter_ColorCorrection_Method_Hue, {p[0] * 0.2490234375, 0, 0, 0, 0});
        else if (space == HSV)
            push(HSV, VideoFilter_ColorCorrection_Method_Brightness, {p[0] * 0.5, 0, 0, 0, 0});
        break;
    case VideoFilter_ColorCorrection_Method_DescaleCCIR601: {
        // Y is first lowered by p0 * 16/255 of full scale, then Y, U and V are scaled around 0.
        // With both parameters at their maximum (p = 1), Y is multiplied by 255/219 and U and V by
        // 255/224.
        push(YUV, VideoFilter_ColorCorrection_Method_Brightness, {-p[0] * 16.0 / 255.0, 0, 0, 0, 0});
        const double c = 255.0 / ((1 - p[1]) * 32 + 224);
        push(YUV, VideoFilter_ColorCorrection_Method_Contrast_0,
             {255.0 / ((1 - p[0]) * 36 + 219), c, c, 0, 0});
        break;
    }
    case VideoFilter_ColorCorrection_Method_Map_0_255: {
        // Y is shifted by -p0, then stretched by 1 / (1 - p1 - p0). A divisor within 0.001 of 0
        // gives factor 0, which collapses every Y to 0. Example: p0 16/255 and p1 20/255 give a
        // factor of 255/219 ≈ 1.164.
        push(YUV, VideoFilter_ColorCorrection_Method_Brightness, {-p[0], 0, 0, 0, 0});
        const double divisor = 1 - p[1] - p[0];
        const double y = std::fabs(divisor) <= 0.001 ? 0.0 : 1.0 / divisor;
        push(YUV, VideoFilter_ColorCorrection_Method_Contrast_0, {y, 1 + p[2], 1 + p[2], 0, 0});
        break;
    }
    case VideoFilter_ColorCorrection_Method_LowHigh_Clip:
        // -1 leaves U and V unclipped, because ApplyColorPrimitive skips negative limits.
        push(YUV, VideoFilter_ColorCorrection_Method_Low_Clip, {p[0], -1, -1, 0, 0});
        push(YUV, VideoFilter_ColorCorrection_Method_High_Clip, {p[1], -1, -1, 0, 0});
        break;
    case VideoFilter_ColorCorrection_Method_Easy:
        // Expands into RGB brightness, contrast and gamma, then a YUV contrast that scales U by
        // Blue (p[4]) and V by Red (p[3]), in that order.
        push(RGB, VideoFilter_ColorCorrection_Method_Brightness, {p[0], p[0], p[0], 0, 0});
        push(RGB, VideoFilter_ColorCorrection_Method_Contrast, {1 + p[1], 1 + p[1], 1 + p[1], 0, 0});
        push(RGB, VideoFilter_ColorCorrection_Method_Gamma, {p[2], p[2], p[2], 0, 0});
        push(YUV, VideoFilter_ColorCorrection_Method_Contrast, {1, 1 + p[4], 1 + p[3], 0, 0});
        break;
    default:
        push(space, method, p);
        break;
    }
}

namespace {

double GammaExponentBase(double p) {
    // Gamma 0 (the lowest setting) would give an infinite exponent.
    return std::max(p, 1.0 / 255.0);
}

// The same formulas as ApplyColorPrimitive's gamma and dark-down cases, evaluated for all 65536
// working values. Negative inputs mirror positive ones. Dark-down sets magnitudes within t of 0 to
// 0, and reduces the rest by t and multiplies them by 1 + t.
std::vector<int32_t> MakeTable(Method kind, double p) {
    std::vector<int32_t> values(65536);
    for (int32_t c = -32768; c <= 32767; ++c) {
        const double x = double(c) / One;
        double g;
        if (kind == VideoFilter_ColorCorrection_Method_Gamma) {
            const double e = 1.0 / GammaExponentBase(p);
            g = x > 0 ? std::pow(x, e) : x == 0 ? 0.0 : -std::pow(-x, e);
        } else {
            const double t = std::fabs(p);
            g = x > 0 ? std::max(x - t, 0.0) * (1 + t) : -std::max(-x - t, 0.0) * (1 + t);
        }
        const double v = std::clamp(std::trunc(One * g), -32768.0, 32767.0);
        values[size_t(c + 32768)] = int32_t(std::isfinite(v) ? v : (g > 0 ? 32767 : -32768));
    }
    return values;
}

} // namespace

void TColorCorrectionMachine::PrepareRun(TStep& step) {
    // Four slots per run primitive; only the channels of gamma and dark-down primitives get a
    // table.
    step.Tables.assign(step.Run.size() * 4, nullptr);
    for (size_t i = 0; i < step.Run.size(); ++i) {
        const TColorPrimitive& prim = step.Run[i];
        if (prim.Method != VideoFilter_ColorCorrection_Method_Gamma &&
            prim.Method != VideoFilter_ColorCorrection_Method_DarkDown)
            continue;
        for (int32_t c = 0; c < std::min(ColorSpaceChannels(prim.ColorSpace), 4); ++c) {
            const double p = prim.Params[c];
            TTable* found = nullptr;
            for (auto& t : tables_)
                if (t->Kind == prim.Method && std::fabs(t->Param - p) <= 0.001) {
                    found = t.get();
                    break;
                }
            if (!found) {
                tables_.push_back(
                    std::make_unique<TTable>(TTable{prim.Method, p, MakeTable(prim.Method, p)}));
                found = tables_.back().get();
            }
            found->Used = true;
            step.Tables[i * 4 + c] = found;
        }
    }
    // Leading RGB primitives act on each channel alone: one table per channel.
    step.RgbPrefix = 0;
    while (step.RgbPrefix < step.Run.size() &&
           step.Run[step.RgbPrefix].ColorSpace == VideoFilter_ColorCorrection_ColorSpace_RGB)
        ++step.RgbPrefix;
    for (int32_t c = 0; c < 3; ++c) {
        step.Lut[c].resize(256);
        for (int32_t b = 0; b < 256; ++b) {
            int32_t v[4] = {0, 0, 0, 0};
            // Example: with an empty prefix, byte 200 maps to 12800.
            v[c] = b * 64;
            for (size_t i = 0; i < step.RgbPrefix; ++i) {
                const TColorPrimitive& prim = step.Run[i];
                // Other channels are evaluated too but only channel c is kept.
                if (prim.Method == VideoFilter_ColorCorrection_Method_Gamma ||
                    prim.Method == VideoFilter_ColorCorrection_Method_DarkDown)
                    v[c] = ClampWork((*step.Tables[i * 4 + c])(v[c]));
                else
                    ApplyColorPrimitive(prim, v);
            }
            step.Lut[c][b] = v[c];
        }
    }
    // CompileRun reads RgbPrefix, Tables and Lut, so it must come after them.
    CompileRun(step);
}

// The primitives after the RGB prefix as kernel operations: the same integers
// ApplyColorPrimitive derives per pixel, derived once. Runs with table primitives,
// clips or spaces other than RGB and YUV keep the per-pixel loop.
void TColorCorrectionMachine::CompileRun(TStep& step) {
    step.RunOps.clear();
    step.Compiled = step.Fits32 = step.Fits16 = false;
    constexpr Space RGB = VideoFilter_ColorCorrection_ColorSpace_RGB;
    constexpr Space YUV = VideoFilter_ColorCorrection_ColorSpace_YUV;
    Space current = RGB;
    for (size_t i = step.RgbPrefix; i < step.Run.size(); ++i) {
        const TColorPrimitive& prim = step.Run[i];
        // Any other space, or any table primitive, abandons compilation: Compiled stays false and
        // the per-pixel loop is used.
        if (prim.ColorSpace != RGB && prim.ColorSpace != YUV) return;
        if (step.Tables[i * 4]) return;
        // A change of space inserts the conversion op, matching the ConvertToRGB/ConvertFromRGB
        // pair in the per-pixel loop.
        if (prim.ColorSpace != current) {
            TColorRunOp op;
            op.Kind = prim.ColorSpace == YUV ? ColorRun_ToYUV : ColorRun_FromYUV;
            step.RunOps.push_back(op);
            current = prim.ColorSpace;
        }
        const bool yuv = current == YUV;
        TColorRunOp op;
        switch (prim.Method) {
        case VideoFilter_ColorCorrection_Method_Brightness:
            op.Kind = ColorRun_Add;
            for (int32_t c = 0; c < 3; ++c) {
                const double p = prim.Params[c];
                op.On[c] = std::fabs(p) > 0.0001;
                op.A[c] = BrightnessAddend(p);
            }
            break;
        case VideoFilter_ColorCorrection_Method_Contrast:
        case VideoFilter_ColorCorrection_Method_Contrast_0:
        case VideoFilter_ColorCorrection_Method_Contrast_1: {
            const int32_t centre = ContrastCentre(prim.Method);
            op.Kind = ColorRun_Scale;
            for (int32_t c = 0; c < 3; ++c) {
                op.A[c] = ContrastFactor(prim.Params[c]);
                op.On[c] = op.A[c] != 256;
                op.B[c] = yuv && c > 0 ? 0 : centre;
            }
            break;
        }
        case VideoFilter_ColorCorrection_Method_Hue: {
            // Hue outside YUV adds no op, matching ApplyColorPrimitive, which ignores it there.
            if (!yuv) continue; // no effect outside YUV
            const double theta = prim.Params[0] * 2 * M_PI;
            op.Kind = ColorRun_Rotate;
            op.A[0] = int32_t(std::trunc(std::cos(theta) * 256));
            op.B[0] = int32_t(std::trunc(std::sin(theta) * 256));
            break;
        }
        default:
            return;
        }
        step.RunOps.push_back(op);
    }
    // The kernels must end in RGB, so a trailing YUV section gets its conversion back.
    if (current == YUV) {
        TColorRunOp op;
        op.Kind = ColorRun_FromYUV;
        step.RunOps.push_back(op);
    }
    // The range of each LUT's outputs bounds the run's inputs for the fit tests that pick 32- or
    // 16-bit kernels.
    int64_t lo[3], hi[3];
    for (int32_t c = 0; c < 3; ++c) {
        const auto [mn, mx] = std::minmax_element(step.Lut[c].begin(), step.Lut[c].end());
        lo[c] = *mn, hi[c] = *mx;
    }
    step.Compiled = true;
    step.Fits32 = ColorRunFits32(step.RunOps.data(), int32_t(step.RunOps.size()), lo, hi);
    step.Fits16 = ColorRunFits16(step.RunOps.data(), int32_t(step.RunOps.size()), lo, hi);
    for (int32_t c = 0; c < 3; ++c)
        if (step.Fits16)
            step.Lut16[c].assign(step.Lut[c].begin(), step.Lut[c].end());
        else
            step.Lut16[c].clear();
}

void TColorCorrectionMachine::Build() {
    // old is kept only for the cache handover below and is freed at return.
    std::vector<TStep> old = std::move(steps_);
    steps_.clear();
    // Flags are reset so that tables PrepareRun no longer marks are erased at the end.
    for (auto& t : tables_)
        t->Used = false;
    for (size_t i = 0; i < primitives_.size(); ++i) {
        const TColorPrimitive& prim = primitives_[i];
        if (prim.IsFilter()) {
            TStep s;
            s.Filter = true;
            s.Primitive = prim;
            s.Last = i;
            steps_.push_back(std::move(s));
            continue;
        }
        // A colour primitive that is first, or that follows a filter, opens a new run.
        if (steps_.empty() || steps_.back().Filter) steps_.emplace_back();
        steps_.back().Run.push_back(prim);
        steps_.back().Last = i;
    }
    for (auto& s : steps_)
        if (!s.Filter) PrepareRun(s);
    // Temporal caches survive a rebuild that leaves the program before them alone.
    for (auto& s : steps_)
        if (s.Filter && s.Primitive.Method == VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D)
            for (auto& o : old)
                if (o.Filter && o.Primitive.Method == s.Primitive.Method && o.Last == s.Last) {
                    s.CachedPrefix = std::move(o.CachedPrefix);
                    s.Cache = std::move(o.Cache);
                }
    std::erase_if(tables_, [](const std::unique_ptr<TTable>& t) { return !t->Used; });
    built_ = true;
}

// Changes up to four working values of prim's own space in place. Results stay within WorkLimit,
// except gamma and dark-down, which clamp to 16 bits as MakeTable does.
void TColorCorrectionMachine::ApplyColorPrimitive(const TColorPrimitive& prim, int32_t* v) const {
    const int32_t channels = std::min(ColorSpaceChannels(prim.ColorSpace), 4);
    const bool yuv = prim.ColorSpace == VideoFilter_ColorCorrection_ColorSpace_YUV;
    switch (prim.Method) {
    case VideoFilter_ColorCorrection_Method_Brightness:
        for (int32_t c = 0; c < channels; ++c) {
            const double p = prim.Params[c];
            if (std::fabs(p) <= 0.0001) continue;
            v[c] = ClampWork(int64_t(v[c]) + BrightnessAddend(p));
        }
        break;
    case VideoFilter_ColorCorrection_Method_Contrast:
    case VideoFilter_ColorCorrection_Method_Contrast_0:
    case VideoFilter_ColorCorrection_Method_Contrast_1: {
        const int32_t centre = ContrastCentre(prim.Method);
        for (int32_t c = 0; c < channels; ++c) {
            const int32_t d = ContrastFactor(prim.Params[c]);
            if (d == 256) continue;
            // In YUV only Y pivots on the centre, while U and V scale around 0. Example: factor
            // 384 on 12800 with centre 8192 gives ((4608 * 384) >> 8) + 8192 = 15104.
            const int64_t z = yuv && c > 0 ? 0 : centre;
            v[c] = ClampWork((((int64_t(v[c]) - z) * d) >> 8) + z);
        }
        break;
    }
    case VideoFilter_ColorCorrection_Method_Gamma:
    case VideoFilter_ColorCorrection_Method_DarkDown:
        for (int32_t c = 0; c < channels; ++c) {
            const double x = double(v[c]) / One;
            double g;
            if (prim.Method == VideoFilter_ColorCorrection_Method_Gamma) {
                const double e = 1.0 / GammaExponentBase(prim.Params[c]);
                g = x > 0 ? std::pow(x, e) : x == 0 ? 0.0 : -std::pow(-x, e);
            } else {
                const double t = std::fabs(prim.Params[c]);
                g = x > 0 ? std::max(x - t, 0.0) * (1 + t) : -std::max(-x - t, 0.0) * (1 + t);
            }
            const double r = std::trunc(One * g);
            v[c] = std::isfinite(r) ? int32_t(std::clamp(r, -32768.0, 32767.0)) : (g > 0 ? 32767 : -32768);
        }
        break;
    // Rotates (U, V) by the angle using sin and cos in 8-bit fixed point; any other space passes
    // through.
    case VideoFilter_ColorCorrection_Method_Hue:
        if (yuv) {
            const double theta = prim.Params[0] * 2 * M_PI;
            const int64_t s = int64_t(std::trunc(std::sin(theta) * 256));
            const int64_t k = int64_t(std::trunc(std::cos(theta) * 256));
            const int64_t u = v[1], w = v[2];
            v[1] = ClampWork((u * k - w * s) >> 8);
            v[2] = ClampWork((w * k + u * s) >> 8);
        }
        break;
    case VideoFilter_ColorCorrection_Method_Low_Clip:
    case VideoFilter_ColorCorrection_Method_High_Clip:
        for (int32_t c = 0; c < channels; ++c) {
            const double p = prim.Params[c];
            if (p < 0) continue;
            // The limit is a share of full scale from 0 to 1, halved for U and V. Example: p 0.5
            // gives 8192 for Y and 4096 for chroma.
            int32_t limit = int32_t(std::round(std::min(std::max(p, 0.0), 1.0) * One));
            if (yuv && c > 0) limit /= 2;
            // Low clip lifts magnitudes below the limit up to it, keeping the sign (0 goes to
            // +limit). High clip caps magnitudes above the limit.
            if (prim.Method == VideoFilter_ColorCorrection_Method_Low_Clip) {
                if (v[c] >= 0 && v[c] < limit)
                    v[c] = limit;
                else if (v[c] < 0 && v[c] >= -limit)
                    v[c] = -limit;
            } else {
                if (v[c] > limit)
                    v[c] = limit;
                else if (v[c] < -limit)
                    v[c] = -limit;
            }
        }
        break;
    default:
        break;
    }
}

// True when the primitives before the step exactly match the copy taken when its cache was filled,
// comparing space, method and parameters.
bool TColorCorrectionMachine::PrefixUnchanged(const TStep& step) const {
    if (step.Last != step.CachedPrefix.size()) return false;
    for (size_t i = 0; i < step.Last; ++i) {
        const TColorPrimitive &a = primitives_[i], &b = step.CachedPrefix[i];
        if (a.ColorSpace != b.ColorSpace || a.Method != b.Method || a.Params != b.Params) return false;
    }
    return true;
}

// A colour run takes one of four row paths. All-RGB runs look up bytes directly. Compiled runs
// fill planes through Lut16 or Lut and call the kernels. All other runs apply each primitive per
// pixel. A filter step calls its picture filter with truncated integer parameters.
void TColorCorrectionMachine::RunStep(size_t index, TDIB& image, const TDIB* previous, int64_t frame,
                                      bool interlaced, const TDIB* next,
                                      const std::function<void(int32_t)>& rows) {
    TStep& step = steps_[index];
    const TPictureProgress progress = rows ? TPictureProgress(rows) : TPictureProgress();
    const int32_t w = image.Width(), h = image.Height();
    if (!step.Filter) {
        // With the whole run in the prefix, each channel reduces to a byte table: the working
        // value >> 6, clamped to a byte.
        const bool allRgb = step.RgbPrefix == step.Run.size();
        std::array<std::array<uint8_t, 256>, 3> bytes{};
        if (allRgb)
            for (int32_t c = 0; c < 3; ++c)
                for (int32_t b = 0; b < 256; ++b)
                    bytes[c][b] = ClampByte(step.Lut[c][b] >> 6);
        // Compiled runs: working values through the LUTs into planes, the run by the kernels.
        const TPictureKernels& kernels = PictureKernels();
        // Plane stride rounded up to a multiple of 32 pixels: width 720 stays 720 and 721 becomes
        // 736.
        const int32_t cs = (w + 31) & ~31;
        // Bands of rows, each with its own row buffers.
        const auto band = [&](int32_t y0, int32_t y1) {
            std::vector<int32_t> values;
            std::vector<int16_t> values16;
            std::vector<uint8_t> bytePlanes;
            if (!allRgb && step.Compiled) {
                bytePlanes.resize(size_t(cs) * 3);
                if (step.Fits16)
                    values16.resize(size_t(cs) * 3);
                else
                    values.resize(size_t(cs) * 3);
            }
            for (int32_t y = y0; y < y1; ++y) {
                uint8_t* row = RowOf(image, y);
                if (!allRgb && step.Fits16) {
                    int16_t* v = values16.data();
                    const int16_t *l0 = step.Lut16[0].data(), *l1 = step.Lut16[1].data(),
                                  *l2 = step.Lut16[2].data();
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t* px = row + x * 3;
                        // Pixels are B, G, R in memory, so channel 0 (R) reads px[2].
                        v[x] = l0[px[2]], v[cs + x] = l1[px[1]], v[2 * cs + x] = l2[px[0]];
                    }
                    kernels.ColorRun16(bytePlanes.data(), v, w, cs, step.RunOps.data(),
                                       int32_t(step.RunOps.size()));
                    kernels.FromPlanes(row, bytePlanes.data(), w, cs);
                } else if (!allRgb && step.Compiled) {
                    int32_t* v = values.data();
                    for (int32_t x = 0; x < w; ++x) {
                        const uint8_t* px = row + x * 3;
                        v[x] = step.Lut[0][px[2]], v[cs + x] = step.Lut[1][px[1]],
                        v[2 * cs + x] = step.Lut[2][px[0]];
                    }
                    kernels.ColorRun(bytePlanes.data(), v, w, cs, step.RunOps.data(),
                                     int32_t(step.RunOps.size()), step.Fits32);
                    kernels.FromPlanes(row, bytePlanes.data(), w, cs);
                } else if (allRgb) {
                    for (int32_t x = 0; x < w; ++x) {
                        uint8_t* px = row + x * 3;
                        px[0] = bytes[2][px[0]], px[1] = bytes[1][px[1]], px[2] = bytes[0][px[2]];
                    }
                } else {
                    for (int32_t x = 0; x < w; ++x) {
                        uint8_t* px = row + x * 3;
                        int32_t v[4] = {step.Lut[0][px[2]], step.Lut[1][px[1]], step.Lut[2][px[0]], 0};
                        Space current = VideoFilter_ColorCorrection_ColorSpace_RGB;
                        // Same order as the run: convert when the space changes, look up tables
                        // for gamma and dark-down, use ApplyColorPrimitive for the rest, then
                        // convert back to RGB.
                        for (size_t i = step.RgbPrefix; i < step.Run.size(); ++i) {
                            const TColorPrimitive& prim = step.Run[i];
                            if (prim.ColorSpace != current) {
                                ConvertToRGB(current, v);
                                ConvertFromRGB(prim.ColorSpace, v);
                                current = prim.ColorSpace;
                            }
                            if (step.Tables[i * 4]) {
                                for (int32_t c = 0; c < std::min(ColorSpaceChannels(current), 4); ++c)
                                    v[c] = (*step.Tables[i * 4 + c])(v[c]);
                            } else {
                                ApplyColorPrimitive(prim, v);
                            }
                        }
                        ConvertToRGB(current, v);
                        for (int32_t c = 0; c < 3; ++c)
                            px[ByteOf[c]] = ClampByte(v[c] >> 6);
                    }
                }
                // Row progress is reported every 16 rows.
                if (rows && (y + 1) % 16 == 0) rows(y + 1);
            }
        };
        ForEachRowBand(h, band, !rows);
        return;
    }
    const auto& p = step.Primitive.Params;
    switch (step.Primitive.Method) {
    case VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge:
    case VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Lum:
        // These methods have three parameters, so after Add p[3] is 0 and the last argument is
        // true.
        GhostReduction(image,
                       step.Primitive.Method == VideoFilter_ColorCorrection_Method_Filter_GhostReduction_Edge,
                       TruncInt(p[0]), TruncInt(p[1]), TruncInt(p[2]), TruncInt(p[3]) == 0, progress);
        break;
    case VideoFilter_ColorCorrection_Method_Filter_EdgePower:
        EdgeSharpen(image, TruncInt(p[0]), TruncInt(p[1]), TruncInt(p[2]) != 0, progress);
        break;
    case VideoFilter_ColorCorrection_Method_Filter_NoiseReduction:
        SpatialNoiseReduction(image, TruncInt(p[0]), TruncInt(p[1]), interlaced, progress);
        break;
    case VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D: {
        // The neighbours as the steps before this one leave them, cached by frame.
        if (!PrefixUnchanged(step)) {
            step.Cache.clear();
            step.CachedPrefix.assign(primitives_.begin(), primitives_.begin() + step.Last);
        }
        auto buffer = [&]() {
            if (step.Spare.empty()) return TDIB();
            TDIB d = std::move(step.Spare.back());
            step.Spare.pop_back();
            return d;
        };
        // Returns the neighbour as the earlier steps leave it. That comes from the cache when
        // present at the right size; otherwise a copy of source is run through steps 0 to index-1.
        // A neighbour SameSize rejects gives nullptr.
        auto processed = [&](const TDIB* source, int64_t n) -> const TDIB* {
            if (!SameSize(image, source)) return nullptr;
            auto it = step.Cache.find(n);
            if (it != step.Cache.end() && SameSize(image, &it->second.Filtered)) return &it->second.Filtered;
            TStep::TCached& entry = step.Cache[n];
            entry.Filtered = buffer();
            entry.Filtered = *source;
            // Kept only while the picture can still come as the current one.
            if (n > frame) {
                entry.Source = buffer();
                entry.Source = *source;
            } else {
                entry.Source = TDIB();
            }
            entry.Interlaced = interlaced;
            // A neighbour's own neighbours are not at hand: earlier temporal steps
            // run on it without them.
            for (size_t i = 0; i < index; ++i)
                RunStep(i, entry.Filtered, nullptr, n, interlaced, nullptr, {});
            return &entry.Filtered;
        };
        {
            // When Run skipped the steps before, the entry already holds this picture
            // (only for the call Run started with: not for a neighbour's earlier steps).
            const bool resumed = resumedAt_ == index;
            resumedAt_ = steps_.size();
            TStep::TCached& current = step.Cache[frame];
            if (!resumed) {
                if (current.Filtered.Empty()) current.Filtered = buffer();
                current.Filtered = image;
            }
            // Once the frame is current its source copy is no longer needed, so the buffer goes to
            // Spare.
            if (!current.Source.Empty()) step.Spare.push_back(std::move(current.Source));
            current.Source = TDIB();
            current.Interlaced = interlaced;
        }
        // Frames frame - 1 and frame + 1 are the neighbours; with neither usable, the picture
        // passes through unchanged.
        const TDIB* prev = processed(previous, frame - 1);
        const TDIB* nxt = processed(next, frame + 1);
        if (prev || nxt)
            TemporalNoiseReduction(image, prev, nxt, TruncInt(p[0]), TruncInt(p[1]) != 0, interlaced,
                                   progress);
        // Keep four pictures: those nearest the current frame.
        while (step.Cache.size() > 4) {
            auto first = step.Cache.begin();
            auto last = std::prev(step.Cache.end());
            // Evicts the entry farther from the current frame, the earlier one on a tie. Example:
            // frames 10 to 14 at frame 12 drop 10. Spare keeps at most two buffers.
            auto gone = frame - first->first >= last->first - frame ? first : last;
            for (TDIB* d : {&gone->second.Filtered, &gone->second.Source})
                if (!d->Empty() && step.Spare.size() < 2) step.Spare.push_back(std::move(*d));
            step.Cache.erase(gone);
        }
        break;
    }
    default:
        break;
    }
}

// Builds if needed, and skips empty pictures and those 4 or fewer pixels wide. Progress runs over
// steps × rows. Only the first temporal step is checked for a cached result of exactly this
// picture; a hit copies the processed picture in and starts there, reporting the skipped steps as
// done.
void TColorCorrectionMachine::Run(TDIB& image, const TDIB* previous, int64_t frame, bool interlaced,
                                  const TDIB* next, const TColorProgramProgress& progress) {
    if (!built_) Build();
    if (image.Empty() || image.Width() <= 4 || steps_.empty()) return;
    const int64_t total = int64_t(steps_.size()) * image.Height();
    // A picture already run through the steps before the first temporal step, as that
    // step's next neighbour, starts at the temporal step with the result.
    resumedAt_ = steps_.size();
    size_t start = 0;
    for (size_t i = 0; i < steps_.size(); ++i) {
        TStep& step = steps_[i];
        if (!step.Filter ||
            step.Primitive.Method != VideoFilter_ColorCorrection_Method_Filter_NoiseReduction3D)
            continue;
        auto it = step.Cache.find(frame);
        // All of these must hold: the step is not the first, its prefix is unchanged, and the
        // cache has this frame with the same interlacing. Its kept source must also equal the
        // incoming bytes, and the filtered copy must match the picture's size.
        if (i > 0 && PrefixUnchanged(step) && it != step.Cache.end() && it->second.Interlaced == interlaced &&
            SameBytes(it->second.Source, image) && SameSize(image, &it->second.Filtered)) {
            image = it->second.Filtered;
            resumedAt_ = start = i;
        }
        break;
    }
    if (progress)
        for (size_t i = 0; i < start; ++i)
            progress(int64_t(i + 1) * image.Height(), total);
    for (size_t i = start; i < steps_.size(); ++i) {
        const int64_t base = int64_t(i) * image.Height();
        std::function<void(int32_t)> rows;
        // Row progress is offset by the rows of earlier steps: step 2 on a 480-row picture starts
        // reporting from 960.
        if (progress) rows = [&, base](int32_t done) { progress(base + done, total); };
        RunStep(i, image, previous, frame, interlaced, next, rows);
        if (progress) progress(base + image.Height(), total);
    }
}

// The machine is refilled only when the program's length changes, or any operation's space, method
// or parameters. Otherwise it is reused as is, and even a refill keeps tables and caches that
// Build can hand on.
void TColorProgramRunnerState::operator()(const std::vector<TColorProgramOperation>& program, TDIB& image,
                                          const TFilterRequest& request, bool interlaced) {
    auto same = [&] {
        if (!have_ || program.size() != program_.size()) return false;
        for (size_t i = 0; i < program.size(); ++i)
            if (program[i].ColorSpace != program_[i].ColorSpace || program[i].Method != program_[i].Method ||
                program[i].Params != program_[i].Params)
                return false;
        return true;
    };
    if (!same()) {
        machine_.Clear();
        for (const auto& op : program)
            machine_.AddOperation(op);
        machine_.Build();
        program_ = program;
        have_ = true;
    }
    machine_.Run(image, request.Previous, request.FrameNumber, interlaced, request.Next);
}

// Copies of the installed runner share one state, and with it one machine and its temporal caches.
void InstallPictureFilters(TVideoFilter& filter) {
    auto state = std::make_shared<TColorProgramRunnerState>();
    filter.ColorProgramRunner = [state](const std::vector<TColorProgramOperation>& program, TDIB& image,
                                        const TFilterRequest& request,
                                        bool interlaced) { (*state)(program, image, request, interlaced); };
    filter.Deinterlacer = PictureDeinterlacer();
}

// Passes every argument to Deinterlace unchanged.
TDeinterlacer PictureDeinterlacer() {
    return [](TDIB& image, TVideoFilter_DeinterlaceType type, bool topFieldFirst, const TDIB* previous,
              const TDIB* next) { Deinterlace(image, type, topFieldFirst, previous, next); };
}

} // namespace korvane
