/*
 * Holds the settings tree of an encode job and how it is stored: the enumeration tables and
 * deinterlace stored codes, then Reset, Assign and ClassInfo for each part. The parts are video
 * sources (filters, inverse telecine frame list, per-frame overrides), audio sources with effects,
 * the AVI, WAVE and image-sequence output settings, and TMPEGEncodeJob, which owns the MPEG
 * settings, a source collection and the outputs. Each ClassInfo pairs stored names with members;
 * defined properties carry binary blocks or names that are only read. ChooseVideoSource and
 * ChooseAudioSource pass a new source's facts to TMPEGConfig's adapt rules and reset the
 * per-source options. The description and aspect helpers build display text from the settings.
 */
#include "job/MPEGEncodeJob.h"
#include "platform/PosixFile.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "base/Rounding.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <typeinfo>

namespace korvane {

namespace jobenum {

// Stored names and display texts for the deinterlace methods, paired by position. The Deinterlace
// and AutoForceDeinterlaceType properties are read and written through this table.
const TEnumInfo& DeinterlaceTypeInfo() {
    static const TEnumInfo info = MakeEnum(
        "TVideoFilter_DeinterlaceType", "VideoFilter_Deinterlace_",
        {"None", "TopField", "TopFieldEx", "TopFieldEx_Anime", "TopFieldEx_Anime2", "BottomField", "BottomFieldEx",
         "BottomFieldEx_Anime", "BottomFieldEx_Anime2", "Double", "DoubleEx", "Field_Double", "Field_DoubleEx",
         "Field_TopBottomField", "Field_TopBottomFieldEx", "Field_TopBottomFieldEx_Anime",
         "Field_TopBottomFieldEx_Anime2"},
        {"None", "Even field", "Even field (adaptation)", "Even field (animation adaptation)",
         "Even field (animation adaptation 2)", "Odd field", "Odd field (adaptation)",
         "Odd field (animation adaptation)", "Odd field (animation adaptation 2)", "Double", "Double (adaptation)",
         "Double (field)", "Double (field, adaptation)", "Even-Odd field (field)",
         "Even-Odd field (field, adaptation)", "Even-Odd field (field, animation adaptation)",
         "Even-Odd field (field, animation adaptation 2)"});
    return info;
}

// The ArrangeType property of TMPEGEncodeJob_Source_Video_ImageArrange is stored and shown through
// this table.
const TEnumInfo& ImageArrangeTypeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGEncodeJob_Source_Video_ImageArrangeType", "MPEGVideoConfig_ImageArrangeType_",
                 {"Center", "Center_KeepAspectRatio", "Center_ForceImageSize", "FullScreen",
                  "FullScreen_KeepAspectRatio", "FullScreen_KeepAspectRatio2", "FullScreen_KeepAspectRatio3"},
                 {"Center", "Center (keep aspect ratio)", "Center (custom size)", "Full screen",
                  "Full screen (keep aspect ratio)", "Full screen (keep aspect ratio 2)",
                  "No margin (keep aspect ratio)"});
    return info;
}

// Short display texts for the automatic conversion targets. AutoTypeLongName below holds the
// longer forms in the same order.
const TEnumInfo& AutoTypeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGEncodeJob_Source_Video_DeinterlaceEx_AutoType", "MPEGEncodeJob_Source_Video_DeinterlaceEx_AutoType_",
                 {"24fps_Interlace", "24fps_Motion", "24fps_NonInterlace", "30fps_Interlace", "60fps_Simple",
                  "60fps_24_30fps"},
                 {"24 fps (Flicker priority)", "24 fps (Motion priority)", "24 fps (Non-interlace source)",
                  "30 fps (Flicker priority)", "60 fps (Simple)", "60 fps (24/30fps source)"});
    return info;
}

// Looks the text up by the enumeration value's position, so the kLong entries must stay in the
// same order as the AutoType members.
std::string AutoTypeLongName(AutoType type) {
    static const char* kLong[] = {"Convert to 24 fps : Flicker priority", "Convert to 24 fps : Motion priority",
                                  "Convert to 24 fps : Non-interlace source", "Convert to 30 fps : Flicker priority",
                                  "Convert to 60 fps : Simple", "Convert to 60 fps : 24/30fps source"};
    // With six entries, a position of 6 or more yields an empty string instead of reading past the
    // array.
    const auto i = static_cast<size_t>(type);
    return i < 6 ? kLong[i] : "";
}

// Unlike the tables around it, this one gives no display texts. The prefix has no trailing
// underscore, and each stored name starts with one.
const TEnumInfo& AutoDeinterlaceTypeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGEncodeJob_Source_Video_DeinterlaceEx_Auto_DeinterlaceType",
                 "MPEGEncodeJob_Source_Video_DeinterlaceEx_Auto_Deinterlace",
                 {"_Force", "_Auto", "_Auto_Ex", "_Auto_ExAnime", "_Auto_ExAnime2"});
    return info;
}

// The colour spaces offered for a custom colour correction step, each stored name paired with its
// display text.
const TEnumInfo& ColorSpaceInfo() {
    static const TEnumInfo info =
        MakeEnum("TVideoFilter_ColorCorrection_ColorSpace", "VideoFilter_ColorCorrection_ColorSpace_",
                 {"RGB", "YUV", "CMYK", "HSV", "Easy", "Filter"},
                 {"RGB", "YUV", "CMYK", "HSV", "Basic setting", "Effect"});
    return info;
}

// Stored names only, with no display texts; the Method property of a custom colour correction step
// uses this table.
const TEnumInfo& ColorMethodInfo() {
    static const TEnumInfo info = MakeEnum(
        "TVideoFilter_ColorCorrection_Method", "VideoFilter_ColorCorrection_Method_",
        {"Brightness", "Contrast", "Gamma", "Chroma", "Hue", "DarkDown", "Contrast_0", "Contrast_1", "DescaleCCIR601",
         "0_255_Map", "Low_Clip", "High_Clip", "LowHigh_Clip", "Easy", "Filter_GhostReduction_Edge",
         "Filter_GhostReduction_Lum", "Filter_EdgePower", "Filter_NoiseReduction", "Filter_NoiseReduction3D"});
    return info;
}

const TEnumInfo& GhostReductionMethodInfo() {
    static const TEnumInfo info =
        MakeEnum("TVideoFilter_GhostReduction_Method", "VideoFilter_GhostReduction_Method_", {"Edge", "Lum"});
    return info;
}

// The OutputFileType of a job is stored through this table; GetOutputFileName and
// GetOutputDescription switch on the same four values.
const TEnumInfo& OutputFileTypeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGEncodeJob_OutputFileType", "MPEGEncodeJob_OutputFileType_", {"MPEG", "AVI", "WAVE", "Graphic"},
                 {"MPEG file", "AVI file", "WAVE file", "Sequence BMP/PPM/TGA/JPG file"});
    return info;
}

// Stored names only; DefaultExtension maps the same four values to file extensions.
const TEnumInfo& GraphicOutputTypeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGEncodeJob_OutputConfig_Graphic_OutputType", "MPEGEncodeJob_OutputGraphicConfig_OutputType_",
                 {"BMP", "PPM", "TGA", "JPEG"});
    return info;
}

namespace {
// Stored code -> method.
constexpr DeinterlaceType kByStoredCode[17] = {
    DeinterlaceType::None,
    DeinterlaceType::TopField,
    DeinterlaceType::TopFieldEx,
    DeinterlaceType::TopFieldEx_Anime,
    DeinterlaceType::BottomField,
    DeinterlaceType::BottomFieldEx,
    DeinterlaceType::BottomFieldEx_Anime,
    DeinterlaceType::Double,
    DeinterlaceType::Field_Double,
    DeinterlaceType::Field_TopBottomField,
    DeinterlaceType::Field_TopBottomFieldEx,
    DeinterlaceType::Field_TopBottomFieldEx_Anime,
    DeinterlaceType::TopFieldEx_Anime2,
    DeinterlaceType::BottomFieldEx_Anime2,
    DeinterlaceType::Field_TopBottomFieldEx_Anime2,
    DeinterlaceType::DoubleEx,
    DeinterlaceType::Field_DoubleEx,
};
} // namespace

// A linear search in kByStoredCode: a method's index in that table is the byte written to the
// frame list. Stored codes do not follow the enumeration's own order. For example,
// TopFieldEx_Anime2 sits at index 12, so it is written as 12. Each of the 17 methods named in
// DeinterlaceTypeInfo appears in the table exactly once, so the fallback of 0 (None) is reached
// only by a value outside those names.
uint8_t DeinterlaceStoredCode(DeinterlaceType type) {
    for (uint8_t code = 0; code < 17; ++code)
        if (kByStoredCode[code] == type) return code;
    return 0;
}

// Codes 17 to 255, such as a damaged byte in a frame list, read as None rather than indexing past
// the table.
DeinterlaceType DeinterlaceFromStoredCode(uint8_t code) { return code < 17 ? kByStoredCode[code] : DeinterlaceType::None; }

// A range test on the enumeration's declared order: every member from Field_Double through
// Field_TopBottomFieldEx_Anime2 counts as a field method. GetVideoInfo doubles the frame rate for
// these.
bool IsFieldDeinterlace(DeinterlaceType type) {
    return type >= DeinterlaceType::Field_Double && type <= DeinterlaceType::Field_TopBottomFieldEx_Anime2;
}

} // namespace jobenum

using namespace props;
using namespace jobenum;

namespace {

// Assign through the class's own copy: for classes whose every field travels.
template <class C> void CopyAll(C& self, const TPersistent& source) {
    // Comparing dynamic types rejects a derived object as the source, so it cannot be sliced into
    // the target's class. The mismatch is reported as EConvertError with both class names.
    if (typeid(source) != typeid(self)) throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + self.ClassName());
    // Copies through the class's copy assignment, so every member travels, including any cached
    // state. Self-assignment is skipped.
    if (&source != &self) self = static_cast<const C&>(source);
}

// Binary blocks stored as 32-bit length m and m bytes.
std::vector<uint8_t> LengthPrefixed(const std::vector<uint8_t>& block) {
    // A 32-bit little-endian length, then the bytes. For example, a 3-byte block becomes 7 bytes:
    // 03 00 00 00 and then the three bytes. An empty block becomes four zero bytes.
    std::vector<uint8_t> out;
    AppendLE(out, static_cast<uint32_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

std::vector<uint8_t> FromLengthPrefixed(const std::vector<uint8_t>& data, const char* what) {
    // Needs at least the four length bytes before reading the length.
    if (data.size() < 4) throw EComponentStreamError(std::string("The block ") + what + " is too short");
    const auto m = GetLE<uint32_t>(data.data());
    // Compared against size minus 4, which the check above keeps from wrapping. Bytes after the m
    // counted ones are ignored. For example, 10 bytes of data accept m up to 6, and m = 7 throws.
    if (m > data.size() - 4) throw EComponentStreamError(std::string("The block ") + what + " is longer than its data");
    return std::vector<uint8_t>(data.begin() + 4, data.begin() + 4 + m);
}

// Makes a defined property for a raw byte-vector member, wrapped as a length-prefixed block on
// write and unwrapped on read. writeData returns true in every case, so the block is written even
// when empty. The matrix properties of the forced-picture items return false when
// ForceQuantizeMatrix is off.
template <class C> TDefinedPropInfo BlockProp(const char* name, std::vector<uint8_t> C::*m) {
    TDefinedPropInfo d;
    d.name = name;
    d.writeData = [m](const TPersistent& o, std::vector<uint8_t>& out) {
        out = LengthPrefixed(Self<C>(o).*m);
        return true;
    };
    // The name is captured so that a short or overlong block can be reported by the property's own
    // name.
    d.readData = [m, name](TPersistent& o, const std::vector<uint8_t>& data) {
        Self<C>(o).*m = FromLengthPrefixed(data, name);
    };
    return d;
}

// Used by the reader-only properties of the video source. Any value kind other than an integer
// throws EComponentStreamError instead of being converted.
int64_t LegacyInteger(const TStreamValue& v) {
    if (!v.IsInteger()) throw EComponentStreamError("Integer value expected");
    return v.integer;
}

} // namespace

// ---------------------------------------------------------------------------

void TMPEGEncodeJob_Source_Range::Reset() {
    Enabled = false;
    StartTime = 0.0L;
    EndTime = -1.0L;
}
void TMPEGEncodeJob_Source_Range::Assign(const TPersistent& s) { CopyAll(*this, s); }
const TClassInfo& TMPEGEncodeJob_Source_Range::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Range;
    static const TClassInfo info{"TMPEGEncodeJob_Source_Range",
                                 {Bool("Enabled", &C::Enabled), Extended("StartTime", &C::StartTime),
                                  Extended("EndTime", &C::EndTime)},
                                 {}};
    return info;
}

void TMPEGEncodeJob_Source_Video_ImageArrange::Reset() {
    // Resets to full-screen arrangement with the aspect ratio kept, a 320x240 custom size and fill
    // colour 0.
    ArrangeType = ImageArrangeType::FullScreen_KeepAspectRatio;
    Width = 320;
    Height = 240;
    FillColor = 0;
}
void TMPEGEncodeJob_Source_Video_ImageArrange::Assign(const TPersistent& s) { CopyAll(*this, s); }
const TClassInfo& TMPEGEncodeJob_Source_Video_ImageArrange::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Video_ImageArrange;
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_ImageArrange",
                                 {Enum("ArrangeType", &C::ArrangeType, ImageArrangeTypeInfo()), Int("Width", &C::Width),
                                  Int("Height", &C::Height), UInt("FillColor", &C::FillColor)},
                                 {}};
    return info;
}

void TMPEGEncodeJob_Source_Video_Clipping::Reset() {
    Enabled = false;
    Left = Right = Top = Bottom = 0;
    LeftMask = RightMask = TopMask = BottomMask = false;
}
void TMPEGEncodeJob_Source_Video_Clipping::Assign(const TPersistent& s) { CopyAll(*this, s); }
const TClassInfo& TMPEGEncodeJob_Source_Video_Clipping::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Video_Clipping;
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_Clipping",
                                 {Bool("Enabled", &C::Enabled), Int("Left", &C::Left), Int("Right", &C::Right),
                                  Int("Top", &C::Top), Int("Bottom", &C::Bottom), Bool("LeftMask", &C::LeftMask),
                                  Bool("RightMask", &C::RightMask), Bool("TopMask", &C::TopMask),
                                  Bool("BottomMask", &C::BottomMask)},
                                 {}};
    return info;
}

// ---------------------------------------------------------------------------
// Inverse telecine settings and frame list

void TMPEGEncodeJob_Source_Video_DeinterlaceEx::Reset() {
    // FrameRate1 and FrameRate2 form the ratio GetVideoInfo applies to the source rate. With the
    // defaults, 4/5 turns 29.97 fps into 23.976 fps.
    Enabled = false;
    FrameRate1 = 4;
    FrameRate2 = 5;
    AutoProcess = false;
    AutoType = jobenum::AutoType::T24fps_Interlace;
    AutoDeinterlaceType = jobenum::AutoDeinterlaceType::Force;
    AutoForceDeinterlaceType = DeinterlaceType::None;
    AutoDeinterlaceThreshold = 600;
    // Clearing the frame list and cache is part of Reset, so a reset object carries no decisions
    // from an earlier source.
    FrameList.clear();
    Cache.clear();
}
void TMPEGEncodeJob_Source_Video_DeinterlaceEx::Assign(const TPersistent& s) { CopyAll(*this, s); }

// Turns per-position decision arrays into a sparse list holding only the kept positions. For
// example, kept = {true, false, true} with repeat = {false, false, true} gives entries at
// positions 0 and 2, and the second has flags 1. When method or repeat is shorter than kept, the
// missing positions get None and 0.
void TMPEGEncodeJob_Source_Video_DeinterlaceEx::SetFromDecisions(const TInverseTelecineDecisions& d) {
    FrameList.clear();
    for (size_t p = 0; p < d.kept.size(); ++p) {
        if (!d.kept[p]) continue;
        TDeinterlaceFrameEntry e;
        e.position = static_cast<int32_t>(p);
        e.method = p < d.method.size() ? d.method[p] : DeinterlaceType::None;
        e.flags = p < d.repeat.size() && d.repeat[p] ? 1 : 0;
        FrameList.push_back(e);
    }
    // The frame-rate ratio travels with the list, so GetVideoInfo scales the rate to match the
    // decisions.
    FrameRate1 = d.frameRate1;
    FrameRate2 = d.frameRate2;
}

// The inverse of SetFromDecisions. The arrays are sized to the highest position plus one, and
// positions no entry names stay not kept. Negative positions are skipped. If two entries share a
// position, the later one wins. Only bit 0 of flags is read back, as repeat.
TInverseTelecineDecisions TMPEGEncodeJob_Source_Video_DeinterlaceEx::ToDecisions() const {
    TInverseTelecineDecisions d;
    // Positions come from files: a damaged one must not size a huge decision array.
    constexpr int32_t kMaxFieldPositions = 1 << 26; // about 13 days of 60 fields per second
    // Starting at -1 means an empty list gives a count of 0 and three empty arrays.
    int32_t highest = -1;
    for (const auto& e : FrameList) highest = std::max(highest, e.position);
    if (highest >= kMaxFieldPositions)
        throw EComponentStreamError("The inverse-telecine frame list is damaged: field position " +
                                    std::to_string(highest) + " is out of range");
    // The limit check above keeps highest below 2^26, so adding one cannot overflow.
    const size_t count = static_cast<size_t>(highest + 1);
    d.kept.assign(count, false);
    d.method.assign(count, DeinterlaceType::None);
    d.repeat.assign(count, false);
    for (const auto& e : FrameList) {
        if (e.position < 0) continue;
        const auto p = static_cast<size_t>(e.position);
        d.kept[p] = true;
        d.method[p] = e.method;
        d.repeat[p] = (e.flags & 1) != 0;
    }
    d.frameRate1 = FrameRate1;
    d.frameRate2 = FrameRate2;
    return d;
}

// Layout: a 32-bit entry size (always 6 here), a 32-bit count, then per entry a little-endian
// 32-bit position, the stored method code and the flags byte. For example, two entries make 8 + 2
// × 6 = 20 bytes. Unlike BlockProp data, there is no outer length prefix.
std::vector<uint8_t> TMPEGEncodeJob_Source_Video_DeinterlaceEx::EncodeFrameList() const {
    std::vector<uint8_t> out;
    AppendLE<uint32_t>(out, 6);
    AppendLE(out, static_cast<uint32_t>(FrameList.size()));
    for (const auto& e : FrameList) {
        AppendLE(out, e.position);
        out.push_back(DeinterlaceStoredCode(e.method));
        out.push_back(e.flags);
    }
    return out;
}

// Accepts any entry size a file declares. Of each entry it reads only the first min(entrySize, 6)
// bytes, and zero-fills the rest, so a 4-byte entry gives method None and flags 0.
void TMPEGEncodeJob_Source_Video_DeinterlaceEx::DecodeFrameList(const std::vector<uint8_t>& data) {
    if (data.size() < 8) throw EComponentStreamError("The deinterlace frame list is too short");
    const auto entrySize = GetLE<uint32_t>(data.data());
    const auto count = GetLE<uint32_t>(data.data() + 4);
    // Entries follow each other entrySize bytes apart; only their first 6 bytes mean
    // anything, so the last entry needs no more than those.
    const size_t stride = entrySize;
    const size_t used = std::min<size_t>(stride, 6);
    const size_t remaining = data.size() - 8;
    // A zero entry size would make any count fit; the entries still have to be there.
    const bool fits = stride == 0 ? count <= remaining
                                  : count == 0 || (used <= remaining && count - 1 <= (remaining - used) / stride);
    if (!fits) throw EComponentStreamError("The deinterlace frame list is longer than its data");
    std::vector<TDeinterlaceFrameEntry> list;
    // Because the check above bounds count by the bytes present, this reserve can never ask for
    // more entries than the data could hold.
    list.reserve(count);
    size_t at = 8;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t raw[6] = {0, 0, 0, 0, 0, 0};
        for (size_t b = 0; b < used; ++b) raw[b] = data[at + b];
        at += stride;
        TDeinterlaceFrameEntry e;
        e.position = GetLE<int32_t>(raw);
        e.method = DeinterlaceFromStoredCode(raw[4]);
        e.flags = raw[5];
        list.push_back(e);
    }
    // The member is replaced only after every entry is built, so a rejected list leaves the
    // previous frame list untouched.
    FrameList = std::move(list);
}

// Built once, on first use. Besides the plain fields, it has two defined properties. List goes
// through EncodeFrameList and DecodeFrameList. Cache is stored and restored as the raw bytes, with
// no length prefix and no check.
const TClassInfo& TMPEGEncodeJob_Source_Video_DeinterlaceEx::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Video_DeinterlaceEx;
    static const TClassInfo info = [] {
        TClassInfo ci;
        ci.className = "TMPEGEncodeJob_Source_Video_DeinterlaceEx";
        ci.props = {Bool("Enabled", &C::Enabled),
                    Int("FrameRate1", &C::FrameRate1),
                    Int("FrameRate2", &C::FrameRate2),
                    Bool("AutoProcess", &C::AutoProcess),
                    Enum("AutoType", &C::AutoType, AutoTypeInfo()),
                    Enum("AutoDeinterlaceType", &C::AutoDeinterlaceType, AutoDeinterlaceTypeInfo()),
                    Enum("AutoForceDeinterlaceType", &C::AutoForceDeinterlaceType, DeinterlaceTypeInfo()),
                    Int("AutoDeinterlaceThreshold", &C::AutoDeinterlaceThreshold)};
        TDefinedPropInfo list;
        list.name = "List";
        list.writeData = [](const TPersistent& o, std::vector<uint8_t>& out) {
            out = Self<C>(o).EncodeFrameList();
            return true;
        };
        list.readData = [](TPersistent& o, const std::vector<uint8_t>& data) { Self<C>(o).DecodeFrameList(data); };
        TDefinedPropInfo cache;
        cache.name = "Cache";
        cache.writeData = [](const TPersistent& o, std::vector<uint8_t>& out) {
            out = Self<C>(o).Cache;
            return true;
        };
        cache.readData = [](TPersistent& o, const std::vector<uint8_t>& data) { Self<C>(o).Cache = data; };
        ci.defined = {list, cache};
        return ci;
    }();
    return info;
}

// ---------------------------------------------------------------------------
// Ghost reduction, colour correction

void TMPEGEncodeJob_Source_Video_GhostReductionItem::Assign(const TPersistent& s) { CopyAll(*this, s); }
const TClassInfo& TMPEGEncodeJob_Source_Video_GhostReductionItem::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Video_GhostReductionItem;
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_GhostReductionItem",
                                 {Bool("Enabled", &C::Enabled), Enum("Method", &C::Method, GhostReductionMethodInfo()),
                                  Int("Offset", &C::Offset), Int("Scale", &C::Scale), Int("Blur", &C::Blur),
                                  Int("UniqueID", &C::UniqueID)},
                                 {}};
    return info;
}

// Holds no properties of its own. Its content is the collection of
// TMPEGEncodeJob_Source_Video_GhostReductionItem, which has its own ClassInfo.
const TClassInfo& TMPEGEncodeJob_Source_Video_GhostReduction::ClassInfo() const {
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_GhostReduction", {}, {}};
    return info;
}

// Copies each item's Enabled, Method, Offset, Scale and Blur in collection order. UniqueID is left
// out, and disabled items are kept with their flag.
std::vector<TGhostReductionFilterEntry> TMPEGEncodeJob_Source_Video_GhostReduction::GetFilterList() const {
    std::vector<TGhostReductionFilterEntry> list;
    for (size_t i = 0; i < Count(); ++i) {
        const auto& item = (*this)[i];
        list.push_back({item.Enabled, item.Method, item.Offset, item.Scale, item.Blur});
    }
    return list;
}

void TMPEGEncodeJob_Source_Video_ColorCorrection_Custom::Assign(const TPersistent& s) { CopyAll(*this, s); }

// The index is 1-based to match the Param1 to Param5 property names: index 1 reads Params[0].
// Indexes outside 1 to 5 read as 0.0.
double TMPEGEncodeJob_Source_Video_ColorCorrection_Custom::GetParam(int index) const {
    if (index < 1 || index > 5) return 0.0;
    return static_cast<double>(Params[static_cast<size_t>(index - 1)]);
}

void TMPEGEncodeJob_Source_Video_ColorCorrection_Custom::SetParam(int index, double value) {
    // Indexes outside 1 to 5 are ignored, so a stray property cannot write past Params.
    if (index < 1 || index > 5) return;
    Params[static_cast<size_t>(index - 1)] = value;
}

const TClassInfo& TMPEGEncodeJob_Source_Video_ColorCorrection_Custom::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Video_ColorCorrection_Custom;
    static const TClassInfo info = [] {
        TClassInfo ci;
        ci.className = "TMPEGEncodeJob_Source_Video_ColorCorrection_Custom";
        ci.props = {Bool("Enabled", &C::Enabled), Enum("ColorSpace", &C::ColorSpace, ColorSpaceInfo()),
                    Enum("Method", &C::Method, ColorMethodInfo()), Bool("SynchronizeValue", &C::SynchronizeValue)};
        // Adds five float properties named Param1 to Param5. Each reads and writes through
        // GetParam and SetParam, and the stored long double is narrowed to double on read.
        for (int i = 1; i <= 5; ++i) {
            TPropInfo p;
            p.name = "Param" + std::to_string(i);
            p.kind = TPropKind::Float;
            p.getFloat = [i](const TPersistent& o) -> long double { return Self<C>(o).GetParam(i); };
            p.setFloat = [i](TPersistent& o, long double v) { Self<C>(o).SetParam(i, static_cast<double>(v)); };
            ci.props.push_back(p);
        }
        return ci;
    }();
    return info;
}

// Holds no properties of its own. Its content is the collection of custom colour correction steps.
const TClassInfo& TMPEGEncodeJob_Source_Video_ColorCorrection_Customs::ClassInfo() const {
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_ColorCorrection_Customs", {}, {}};
    return info;
}

// Copies each step's Enabled, ColorSpace, Method and full Params array, in collection order,
// disabled steps included.
std::vector<TColorCorrectionFilterEntry> TMPEGEncodeJob_Source_Video_ColorCorrection_Customs::GetFilterList() const {
    std::vector<TColorCorrectionFilterEntry> list;
    for (size_t i = 0; i < Count(); ++i) {
        const auto& item = (*this)[i];
        list.push_back({item.Enabled, item.ColorSpace, item.Method, item.Params});
    }
    return list;
}

void TMPEGEncodeJob_Source_Video_ColorCorrection::Reset() {
    Enabled = false;
    Brightness = Contrast = Gamma = RedContrast = BlueContrast = 0;
    EnableCustom = false;
    // Reset also empties the list of custom steps, not only the basic sliders.
    Customs.Clear();
}
void TMPEGEncodeJob_Source_Video_ColorCorrection::Assign(const TPersistent& s) { CopyAll(*this, s); }
const TClassInfo& TMPEGEncodeJob_Source_Video_ColorCorrection::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Video_ColorCorrection;
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_ColorCorrection",
                                 {Bool("Enabled", &C::Enabled), Int("Brightness", &C::Brightness),
                                  Int("Contrast", &C::Contrast), Int("Gamma", &C::Gamma),
                                  Int("RedContrast", &C::RedContrast), Int("BlueContrast", &C::BlueContrast),
                                  Bool("EnableCustom", &C::EnableCustom), Collection("Customs", &C::Customs)},
                                 {}};
    return info;
}

// ---------------------------------------------------------------------------
// Per-frame overrides

void TMPEGEncodeJob_Source_Video_ForceIPictItem::Assign(const TPersistent& s) { CopyAll(*this, s); }

// Built once, on first use. BitRateType is given a stored test, so it is written only when the
// item carries a positive BitRate. This is the same condition under which GetBitRateRange looks at
// that type.
const TClassInfo& TMPEGEncodeJob_Source_Video_ForceIPictItem::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Video_ForceIPictItem;
    static const TClassInfo info = [] {
        TClassInfo ci;
        ci.className = "TMPEGEncodeJob_Source_Video_ForceIPictItem";
        TPropInfo bitRateType = Enum("BitRateType", &C::BitRateType, cfg::RateControlModeInfo());
        bitRateType.stored = [](const TPersistent& o) { return Self<C>(o).BitRate > 0; };
        ci.props = {Int("FrameNumber", &C::FrameNumber),
                    Bool("ForcePictType", &C::ForcePictType, true),
                    Enum("PictType", &C::PictType, cfg::PictTypeInfo()),
                    Int("BitRate", &C::BitRate, 0),
                    bitRateType,
                    Bool("IPStillImage", &C::IPStillImage, false),
                    Double("FrameQuality", &C::FrameQuality),
                    Bool("NewGroup", &C::NewGroup),
                    Bool("ForceQuantizeMatrix", &C::ForceQuantizeMatrix),
                    Bool("ForceMotionSearchType", &C::ForceMotionSearchType),
                    Enum("MotionSearchType", &C::MotionSearchType, cfg::MotionSearchSpeedInfo())};
        // The two matrices are binary defined properties. On write they return false, leaving the
        // matrix out, unless ForceQuantizeMatrix is set. On read they demand exactly 64 bytes, one
        // per coefficient of the 8x8 TQuantizeMatrix.
        auto matrix = [](const char* name, TQuantizeMatrix C::*m) {
            TDefinedPropInfo d;
            d.name = name;
            d.writeData = [m](const TPersistent& o, std::vector<uint8_t>& out) {
                const auto& item = Self<C>(o);
                if (!item.ForceQuantizeMatrix) return false;
                out.assign((item.*m).begin(), (item.*m).end());
                return true;
            };
            d.readData = [m, name](TPersistent& o, const std::vector<uint8_t>& data) {
                if (data.size() != 64)
                    throw EComponentStreamError(std::string("The matrix ") + name + " is not 64 bytes long");
                std::copy(data.begin(), data.end(), (Self<C>(o).*m).begin());
            };
            return d;
        };
        ci.defined = {matrix("QuantizeMatrix_Intra", &C::QuantizeMatrix_Intra),
                      matrix("QuantizeMatrix_NonIntra", &C::QuantizeMatrix_NonIntra)};
        return ci;
    }();
    return info;
}

// Holds no properties of its own. Its content is the collection of forced-picture items.
const TClassInfo& TMPEGEncodeJob_Source_Video_ForceIPict::ClassInfo() const {
    static const TClassInfo info{"TMPEGEncodeJob_Source_Video_ForceIPict", {}, {}};
    return info;
}

// Only items with a positive BitRate and the CBR type count, sorted by frame number. A stable sort
// keeps ties in collection order. Each item starts a segment at min(BitRate, baseRate), which runs
// until the next item or frameCount. Frames before the first item run at baseRate. The average
// weights each rate by its frame count. For example, base 6,000,000, 100 frames and one item at
// frame 40 with 4,000,000 give 40 × 6 + 60 × 4 = 480 megabit-frames, so the average is 4,800,000,
// the minimum 4,000,000 and the maximum 6,000,000.
TBitRateRange TMPEGEncodeJob_Source_Video_ForceIPict::GetBitRateRange(int32_t baseRate, int64_t frameCount) const {
    std::vector<const TMPEGEncodeJob_Source_Video_ForceIPictItem*> items;
    for (size_t i = 0; i < Count(); ++i) {
        const auto& item = (*this)[i];
        if (item.BitRate > 0 && item.BitRateType == cfg::RateControlMode::CBR) items.push_back(&item);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const auto* a, const auto* b) { return a->FrameNumber < b->FrameNumber; });
    TBitRateRange r;
    r.minimum = baseRate;
    r.maximum = 0;
    int64_t current = baseRate;
    int64_t previous = 0;
    long double sum = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& item = *items[i];
        // The base rate counts toward the maximum only when it is actually used, before a first
        // item starting after frame 0. With that same item at frame 0, the maximum would be
        // 4,000,000.
        if (i == 0 && item.FrameNumber > 0) r.maximum = baseRate;
        sum += static_cast<long double>(item.FrameNumber - previous) * current / 1000000.0L;
        // Overrides above the base rate are capped at it, so the maximum never exceeds baseRate.
        current = std::min<int64_t>(item.BitRate, baseRate);
        r.maximum = static_cast<int32_t>(std::max<int64_t>(r.maximum, current));
        r.minimum = static_cast<int32_t>(std::min<int64_t>(r.minimum, current));
        previous = item.FrameNumber;
    }
    // With no qualifying items the maximum is still 0 here, so it falls back to the base rate. The
    // sum then covers all frames at baseRate, and the average comes out at baseRate.
    if (r.maximum == 0) r.maximum = baseRate;
    sum += static_cast<long double>(frameCount - previous) * current / 1000000.0L;
    // No frames: there is nothing to average over; report the base rate.
    r.average = frameCount > 0 ? static_cast<int32_t>(Trunc(sum / frameCount * 1000000.0L)) : baseRate;
    return r;
}

// Rates are shown in kbps by integer division by 1000, so 4,800,000 shows as 4800. Lines are
// separated by carriage returns alone.
std::string TBitRateRange::InfoText() const {
    return Format("Current bitrate is shown as following.\r\rRange: %d-%d kbps\r\rAverage: %d kbps", minimum / 1000,
                  maximum / 1000, average / 1000);
}

// ---------------------------------------------------------------------------
// Video source

void TMPEGEncodeJob_Source_Video::Reset() {
    SourceFileName.clear();
    SourceRange.Reset();
    InterlaceImage = false;
    TopFieldFirst = false;
    AspectRatio = 1;
    ImageArrange.Reset();
    EnableNoiseReduction = false;
    NoiseReduction = 20;
    NoiseReductionRange = 1;
    NoiseReduction3D = 20;
    NoiseReduction3DHiCQ = false;
    EnableEdgePower = false;
    EdgePowerX = 0;
    EdgePowerY = 0;
    EdgePowerField = false;
    EnableDeinterlace = false;
    Deinterlace = DeinterlaceType::None;
    DeinterlaceEx.Reset();
    Clipping.Reset();
    EnableGhostReduction = false;
    GhostReduction.Clear();
    ColorCorrection.Reset();
    EnableForceIPict = false;
    ForceIPict.Clear();
    AutoForceIPict = true;
    Enable32Pulldown = false;
    NoConvertFrameRate = false;
    // Dropping the cached source information makes the next GetVideoInfo call the provider again.
    videoInfo_.reset();
}

// Copies field by field rather than through CopyAll, so that videoInfo_ stays with each object.
// Sub-objects and collections are copied through their own Assign.
void TMPEGEncodeJob_Source_Video::Assign(const TPersistent& source) {
    if (typeid(source) != typeid(*this)) AssignError(source);
    if (&source == this) return;
    const auto& o = static_cast<const TMPEGEncodeJob_Source_Video&>(source);
    SourceFileName = o.SourceFileName;
    SourceRange.Assign(o.SourceRange);
    InterlaceImage = o.InterlaceImage;
    TopFieldFirst = o.TopFieldFirst;
    AspectRatio = o.AspectRatio;
    ImageArrange.Assign(o.ImageArrange);
    EnableNoiseReduction = o.EnableNoiseReduction;
    NoiseReduction = o.NoiseReduction;
    NoiseReductionRange = o.NoiseReductionRange;
    NoiseReduction3D = o.NoiseReduction3D;
    NoiseReduction3DHiCQ = o.NoiseReduction3DHiCQ;
    EnableEdgePower = o.EnableEdgePower;
    EdgePowerX = o.EdgePowerX;
    EdgePowerY = o.EdgePowerY;
    EdgePowerField = o.EdgePowerField;
    EnableDeinterlace = o.EnableDeinterlace;
    Deinterlace = o.Deinterlace;
    DeinterlaceEx.Assign(o.DeinterlaceEx);
    Clipping.Assign(o.Clipping);
    EnableGhostReduction = o.EnableGhostReduction;
    GhostReduction.Assign(o.GhostReduction);
    ColorCorrection.Assign(o.ColorCorrection);
    EnableForceIPict = o.EnableForceIPict;
    ForceIPict.Assign(o.ForceIPict);
    AutoForceIPict = o.AutoForceIPict;
    Enable32Pulldown = o.Enable32Pulldown;
    NoConvertFrameRate = o.NoConvertFrameRate;
    // The cached source information stays with its own object.
}

// The first call opens the source through the provider and caches the result. Later calls reuse
// the cache without calling open, until Reset clears it. It throws EJobSourceError when no
// provider is given or the provider reports failure. The returned copy then gets the conversions
// in order: the inverse telecine ratio, doubling for a field deinterlace method, then × 1.25 for
// 3:2 pulldown. For example, 29.97 with 4/5 gives 23.976, and pulldown brings that back to 29.97.
TSourceVideoInfo TMPEGEncodeJob_Source_Video::GetVideoInfo(bool applyConversions, const TSourceVideoInfoProvider& open) {
    if (!videoInfo_) {
        TSourceVideoInfo info;
        if (!open || !open(SourceFileName, info)) throw EJobSourceError("Invalid video source");
        videoInfo_ = info;
    }
    TSourceVideoInfo info = *videoInfo_;
    // An active frame list changes the rate whether or not conversions are asked for. The Enabled
    // flag alone changes it only when applyConversions is set.
    if (DeinterlaceEx.FrameListActive() || (applyConversions && DeinterlaceEx.Enabled)) {
        // A file can hold zero or negative factors; the rate is then left as it is.
        if (DeinterlaceEx.FrameRate1 > 0 && DeinterlaceEx.FrameRate2 > 0)
            info.frameRate = info.frameRate * DeinterlaceEx.FrameRate1 / DeinterlaceEx.FrameRate2;
    }
    // The flag and the method must both hold. For example, 29.97 fps with Field_Double enabled
    // reports 59.94.
    if (EnableDeinterlace && IsFieldDeinterlace(Deinterlace)) info.frameRate *= 2;
    if (Enable32Pulldown) info.frameRate *= 1.25L;
    return info;
}

// Besides the listed properties, three names have only a reader. A file naming
// EnableDeinterlaceEx, DeinterlaceEx_FrameRate1 or DeinterlaceEx_FrameRate2 sets the matching
// field of DeinterlaceEx, but nothing writes these names. The frame-rate values must be integers,
// and they are narrowed to 32 bits.
const TClassInfo& TMPEGEncodeJob_Source_Video::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Video;
    static const TClassInfo info = [] {
        TClassInfo ci;
        ci.className = "TMPEGEncodeJob_Source_Video";
        ci.props = {Text("SourceFileName", &C::SourceFileName),
                    Object("SourceRange", &C::SourceRange),
                    Bool("InterlaceImage", &C::InterlaceImage),
                    Bool("TopFieldFirst", &C::TopFieldFirst),
                    UInt("AspectRatio", &C::AspectRatio),
                    Object("ImageArrange", &C::ImageArrange),
                    Bool("EnableNoiseReduction", &C::EnableNoiseReduction),
                    Int("NoiseReduction", &C::NoiseReduction),
                    Int("NoiseReductionRange", &C::NoiseReductionRange),
                    Int("NoiseReduction3D", &C::NoiseReduction3D),
                    Bool("NoiseReduction3DHiCQ", &C::NoiseReduction3DHiCQ),
                    Bool("EnableEdgePower", &C::EnableEdgePower),
                    Int("EdgePowerX", &C::EdgePowerX),
                    Int("EdgePowerY", &C::EdgePowerY),
                    Bool("EdgePowerField", &C::EdgePowerField),
                    Bool("EnableDeinterlace", &C::EnableDeinterlace),
                    Enum("Deinterlace", &C::Deinterlace, DeinterlaceTypeInfo()),
                    Object("DeinterlaceEx", &C::DeinterlaceEx),
                    Object("Clipping", &C::Clipping),
                    Bool("EnableGhostReduction", &C::EnableGhostReduction),
                    Collection("GhostReduction", &C::GhostReduction),
                    Object("ColorCorrection", &C::ColorCorrection),
                    Bool("EnableForceIPict", &C::EnableForceIPict),
                    Collection("ForceIPict", &C::ForceIPict),
                    Bool("AutoForceIPict", &C::AutoForceIPict),
                    Bool("Enable32Pulldown", &C::Enable32Pulldown),
                    Bool("NoConvertFrameRate", &C::NoConvertFrameRate)};
        TDefinedPropInfo enableEx;
        enableEx.name = "EnableDeinterlaceEx";
        enableEx.readValue = [](TPersistent& o, const TStreamValue& v) {
            Self<C>(o).DeinterlaceEx.Enabled = LegacyBoolean(v);
        };
        TDefinedPropInfo rate1;
        rate1.name = "DeinterlaceEx_FrameRate1";
        rate1.readValue = [](TPersistent& o, const TStreamValue& v) {
            Self<C>(o).DeinterlaceEx.FrameRate1 = static_cast<int32_t>(LegacyInteger(v));
        };
        TDefinedPropInfo rate2;
        rate2.name = "DeinterlaceEx_FrameRate2";
        rate2.readValue = [](TPersistent& o, const TStreamValue& v) {
            Self<C>(o).DeinterlaceEx.FrameRate2 = static_cast<int32_t>(LegacyInteger(v));
        };
        ci.defined = {enableEx, rate1, rate2};
        return ci;
    }();
    return info;
}

// ---------------------------------------------------------------------------
// Audio source

void TMPEGEncodeJob_Source_Audio_Effect::Reset() {
    Enabled = false;
    EnableVolume = false;
    Volume = 1.0L;
    EnableFadeIn = false;
    FadeInTime = 500;
    EnableFadeOut = false;
    FadeOutTime = 500;
}
void TMPEGEncodeJob_Source_Audio_Effect::Assign(const TPersistent& s) { CopyAll(*this, s); }
const TClassInfo& TMPEGEncodeJob_Source_Audio_Effect::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Audio_Effect;
    static const TClassInfo info{"TMPEGEncodeJob_Source_Audio_Effect",
                                 {Bool("Enabled", &C::Enabled), Bool("EnableVolume", &C::EnableVolume),
                                  Extended("Volume", &C::Volume), Bool("EnableFadeIn", &C::EnableFadeIn),
                                  Int("FadeInTime", &C::FadeInTime), Bool("EnableFadeOut", &C::EnableFadeOut),
                                  Int("FadeOutTime", &C::FadeOutTime)},
                                 {}};
    return info;
}

void TMPEGEncodeJob_Source_Audio::Reset() {
    SourceFileName.clear();
    SourceRange.Reset();
    Effect.Reset();
}
void TMPEGEncodeJob_Source_Audio::Assign(const TPersistent& s) { CopyAll(*this, s); }
const TClassInfo& TMPEGEncodeJob_Source_Audio::ClassInfo() const {
    using C = TMPEGEncodeJob_Source_Audio;
    static const TClassInfo info{"TMPEGEncodeJob_Source_Audio",
                                 {Text("SourceFileName", &C::SourceFileName), Object("SourceRange", &C::SourceRange),
                                  Object("Effect", &C::Effect)},
                                 {}};
    return info;
}

// Delegates to the video and audio Assign, so the video source's cached information is not copied
// with it.
void TMPEGEncodeJob_Source::Assign(const TPersistent& source) {
    if (typeid(source) != typeid(*this)) AssignError(source);
    const auto& o = static_cast<const TMPEGEncodeJob_Source&>(source);
    Video.Assign(o.Video);
    Audio.Assign(o.Audio);
}
const TClassInfo& TMPEGEncodeJob_Source::ClassInfo() const {
    using C = TMPEGEncodeJob_Source;
    static const TClassInfo info{"TMPEGEncodeJob_Source", {Object("Video", &C::Video), Object("Audio", &C::Audio)}, {}};
    return info;
}

// Holds no properties of its own. Its items are TMPEGEncodeJob_Source objects stored through their
// own ClassInfo.
const TClassInfo& TMPEGEncodeJob_SourceList::ClassInfo() const {
    static const TClassInfo info{"TMPEGEncodeJob_SourceList", {}, {}};
    return info;
}

// ---------------------------------------------------------------------------
// Output configurations

void TMPEGEncodeJob_OutputConfig_AVI::Reset() {
    OutputFileName.clear();
    EnableVideo = false;
    VideoCodecHandler = 0;
    VideoKeyFrameRate = 0;
    VideoDataRate = 0;
    VideoQuality = 0;
    VideoEnableForceKeyFrame = false;
    VideoEnableForceCopyFrame = false;
    EnableAudio = false;
    InterleaveFrames = 0;
    VideoCodecConfig.clear();
    AudioFormat.clear();
}
void TMPEGEncodeJob_OutputConfig_AVI::Assign(const TPersistent& s) { CopyAll(*this, s); }
// The codec configuration and the audio format are opaque byte blocks, stored length-prefixed
// through BlockProp. GetOutputDescription reads the audio format as a wave format header.
const TClassInfo& TMPEGEncodeJob_OutputConfig_AVI::ClassInfo() const {
    using C = TMPEGEncodeJob_OutputConfig_AVI;
    static const TClassInfo info{
        "TMPEGEncodeJob_OutputConfig_AVI",
        {Text("OutputFileName", &C::OutputFileName), Bool("EnableVideo", &C::EnableVideo),
         UInt("VideoCodecHandler", &C::VideoCodecHandler), Int("VideoKeyFrameRate", &C::VideoKeyFrameRate),
         Int("VideoDataRate", &C::VideoDataRate), Int("VideoQuality", &C::VideoQuality),
         Bool("VideoEnableForceKeyFrame", &C::VideoEnableForceKeyFrame),
         Bool("VideoEnableForceCopyFrame", &C::VideoEnableForceCopyFrame), Bool("EnableAudio", &C::EnableAudio),
         Int("InterleaveFrames", &C::InterleaveFrames)},
        {BlockProp("VideoCodecConfig", &C::VideoCodecConfig), BlockProp("AudioFormat", &C::AudioFormat)}};
    return info;
}

void TMPEGEncodeJob_OutputConfig_Wave::Reset() {
    OutputFileName.clear();
    Format.clear();
}
void TMPEGEncodeJob_OutputConfig_Wave::Assign(const TPersistent& s) { CopyAll(*this, s); }
const TClassInfo& TMPEGEncodeJob_OutputConfig_Wave::ClassInfo() const {
    using C = TMPEGEncodeJob_OutputConfig_Wave;
    static const TClassInfo info{"TMPEGEncodeJob_OutputConfig_Wave",
                                 {Text("OutputFileName", &C::OutputFileName)},
                                 {BlockProp("Format", &C::Format)}};
    return info;
}

void TMPEGEncodeJob_OutputConfig_Graphic::Reset() {
    OutputType = GraphicOutputType::BMP;
    OutputFileName.clear();
    JPEGCompressionQuality = 80;
}
// Copies the three stored fields only. The cached file-name pattern stays behind and is rebuilt by
// GetImageFileName when OutputFileName no longer matches the text it was parsed from.
void TMPEGEncodeJob_OutputConfig_Graphic::Assign(const TPersistent& source) {
    if (typeid(source) != typeid(*this)) AssignError(source);
    const auto& o = static_cast<const TMPEGEncodeJob_OutputConfig_Graphic&>(source);
    OutputType = o.OutputType;
    OutputFileName = o.OutputFileName;
    JPEGCompressionQuality = o.JPEGCompressionQuality;
}
const TClassInfo& TMPEGEncodeJob_OutputConfig_Graphic::ClassInfo() const {
    using C = TMPEGEncodeJob_OutputConfig_Graphic;
    static const TClassInfo info{"TMPEGEncodeJob_OutputConfig_Graphic",
                                 {Enum("OutputType", &C::OutputType, GraphicOutputTypeInfo()),
                                  Text("OutputFileName", &C::OutputFileName),
                                  Int("JPEGCompressionQuality", &C::JPEGCompressionQuality)},
                                 {}};
    return info;
}

// The pattern is parsed from OutputFileName on first use and kept together with the text it came
// from. Each call compares the two and parses again only when the name has changed, then asks the
// pattern for the name of image `index`.
std::string TMPEGEncodeJob_OutputConfig_Graphic::GetImageFileName(int64_t index) const {
    if (!pattern_ || patternSource_ != OutputFileName) {
        // Dropping the old pattern first means that, if parsing throws, no pattern built from a
        // different name is left cached.
        pattern_.reset();
        pattern_ = ParseImageFileNamePattern(OutputFileName);
        patternSource_ = OutputFileName;
    }
    return pattern_->Name(index);
}

// Any value outside the four listed types falls back to ".bmp".
const char* TMPEGEncodeJob_OutputConfig_Graphic::DefaultExtension(GraphicOutputType type) {
    switch (type) {
    case GraphicOutputType::BMP: return ".bmp";
    case GraphicOutputType::PPM: return ".ppm";
    case GraphicOutputType::TGA: return ".tga";
    case GraphicOutputType::JPEG: return ".jpg";
    }
    return ".bmp";
}

// ---------------------------------------------------------------------------
// The job

TMPEGEncodeJob::~TMPEGEncodeJob() {
    // Only the first source's audio file is considered, and only when a name is set. It is passed
    // to platform::DeletePartialOutput when the job is destroyed.
    if (DeleteAudioSourceOnDestroy && SourceList.Count() > 0) {
        const std::string& name = SourceList[0].Audio.SourceFileName;
        if (!name.empty()) platform::DeletePartialOutput(name);
    }
}

// Reset leaves exactly one empty source in the list, so FirstSource has an item without adding
// one.
void TMPEGEncodeJob::Reset() {
    OutputFileName.clear();
    MPEG.Reset();
    SourceList.Clear();
    SourceList.Add();
    OutputFileType = jobenum::OutputFileType::MPEG;
    OutputConfig_AVI.Reset();
    OutputConfig_Wave.Reset();
    OutputConfig_Graphic.Reset();
}

// Copies every stored part. The nested Assign calls keep each video source's cached information
// and the graphic output's pattern cache with their own objects.
void TMPEGEncodeJob::Assign(const TPersistent& source) {
    if (typeid(source) != typeid(*this)) AssignError(source);
    if (&source == this) return;
    const auto& o = static_cast<const TMPEGEncodeJob&>(source);
    MPEG.Assign(o.MPEG);
    SourceList.Assign(o.SourceList);
    OutputFileName = o.OutputFileName;
    OutputFileType = o.OutputFileType;
    OutputConfig_AVI.Assign(o.OutputConfig_AVI);
    OutputConfig_Wave.Assign(o.OutputConfig_Wave);
    OutputConfig_Graphic.Assign(o.OutputConfig_Graphic);
}

const TClassInfo& TMPEGEncodeJob::ClassInfo() const {
    using C = TMPEGEncodeJob;
    static const TClassInfo info{"TMPEGEncodeJob",
                                 {Object("MPEG", &C::MPEG), Collection("SourceList", &C::SourceList),
                                  Text("OutputFileName", &C::OutputFileName),
                                  Enum("OutputFileType", &C::OutputFileType, OutputFileTypeInfo()),
                                  Object("OutputConfig_AVI", &C::OutputConfig_AVI),
                                  Object("OutputConfig_Wave", &C::OutputConfig_Wave),
                                  Object("OutputConfig_Graphic", &C::OutputConfig_Graphic)},
                                 {}};
    return info;
}

// Adds an empty source when the list has none, which can happen after Assign or loading from a
// list with no items.
void TMPEGEncodeJob::EnsureSource() {
    if (SourceList.Count() == 0) SourceList.Add();
}

TMPEGEncodeJob_Source& TMPEGEncodeJob::FirstSource() {
    EnsureSource();
    return SourceList[0];
}

// For an image sequence, the name of image 0 stands for the output, since each image has its own
// file.
std::string TMPEGEncodeJob::GetOutputFileName(jobenum::OutputFileType type) const {
    switch (type) {
    case jobenum::OutputFileType::MPEG: return OutputFileName;
    case jobenum::OutputFileType::AVI: return OutputConfig_AVI.OutputFileName;
    case jobenum::OutputFileType::WAVE: return OutputConfig_Wave.OutputFileName;
    case jobenum::OutputFileType::Graphic: return OutputConfig_Graphic.GetImageFileName(0);
    }
    return OutputFileName;
}

// An image sequence shows its first file name followed by " -".
std::string TMPEGEncodeJob::GetOutputDisplayName(jobenum::OutputFileType type) const {
    const std::string name = GetOutputFileName(type);
    return type == jobenum::OutputFileType::Graphic ? Format("%s -", name) : name;
}

namespace {

// Lays the handler out as four little-endian bytes and keeps printable ASCII (32 to 126). Every
// other byte becomes '?'. For example, 0x01434241 gives "ABC?".
std::string FourCCText(uint32_t handler) {
    uint8_t bytes[4];
    PutLE(bytes, handler);
    std::string s;
    for (const uint8_t b : bytes) s += (b >= 32 && b < 127) ? static_cast<char>(b) : '?';
    return s;
}

} // namespace

// Reads the leading fields of a WAVEFORMAT header: format tag at byte 0, channels at 2, sample
// rate at 4 and bits per sample at 14. Fewer than 16 bytes gives "unknown format". For example,
// tag 1, 2 channels, 44100 Hz and 16 bits read "PCM, 44.100 kHz, 16 Bit, Stereo". A bits value of
// 0 is left out, and other tags are shown in hex.
std::string WaveFormatDescription(const std::vector<uint8_t>& f) {
    if (f.size() < 16) return "unknown format";
    const uint32_t tag = GetLE<uint16_t>(f.data());
    const uint32_t channels = GetLE<uint16_t>(f.data() + 2);
    const uint32_t rate = GetLE<uint32_t>(f.data() + 4);
    const uint32_t bits = GetLE<uint16_t>(f.data() + 14);
    std::string details = Format("%u.%03u kHz", rate / 1000, rate % 1000);
    if (bits > 0) details += Format(", %u Bit", bits);
    details += channels == 1 ? std::string(", Mono") : channels == 2 ? std::string(", Stereo") : Format(", %u channels", channels);
    if (tag == 1) return Format("PCM, %s", details);
    return Format("Format 0x%04X, %s", tag, details);
}

// Builds an 18-byte WAVEFORMATEX for 16-bit PCM: format tag, channels, sample rate, average byte
// rate, block align, bits and an extra size of 0. An audio ChannelMode of 3 gives one channel; any
// other value gives two. A negative SamplingFrequency becomes 0. For example, 48000 Hz stereo
// gives block align 4 and 192000 bytes per second.
std::vector<uint8_t> DefaultWaveFormat(const TMPEGConfig& mpeg) {
    const uint32_t channels = mpeg.Audio.ChannelMode == 3 ? 1 : 2;
    const auto rate = static_cast<uint32_t>(std::max(mpeg.Audio.SamplingFrequency, 0));
    const uint32_t blockAlign = channels * 2;
    std::vector<uint8_t> f;
    AppendLE<uint16_t>(f, 1);
    AppendLE(f, static_cast<uint16_t>(channels));
    AppendLE(f, rate);
    AppendLE(f, rate * blockAlign);
    AppendLE(f, static_cast<uint16_t>(blockAlign));
    AppendLE<uint16_t>(f, 16);
    AppendLE<uint16_t>(f, 0);
    return f;
}

// Builds the one-line summary for each output kind. MPEG defers to the MPEG settings. AVI joins a
// video part and an audio part, whichever are enabled. The WAVE text and the AVI audio part use
// the stored format block, or the default one derived from the MPEG audio settings when the block
// is empty. An unlisted graphic type reaches the empty string at the end.
std::string TMPEGEncodeJob::GetOutputDescription(jobenum::OutputFileType type) const {
    switch (type) {
    case jobenum::OutputFileType::MPEG: return MPEG.GetInformationText();
    case jobenum::OutputFileType::AVI: {
        std::string video, audio;
        if (OutputConfig_AVI.EnableVideo) {
            // A handler of 0 stands for uncompressed video. Otherwise the handler's four
            // characters are shown. The picture size comes from the MPEG video settings, always at
            // 24 bits.
            if (OutputConfig_AVI.VideoCodecHandler == 0)
                video = Format("No compression, %dx%d %dbit", MPEG.Video.Width, MPEG.Video.Height, 24);
            else
                video = Format("%s, %dx%d %dbit", FourCCText(OutputConfig_AVI.VideoCodecHandler), MPEG.Video.Width,
                               MPEG.Video.Height, 24);
        }
        if (OutputConfig_AVI.EnableAudio) {
            audio = WaveFormatDescription(OutputConfig_AVI.AudioFormat.empty() ? DefaultWaveFormat(MPEG)
                                                                                : OutputConfig_AVI.AudioFormat);
        }
        if (!video.empty() && !audio.empty()) return Format("AVI file,  %s, %s", video, audio);
        if (!video.empty() || !audio.empty()) return Format("AVI file,  %s", video.empty() ? audio : video);
        return "AVI file";
    }
    case jobenum::OutputFileType::WAVE:
        return Format("WAVE file,  %s", WaveFormatDescription(OutputConfig_Wave.Format.empty() ? DefaultWaveFormat(MPEG)
                                                                                               : OutputConfig_Wave.Format));
    case jobenum::OutputFileType::Graphic: {
        const int w = MPEG.Video.Width, h = MPEG.Video.Height;
        switch (OutputConfig_Graphic.OutputType) {
        case GraphicOutputType::BMP: return Format("Sequence BMP file,  %dx%d %dbit", w, h, 24);
        case GraphicOutputType::PPM: return Format("Sequence PPM file,  %dx%d %dbit", w, h, 24);
        case GraphicOutputType::TGA: return Format("Sequence TGA file,  %dx%d %dbit", w, h, 24);
        case GraphicOutputType::JPEG:
            return Format("Sequence JPEG file,  %dx%d %dbit Quality %d%%", w, h, 24,
                          OutputConfig_Graphic.JPEGCompressionQuality);
        }
        break;
    }
    }
    return {};
}

// Sets the first source's video file, guesses interlacing from the height and picks an aspect code
// from the size table. These facts go to the MPEG settings, whose locks decide what they may
// change, and the same guesses are stored on the source. Ranges on both video and audio, the
// inverse telecine and the forced pictures are then switched off. Both FirstSource calls refer to
// SourceList[0], since EnsureSource adds an item only when the list is empty.
void TMPEGEncodeJob::ChooseVideoSource(const std::string& fileName, const TSourceVideoInfo& info) {
    auto& video = FirstSource().Video;
    auto& audio = FirstSource().Audio;
    video.SourceFileName = fileName;
    const bool interlaced = GuessInterlaced(info.height);
    const uint32_t aspect = DefaultSourceAspectCode(info.width, info.height);
    TSourceVideoFacts facts;
    facts.width = info.width;
    facts.height = info.height;
    facts.frameRate = info.frameRate;
    facts.aspectCode = aspect;
    facts.interlaced = interlaced;
    MPEG.AdaptToVideoSource(facts);
    video.InterlaceImage = interlaced;
    video.AspectRatio = aspect;
    video.SourceRange.Enabled = false;
    audio.SourceRange.Enabled = false;
    video.DeinterlaceEx.Enabled = false;
    video.EnableForceIPict = false;
    // A non-interlaced source always gets the non-interlace target. An interlaced one is moved off
    // that target only, and any other choice made earlier is kept.
    if (interlaced) {
        if (video.DeinterlaceEx.AutoType == AutoType::T24fps_NonInterlace)
            video.DeinterlaceEx.AutoType = AutoType::T24fps_Interlace;
    } else {
        video.DeinterlaceEx.AutoType = AutoType::T24fps_NonInterlace;
    }
}

// Sets the first source's audio file and lets the MPEG settings adapt to its rate and channels.
// Both ranges and the audio effect are then switched off, so settings from an earlier source are
// not applied to the new one.
void TMPEGEncodeJob::ChooseAudioSource(const std::string& fileName, int32_t samplingRate, int32_t channels) {
    auto& source = FirstSource();
    source.Audio.SourceFileName = fileName;
    MPEG.AdaptToAudioSource(samplingRate, channels);
    source.Video.SourceRange.Enabled = false;
    source.Audio.SourceRange.Enabled = false;
    source.Audio.Effect.Enabled = false;
}

// ---------------------------------------------------------------------------
// Aspect tables

uint32_t DefaultSourceAspectCode(int32_t w, int32_t h) {
    struct Entry {
        int32_t w, h;
        uint32_t code;
    };
    static const Entry kTable[] = {{320, 480, 13}, {320, 576, 13}, {352, 240, 44}, {352, 288, 8},  {352, 480, 13},
                                   {352, 576, 13}, {360, 480, 13}, {360, 576, 13}, {480, 480, 13}, {480, 576, 13},
                                   {704, 480, 44}, {704, 576, 8},  {720, 480, 44}, {720, 576, 8},  {720, 486, 44},
                                   {1024, 576, 1}, {856, 480, 1}};
    for (const auto& e : kTable)
        if (e.w == w && e.h == h) return e.code;
    return 1;
}

// Codes without a name are shown as their number, so 2 shows as "2".
std::string SourceAspectDisplayName(uint32_t code) {
    switch (code) {
    case 1: return "1:1 (VGA)";
    case 12: return "4:3 525 line (NTSC)";
    case 44: return "4:3 525 line (NTSC, 704x480)";
    case 8: return "4:3 625 line (PAL)";
    case 6: return "16:9 525 line (NTSC)";
    case 3: return "16:9 625 line (PAL)";
    case 13: return "4:3 Display";
    case 14: return "16:9 Display";
    case 15: return "2.11:1 Display";
    default: return Format("%u", code);
    }
}

// Height alone decides: 480 lines or more counts as interlaced. 720x480 and 720x576 are therefore
// guessed interlaced, 352x288 is not, and 1280x720 also counts as interlaced under this rule.
bool GuessInterlaced(int32_t height) { return height >= 480; }

} // namespace korvane
