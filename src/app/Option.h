#pragma once
// The environment settings: program-wide options that are not part of a job, kept in
// "korvane.ini" and shared by every front (korvane-cli, kvenc, the desktop program).
// They are read once and written only when asked; values are range-checked on
// reading; keys of older versions are read as defaults and never written back.
#include "platform/IniFile.h"
#include "video/VideoTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// A history list ("<Key>Count", "<Key>1".."<Key>n", values in double quotes).
using THistoryList = std::vector<std::string>;

// One entry of the quantize matrix template list ("Tools.QuantizeMatrix").
struct TQuantizeMatrixTemplate {
    std::string Name;
    bool ReadOnly = false;
    TQuantizeMatrix Intra{};
    TQuantizeMatrix NonIntra{};
};
// "$$Default", "$$MPEG_Standard", "$$CG_Animation".
std::vector<TQuantizeMatrixTemplate> BuiltInQuantizeMatrixTemplates();

struct TExternalToolOption {
    bool Use = false;
    std::string FileName;
    THistoryList History;
};

struct TEnvironmentOptions {
    // "System"
    int32_t LanguageID = 0; // 0 the system's language, 1033 English, 1041 Japanese

    // "Option"
    bool VideoAudioInputEnableMux = false;
    int32_t MPEGVideoBitRateEditStep = 1000; // 1 or 1000
    bool DisableOSFileCacheMode = false;
    bool PowerOffMode = false;     // read only
    int32_t PreviewFrequency = 10; // 0 = no preview
    bool PreviewAutoResizeWindow = true;
    int32_t PreviewWidth = 320, PreviewHeight = 240;
    THistoryList PreviewSizeHistory;
    bool SaveEncodeLog = false;
    std::string OutputFolderName;
    std::string TempFolderName;      // the system's temporary folder by default
    int32_t TaskPriority_Active = 1; // 0 idle, 1 normal, 2 high
    int32_t TaskPriority_NonActive = 0;

    // "ExternalTool"
    TExternalToolOption MPEGAudioEncoder2, MPEGAudioEncoder3, Resampler;

    // "Dialog": start folders keyed by the dialog's name ("ProjectOpenDialog", ...).
    std::vector<std::pair<std::string, std::string>> DialogFolders;
    int32_t JPEGCompressionQuality = 80;

    // "Tools.QuantizeMatrix"
    std::vector<TQuantizeMatrixTemplate> QuantizeMatrixTemplates;

    // "Tools.ForcePictType"
    bool ForcePictType_FineZoomViewBox = false;
    bool ForcePictType_StretchPreviewBox = true;
    int32_t ForcePictType_SceneChangeSensitivity = 100;
    THistoryList ForcePictType_PatternText;
    // "Tools.24fps"
    bool Ivtc_FineZoomViewBox = false, Ivtc_CalcFlickerPower = false;
    int32_t Ivtc_TelecineType = 0, Ivtc_DeinterlaceType = 0, Ivtc_DeinterlaceLimit = 600;
    THistoryList Ivtc_PatternText;
    // "Tools.SourceRange", "Tools.AudioEffect", "Tools.ColorCorrection", "Tools.Clipping", "Tools.ZoomWindow"
    bool SourceRange_ShowAudio = true;
    int32_t AudioEffect_Normaize = 75;
    bool ColorCorrection_HistgramAuto = false;
    int32_t ColorCorrection_HistgramScale = 0, ColorCorrection_HistgramColorSpace = 0;
    bool ColorCorrection_ShowOldTypeParam = true;
    bool Clipping_ClipPreviewResizedImage = false;
    int32_t ZoomWindow_ZoomScale = 2, ZoomWindow_WindowSize = 2;

    // "AVIOutput"
    int32_t AVIOutput_InterleaveFrames = 0;
    bool AVIOutput_EnableForceKeyFrame = false, AVIOutput_EnableForceCopyFrame = false;

    // "SoundOption": on Linux the finish sound is a sound file played by a player the
    // user names; nothing plays unless both are set.
    bool EnableEncodeFinish = true;
    std::string EncodeFinish;

    // "ZRAPI" (the per-source ".Priority"/".Enabled" keys belong to the plug-in list)
    bool RegisterKorvanePlugin = true;
    bool AVI_EnableDVCodec411to444 = false;
    bool AVI_EnableDVCodecColorSpace = false;
    bool AVI_EnableDVCodec_dvsd = false; // read only
    int32_t AVI_DVCodecColorSpace = 0;

    // "CPUOption"
    uint32_t PrevEnv = 0; // 0: not stored
    bool UseMMX = false, UseMMX2 = false, UseSSE = false, UseSSE2 = false, Use3DNow = false;
    bool UseMultiProcessor = false;
    bool Multithread_EnableVideoPipeline = false;
    bool Multithread_EnableVideoAnalyzePipeline = false;
    bool Multithread_EnableFetchVideo = false;
    int32_t Multithread_FetchSize = 16777216;
    bool Multithread_FetchSizeVideoCheck = false;
    bool Multithread_EnableFetchAudio = false;
    int32_t Multithread_FetchSize_Audio = 4194304;

    // What reading found wrong (a value out of range, a tool that cannot run); each
    // line names the key. The value in use is the default or the tool is switched off.
    std::vector<std::string> Warnings;

    TEnvironmentOptions();

    // Reads every key from ini (missing keys keep the defaults).
    void Read(const platform::TIniFile& ini);
    // Writes every key into ini (other sections and keys are kept as they are);
    // keys of older versions are removed.
    void Write(platform::TIniFile& ini) const;
};

// Read-ahead budgets accepted on reading (bytes).
inline constexpr int32_t kMinFetchSize = 1 << 20;
inline constexpr int32_t kMaxFetchSize = 1 << 30;

// Reads the environment file (platform::EnvironmentFileName()) once per process (later calls return the same
// values).
const TEnvironmentOptions& Environment();
// Replaces the process's values (the options window and tests) without writing.
void SetEnvironment(const TEnvironmentOptions& options);
// Writes the process's values to the environment file (atomic replace).
void SaveEnvironment();

// Why path cannot be run as an external tool ("" when it can): it must be absolute
// and name an executable regular file.
std::string ToolPathProblem(const std::string& path);

} // namespace korvane
