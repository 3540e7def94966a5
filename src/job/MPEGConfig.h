#pragma once
// MPEG settings: what an encode produces (output stream kind) and every setting of
// the video encoder, the audio encoder and the multiplexer, with the locks a
// template uses to pin values. Plain data; the encoders validate what they get.
#include "job/Persistent.h"

#include <array>
#include <cstdint>
#include <string>

namespace korvane {

class TLargeStream;

// Enumerations of the settings. The C++ names are local to the settings model;
// the names written to files are the ones in the enumeration tables below.
namespace cfg {
enum class OutputStreamType : uint8_t {
    VideoOnly,
    AudioOnly,
    System_VideoOnly,
    System_AudioOnly,
    System_VideoAudio
};
enum class VideoStreamType : uint8_t { MPEG1, MPEG2 };
enum class VideoEncodeMode : uint8_t { Progressive, Interlace, Progressive_32Pulldown, Auto_Inv32Pulldown };
enum class RateControlMode : uint8_t { CBR, VBR_2PASS, VBR_Manual, VBR_Auto, CQ, Realtime_CBR, Realtime_CQ };
enum class MotionSearchSpeed : uint8_t { Fast, FastWide, Normal, Slow, HighCQ, MotionEstimate };
// Coding rules: Reference keeps the original ones bit-exact (files store it only when chosen).
enum class VideoTune : uint8_t { Default, Reference };
enum class AudioStreamType : uint8_t { MPEG1_Layer1, MPEG1_Layer2, MPEG1_Layer3 };
enum class SystemStreamType : uint8_t {
    ElementaryStream,
    MPEG1,
    MPEG1_VBR,
    MPEG1_VideoCD,
    MPEG1_VideoCD_Illegal,
    MPEG2_Program,
    MPEG2_SuperVideoCD_VBR,
    DVD // beyond the original seven: appears in a file only when chosen
};
enum class PictType : uint8_t { I, P, B };

const TEnumInfo& OutputStreamTypeInfo();
const TEnumInfo& VideoStreamTypeInfo();
const TEnumInfo& VideoEncodeModeInfo();
const TEnumInfo& RateControlModeInfo();
const TEnumInfo& MotionSearchSpeedInfo();
const TEnumInfo& VideoTuneInfo();
const TEnumInfo& AudioStreamTypeInfo();
const TEnumInfo& SystemStreamTypeInfo();
const TEnumInfo& PictTypeInfo();
} // namespace cfg

using TQuantizeMatrix = std::array<uint8_t, 64>;
extern const TQuantizeMatrix kSettingsDefaultIntraMatrix;
extern const TQuantizeMatrix kSettingsDefaultNonIntraMatrix;

// Frame-rate values: a frame_rate_code 1..8, or a packed value with the code in the
// low 16 bits and a divisor d >= 1 in the high 16 bits.
namespace framerate {
// Frames per second of a value; 0 for a value that names no rate.
long double RateOfValue(int32_t value);
// The selectable value a source rate maps to (first multiple within 0.1, else the
// smallest rate not below, else the nearest). Rates <= 0 give code 4.
int32_t ValueForRate(long double rate);
} // namespace framerate

class TMPEGVideoConfig : public TPersistent {
public:
    TMPEGVideoConfig() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    cfg::VideoStreamType StreamType;
    bool StreamType_ReadOnly;
    int32_t Width;
    bool Width_ReadOnly;
    int32_t Height;
    bool Height_ReadOnly;
    int32_t YUVFormat;
    bool YUVFormat_ReadOnly;
    int32_t DC_prec;
    bool DC_prec_ReadOnly;
    cfg::VideoEncodeMode VideoEncodeMode;
    bool VideoEncodeMode_ReadOnly;
    bool VideoEncodeMode_CantSelExtType;
    int32_t FrameRate;
    bool FrameRate_ReadOnly;
    int32_t AspectRatio;
    bool AspectRatio_ReadOnly;
    cfg::RateControlMode RateControlMode;
    bool RateControlMode_ReadOnly;
    int32_t MaxBitRate;
    bool MaxBitRate_ReadOnly;
    int32_t CBR_BitRate;
    int32_t MVBR_MaxBitRate;
    int32_t MVBR_MinBitRate;
    double MVBR_Quality_P;
    double MVBR_Quality_B;
    bool MVBR_EnablePadding;
    int32_t VBR_AvgBitRate;
    int32_t VBR_MaxBitRate;
    int32_t VBR_MinBitRate;
    bool VBR_EnablePadding;
    double AVBR_Quality;
    int32_t AVBR_MaxBitRate;
    int32_t AVBR_MinBitRate;
    bool AVBR_EnablePadding;
    double CQ_Quality;
    double CQ_Quality_P;
    double CQ_Quality_B;
    int32_t CQ_MaxBitRate;
    int32_t CQ_MinBitRate;
    bool CQ_EnablePadding;
    int32_t VBVBufferSize;
    bool VBVBufferSize_ReadOnly;
    int32_t GOP_SeqHeaderInterval;
    bool GOP_SeqHeaderInterval_ReadOnly;
    int32_t GOP_I_FrameCount;
    bool GOP_I_FrameCount_ReadOnly;
    int32_t GOP_P_FrameCount;
    bool GOP_P_FrameCount_ReadOnly;
    int32_t GOP_B_FrameCount;
    bool GOP_B_FrameCount_ReadOnly;
    bool GOP_BitStreamForEdit;
    bool GOP_BitStreamForEdit_ReadOnly;
    bool QuantizeMatrix_Intra_ReadOnly;
    bool QuantizeMatrix_NonIntra_ReadOnly;
    int32_t Profile;
    bool Profile_ReadOnly;
    int32_t Level;
    bool Level_ReadOnly;
    int32_t VideoFormat;
    bool VideoFormat_ReadOnly;
    int32_t DisplayWidth;
    bool DisplayWidth_ReadOnly;
    int32_t DisplayHeight;
    bool DisplayHeight_ReadOnly;
    cfg::MotionSearchSpeed MotionSearchSpeed;
    bool MotionSearch_AlwaysHalfPel;
    bool UseFloatDCT;
    cfg::VideoTune VideoTune;
    bool QuantizeMode;
    int32_t QuantizeModeVal_Intra;
    int32_t QuantizeModeVal_NonIntra;
    bool YUVBasicYCbCr;
    TQuantizeMatrix QuantizeMatrix_Intra;
    TQuantizeMatrix QuantizeMatrix_NonIntra;

    // Frames per second of FrameRate (0 when the value names no rate).
    long double FramesPerSecond() const { return framerate::RateOfValue(FrameRate); }
};

class TMPEGAudioConfig : public TPersistent {
public:
    TMPEGAudioConfig() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    // A multiple of 1000 is kept; anything else was kilobits x 1024 and becomes
    // (v div 1024) x 1000.
    void SetBitRate(int32_t value);

    cfg::AudioStreamType StreamType;
    bool StreamType_ReadOnly;
    int32_t SamplingFrequency;
    bool SamplingFrequency_ReadOnly;
    int32_t ChannelMode;
    bool ChannelMode_ReadOnly;
    bool CantUseMono;
    int32_t BitRate;
    bool BitRate_ReadOnly;
    bool CalcCRC;
    bool CalcCRC_ReadOnly;
    bool OriginalFlag;
    bool OriginalFlag_ReadOnly;
    bool CopyrightFlag;
    bool CopyrightFlag_ReadOnly;
    bool PrivateFlag;
    bool PrivateFlag_ReadOnly;
    int32_t EmphasisType;
    bool EmphasisType_ReadOnly;
};

class TMPEGSystemConfig : public TPersistent {
public:
    TMPEGSystemConfig() { Reset(); }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    cfg::SystemStreamType StreamType;
    bool StreamType_ReadOnly;
    std::string CommentText;
    bool EnableCommentText;
};

// What a newly chosen source reports, for AdaptToVideoSource/AdaptToAudioSource.
struct TSourceVideoFacts {
    int32_t width = 0;
    int32_t height = 0;
    long double frameRate = 0;
    uint32_t aspectCode = 1; // the source's own aspect code
    bool interlaced = false; // the interlace guess
};

class TMPEGConfig : public TPersistent {
public:
    TMPEGConfig() { Reset(); }
    TMPEGConfig(const TMPEGConfig& other) : TPersistent() { Assign(other); }
    TMPEGConfig& operator=(const TMPEGConfig& other) {
        Assign(other);
        return *this;
    }
    const TClassInfo& ClassInfo() const override;
    void Assign(const TPersistent& source) override;
    void Reset();

    std::string Text;
    std::string Description;
    cfg::OutputStreamType OutputStreamType;
    bool OutputStreamType_ReadOnly;
    TMPEGVideoConfig Video;
    TMPEGAudioConfig Audio;
    TMPEGSystemConfig System;

    bool UsesVideo() const;
    bool UsesAudio() const;
    bool UsesSystem() const;

    std::string GetTemplateDisplayName() const;
    std::string GetInformationText() const;
    std::string GetDefaultExtension() const;

    // The rules applied when a new source is chosen; locks decide what may change.
    void AdaptToVideoSource(const TSourceVideoFacts& source);
    void AdaptToAudioSource(int32_t samplingRate, int32_t channels);

    // Files (".mcf"): loading keeps values the file does not name.
    void LoadFromFile(const std::string& fileName);
    void LoadFromStream(TLargeStream& stream);
    void SaveToFile(const std::string& fileName, bool textForm = true) const;
    void SaveToStream(TLargeStream& stream, bool textForm = true) const;
};

// The legal MPEG audio rate chosen for a source rate (44100, 48000, 32000 order).
int32_t ChooseSamplingFrequency(int32_t sourceRate);

// Where the settings open and save dialogs start: the "Template" folder beside the
// program when it exists, otherwise the program's own folder.
std::string TemplateFolder(const std::string& programFolder);

// Display name of a built-in template key, or empty when text is not a key.
std::string BuiltInTemplateDisplayName(const std::string& text);

// Fills config with a DVD-Video template ("$$DVD_NTSC", "$$DVD_PAL" and their
// "_Wide" 16:9 forms): MPEG-2 at 720x480 29.97 fps or 720x576 25 fps, GOPs of 18
// or 15 pictures, a 9.8 Mbit/s peak, 48 kHz Layer II audio, the DVD system stream;
// the values the disc rules fix are locked.
void MakeDVDTemplate(TMPEGConfig& config, bool pal, bool wide);

} // namespace korvane
