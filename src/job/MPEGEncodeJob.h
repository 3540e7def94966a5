#pragma once
// The encode job ("project"): sources with their filter settings, the MPEG
// settings, the output kind and the configurations of the other outputs. Plain
// data with value semantics; the source pipeline and the filters interpret it.
#include "filters/Arrange.h"
#include "job/ImageFileName.h"
#include "job/MPEGConfig.h"
#include "job/Persistent.h"

#include <functional>
#include <optional>
#include <stdexcept>

namespace korvane {

namespace jobenum {
// In-memory order of the deinterlace methods (files store names, or stable codes
// in the frame list).
enum class DeinterlaceType : uint8_t {
    None,
    TopField,
    TopFieldEx,
    TopFieldEx_Anime,
    TopFieldEx_Anime2,
    BottomField,
    BottomFieldEx,
    BottomFieldEx_Anime,
    BottomFieldEx_Anime2,
    Double,
    DoubleEx,
    Field_Double,
    Field_DoubleEx,
    Field_TopBottomField,
    Field_TopBottomFieldEx,
    Field_TopBottomFieldEx_Anime,
    Field_TopBottomFieldEx_Anime2
};
enum class ImageArrangeType : uint8_t {
    Center,
    Center_KeepAspectRatio,
    Center_ForceImageSize,
    FullScreen,
    FullScreen_KeepAspectRatio,
    FullScreen_KeepAspectRatio2,
    FullScreen_KeepAspectRatio3
};
enum class AutoType : uint8_t { T24fps_Interlace, T24fps_Motion, T24fps_NonInterlace, T30fps_Interlace, T60fps_Simple, T60fps_24_30fps };
enum class AutoDeinterlaceType : uint8_t { Force, Auto, Auto_Ex, Auto_ExAnime, Auto_ExAnime2 };
enum class ColorSpace : uint8_t { RGB, YUV, CMYK, HSV, Easy, Filter };
enum class ColorMethod : uint8_t {
    Brightness, Contrast, Gamma, Chroma, Hue, DarkDown, Contrast_0, Contrast_1, DescaleCCIR601, Map_0_255,
    Low_Clip, High_Clip, LowHigh_Clip, Easy, Filter_GhostReduction_Edge, Filter_GhostReduction_Lum,
    Filter_EdgePower, Filter_NoiseReduction, Filter_NoiseReduction3D
};
enum class GhostReductionMethod : uint8_t { Edge, Lum };
enum class OutputFileType : uint8_t { MPEG, AVI, WAVE, Graphic };
enum class GraphicOutputType : uint8_t { BMP, PPM, TGA, JPEG };

const TEnumInfo& DeinterlaceTypeInfo();
const TEnumInfo& ImageArrangeTypeInfo();
const TEnumInfo& AutoTypeInfo();
const TEnumInfo& AutoDeinterlaceTypeInfo();
const TEnumInfo& ColorSpaceInfo();
const TEnumInfo& ColorMethodInfo();
const TEnumInfo& GhostReductionMethodInfo();
const TEnumInfo& OutputFileTypeInfo();
const TEnumInfo& GraphicOutputTypeInfo();

// Long display names of AutoType ("Convert to 24 fps : Flicker priority").
std::string AutoTypeLongName(AutoType type);
// Stable code of a method in the stored frame list, and back (codes above 16 read as None).
uint8_t DeinterlaceStoredCode(DeinterlaceType type);
DeinterlaceType DeinterlaceFromStoredCode(uint8_t code);
// The six methods that output one picture per field.
bool IsFieldDeinterlace(DeinterlaceType type);
} // namespace jobenum

// "Invalid video source" and other faults of a job's source.
class EJobSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a video reader reports about a source.
struct TSourceVideoInfo {
    int32_t width = 0;
    int32_t height = 0;
    long double frameRate = 0;
    int64_t frameCount = 0;
};
// Opens a source and fills its information; returns false when the source is invalid.
using TSourceVideoInfoProvider = std::function<bool(const std::string& fileName, TSourceVideoInfo& info)>;

class TMPEGEncodeJob_Source_Range : public TPersistent {
public:
    TMPEGEncodeJob_Source_Range() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    bool Enabled;
    long double StartTime;
    long double EndTime;
};

class TMPEGEncodeJob_Source_Video_ImageArrange : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_ImageArrange() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    jobenum::ImageArrangeType ArrangeType;
    int32_t Width;
    int32_t Height;
    uint32_t FillColor;
};

class TMPEGEncodeJob_Source_Video_Clipping : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_Clipping() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    bool Enabled;
    int32_t Left, Right, Top, Bottom;
    bool LeftMask, RightMask, TopMask, BottomMask;
};

struct TDeinterlaceFrameEntry {
    int32_t position = 0; // field position from the start of the source range
    jobenum::DeinterlaceType method = jobenum::DeinterlaceType::None;
    uint8_t flags = 0; // bit 0: repeat the nearest earlier entry without this bit
    bool operator==(const TDeinterlaceFrameEntry&) const = default;
};

// The analysis result the frame list is built from and turned back into.
struct TInverseTelecineDecisions {
    std::vector<bool> kept;                     // per field position
    std::vector<jobenum::DeinterlaceType> method; // per field position
    std::vector<bool> repeat;                   // per field position
    int32_t frameRate1 = 4;
    int32_t frameRate2 = 5;
};

class TMPEGEncodeJob_Source_Video_DeinterlaceEx : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_DeinterlaceEx() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    bool Enabled;
    int32_t FrameRate1;
    int32_t FrameRate2;
    bool AutoProcess;
    jobenum::AutoType AutoType;
    jobenum::AutoDeinterlaceType AutoDeinterlaceType;
    jobenum::DeinterlaceType AutoForceDeinterlaceType;
    int32_t AutoDeinterlaceThreshold;

    std::vector<TDeinterlaceFrameEntry> FrameList;
    std::vector<uint8_t> Cache;

    // The driver reads frames through the list exactly when this holds.
    bool FrameListActive() const { return Enabled && !AutoProcess && !FrameList.empty(); }
    void SetFromDecisions(const TInverseTelecineDecisions& decisions);
    TInverseTelecineDecisions ToDecisions() const;

    // The stored form of the list (entry size, count, entries).
    std::vector<uint8_t> EncodeFrameList() const;
    void DecodeFrameList(const std::vector<uint8_t>& data);
};

class TMPEGEncodeJob_Source_Video_GhostReductionItem : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_GhostReductionItem() = default;
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;

    bool Enabled = true;
    jobenum::GhostReductionMethod Method = jobenum::GhostReductionMethod::Edge;
    int32_t Offset = 0, Scale = 0, Blur = 0, UniqueID = 0;
};

struct TGhostReductionFilterEntry {
    bool enabled;
    jobenum::GhostReductionMethod method;
    int32_t offset, scale, blur;
};

class TMPEGEncodeJob_Source_Video_GhostReduction
    : public TOwnedCollection<TMPEGEncodeJob_Source_Video_GhostReductionItem> {
public:
    const TClassInfo& ClassInfo() const override;
    std::vector<TGhostReductionFilterEntry> GetFilterList() const;
};

class TMPEGEncodeJob_Source_Video_ColorCorrection_Custom : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_ColorCorrection_Custom() = default;
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;

    // Parameters are kept as extended values and exposed as doubles; index 1..5.
    double GetParam(int index) const;
    void SetParam(int index, double value);

    bool Enabled = true;
    jobenum::ColorSpace ColorSpace = jobenum::ColorSpace::RGB;
    jobenum::ColorMethod Method = jobenum::ColorMethod::Brightness;
    bool SynchronizeValue = false;
    std::array<long double, 5> Params{};
};

struct TColorCorrectionFilterEntry {
    bool enabled;
    jobenum::ColorSpace colorSpace;
    jobenum::ColorMethod method;
    std::array<long double, 5> params;
};

class TMPEGEncodeJob_Source_Video_ColorCorrection_Customs
    : public TOwnedCollection<TMPEGEncodeJob_Source_Video_ColorCorrection_Custom> {
public:
    const TClassInfo& ClassInfo() const override;
    std::vector<TColorCorrectionFilterEntry> GetFilterList() const;
};

class TMPEGEncodeJob_Source_Video_ColorCorrection : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_ColorCorrection() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    bool Enabled;
    int32_t Brightness, Contrast, Gamma, RedContrast, BlueContrast;
    bool EnableCustom;
    TMPEGEncodeJob_Source_Video_ColorCorrection_Customs Customs;
};

class TMPEGEncodeJob_Source_Video_ForceIPictItem : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video_ForceIPictItem() = default;
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;

    int32_t FrameNumber = 0;
    bool ForcePictType = true;
    cfg::PictType PictType = cfg::PictType::I;
    int32_t BitRate = 0;
    cfg::RateControlMode BitRateType = cfg::RateControlMode::CBR;
    bool IPStillImage = false;
    double FrameQuality = 0.0;
    bool NewGroup = false;
    bool ForceQuantizeMatrix = false;
    bool ForceMotionSearchType = false;
    cfg::MotionSearchSpeed MotionSearchType = cfg::MotionSearchSpeed::Fast;
    TQuantizeMatrix QuantizeMatrix_Intra = kSettingsDefaultIntraMatrix;
    TQuantizeMatrix QuantizeMatrix_NonIntra = kSettingsDefaultNonIntraMatrix;
};

struct TBitRateRange {
    int32_t minimum = 0;
    int32_t maximum = 0;
    int32_t average = 0;

    // The text of the "Bitrate info" message of the per-frame override window.
    std::string InfoText() const;
};

class TMPEGEncodeJob_Source_Video_ForceIPict
    : public TOwnedCollection<TMPEGEncodeJob_Source_Video_ForceIPictItem> {
public:
    const TClassInfo& ClassInfo() const override;
    // Bit-rate range over frameCount frames of the CBR overrides around baseRate.
    TBitRateRange GetBitRateRange(int32_t baseRate, int64_t frameCount) const;
};

class TMPEGEncodeJob_Source_Video : public TPersistent {
public:
    TMPEGEncodeJob_Source_Video() { Reset(); }
    TMPEGEncodeJob_Source_Video(const TMPEGEncodeJob_Source_Video& other) : TPersistent() { Assign(other); }
    TMPEGEncodeJob_Source_Video& operator=(const TMPEGEncodeJob_Source_Video& other) {
        Assign(other);
        return *this;
    }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    std::string SourceFileName;
    TMPEGEncodeJob_Source_Range SourceRange;
    bool InterlaceImage;
    bool TopFieldFirst;
    uint32_t AspectRatio;
    TMPEGEncodeJob_Source_Video_ImageArrange ImageArrange;
    bool EnableNoiseReduction;
    int32_t NoiseReduction;
    int32_t NoiseReductionRange;
    int32_t NoiseReduction3D;
    bool NoiseReduction3DHiCQ;
    bool EnableEdgePower;
    int32_t EdgePowerX;
    int32_t EdgePowerY;
    bool EdgePowerField;
    bool EnableDeinterlace;
    jobenum::DeinterlaceType Deinterlace;
    TMPEGEncodeJob_Source_Video_DeinterlaceEx DeinterlaceEx;
    TMPEGEncodeJob_Source_Video_Clipping Clipping;
    bool EnableGhostReduction;
    TMPEGEncodeJob_Source_Video_GhostReduction GhostReduction;
    TMPEGEncodeJob_Source_Video_ColorCorrection ColorCorrection;
    bool EnableForceIPict;
    TMPEGEncodeJob_Source_Video_ForceIPict ForceIPict;
    bool AutoForceIPict;
    bool Enable32Pulldown;
    bool NoConvertFrameRate;

    // The source's information with its frame rate adjusted for the frame list,
    // field deinterlacing and 3:2 pulldown. Opens the source on first use.
    TSourceVideoInfo GetVideoInfo(bool applyConversions, const TSourceVideoInfoProvider& open);
    bool VideoInfoKnown() const { return videoInfo_.has_value(); }

private:
    std::optional<TSourceVideoInfo> videoInfo_; // cached; not persisted, not copied
};

class TMPEGEncodeJob_Source_Audio_Effect : public TPersistent {
public:
    TMPEGEncodeJob_Source_Audio_Effect() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    bool Enabled;
    bool EnableVolume;
    long double Volume;
    bool EnableFadeIn;
    int32_t FadeInTime;
    bool EnableFadeOut;
    int32_t FadeOutTime;
};

class TMPEGEncodeJob_Source_Audio : public TPersistent {
public:
    TMPEGEncodeJob_Source_Audio() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    std::string SourceFileName;
    TMPEGEncodeJob_Source_Range SourceRange;
    TMPEGEncodeJob_Source_Audio_Effect Effect;
};

class TMPEGEncodeJob_Source : public TPersistent {
public:
    TMPEGEncodeJob_Source() = default;
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;

    TMPEGEncodeJob_Source_Video Video;
    TMPEGEncodeJob_Source_Audio Audio;
};

class TMPEGEncodeJob_SourceList : public TOwnedCollection<TMPEGEncodeJob_Source> {
public:
    const TClassInfo& ClassInfo() const override;
};

class TMPEGEncodeJob_OutputConfig_AVI : public TPersistent {
public:
    TMPEGEncodeJob_OutputConfig_AVI() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    std::string OutputFileName;
    bool EnableVideo;
    uint32_t VideoCodecHandler;
    int32_t VideoKeyFrameRate;
    int32_t VideoDataRate;
    int32_t VideoQuality;
    bool VideoEnableForceKeyFrame;
    bool VideoEnableForceCopyFrame;
    bool EnableAudio;
    int32_t InterleaveFrames;
    std::vector<uint8_t> VideoCodecConfig; // the codec's opaque state
    std::vector<uint8_t> AudioFormat;      // wave format record
};

class TMPEGEncodeJob_OutputConfig_Wave : public TPersistent {
public:
    TMPEGEncodeJob_OutputConfig_Wave() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    std::string OutputFileName;
    std::vector<uint8_t> Format; // wave format record; empty = 16-bit PCM of the MPEG audio settings
};

class TMPEGEncodeJob_OutputConfig_Graphic : public TPersistent {
public:
    TMPEGEncodeJob_OutputConfig_Graphic() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    jobenum::GraphicOutputType OutputType;
    std::string OutputFileName;
    int32_t JPEGCompressionQuality;

    // File name of image number index; raises EImageFileNameError for an unusable name.
    std::string GetImageFileName(int64_t index) const;
    static const char* DefaultExtension(jobenum::GraphicOutputType type);

private:
    mutable std::optional<TImageFileNamePattern> pattern_; // derived from patternSource_
    mutable std::string patternSource_;
};

class TMPEGEncodeJob : public TPersistent {
public:
    TMPEGEncodeJob() { Reset(); }
    TMPEGEncodeJob(const TMPEGEncodeJob& other) : TPersistent() { Assign(other); }
    TMPEGEncodeJob& operator=(const TMPEGEncodeJob& other) {
        Assign(other);
        return *this;
    }
    ~TMPEGEncodeJob() override;
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    TMPEGConfig MPEG;
    TMPEGEncodeJob_SourceList SourceList;
    std::string OutputFileName;
    jobenum::OutputFileType OutputFileType;
    TMPEGEncodeJob_OutputConfig_AVI OutputConfig_AVI;
    TMPEGEncodeJob_OutputConfig_Wave OutputConfig_Wave;
    TMPEGEncodeJob_OutputConfig_Graphic OutputConfig_Graphic;

    // Set on a temporary job whose audio source is a temporary file: destroying the
    // job deletes that file. Not persisted, not copied.
    bool DeleteAudioSourceOnDestroy = false;

    // Item 0, added when the list is empty.
    TMPEGEncodeJob_Source& FirstSource();
    void EnsureSource();

    std::string GetOutputFileName(jobenum::OutputFileType type) const;
    std::string GetOutputDisplayName(jobenum::OutputFileType type) const;
    std::string GetOutputDescription(jobenum::OutputFileType type) const;

    // Choosing a new source for this job (settings rules plus the job's own).
    void ChooseVideoSource(const std::string& fileName, const TSourceVideoInfo& info);
    void ChooseAudioSource(const std::string& fileName, int32_t samplingRate, int32_t channels);

    // Project files (".kvp"): loading resets the job first.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TLargeStream& stream);
    void SaveToFile(const std::string& fileName, bool textForm = false) const;
    void SaveToStream(TLargeStream& stream, bool textForm = false) const;
};

// Source aspect codes: default by frame size, pixel aspect, display name.
uint32_t DefaultSourceAspectCode(int32_t width, int32_t height);
// (SourcePixelAspect comes with the arrangement, filters/Arrange.h.)
// Output pixel aspect of an MPEG-2 aspect_ratio_information code (1..4).
inline long double MPEG2OutputPixelAspect(int32_t code, int32_t width, int32_t height) {
    return OutputPixelAspect(true, uint32_t(code), width, height);
}
std::string SourceAspectDisplayName(uint32_t code);
bool GuessInterlaced(int32_t height);

// Text of a wave format record ("PCM, 44.100 kHz, 16 Bit, Stereo").
std::string WaveFormatDescription(const std::vector<uint8_t>& format);
// The 16-bit PCM record used when a WAVE output names no format.
std::vector<uint8_t> DefaultWaveFormat(const TMPEGConfig& mpeg);

} // namespace korvane
