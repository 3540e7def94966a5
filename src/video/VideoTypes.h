#pragma once
// The records that cross the video encoder's outer boundary: the parameter
// record of one encode, the picture format, the picture record with its
// per-frame overrides, and the per-picture statistics block.
#include <array>
#include <cstdint>
#include <string>

namespace korvane {

enum : uint8_t {
    MPEGVideoEncoder_StreamType_MPEG1 = 0,
    MPEGVideoEncoder_StreamType_MPEG2 = 1,
};

enum : int32_t {
    MPEGVideoEncoder_YUVFormat_420 = 1,
    MPEGVideoEncoder_YUVFormat_422 = 2,
};

enum : uint8_t {
    MPEGVideoEncoder_VideoEncodeMode_Progressive = 0,
    MPEGVideoEncoder_VideoEncodeMode_Interlace = 1,
    MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown = 2,
    MPEGVideoEncoder_VideoEncodeMode_Auto_Inv32Pulldown = 3,
};

enum : uint8_t {
    MPEGVideoEncoder_RateControlMode_CBR = 0,
    MPEGVideoEncoder_RateControlMode_VBR_2PASS = 1,
    MPEGVideoEncoder_RateControlMode_VBR_Manual = 2,
    MPEGVideoEncoder_RateControlMode_VBR_Auto = 3,
    MPEGVideoEncoder_RateControlMode_CQ = 4,
    MPEGVideoEncoder_RateControlMode_Realtime_CBR = 5,
    MPEGVideoEncoder_RateControlMode_Realtime_CQ = 6,
};

enum : uint8_t {
    MPEGVideoEncoder_PictureType_I = 0,
    MPEGVideoEncoder_PictureType_P = 1,
    MPEGVideoEncoder_PictureType_B = 2,
};

enum : uint8_t {
    MPEGVideoEncoder_MotionSearchSpeed_Fast = 0,
    MPEGVideoEncoder_MotionSearchSpeed_FastWide = 1,
    MPEGVideoEncoder_MotionSearchSpeed_Normal = 2,
    MPEGVideoEncoder_MotionSearchSpeed_Slow = 3,
    MPEGVideoEncoder_MotionSearchSpeed_HighCQ = 4,
    MPEGVideoEncoder_MotionSearchSpeed_MotionEstimate = 5,
};

enum : uint8_t {
    MPEGVideoEncoder_Tune_Default = 0,
    MPEGVideoEncoder_Tune_Reference = 1,
};

// MPEG-2 profile and level codes as carried in profile_and_level_indication.
enum : int32_t {
    MPEGVideoEncoder_Profile_High = 1,
    MPEGVideoEncoder_Profile_Main = 4,
    MPEGVideoEncoder_Profile_422 = 133,
    MPEGVideoEncoder_Level_High = 4,
    MPEGVideoEncoder_Level_High1440 = 6,
    MPEGVideoEncoder_Level_Main = 8,
    MPEGVideoEncoder_Level_Low = 10,
};

using TQuantizeMatrix = std::array<uint8_t, 64>;

// The ISO default matrices in natural (row-major) order.
inline constexpr TQuantizeMatrix kDefaultIntraQuantizeMatrix = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};
inline constexpr TQuantizeMatrix kDefaultNonIntraQuantizeMatrix = {
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16,
    16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};

// RGB<->YCbCr coefficient sets: luma offset; R,G,B->Y; R,G,B->Cb; R,G,B->Cr;
// luma scale of the inverse; Cr->R, Cb->G, Cr->G, Cb->B.
inline constexpr std::array<double, 15> kStudioColorCoefficients = {16,
                                                                    0.256953125,
                                                                    0.504453125,
                                                                    0.09796875,
                                                                    -0.148303125,
                                                                    -0.29115,
                                                                    0.439453125,
                                                                    0.439453125,
                                                                    -0.3679875,
                                                                    -0.071465625,
                                                                    1.1636363636363636,
                                                                    1.595392,
                                                                    -0.39155484444444444,
                                                                    -0.8125326222222222,
                                                                    2.0161422222222223};
inline constexpr std::array<double, 15> kBasicColorCoefficients = {
    0,         0.299,     0.587, 0.114,  -0.168736, -0.331264, 0.5,  0.5,
    -0.418688, -0.081312, 1.0,   1.4022, -0.34414,  -0.71414,  1.772};

// Copied whole into the encoder at creation; field order is part of the contract.
struct TMPEGVideoEncoder_Config {
    bool EnableVideoPipeline = false;
    int32_t AnalyzeThreadCount = 0;
    std::string UserDataText;
    uint8_t StreamType = MPEGVideoEncoder_StreamType_MPEG2;
    int32_t Width = 720, Height = 480;
    int32_t YUVFormat = MPEGVideoEncoder_YUVFormat_420;
    int32_t DC_prec = 0;
    uint8_t VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    uint8_t TopFieldFirst = 1;
    int32_t FrameRate = 4;
    int32_t AspectRatio = 2;
    uint8_t RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    int32_t BitRate = 6000000;
    int32_t MaxBitRate = 9800000, MinBitRate = 0;
    bool EnablePadding = false;
    double Quality = 80;
    double QualityP = 1, QualityB = 1;
    int32_t VBVBufferSize = 0;
    bool StrictVBVRange = false;
    double IntraWeightScale = 1.0;
    int32_t GOP_SeqHeaderInterval = 1;
    int32_t GOP_I_FrameCount = 1, GOP_P_FrameCount = 4, GOP_B_FrameCount = 2;
    bool GOP_BitStreamForEdit = false;
    bool SceneChangeDetection = false;
    bool UnlimitedGOPLength = false;
    TQuantizeMatrix QuantizeMatrix_Intra = kDefaultIntraQuantizeMatrix;
    TQuantizeMatrix QuantizeMatrix_NonIntra = kDefaultNonIntraQuantizeMatrix;
    double QuantizeModeVal_Intra = 0, QuantizeModeVal_NonIntra = 0;
    std::array<double, 15> ColorCoefficients = kStudioColorCoefficients;
    int32_t Profile = MPEGVideoEncoder_Profile_Main, Level = MPEGVideoEncoder_Level_Main;
    int32_t VideoFormat = 2, DisplayWidth = 0, DisplayHeight = 0;
    uint8_t MotionSearchSpeed = MPEGVideoEncoder_MotionSearchSpeed_Normal;
    bool MotionSearch_AlwaysHalfPel = false;
    bool MotionSearch_FullPelOnly = false;
    bool UseFloatDCT = false;
    bool SuperVideoCD = false;
    // MPEGVideoEncoder_Tune_*: Reference keeps the original coding rules bit-exact.
    uint8_t Tune = 0;
};

// The picture format of an encoder (GetImageFormat) and of every picture object.
struct TMPEGVideoEncoder_ImageFormat {
    int32_t YUVFormat = MPEGVideoEncoder_YUVFormat_420;
    int32_t Width = 0, Height = 0;             // luma size rounded up to 16
    int32_t ChromaWidth = 0, ChromaHeight = 0; // chroma plane size
    int32_t EncodeWidth = 0, EncodeHeight = 0; // the coded picture size
    bool Interlaced = false;                   // interlaced coding (field-pair chroma)

    bool operator==(const TMPEGVideoEncoder_ImageFormat&) const = default;
};

// Image descriptor formats of SetPicture and GetPicture.
enum : int32_t {
    MPEGVideoEncoder_ImageFormat_None = 0,
    MPEGVideoEncoder_ImageFormat_BGR24 = 1,
    MPEGVideoEncoder_ImageFormat_BGRX32 = 2,
    MPEGVideoEncoder_ImageFormat_YUV420Planar = 3,
    MPEGVideoEncoder_ImageFormat_YUV422Planar = 4,
    MPEGVideoEncoder_ImageFormat_YUYV = 6,
    MPEGVideoEncoder_ImageFormat_UYVY = 7,
};
constexpr int32_t MPEGVideoEncoder_ImageFormat_YUVImage = static_cast<int32_t>(0xED15A798u);

struct TMPEGVideoEncoder_ImageDescriptor {
    int32_t Format = MPEGVideoEncoder_ImageFormat_None;
    int32_t Width = 0, Height = 0;
    void* Pixels = nullptr; // for the YUV-image format: a TMPEGVideoEncoder_YUVImage*
    int32_t Stride = 0;     // source line stride in bytes (packed formats)
};

struct TMPEGVideoEncoder_ColorTables;

// One picture with its per-frame overrides. A record with every field at its
// default (format 0) is the empty record used to flush.
struct TMPEGVideoEncoder_Picture {
    TMPEGVideoEncoder_ImageDescriptor Image;
    const TMPEGVideoEncoder_ColorTables* ColorTables = nullptr; // null: the encoder's own
    long double SourceFrameRate = 0;
    bool ForcePictType = false;
    uint8_t PictType = MPEGVideoEncoder_PictureType_I;
    bool StillImage = false;
    bool ForceBitRate = false;
    uint8_t BitRateType = 0;
    double BitRate = 0;
    double FrameQuality = 0; // 0 or less: 1.0
    bool NewGroup = false;
    bool ForceQuantizeMatrix = false;
    TQuantizeMatrix IntraMatrix{};
    TQuantizeMatrix NonIntraMatrix{};
    bool ForceMotionSearchType = false;
    uint8_t MotionSearchType = 0;
};

// Fired once per coded picture through the statistics event.
struct TMPEGVideoEncoder_PictureStatistics {
    int64_t DisplayNumber = 0;
    int64_t CodedIndex = 0;
    long double DisplayTime = 0;
    int64_t FieldCount = 0;
    uint8_t PictureType = 0;
    uint8_t ProgressiveFrame = 1;
    uint8_t TopFieldFirst = 1;
    uint8_t RepeatFirstField = 0;
    int32_t TargetBits = 0;
    int32_t CodedBits = 0;
    int32_t OverflowBits = 0;
    int32_t VBVSize = 0;
    int32_t VBVFullness = 0;
};

} // namespace korvane
