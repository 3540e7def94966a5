/*
 * Describes MPEG encoder settings as three persistent parts (video, audio, system) held by
 * TMPEGConfig, each with Reset defaults, an exact-type Assign and a ClassInfo table that lists its
 * stored properties for the component streamer. Most value fields are paired with a _ReadOnly
 * flag; templates set these flags, and AdaptToVideoSource and AdaptToAudioSource skip any locked
 * field when fitting the settings to a source. The cfg functions supply the name tables used by
 * the Enum properties, and the video class also reads older boolean property names into its
 * current encode-mode fields. Helpers build the DVD templates, name the built-in templates, format
 * a summary line and pick an output extension.
 */
#include "job/MPEGConfig.h"
#include "video/FrameRates.h"

#include "base/Format.h"
#include "base/Rounding.h"
#include "platform/PosixFile.h"

#include <cmath>
#include <typeinfo>

namespace korvane {

namespace cfg {

// Each enum table is a function-local static, built once on first call and then shared by every
// ClassInfo entry that names it.
const TEnumInfo& OutputStreamTypeInfo() {
    static const TEnumInfo info = MakeEnum(
        "TMPEGConfig_OutputStreamType", "MPEG_OutputStreamType_",
        {"VideoOnly", "AudioOnly", "System_VideoOnly", "System_AudioOnly", "System_VideoAudio"},
        {"Video only", "Audio only", "System (Video only)", "System (Audio only)", "System (Video+Audio)"});
    return info;
}

const TEnumInfo& VideoStreamTypeInfo() {
    static const TEnumInfo info = MakeEnum("TMPEGVideoEncoder_StreamType", "MPEGVideoEncoder_StreamType_",
                                           {"MPEG1", "MPEG2"}, {"MPEG-1", "MPEG-2"});
    return info;
}

const TEnumInfo& VideoEncodeModeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGVideoEncoder_VideoEncodeMode", "MPEGVideoEncoder_VideoEncodeMode_",
                 {"Progressive", "Interlace", "Progressive_32Pulldown", "Auto_Inv32Pulldown"},
                 {"Non-interlace", "Interlace", "3:2 pulldown when playback", "Inverse 3:2 pulldown"});
    return info;
}

const TEnumInfo& RateControlModeInfo() {
    static const TEnumInfo info = MakeEnum(
        "TMPEGVideoEncoder_RateControlMode", "MPEGVideoEncoder_RateControlMode_",
        {"CBR", "VBR_2PASS", "VBR_Manual", "VBR_Auto", "CQ", "Realtime_CBR", "Realtime_CQ"},
        {"Constant bitrate (CBR)", "2pass variable bitrate (VBR)", "Manual VBR (MVBR)",
         "Automatic VBR (CQ_VBR)", "Constant quality (CQ)", "Realtime CBR (RT_CBR)", "Realtime CQ (RT_CQ)"});
    return info;
}

const TEnumInfo& MotionSearchSpeedInfo() {
    // MotionSearchSpeed and PictType pass an empty list of display names, and VideoTune passes no
    // display list at all, unlike the other tables.
    static const TEnumInfo info =
        MakeEnum("TMPEGVideoEncoder_MotionSearchSpeed", "MPEGVideoEncoder_MotionSearchSpeed_",
                 {"Fast", "FastWide", "Normal", "Slow", "HighCQ", "MotionEstimate"}, {});
    return info;
}

const TEnumInfo& VideoTuneInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGVideoEncoder_Tune", "MPEGVideoEncoder_Tune_", {"Default", "Reference"});
    return info;
}

const TEnumInfo& AudioStreamTypeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGAudioEncoder_StreamType", "MPEGAudioEncoder_StreamType_",
                 {"MPEG1_Layer1", "MPEG1_Layer2", "MPEG1_Layer3"},
                 {"MPEG-1 Audio Layer I", "MPEG-1 Audio Layer II", "MPEG-1 Audio Layer III"});
    return info;
}

const TEnumInfo& SystemStreamTypeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGSystemEncoder_StreamType", "MPEGSystemEncoder_StreamType_",
                 {"ElementaryStream", "MPEG1", "MPEG1_VBR", "MPEG1_VideoCD", "MPEG1_VideoCD_Illegal",
                  "MPEG2_Program", "MPEG2_SuperVideoCD_VBR", "DVD"},
                 {"Elementary stream", "MPEG-1 System (automatic)", "MPEG-1 System (VBR)", "MPEG-1 Video-CD",
                  "MPEG-1 Video-CD (non-standard)", "MPEG-2 Program (VBR)", "MPEG-2 Super VideoCD (VBR)",
                  "DVD-Video"});
    return info;
}

const TEnumInfo& PictTypeInfo() {
    static const TEnumInfo info =
        MakeEnum("TMPEGVideoEncoder_PictType", "MPEGVideoEncoder_PictType_", {"I", "P", "B"}, {});
    return info;
}

} // namespace cfg

// Default intra matrix: 64 values, copied whole into QuantizeMatrix_Intra by Reset and written out
// through MatrixProp.
const TQuantizeMatrix kSettingsDefaultIntraMatrix = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

// Default non-intra matrix, copied into QuantizeMatrix_NonIntra by Reset.
const TQuantizeMatrix kSettingsDefaultNonIntraMatrix = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23,
    24, 25, 19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24,
    26, 27, 28, 30, 22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33};

// ---------------------------------------------------------------------------
// Frame-rate values

namespace framerate {

// The encoder owns the frame-rate table; the settings only name its values.
long double RateOfValue(int32_t value) {
    // Delegates to the encoder's frame-rate table, so a settings value means whatever that table
    // maps it to.
    return FrameRateValueRate(value);
}

int32_t ValueForRate(long double x) {
    // The negated comparison also sends NaN here, since NaN > 0 is false; AdaptToVideoSource
    // already checks frameRate > 0 before calling, so from there this branch is not reached.
    if (!(x > 0)) return 4; // no source rate: keep the settings' default value
    return SelectableFrameRateFor(x);
}

} // namespace framerate

// ---------------------------------------------------------------------------
// Video settings

void TMPEGVideoConfig::Reset() {
    // Restores every field, locks included, so after Reset no _ReadOnly flag is set and
    // CantSelExtType is off; MakeDVDTemplate relies on this to start from a known state before
    // applying its own values and locks.
    StreamType = cfg::VideoStreamType::MPEG1;
    StreamType_ReadOnly = false;
    // The defaults describe a 352x240 MPEG-1 progressive stream at CBR 1150000 with GOP counts of
    // one I, five P and two B pictures.
    Width = 352;
    Width_ReadOnly = false;
    Height = 240;
    Height_ReadOnly = false;
    YUVFormat = 1;
    YUVFormat_ReadOnly = false;
    DC_prec = 0;
    DC_prec_ReadOnly = false;
    VideoEncodeMode = cfg::VideoEncodeMode::Progressive;
    VideoEncodeMode_ReadOnly = false;
    VideoEncodeMode_CantSelExtType = false;
    FrameRate = 4;
    FrameRate_ReadOnly = false;
    AspectRatio = 12;
    AspectRatio_ReadOnly = false;
    RateControlMode = cfg::RateControlMode::CBR;
    RateControlMode_ReadOnly = false;
    MaxBitRate = 0;
    MaxBitRate_ReadOnly = false;
    CBR_BitRate = 1150000;
    MVBR_MaxBitRate = 3000000;
    MVBR_MinBitRate = 0;
    MVBR_Quality_P = 0.0;
    MVBR_Quality_B = 20.0;
    MVBR_EnablePadding = false;
    VBR_AvgBitRate = 1150000;
    VBR_MaxBitRate = 3000000;
    VBR_MinBitRate = 300000;
    VBR_EnablePadding = false;
    AVBR_Quality = 50.0;
    AVBR_MaxBitRate = 3000000;
    AVBR_MinBitRate = 0;
    AVBR_EnablePadding = false;
    CQ_Quality = 50.0;
    CQ_Quality_P = 0.0;
    CQ_Quality_B = 20.0;
    CQ_MaxBitRate = 3000000;
    CQ_MinBitRate = 0;
    CQ_EnablePadding = false;
    VBVBufferSize = 0;
    VBVBufferSize_ReadOnly = false;
    GOP_SeqHeaderInterval = 0;
    GOP_SeqHeaderInterval_ReadOnly = false;
    GOP_I_FrameCount = 1;
    GOP_I_FrameCount_ReadOnly = false;
    GOP_P_FrameCount = 5;
    GOP_P_FrameCount_ReadOnly = false;
    GOP_B_FrameCount = 2;
    GOP_B_FrameCount_ReadOnly = false;
    GOP_BitStreamForEdit = false;
    GOP_BitStreamForEdit_ReadOnly = false;
    QuantizeMatrix_Intra_ReadOnly = false;
    QuantizeMatrix_NonIntra_ReadOnly = false;
    Profile = 4;
    Profile_ReadOnly = false;
    Level = 8;
    Level_ReadOnly = false;
    VideoFormat = 2;
    VideoFormat_ReadOnly = false;
    DisplayWidth = 0;
    DisplayWidth_ReadOnly = false;
    DisplayHeight = 0;
    DisplayHeight_ReadOnly = false;
    MotionSearchSpeed = cfg::MotionSearchSpeed::Normal;
    MotionSearch_AlwaysHalfPel = true;
    UseFloatDCT = false;
    VideoTune = cfg::VideoTune::Default;
    QuantizeMode = false;
    QuantizeModeVal_Intra = 35;
    QuantizeModeVal_NonIntra = 35;
    YUVBasicYCbCr = false;
    // The matrices are absent from the props table; their values are written and read only through
    // the MatrixProp entries in the defined list.
    QuantizeMatrix_Intra = kSettingsDefaultIntraMatrix;
    QuantizeMatrix_NonIntra = kSettingsDefaultNonIntraMatrix;
}

void TMPEGVideoConfig::Assign(const TPersistent& source) {
    // typeid compares exact dynamic types, so a source of any other class, a derived one included,
    // goes to AssignError.
    if (typeid(source) != typeid(*this)) AssignError(source);
    // Plain data: every field, the hidden ones included.
    static_cast<TMPEGVideoConfig&>(*this) = static_cast<const TMPEGVideoConfig&>(source);
}

namespace {

using namespace props;

// Builds a defined property that carries a quantizer matrix as a raw byte blob rather than as an
// ordinary value. writeData copies the entries into the byte vector and always reports success;
// readData accepts only a blob of exactly 64 bytes, so a shorter or longer blob raises
// EComponentStreamError naming the matrix before anything is copied. The member pointer m selects
// which of the two matrices an entry serves.
TDefinedPropInfo MatrixProp(const char* name, TQuantizeMatrix TMPEGVideoConfig::*m) {
    TDefinedPropInfo d;
    d.name = name;
    d.writeData = [m](const TPersistent& o, std::vector<uint8_t>& out) {
        const auto& matrix = Self<TMPEGVideoConfig>(o).*m;
        out.assign(matrix.begin(), matrix.end());
        return true;
    };
    d.readData = [m, name](TPersistent& o, const std::vector<uint8_t>& data) {
        if (data.size() != 64)
            throw EComponentStreamError(std::string("The matrix ") + name + " is not 64 bytes long");
        // The length check above guarantees exactly 64 bytes arrive, matching the 64 entries this
        // copy fills.
        std::copy(data.begin(), data.end(), (Self<TMPEGVideoConfig>(o).*m).begin());
    };
    return d;
}

// Builds an entry for a property name that has no field of its own: only readValue is set, turning
// the stored value into a bool with LegacyBoolean and handing it to apply, which maps it onto the
// current VideoEncodeMode fields.
TDefinedPropInfo LegacyProp(const char* name, std::function<void(TMPEGVideoConfig&, bool)> apply) {
    TDefinedPropInfo d;
    d.name = name;
    d.readValue = [apply](TPersistent& o, const TStreamValue& v) {
        apply(Self<TMPEGVideoConfig>(o), LegacyBoolean(v));
    };
    return d;
}

} // namespace

const TClassInfo& TMPEGVideoConfig::ClassInfo() const {
    using C = TMPEGVideoConfig;
    // The table is built once by this lambda on first call; later calls return the same object.
    // Each Lock entry takes the value's name and its _ReadOnly flag.
    static const TClassInfo info = [] {
        TClassInfo ci;
        ci.className = "TMPEGVideoConfig";
        auto& p = ci.props;
        p.push_back(Enum("StreamType", &C::StreamType, cfg::VideoStreamTypeInfo()));
        p.push_back(Lock("StreamType", &C::StreamType_ReadOnly));
        p.push_back(Int("Width", &C::Width));
        p.push_back(Lock("Width", &C::Width_ReadOnly));
        p.push_back(Int("Height", &C::Height));
        p.push_back(Lock("Height", &C::Height_ReadOnly));
        p.push_back(Int("YUVFormat", &C::YUVFormat));
        p.push_back(Lock("YUVFormat", &C::YUVFormat_ReadOnly));
        p.push_back(Int("DC_prec", &C::DC_prec));
        p.push_back(Lock("DC_prec", &C::DC_prec_ReadOnly));
        p.push_back(Enum("VideoEncodeMode", &C::VideoEncodeMode, cfg::VideoEncodeModeInfo()));
        p.push_back(Lock("VideoEncodeMode", &C::VideoEncodeMode_ReadOnly));
        // CantSelExtType is stored as a plain Bool rather than a Lock, although the legacy
        // handlers below set it together with the mode lock.
        p.push_back(Bool("VideoEncodeMode_CantSelExtType", &C::VideoEncodeMode_CantSelExtType));
        p.push_back(Int("FrameRate", &C::FrameRate));
        p.push_back(Lock("FrameRate", &C::FrameRate_ReadOnly));
        p.push_back(Int("AspectRatio", &C::AspectRatio));
        p.push_back(Lock("AspectRatio", &C::AspectRatio_ReadOnly));
        p.push_back(Enum("RateControlMode", &C::RateControlMode, cfg::RateControlModeInfo()));
        p.push_back(Lock("RateControlMode", &C::RateControlMode_ReadOnly));
        p.push_back(Int("MaxBitRate", &C::MaxBitRate));
        p.push_back(Lock("MaxBitRate", &C::MaxBitRate_ReadOnly));
        p.push_back(Int("CBR_BitRate", &C::CBR_BitRate));
        p.push_back(Int("MVBR_MaxBitRate", &C::MVBR_MaxBitRate));
        p.push_back(Int("MVBR_MinBitRate", &C::MVBR_MinBitRate));
        p.push_back(Double("MVBR_Quality_P", &C::MVBR_Quality_P));
        p.push_back(Double("MVBR_Quality_B", &C::MVBR_Quality_B));
        p.push_back(Bool("MVBR_EnablePadding", &C::MVBR_EnablePadding));
        p.push_back(Int("VBR_AvgBitRate", &C::VBR_AvgBitRate));
        p.push_back(Int("VBR_MaxBitRate", &C::VBR_MaxBitRate));
        p.push_back(Int("VBR_MinBitRate", &C::VBR_MinBitRate));
        p.push_back(Bool("VBR_EnablePadding", &C::VBR_EnablePadding));
        p.push_back(Double("AVBR_Quality", &C::AVBR_Quality));
        p.push_back(Int("AVBR_MaxBitRate", &C::AVBR_MaxBitRate));
        p.push_back(Int("AVBR_MinBitRate", &C::AVBR_MinBitRate));
        p.push_back(Bool("AVBR_EnablePadding", &C::AVBR_EnablePadding));
        p.push_back(Double("CQ_Quality", &C::CQ_Quality));
        p.push_back(Double("CQ_Quality_P", &C::CQ_Quality_P));
        p.push_back(Double("CQ_Quality_B", &C::CQ_Quality_B));
        p.push_back(Int("CQ_MaxBitRate", &C::CQ_MaxBitRate));
        p.push_back(Int("CQ_MinBitRate", &C::CQ_MinBitRate));
        p.push_back(Bool("CQ_EnablePadding", &C::CQ_EnablePadding));
        p.push_back(Int("VBVBufferSize", &C::VBVBufferSize));
        p.push_back(Lock("VBVBufferSize", &C::VBVBufferSize_ReadOnly));
        p.push_back(Int("GOP_SeqHeaderInterval", &C::GOP_SeqHeaderInterval));
        p.push_back(Lock("GOP_SeqHeaderInterval", &C::GOP_SeqHeaderInterval_ReadOnly));
        p.push_back(Int("GOP_I_FrameCount", &C::GOP_I_FrameCount));
        p.push_back(Lock("GOP_I_FrameCount", &C::GOP_I_FrameCount_ReadOnly));
        p.push_back(Int("GOP_P_FrameCount", &C::GOP_P_FrameCount));
        p.push_back(Lock("GOP_P_FrameCount", &C::GOP_P_FrameCount_ReadOnly));
        p.push_back(Int("GOP_B_FrameCount", &C::GOP_B_FrameCount));
        p.push_back(Lock("GOP_B_FrameCount", &C::GOP_B_FrameCount_ReadOnly));
        p.push_back(Bool("GOP_BitStreamForEdit", &C::GOP_BitStreamForEdit));
        p.push_back(Lock("GOP_BitStreamForEdit", &C::GOP_BitStreamForEdit_ReadOnly));
        // The two matrices get only their lock entries here; their values travel through
        // MatrixProp in the defined list below.
        p.push_back(Lock("QuantizeMatrix_Intra", &C::QuantizeMatrix_Intra_ReadOnly));
        p.push_back(Lock("QuantizeMatrix_NonIntra", &C::QuantizeMatrix_NonIntra_ReadOnly));
        p.push_back(Int("Profile", &C::Profile));
        p.push_back(Lock("Profile", &C::Profile_ReadOnly));
        p.push_back(Int("Level", &C::Level));
        p.push_back(Lock("Level", &C::Level_ReadOnly));
        p.push_back(Int("VideoFormat", &C::VideoFormat));
        p.push_back(Lock("VideoFormat", &C::VideoFormat_ReadOnly));
        p.push_back(Int("DisplayWidth", &C::DisplayWidth));
        p.push_back(Lock("DisplayWidth", &C::DisplayWidth_ReadOnly));
        p.push_back(Int("DisplayHeight", &C::DisplayHeight));
        p.push_back(Lock("DisplayHeight", &C::DisplayHeight_ReadOnly));
        p.push_back(Enum("MotionSearchSpeed", &C::MotionSearchSpeed, cfg::MotionSearchSpeedInfo()));
        p.push_back(Bool("MotionSearch_AlwaysHalfPel", &C::MotionSearch_AlwaysHalfPel));
        p.push_back(Bool("UseFloatDCT", &C::UseFloatDCT));
        {
            // Stored only when not the default, so existing files read as before.
            TPropInfo tune = Enum("VideoTune", &C::VideoTune, cfg::VideoTuneInfo());
            tune.declaredDefault = 0;
            p.push_back(std::move(tune));
        }
        p.push_back(Bool("QuantizeMode", &C::QuantizeMode));
        p.push_back(Int("QuantizeModeVal_Intra", &C::QuantizeModeVal_Intra));
        p.push_back(Int("QuantizeModeVal_NonIntra", &C::QuantizeModeVal_NonIntra));
        p.push_back(Bool("YUVBasicYCbCr", &C::YUVBasicYCbCr));

        // The four legacy handlers write the same three fields, so the final encode mode depends
        // on the order in which their values are read. For example, Interlace true followed by
        // PullDown32 true ends in Progressive_32Pulldown, while the reverse order ends in
        // Interlace.
        auto& d = ci.defined;
        d.push_back(MatrixProp("QuantizeMatrix_Intra", &C::QuantizeMatrix_Intra));
        d.push_back(MatrixProp("QuantizeMatrix_NonIntra", &C::QuantizeMatrix_NonIntra));
        d.push_back(LegacyProp("Interlace", [](C& c, bool v) {
            // Overwrites VideoEncodeMode outright, replacing any pulldown mode an earlier
            // PullDown32 set.
            c.VideoEncodeMode = v ? cfg::VideoEncodeMode::Interlace : cfg::VideoEncodeMode::Progressive;
        }));
        d.push_back(LegacyProp("Interlace_ReadOnly", [](C& c, bool v) {
            c.VideoEncodeMode_ReadOnly = v;
            // Clears CantSelExtType so that a later PullDown32_ReadOnly decides it afresh.
            c.VideoEncodeMode_CantSelExtType = false;
        }));
        d.push_back(LegacyProp("PullDown32", [](C& c, bool v) {
            // A false value leaves the mode as Interlace set it; only true switches to pulldown.
            if (!v) return;
            c.VideoEncodeMode = cfg::VideoEncodeMode::Progressive_32Pulldown;
            c.VideoEncodeMode_CantSelExtType = false;
        }));
        d.push_back(LegacyProp("PullDown32_ReadOnly", [](C& c, bool v) {
            // With this flag true, the whole mode is locked only when it is already locked or
            // already pulldown; otherwise only the extended types are barred. For example, an
            // unlocked Interlace mode followed by PullDown32_ReadOnly true gives CantSelExtType
            // true and VideoEncodeMode_ReadOnly false.
            if (!v) {
                c.VideoEncodeMode_CantSelExtType = false;
                return;
            }
            if (c.VideoEncodeMode_ReadOnly ||
                c.VideoEncodeMode == cfg::VideoEncodeMode::Progressive_32Pulldown)
                c.VideoEncodeMode_ReadOnly = true;
            else
                c.VideoEncodeMode_CantSelExtType = true;
        }));
        return ci;
    }();
    return info;
}

// ---------------------------------------------------------------------------
// Audio settings

void TMPEGAudioConfig::Reset() {
    // Defaults: Layer II at 44100 Hz and 192000 bit/s, all flags and locks off.
    StreamType = cfg::AudioStreamType::MPEG1_Layer2;
    StreamType_ReadOnly = false;
    SamplingFrequency = 44100;
    SamplingFrequency_ReadOnly = false;
    ChannelMode = 0;
    ChannelMode_ReadOnly = false;
    CantUseMono = false;
    BitRate = 192000;
    BitRate_ReadOnly = false;
    CalcCRC = false;
    CalcCRC_ReadOnly = false;
    OriginalFlag = false;
    OriginalFlag_ReadOnly = false;
    CopyrightFlag = false;
    CopyrightFlag_ReadOnly = false;
    PrivateFlag = false;
    PrivateFlag_ReadOnly = false;
    EmphasisType = 0;
    EmphasisType_ReadOnly = false;
}

void TMPEGAudioConfig::SetBitRate(int32_t value) {
    // Keeps a value that is a whole multiple of 1000; any other value is divided by 1024 and
    // multiplied by 1000 with integer division. For example 192000 stays 192000, 196608 gives
    // 196608 / 1024 = 192 and so 192000, and 200 gives 0.
    BitRate = value % 1000 == 0 ? value : (value / 1024) * 1000;
}

void TMPEGAudioConfig::Assign(const TPersistent& source) {
    if (typeid(source) != typeid(*this)) AssignError(source);
    // Whole-object copy of every field, locks included, after the exact-type check.
    static_cast<TMPEGAudioConfig&>(*this) = static_cast<const TMPEGAudioConfig&>(source);
}

const TClassInfo& TMPEGAudioConfig::ClassInfo() const {
    using C = TMPEGAudioConfig;
    static const TClassInfo info = [] {
        TClassInfo ci;
        ci.className = "TMPEGAudioConfig";
        auto& p = ci.props;
        p.push_back(Enum("StreamType", &C::StreamType, cfg::AudioStreamTypeInfo()));
        p.push_back(Lock("StreamType", &C::StreamType_ReadOnly));
        p.push_back(Int("SamplingFrequency", &C::SamplingFrequency));
        p.push_back(Lock("SamplingFrequency", &C::SamplingFrequency_ReadOnly));
        p.push_back(Int("ChannelMode", &C::ChannelMode));
        p.push_back(Lock("ChannelMode", &C::ChannelMode_ReadOnly));
        p.push_back(Bool("CantUseMono", &C::CantUseMono));
        TPropInfo bitRate = Int("BitRate", &C::BitRate);
        // BitRate gets its own setOrdinal, so a value set through the property table passes
        // through SetBitRate instead of being stored as given; the 64-bit ordinal is narrowed to
        // int32_t first.
        bitRate.setOrdinal = [](TPersistent& o, int64_t v) {
            Self<C>(o).SetBitRate(static_cast<int32_t>(v));
        };
        p.push_back(bitRate);
        p.push_back(Lock("BitRate", &C::BitRate_ReadOnly));
        p.push_back(Bool("CalcCRC", &C::CalcCRC));
        p.push_back(Lock("CalcCRC", &C::CalcCRC_ReadOnly));
        p.push_back(Bool("OriginalFlag", &C::OriginalFlag));
        p.push_back(Lock("OriginalFlag", &C::OriginalFlag_ReadOnly));
        p.push_back(Bool("CopyrightFlag", &C::CopyrightFlag));
        p.push_back(Lock("CopyrightFlag", &C::CopyrightFlag_ReadOnly));
        p.push_back(Bool("PrivateFlag", &C::PrivateFlag));
        p.push_back(Lock("PrivateFlag", &C::PrivateFlag_ReadOnly));
        p.push_back(Int("EmphasisType", &C::EmphasisType));
        p.push_back(Lock("EmphasisType", &C::EmphasisType_ReadOnly));
        return ci;
    }();
    return info;
}

// ---------------------------------------------------------------------------
// System settings

void TMPEGSystemConfig::Reset() {
    StreamType = cfg::SystemStreamType::MPEG1;
    StreamType_ReadOnly = false;
    // Leaves no comment text and the comment flag off.
    CommentText.clear();
    EnableCommentText = false;
}

void TMPEGSystemConfig::Assign(const TPersistent& source) {
    if (typeid(source) != typeid(*this)) AssignError(source);
    static_cast<TMPEGSystemConfig&>(*this) = static_cast<const TMPEGSystemConfig&>(source);
}

const TClassInfo& TMPEGSystemConfig::ClassInfo() const {
    using C = TMPEGSystemConfig;
    static const TClassInfo info = [] {
        TClassInfo ci;
        ci.className = "TMPEGSystemConfig";
        ci.props.push_back(Enum("StreamType", &C::StreamType, cfg::SystemStreamTypeInfo()));
        ci.props.push_back(Lock("StreamType", &C::StreamType_ReadOnly));
        ci.props.push_back(Text("CommentText", &C::CommentText));
        ci.props.push_back(Bool("EnableCommentText", &C::EnableCommentText));
        return ci;
    }();
    return info;
}

// ---------------------------------------------------------------------------
// The whole settings

void TMPEGConfig::Reset() {
    // Each part restores its full defaults through its own Reset, and the output type defaults to
    // a system stream carrying both video and audio.
    Text.clear();
    Description.clear();
    OutputStreamType = cfg::OutputStreamType::System_VideoAudio;
    OutputStreamType_ReadOnly = false;
    Video.Reset();
    Audio.Reset();
    System.Reset();
}

void TMPEGConfig::Assign(const TPersistent& source) {
    if (typeid(source) != typeid(*this)) AssignError(source);
    // Returns early on self-assignment, after the type check, so a mismatched source is still
    // reported.
    if (&source == this) return;
    const auto& other = static_cast<const TMPEGConfig&>(source);
    Text = other.Text;
    Description = other.Description;
    OutputStreamType = other.OutputStreamType;
    OutputStreamType_ReadOnly = other.OutputStreamType_ReadOnly;
    // Parts are copied through their own Assign, which keeps each part's exact-type check in
    // force.
    Video.Assign(other.Video);
    Audio.Assign(other.Audio);
    System.Assign(other.System);
}

const TClassInfo& TMPEGConfig::ClassInfo() const {
    using C = TMPEGConfig;
    static const TClassInfo info = [] {
        TClassInfo ci;
        ci.className = "TMPEGConfig";
        // The props:: qualification is needed here because inside this member function the
        // unqualified name Text would find the member field Text.
        ci.props.push_back(props::Text("Text", &C::Text));
        ci.props.push_back(props::Text("Description", &C::Description));
        ci.props.push_back(Enum("OutputStreamType", &C::OutputStreamType, cfg::OutputStreamTypeInfo()));
        ci.props.push_back(Lock("OutputStreamType", &C::OutputStreamType_ReadOnly));
        // Video, Audio and System are stored as nested objects, each described by its own
        // ClassInfo.
        ci.props.push_back(props::Object("Video", &C::Video));
        ci.props.push_back(props::Object("Audio", &C::Audio));
        ci.props.push_back(props::Object("System", &C::System));
        return ci;
    }();
    return info;
}

// The three Uses tests split the five output types: VideoOnly and AudioOnly use one encoder and no
// system layer, while each System_ type uses the system layer plus the encoders its name lists.
bool TMPEGConfig::UsesVideo() const {
    const auto t = OutputStreamType;
    return t == cfg::OutputStreamType::VideoOnly || t == cfg::OutputStreamType::System_VideoOnly ||
           t == cfg::OutputStreamType::System_VideoAudio;
}

bool TMPEGConfig::UsesAudio() const {
    const auto t = OutputStreamType;
    return t == cfg::OutputStreamType::AudioOnly || t == cfg::OutputStreamType::System_AudioOnly ||
           t == cfg::OutputStreamType::System_VideoAudio;
}

bool TMPEGConfig::UsesSystem() const {
    const auto t = OutputStreamType;
    return t == cfg::OutputStreamType::System_VideoOnly || t == cfg::OutputStreamType::System_AudioOnly ||
           t == cfg::OutputStreamType::System_VideoAudio;
}

// Maps the names of the built-in templates, which begin with "$$", to readable names; each key is
// compared through SameTextNoCase, and an unknown name gives an empty string, which
// GetTemplateDisplayName turns back into the raw Text.
std::string BuiltInTemplateDisplayName(const std::string& text) {
    static const std::pair<const char*, const char*> kTemplates[] = {
        {"$$Video_CD_NTSC", "Video-CD NTSC"},
        {"$$Video_CD_NTSCFilm", "Video-CD NTSCFilm"},
        {"$$Video_CD_PAL", "Video-CD PAL"},
        {"$$Video_CD_NTSC_Illegal", "Illegal Video-CD NTSC"},
        {"$$Video_CD_NTSCFilm_Illegal", "Illegal Video-CD NTSCFilm"},
        {"$$Video_CD_PAL_Illegal", "Illegal Video-CD PAL"},
        {"$$Super_Video_CD_NTSC", "Super Video-CD NTSC"},
        {"$$Super_Video_CD_NTSCFilm", "Super Video-CD NTSCFilm"},
        {"$$Super_Video_CD_PAL", "Super Video-CD PAL"},
        {"$$DVD_NTSC", "DVD NTSC"},
        {"$$DVD_NTSC_Wide", "DVD NTSC 16:9"},
        {"$$DVD_PAL", "DVD PAL"},
        {"$$DVD_PAL_Wide", "DVD PAL 16:9"},
    };
    // The first match returns; no two keys differ only in case, so at most one can match.
    for (const auto& [key, display] : kTemplates)
        if (SameTextNoCase(key, text)) return display;
    return {};
}

void MakeDVDTemplate(TMPEGConfig& c, bool pal, bool wide) {
    c.Reset();
    // The name is built to match one of the four DVD keys in BuiltInTemplateDisplayName; for
    // example pal and wide give "$$DVD_PAL_Wide", shown as "DVD PAL 16:9".
    c.Text = std::string(pal ? "$$DVD_PAL" : "$$DVD_NTSC") + (wide ? "_Wide" : "");
    c.OutputStreamType = cfg::OutputStreamType::System_VideoAudio;
    auto& v = c.Video;
    v.StreamType = cfg::VideoStreamType::MPEG2;
    v.Width = 720;
    v.Height = pal ? 576 : 480;
    v.FrameRate = pal ? 3 : 4; // 25 and 29.97 fps
    v.AspectRatio = wide ? 3 : 2;
    v.VideoFormat = pal ? 1 : 2; // disc-authoring tools read the television system here
    v.RateControlMode = cfg::RateControlMode::CBR;
    v.CBR_BitRate = 6000000;
    v.MaxBitRate = 9800000;
    v.VBR_AvgBitRate = 6000000;
    // Every rate-control mode gets the same 9800000 ceiling, so a later switch of mode keeps it.
    v.VBR_MaxBitRate = v.MVBR_MaxBitRate = v.AVBR_MaxBitRate = v.CQ_MaxBitRate = 9800000;
    v.VBVBufferSize = 224; // KB: the Main Level buffer
    v.GOP_I_FrameCount = 1;
    v.GOP_P_FrameCount = pal ? 4 : 5; // 15 or 18 pictures with two B pictures between anchors
    v.GOP_B_FrameCount = 2;
    v.GOP_SeqHeaderInterval = 1; // every group opens with a sequence header
    // These locks keep AdaptToVideoSource from changing size, frame rate or aspect; because the
    // aspect lock is set, that method never reaches its VideoFormat branch either, so VideoFormat
    // holds although it is not locked. VideoEncodeMode stays unlocked and still follows the
    // source.
    v.StreamType_ReadOnly = v.Width_ReadOnly = v.Height_ReadOnly = v.FrameRate_ReadOnly = true;
    v.AspectRatio_ReadOnly = v.MaxBitRate_ReadOnly = v.VBVBufferSize_ReadOnly = true;
    v.GOP_P_FrameCount_ReadOnly = v.GOP_B_FrameCount_ReadOnly = v.GOP_I_FrameCount_ReadOnly = true;
    auto& a = c.Audio;
    a.StreamType = cfg::AudioStreamType::MPEG1_Layer2;
    a.SamplingFrequency = 48000;
    a.BitRate = 224000;
    // With the sampling frequency locked, AdaptToAudioSource leaves 48000 in place; ChannelMode
    // stays unlocked and follows the source's channel count.
    a.StreamType_ReadOnly = a.SamplingFrequency_ReadOnly = true;
    c.System.StreamType = cfg::SystemStreamType::DVD;
    c.System.StreamType_ReadOnly = true;
}

std::string TemplateFolder(const std::string& programFolder) {
    // Trailing slashes are stripped down to at least one character, so "/a/b//" becomes "/a/b" and
    // the root "/" stays "/", which then contributes no prefix and gives "/Template". When the
    // subfolder does not exist, the stripped folder itself is returned.
    std::string folder = programFolder;
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string templates = (folder == "/" ? "" : folder) + "/Template";
    return platform::DirectoryExists(templates) ? templates : folder;
}

std::string TMPEGConfig::GetTemplateDisplayName() const {
    const std::string display = BuiltInTemplateDisplayName(Text);
    // Built-in names become their readable form; any other Text, the empty one included, is
    // returned as it stands.
    return display.empty() ? Text : display;
}

// Builds a one-line summary from the parts in use; the MPEG and Layer numbers are the enum's
// ordinal plus one, and bit rates are divided by 1000 with integer division, so 1150000 shows as
// 1150kbps and 192000 as 192kbps.
std::string TMPEGConfig::GetInformationText() const {
    std::string text;
    if (UsesVideo()) {
        text += Format("MPEG-%d %dx%d %.5gfps", static_cast<int>(Video.StreamType) + 1, Video.Width,
                       Video.Height, static_cast<double>(Video.FramesPerSecond()));
        text += " ";
        switch (Video.RateControlMode) {
        case cfg::RateControlMode::CBR:
            text += Format("CBR %dkbps", Video.CBR_BitRate / 1000);
            break;
        case cfg::RateControlMode::VBR_2PASS:
            text += Format("VBR %dkbps", Video.VBR_AvgBitRate / 1000);
            break;
        case cfg::RateControlMode::VBR_Manual:
            text += Format("MVBR %dkbps", Video.MVBR_MaxBitRate / 1000);
            break;
        case cfg::RateControlMode::VBR_Auto:
            text += Format("CQ_VBR %g", Video.AVBR_Quality);
            break;
        case cfg::RateControlMode::CQ:
            text += Format("CQ %g", Video.CQ_Quality);
            break;
        case cfg::RateControlMode::Realtime_CBR:
            text += Format("RT_CBR %dkbps", Video.CBR_BitRate / 1000);
            break;
        case cfg::RateControlMode::Realtime_CQ:
            text += Format("RT_CQ %g", Video.CQ_Quality);
            break;
        }
    }
    if (UsesAudio()) {
        // Two spaces follow the comma, and the separator is added only when a video part precedes.
        if (!text.empty()) text += ",  ";
        text += Format("Layer-%d %dHz %dkbps", static_cast<int>(Audio.StreamType) + 1,
                       Audio.SamplingFrequency, Audio.BitRate / 1000);
    }
    const std::string name = GetTemplateDisplayName();
    // A named template wraps the details in parentheses after its name, as "DVD PAL (…)"; the Text
    // left empty by Reset gives the details alone.
    return name.empty() ? text : Format("%s (%s)", name, text);
}

std::string TMPEGConfig::GetDefaultExtension() const {
    // Non-system outputs are named by their elementary stream type; every System_ type falls to
    // default, where an ElementaryStream system setting gives an empty extension and every other
    // one "mpg".
    switch (OutputStreamType) {
    case cfg::OutputStreamType::VideoOnly:
        return Video.StreamType == cfg::VideoStreamType::MPEG2 ? "m2v" : "m1v";
    case cfg::OutputStreamType::AudioOnly:
        switch (Audio.StreamType) {
        case cfg::AudioStreamType::MPEG1_Layer1:
            return "mpa";
        case cfg::AudioStreamType::MPEG1_Layer2:
            return "mp2";
        case cfg::AudioStreamType::MPEG1_Layer3:
            return "mp3";
        }
        // Reached only for an audio stream value outside the three named cases.
        return "mpa";
    default:
        return System.StreamType == cfg::SystemStreamType::ElementaryStream ? "" : "mpg";
    }
}

// Fits the settings to a source video, touching only fields whose lock is off; size is copied
// directly, and frame rate only when the source reports a positive rate.
void TMPEGConfig::AdaptToVideoSource(const TSourceVideoFacts& source) {
    if (!Video.Width_ReadOnly) Video.Width = source.width;
    if (!Video.Height_ReadOnly) Video.Height = source.height;
    if (source.frameRate > 0 && !Video.FrameRate_ReadOnly)
        Video.FrameRate = framerate::ValueForRate(source.frameRate);

    // The source aspect code is mapped differently per stream type: MPEG-2 folds it into
    // AspectRatio 1 to 4 and may also set VideoFormat, while MPEG-1 passes 3, 6 and 8 through,
    // maps 12 and 44 to 12, and sends every other code to 1.
    const uint32_t code = source.aspectCode;
    if (!Video.AspectRatio_ReadOnly) {
        if (Video.StreamType == cfg::VideoStreamType::MPEG2) {
            if (code == 3 || code == 6 || code == 14)
                Video.AspectRatio = 3;
            else if (code == 8 || code == 12 || code == 13 || code == 44)
                Video.AspectRatio = 2;
            else if (code == 15)
                Video.AspectRatio = 4;
            else
                Video.AspectRatio = 1;
            // VideoFormat is considered only inside the unlocked-aspect MPEG-2 branch; codes
            // outside the two listed sets leave it unchanged.
            if (!Video.VideoFormat_ReadOnly) {
                if (code == 3 || code == 8)
                    Video.VideoFormat = 1;
                else if (code == 6 || code == 12 || code == 44)
                    Video.VideoFormat = 2;
            }
        } else {
            if (code == 3 || code == 6 || code == 8)
                Video.AspectRatio = static_cast<int32_t>(code);
            else if (code == 12 || code == 44)
                Video.AspectRatio = 12;
            else
                Video.AspectRatio = 1;
        }
    }

    // The current mode is kept only when it is one of the three non-pulldown modes and its
    // interlace matches the source; otherwise it becomes plain Interlace or Progressive. For
    // example, Auto_Inv32Pulldown stays for an interlaced source but becomes Progressive for a
    // progressive one, and Progressive_32Pulldown is always replaced.
    if (!Video.VideoEncodeMode_ReadOnly) {
        const auto mode = Video.VideoEncodeMode;
        const bool keepable = mode == cfg::VideoEncodeMode::Progressive ||
                              mode == cfg::VideoEncodeMode::Interlace ||
                              mode == cfg::VideoEncodeMode::Auto_Inv32Pulldown;
        const bool interlaced =
            mode == cfg::VideoEncodeMode::Interlace || mode == cfg::VideoEncodeMode::Auto_Inv32Pulldown;
        if (!(keepable && interlaced == source.interlaced))
            Video.VideoEncodeMode =
                source.interlaced ? cfg::VideoEncodeMode::Interlace : cfg::VideoEncodeMode::Progressive;
    }
}

// Picks one of the three legal rates in three passes: first the legal rate that s divides with the
// smallest quotient, then the smallest legal rate not below s, then the nearest by absolute
// distance. For example 22050 gives 44100, 16000 gives 32000 because quotient 2 beats 48000's
// quotient 3, 46000 gives 48000, and 96000 gives 48000 as the nearest.
int32_t ChooseSamplingFrequency(int32_t s) {
    static const int32_t kLegal[3] = {44100, 48000, 32000};
    // Zero or a negative rate would make the modulo below meaningless or undefined, so it returns
    // 44100 at once.
    if (s <= 0) return kLegal[0];
    int best = -1;
    int32_t bestK = 0;
    for (int i = 0; i < 3; ++i) {
        if (kLegal[i] % s == 0) {
            const int32_t k = kLegal[i] / s;
            // The strict less-than keeps the earlier entry when two quotients tie.
            if (best < 0 || k < bestK) {
                best = i;
                bestK = k;
            }
        }
    }
    if (best >= 0) return kLegal[best];
    // Runs only when no legal rate is a multiple of s, so best is still -1 here.
    for (int i = 0; i < 3; ++i)
        if (kLegal[i] >= s && (best < 0 || kLegal[i] < kLegal[best])) best = i;
    if (best >= 0) return kLegal[best];
    // Reached only when s is above 48000 and divides none of the rates; on equal distances the
    // earlier entry wins.
    for (int i = 0; i < 3; ++i)
        if (best < 0 || std::abs(kLegal[i] - s) < std::abs(kLegal[best] - s)) best = i;
    return kLegal[best];
}

void TMPEGConfig::AdaptToAudioSource(int32_t samplingRate, int32_t channels) {
    // A non-positive rate leaves the current frequency in place.
    if (!Audio.SamplingFrequency_ReadOnly && samplingRate > 0)
        Audio.SamplingFrequency = ChooseSamplingFrequency(samplingRate);
    // One channel gives ChannelMode 3 and any other count, zero included, gives 0; unlike the
    // sampling rate, no guard skips a non-positive count.
    if (!Audio.ChannelMode_ReadOnly) Audio.ChannelMode = channels == 1 ? 3 : 0;
}

} // namespace korvane
