/*
 * Maps the program's settings file onto TEnvironmentOptions and keeps one process-wide copy of it.
 * Read starts from the defaults the constructor computes and replaces each value present in the
 * file. Values out of range and unusable paths become defaults plus a line in Warnings. Write
 * stores the values back and removes keys kept under older names. Environment loads the shared
 * copy lazily under environmentLock, and SetEnvironment replaces it while keeping older copies
 * alive; both push the options that the media sources hold for themselves.
 */
#include "app/Option.h"

#include "base/Format.h"
#include "platform/PosixFile.h"
#include "platform/UserFolders.h"
#include "sources/PassThrough.h"
#include "sources/PluginList.h"
#include "sources/avi/AVISource.h"
#include "video/kernels/FuncSet.h"

#include <memory>
#include <mutex>
#include <vector>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

using platform::TIniFile;

namespace {

// Each name becomes a "<name>.InitialDir" key of section "Dialog"; the constructor gives every one
// an empty folder.
const char* const kDialogNames[] = {
    "MPEGConfigOpenDialog", "MPEGConfigSaveDialog", "ProjectOpenDialog", "ProjectSaveDialog",
    "VideoSourceDialog",    "AudioSourceDialog",    "SaveOutputDialog",  "AVISaveDialog",
    "WaveSaveDialog",       "BMPSaveDialog",
};

// An integer inside [low, high]; anything else is the default with a warning.
int32_t ReadRanged(const TIniFile& ini, const char* section, const char* key, int32_t def, int32_t low,
                   int32_t high, std::vector<std::string>& warnings) {
    const int32_t v = ini.ReadInteger(section, key, def);
    if (v >= low && v <= high) return v;
    // For example PreviewFrequency=-5 against 0..100000 leaves a warning and the default 10.
    warnings.push_back(Format("[%s] %s=%d is outside %d..%d; %d is used", section, key, v, low, high, def));
    return def;
}

// Values of history lists are written in double quotes; the reader strips them.
std::string Unquote(const std::string& s) {
    // Only a value of at least two characters with a quote at both ends loses them; a lone quote
    // character is kept as read.
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
    return s;
}

THistoryList ReadHistory(const TIniFile& ini, const std::string& section, const std::string& key,
                         const std::string& def) {
    THistoryList list;
    const int32_t count = ini.ReadInteger(section, key + "Count", 0);
    // Entries are numbered from 1, with key plus "Count" saying how many there are. At most 1000
    // are read, whatever Count says.
    for (int32_t i = 1; i <= count && i <= 1000; ++i) {
        std::string v = Unquote(ini.ReadString(section, key + std::to_string(i), ""));
        if (!v.empty()) list.push_back(std::move(v));
    }
    // An empty list gets def as its single entry. Callers that want no default pass "" and then
    // clear a list that holds only "".
    if (list.empty()) list.push_back(def);
    return list;
}

void WriteHistory(TIniFile& ini, const std::string& section, const std::string& key,
                  const THistoryList& list) {
    // Drop entries of a longer list written before.
    const int32_t old = ini.ReadInteger(section, key + "Count", 0);
    // Keys of the earlier, possibly longer list are deleted first, so no stale numbered entry
    // survives past the new Count.
    for (int32_t i = 1; i <= old && i <= 1000; ++i)
        ini.DeleteKey(section, key + std::to_string(i));
    int32_t n = 0;
    for (const auto& v : list)
        if (!v.empty()) ini.WriteString(section, key + std::to_string(++n), "\"" + v + "\"");
    ini.WriteInteger(section, key + "Count", n);
}

// A matrix row "%d %d %d %d %d %d %d %d"; missing or bad numbers become 16.
void ReadMatrix(const TIniFile& ini, const std::string& section, const std::string& key, TQuantizeMatrix& m) {
    for (int row = 0; row < 8; ++row) {
        // Rows are read from key_0 to key_7, eight numbers each, into the matrix in row order.
        std::istringstream in(ini.ReadString(section, key + "_" + std::to_string(row), ""));
        for (int col = 0; col < 8; ++col) {
            std::string word;
            int value = 16;
            if (in >> word) {
                char* end = nullptr;
                const long v = std::strtol(word.c_str(), &end, 10);
                // A word must be wholly a decimal number in 1..255: "12x", "0" or "300" all fall
                // back to 16.
                if (end && *end == 0 && v >= 1 && v <= 255) value = static_cast<int>(v);
            }
            m[row * 8 + col] = static_cast<uint8_t>(value);
        }
    }
}

void WriteMatrix(TIniFile& ini, const std::string& section, const std::string& key,
                 const TQuantizeMatrix& m) {
    for (int row = 0; row < 8; ++row) {
        const uint8_t* r = &m[row * 8];
        ini.WriteString(section, key + "_" + std::to_string(row),
                        Format("%d %d %d %d %d %d %d %d", r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]));
    }
}

// The earlier location of a key in "Option" gives the default of its new place.
bool ReadMovedBool(const TIniFile& ini, const char* section, const char* key, const char* oldKey, bool def) {
    // The old key in section "Option" is read first and becomes the default of the new key. A file
    // saved before the move therefore still gives its value until Write deletes the old key.
    return ini.ReadBool(section, key, ini.ReadBool("Option", oldKey, def));
}
int32_t ReadMovedInt(const TIniFile& ini, const char* section, const char* key, const char* oldKey,
                     int32_t def) {
    return ini.ReadInteger(section, key, ini.ReadInteger("Option", oldKey, def));
}
std::string ReadMovedText(const TIniFile& ini, const char* section, const char* key, const char* oldKey,
                          const std::string& def) {
    return ini.ReadString(section, key, ini.ReadString("Option", oldKey, def));
}

// Keys of section "Option" whose values now live in other sections. Read carries them over through
// the ReadMoved helpers, and Write deletes them.
const char* const kOldOptionKeys[] = {
    "UseMPEGAudioEncoder2",
    "MPEGAudioEncoderFileName2",
    "UseMPEGAudioEncoder3",
    "MPEGAudioEncoderFileName3",
    "UseResampler",
    "ResamplerFileName",
    "AVIOutput_InterleaveFrames",
    "AVIOutput_EnableForceKeyFrame",
    "AVIOutput_EnableForceCopyFrame",
    "EnableDVCodec411to444",
    "EnableDVCodec_dvsd",
    "EnableDVCodecYUV",
    "EnableDVCodecColorSpace",
    "DVCodecColorSpace",
    "Config_Multithread_EnableVideoPipeline",
    "Config_Multithread_EnableVideoAnalyzePipeline",
    "Config_Multithread_EnableFetchVideo",
    "Config_Multithread_FetchSize",
    "Config_Multithread_FetchSizeVideoCheck",
    "Config_Multithread_EnableFetchAudio",
    "Config_Multithread_FetchSize_Audio",
};

void ReadTool(const TIniFile& ini, const char* useKey, const char* fileKey, TExternalToolOption& tool,
              std::vector<std::string>& warnings) {
    // The key has the same name in its old section "Option" and in "ExternalTool".
    tool.Use = ReadMovedBool(ini, "ExternalTool", useKey, useKey, false);
    tool.FileName = ReadMovedText(ini, "ExternalTool", fileKey, fileKey, "");
    tool.History = ReadHistory(ini, "ExternalTool", std::string(fileKey) + "History", "");
    if (tool.History.size() == 1 && tool.History[0].empty()) tool.History.clear();
    // A tool that is switched on with a path ToolPathProblem rejects is switched off, with a
    // warning naming the key.
    if (tool.Use) {
        const std::string problem = ToolPathProblem(tool.FileName);
        if (!problem.empty()) {
            warnings.push_back(Format("[ExternalTool] %s: %s; the tool is not used", fileKey, problem));
            tool.Use = false;
        }
    }
}

void WriteTool(TIniFile& ini, const char* useKey, const char* fileKey, const TExternalToolOption& tool) {
    ini.WriteBool("ExternalTool", useKey, tool.Use);
    ini.WriteString("ExternalTool", fileKey, tool.FileName);
    WriteHistory(ini, "ExternalTool", std::string(fileKey) + "History", tool.History);
}

} // namespace

std::vector<TQuantizeMatrixTemplate> BuiltInQuantizeMatrixTemplates() {
    // Three built-in templates combine the default intra and non-intra matrices with flat matrices
    // of 16 and 32. Read drops them all when the file holds any template.
    TQuantizeMatrix flat16{}, flat32{};
    flat16.fill(16);
    flat32.fill(32);
    return {
        {"$$Default", true, kDefaultIntraQuantizeMatrix, kDefaultNonIntraQuantizeMatrix},
        {"$$MPEG_Standard", true, kDefaultIntraQuantizeMatrix, flat16},
        {"$$CG_Animation", true, flat32, flat16},
    };
}

TEnvironmentOptions::TEnvironmentOptions() {
    // The constructor computes every default Read falls back to, including CPU feature switches
    // derived from the processor detected at run time.
    TempFolderName = platform::TempFolder();
    QuantizeMatrixTemplates = BuiltInQuantizeMatrixTemplates();
    ForcePictType_PatternText = {"BBPBBPBBPBBI"};
    Ivtc_PatternText = {"1001010010"};
    for (const char* name : kDialogNames)
        DialogFolders.emplace_back(name, "");
    const TProcessorInfo& cpu = DetectProcessor();
    const TCPUOptions def = DefaultCPUOptions(cpu);
    UseMMX = def.UseMMX;
    UseMMX2 = def.UseMMX2;
    UseSSE = def.UseSSE;
    UseSSE2 = def.UseSSE2;
    Use3DNow = def.Use3DNow;
    UseMultiProcessor = def.UseMultiProcessor;
}

void TEnvironmentOptions::Read(const TIniFile& ini) {
    // Starting from a fresh default object means a key missing from the file keeps its default. It
    // also keeps d at hand for the defaults named in warnings.
    TEnvironmentOptions d; // the defaults
    *this = d;
    auto& w = Warnings;

    LanguageID = ini.ReadInteger("System", "LanguageID", 0);
    // Only 0 (the system's language) and the two identifiers that Messages knows are accepted.
    if (LanguageID != 0 && LanguageID != 1033 && LanguageID != 1041) {
        w.push_back(Format("[System] LanguageID=%d is not 0, 1033 or 1041; 0 is used", LanguageID));
        LanguageID = 0;
    }

    const char* o = "Option";
    VideoAudioInputEnableMux = ini.ReadBool(o, "VideoAudioInputEnableMux", false);
    MPEGVideoBitRateEditStep = ini.ReadInteger(o, "MPEGVideoBitRateEditStep", 1000);
    // Any step other than 1 or 1000 silently becomes 1000, without a warning.
    if (MPEGVideoBitRateEditStep != 1 && MPEGVideoBitRateEditStep != 1000) MPEGVideoBitRateEditStep = 1000;
    DisableOSFileCacheMode = ini.ReadBool(o, "DisableOSFileCacheMode", false);
    PowerOffMode = ini.ReadBool(o, "PowerOffMode", false);
    PreviewFrequency = ReadRanged(ini, o, "PreviewFrequency", 10, 0, 100000, w);
    PreviewAutoResizeWindow = ini.ReadBool(o, "PreviewAutoResizeWindow", true);
    PreviewWidth = ReadRanged(ini, o, "Config_Preview_Size.Width", 320, 16, 8192, w);
    PreviewHeight = ReadRanged(ini, o, "Config_Preview_Size.Height", 240, 16, 8192, w);
    PreviewSizeHistory = ReadHistory(ini, o, "Config_Preview_Size_History", "");
    // ReadHistory gives a one-entry list of "" when nothing is stored; that placeholder is removed
    // so an empty history stays empty.
    if (PreviewSizeHistory.size() == 1 && PreviewSizeHistory[0].empty()) PreviewSizeHistory.clear();
    SaveEncodeLog = ini.ReadBool(o, "SaveEncodeLog", false);
    OutputFolderName = ini.ReadString(o, "OutputFolderName", "");
    TempFolderName = ini.ReadString(o, "TempFolderName", d.TempFolderName);
    // A missing folder is reported only when a name was given; an empty name takes the default
    // folder without a warning.
    if (TempFolderName.empty() || !platform::DirectoryExists(TempFolderName)) {
        if (!TempFolderName.empty())
            w.push_back("[Option] TempFolderName=" + TempFolderName + " is not a folder; " +
                        d.TempFolderName + " is used");
        TempFolderName = d.TempFolderName;
    }
    // Task priorities are limited to 0..2; the defaults are 1 for the active state and 0 for the
    // inactive state.
    TaskPriority_Active = ReadRanged(ini, o, "TaskPriority_Active", 1, 0, 2, w);
    TaskPriority_NonActive = ReadRanged(ini, o, "TaskPriority_NonActive", 0, 0, 2, w);

    ReadTool(ini, "UseMPEGAudioEncoder2", "MPEGAudioEncoderFileName2", MPEGAudioEncoder2, w);
    ReadTool(ini, "UseMPEGAudioEncoder3", "MPEGAudioEncoderFileName3", MPEGAudioEncoder3, w);
    ReadTool(ini, "UseResampler", "ResamplerFileName", Resampler, w);

    // Each dialog's folder comes from "<name>.InitialDir"; a missing key leaves it empty.
    for (auto& [name, folder] : DialogFolders)
        folder = ini.ReadString("Dialog", name + ".InitialDir", "");
    JPEGCompressionQuality = ReadRanged(ini, "Dialog", "BMPSaveDialog.JPEGCompressionQuality", 80, 1, 100, w);

    const char* qm = "Tools.QuantizeMatrix";
    const int32_t count = ini.ReadInteger(qm, "Count", 0);
    // A positive Count replaces all built-in templates with those in the file, numbered from 0 and
    // capped at 1000. A Count of 0 or less keeps the built-ins.
    if (count > 0) {
        QuantizeMatrixTemplates.clear();
        for (int32_t i = 0; i < count && i < 1000; ++i) {
            TQuantizeMatrixTemplate t;
            t.Name = Unquote(ini.ReadString(qm, Format("Name%d", i), ""));
            t.ReadOnly = ini.ReadBool(qm, Format("ReadOnly%d", i), false);
            ReadMatrix(ini, qm, Format("Intra%d", i), t.Intra);
            ReadMatrix(ini, qm, Format("NonIntra%d", i), t.NonIntra);
            // The first intra coefficient is forced to 8, whatever the file holds.
            t.Intra[0] = 8;
            QuantizeMatrixTemplates.push_back(std::move(t));
        }
    }

    const char* fp = "Tools.ForcePictType";
    ForcePictType_FineZoomViewBox = ini.ReadBool(fp, "FineZoomViewBox", false);
    ForcePictType_StretchPreviewBox = ini.ReadBool(fp, "StretchPreviewBox", true);
    ForcePictType_SceneChangeSensitivity = ReadRanged(ini, fp, "SceneChangeSensitivity", 100, 0, 10000, w);
    // With no stored pattern the history starts with the same default pattern as the constructor.
    ForcePictType_PatternText = ReadHistory(ini, fp, "PatternText", "BBPBBPBBPBBI");
    const char* tf = "Tools.24fps";
    Ivtc_FineZoomViewBox = ini.ReadBool(tf, "FineZoomViewBox", false);
    Ivtc_CalcFlickerPower = ini.ReadBool(tf, "CalcFlickerPower", false);
    Ivtc_TelecineType = ini.ReadInteger(tf, "TelecineType", 0);
    Ivtc_DeinterlaceType = ini.ReadInteger(tf, "DeinterlaceType", 0);
    Ivtc_DeinterlaceLimit = ini.ReadInteger(tf, "DeinterlaceLimit", 600);
    Ivtc_PatternText = ReadHistory(ini, tf, "PatternText", "1001010010");
    SourceRange_ShowAudio = ini.ReadBool("Tools.SourceRange", "ShowAudio", true);
    AudioEffect_Normaize = ReadRanged(ini, "Tools.AudioEffect", "Normaize", 75, 1, 100, w);
    const char* cc = "Tools.ColorCorrection";
    ColorCorrection_HistgramAuto = ini.ReadBool(cc, "HistgramAuto", false);
    ColorCorrection_HistgramScale = ini.ReadInteger(cc, "HistgramScale", 0);
    ColorCorrection_HistgramColorSpace = ini.ReadInteger(cc, "HistgramColorSpace", 0);
    ColorCorrection_ShowOldTypeParam = ini.ReadBool(cc, "ShowOldTypeParam", true);
    Clipping_ClipPreviewResizedImage = ini.ReadBool("Tools.Clipping", "ClipPreviewResizedImage", false);
    ZoomWindow_ZoomScale = ReadRanged(ini, "Tools.ZoomWindow", "ZoomScale", 2, 1, 16, w);
    ZoomWindow_WindowSize = ReadRanged(ini, "Tools.ZoomWindow", "WindowSize", 2, 0, 16, w);

    AVIOutput_InterleaveFrames =
        ReadMovedInt(ini, "AVIOutput", "InterleaveFrames", "AVIOutput_InterleaveFrames", 0);
    if (AVIOutput_InterleaveFrames < 0 || AVIOutput_InterleaveFrames > 1000) {
        w.push_back(Format("[AVIOutput] InterleaveFrames=%d is outside 0..1000; 0 is used",
                           AVIOutput_InterleaveFrames));
        AVIOutput_InterleaveFrames = 0;
    }
    AVIOutput_EnableForceKeyFrame =
        ReadMovedBool(ini, "AVIOutput", "EnableForceKeyFrame", "AVIOutput_EnableForceKeyFrame", false);
    AVIOutput_EnableForceCopyFrame =
        ReadMovedBool(ini, "AVIOutput", "EnableForceCopyFrame", "AVIOutput_EnableForceCopyFrame", false);

    EnableEncodeFinish = ini.ReadBool("SoundOption", "EnableEncodeFinish", true);
    EncodeFinish = ini.ReadString("SoundOption", "EncodeFinish", "");

    const char* z = "ZRAPI";
    RegisterKorvanePlugin = ini.ReadBool(z, "RegisterKorvanePlugin", true);
    // The old EnableDVCodecYUV switch no longer has a key of its own. It sets the defaults of the
    // colour-space switch and of the colour space (2 when set, 0 otherwise) when neither their new
    // nor their old keys exist.
    const bool oldYUV = ini.ReadBool("Option", "EnableDVCodecYUV", false);
    AVI_EnableDVCodec411to444 =
        ReadMovedBool(ini, z, "AVI.EnableDVCodec411to444", "EnableDVCodec411to444", false);
    AVI_EnableDVCodecColorSpace =
        ReadMovedBool(ini, z, "AVI.EnableDVCodecColorSpace", "EnableDVCodecColorSpace", oldYUV);
    AVI_EnableDVCodec_dvsd = ReadMovedBool(ini, z, "AVI.EnableDVCodec_dvsd", "EnableDVCodec_dvsd", false);
    AVI_DVCodecColorSpace =
        ReadMovedInt(ini, z, "AVI.DVCodecColorSpace", "DVCodecColorSpace", oldYUV ? 2 : 0);

    const char* c = "CPUOption";
    const TProcessorInfo& cpu = DetectProcessor();
    const uint32_t current = PrevEnvValue(cpu.Detected);
    PrevEnv = static_cast<uint32_t>(ini.ReadInteger(c, "PrevEnv", 0));
    // Stored CPU switches are trusted only when the saved PrevEnv equals the value for the
    // processor detected now. Otherwise the constructor's detection defaults stay.
    if (PrevEnv == current) {
        UseMMX = ini.ReadBool(c, "UseMMX", UseMMX);
        UseMMX2 = ini.ReadBool(c, "UseMMX2", UseMMX2);
        UseSSE = ini.ReadBool(c, "UseSSE", UseSSE);
        UseSSE2 = ini.ReadBool(c, "UseSSE2", UseSSE2);
        Use3DNow = ini.ReadBool(c, "Use3DNow", Use3DNow);
        UseMultiProcessor = ini.ReadBool(c, "UseMultiProcessor", UseMultiProcessor);
    }
    // PrevEnv takes this machine's value, so the next Write records it.
    PrevEnv = current;
    const auto mt = [&](const char* key, const char* oldKey, bool def) {
        return ReadMovedBool(ini, c, key, oldKey, def);
    };
    Multithread_EnableVideoPipeline =
        mt("Multithread.EnableVideoPipeline", "Config_Multithread_EnableVideoPipeline", false);
    Multithread_EnableVideoAnalyzePipeline =
        mt("Multithread.EnableVideoAnalyzePipeline", "Config_Multithread_EnableVideoAnalyzePipeline", false);
    Multithread_EnableFetchVideo =
        mt("Multithread.EnableFetchVideo", "Config_Multithread_EnableFetchVideo", false);
    Multithread_FetchSizeVideoCheck =
        mt("Multithread.FetchSizeVideoCheck", "Config_Multithread_FetchSizeVideoCheck", false);
    Multithread_EnableFetchAudio =
        mt("Multithread.EnableFetchAudio", "Config_Multithread_EnableFetchAudio", false);
    const auto fetch = [&](const char* key, const char* oldKey, int32_t def) {
        const int32_t v = ReadMovedInt(ini, c, key, oldKey, def);
        // Both fetch sizes share the bounds kMinFetchSize..kMaxFetchSize. A value outside them
        // gets a warning and its own default: 16 MiB for video, 4 MiB for audio.
        if (v >= kMinFetchSize && v <= kMaxFetchSize) return v;
        w.push_back(Format("[CPUOption] %s=%d is outside %d..%d; %d is used", key, v, kMinFetchSize,
                           kMaxFetchSize, def));
        return def;
    };
    Multithread_FetchSize = fetch("Multithread.FetchSize", "Config_Multithread_FetchSize", 16777216);
    Multithread_FetchSize_Audio =
        fetch("Multithread.FetchSize_Audio", "Config_Multithread_FetchSize_Audio", 4194304);
}

void TEnvironmentOptions::Write(TIniFile& ini) const {
    // LanguageID is written as held, so 0 keeps following the system's language on the next start.
    ini.WriteInteger("System", "LanguageID", LanguageID);

    const char* o = "Option";
    // Deleting the old-location keys leaves the moved keys as the only source on the next Read.
    for (const char* key : kOldOptionKeys)
        ini.DeleteKey(o, key);
    ini.WriteBool(o, "VideoAudioInputEnableMux", VideoAudioInputEnableMux);
    ini.WriteInteger(o, "MPEGVideoBitRateEditStep", MPEGVideoBitRateEditStep);
    ini.WriteBool(o, "DisableOSFileCacheMode", DisableOSFileCacheMode);
    ini.WriteInteger(o, "PreviewFrequency", PreviewFrequency);
    ini.WriteBool(o, "PreviewAutoResizeWindow", PreviewAutoResizeWindow);
    ini.WriteInteger(o, "Config_Preview_Size.Width", PreviewWidth);
    ini.WriteInteger(o, "Config_Preview_Size.Height", PreviewHeight);
    WriteHistory(ini, o, "Config_Preview_Size_History", PreviewSizeHistory);
    ini.WriteBool(o, "SaveEncodeLog", SaveEncodeLog);
    ini.WriteString(o, "OutputFolderName", OutputFolderName);
    ini.WriteString(o, "TempFolderName", TempFolderName);
    ini.WriteInteger(o, "TaskPriority_Active", TaskPriority_Active);
    ini.WriteInteger(o, "TaskPriority_NonActive", TaskPriority_NonActive);

    WriteTool(ini, "UseMPEGAudioEncoder2", "MPEGAudioEncoderFileName2", MPEGAudioEncoder2);
    WriteTool(ini, "UseMPEGAudioEncoder3", "MPEGAudioEncoderFileName3", MPEGAudioEncoder3);
    WriteTool(ini, "UseResampler", "ResamplerFileName", Resampler);

    for (const auto& [name, folder] : DialogFolders)
        ini.WriteString("Dialog", name + ".InitialDir", folder);
    ini.WriteInteger("Dialog", "BMPSaveDialog.JPEGCompressionQuality", JPEGCompressionQuality);

    const char* qm = "Tools.QuantizeMatrix";
    // Erasing the section first means templates removed since the last save leave no Name,
    // ReadOnly or matrix keys behind. Names are quoted to match the Unquote in Read.
    ini.EraseSection(qm);
    ini.WriteInteger(qm, "Count", static_cast<int32_t>(QuantizeMatrixTemplates.size()));
    for (size_t i = 0; i < QuantizeMatrixTemplates.size(); ++i) {
        const auto& t = QuantizeMatrixTemplates[i];
        const int32_t n = static_cast<int32_t>(i);
        ini.WriteString(qm, Format("Name%d", n), "\"" + t.Name + "\"");
        ini.WriteBool(qm, Format("ReadOnly%d", n), t.ReadOnly);
        WriteMatrix(ini, qm, Format("Intra%d", n), t.Intra);
        WriteMatrix(ini, qm, Format("NonIntra%d", n), t.NonIntra);
    }

    const char* fp = "Tools.ForcePictType";
    ini.WriteBool(fp, "FineZoomViewBox", ForcePictType_FineZoomViewBox);
    ini.WriteBool(fp, "StretchPreviewBox", ForcePictType_StretchPreviewBox);
    ini.WriteInteger(fp, "SceneChangeSensitivity", ForcePictType_SceneChangeSensitivity);
    WriteHistory(ini, fp, "PatternText", ForcePictType_PatternText);
    const char* tf = "Tools.24fps";
    ini.WriteBool(tf, "FineZoomViewBox", Ivtc_FineZoomViewBox);
    ini.WriteBool(tf, "CalcFlickerPower", Ivtc_CalcFlickerPower);
    ini.WriteInteger(tf, "TelecineType", Ivtc_TelecineType);
    ini.WriteInteger(tf, "DeinterlaceType", Ivtc_DeinterlaceType);
    ini.WriteInteger(tf, "DeinterlaceLimit", Ivtc_DeinterlaceLimit);
    WriteHistory(ini, tf, "PatternText", Ivtc_PatternText);
    ini.WriteBool("Tools.SourceRange", "ShowAudio", SourceRange_ShowAudio);
    ini.WriteInteger("Tools.AudioEffect", "Normaize", AudioEffect_Normaize);
    const char* cc = "Tools.ColorCorrection";
    ini.WriteBool(cc, "HistgramAuto", ColorCorrection_HistgramAuto);
    ini.WriteInteger(cc, "HistgramScale", ColorCorrection_HistgramScale);
    ini.WriteInteger(cc, "HistgramColorSpace", ColorCorrection_HistgramColorSpace);
    ini.WriteBool(cc, "ShowOldTypeParam", ColorCorrection_ShowOldTypeParam);
    ini.WriteBool("Tools.Clipping", "ClipPreviewResizedImage", Clipping_ClipPreviewResizedImage);
    ini.WriteInteger("Tools.ZoomWindow", "ZoomScale", ZoomWindow_ZoomScale);
    ini.WriteInteger("Tools.ZoomWindow", "WindowSize", ZoomWindow_WindowSize);

    ini.WriteInteger("AVIOutput", "InterleaveFrames", AVIOutput_InterleaveFrames);
    ini.WriteBool("AVIOutput", "EnableForceKeyFrame", AVIOutput_EnableForceKeyFrame);
    ini.WriteBool("AVIOutput", "EnableForceCopyFrame", AVIOutput_EnableForceCopyFrame);

    ini.WriteBool("SoundOption", "EnableEncodeFinish", EnableEncodeFinish);
    ini.WriteString("SoundOption", "EncodeFinish", EncodeFinish);

    const char* z = "ZRAPI";
    ini.WriteBool(z, "RegisterKorvanePlugin", RegisterKorvanePlugin);
    ini.WriteBool(z, "AVI.EnableDVCodec411to444", AVI_EnableDVCodec411to444);
    ini.WriteBool(z, "AVI.EnableDVCodecColorSpace", AVI_EnableDVCodecColorSpace);
    ini.WriteInteger(z, "AVI.DVCodecColorSpace", AVI_DVCodecColorSpace);

    const char* c = "CPUOption";
    // PrevEnv, set by Read to the current processor's value, ties the CPU switches below to this
    // machine.
    ini.WriteInteger(c, "PrevEnv", static_cast<int32_t>(PrevEnv));
    ini.WriteBool(c, "UseMMX", UseMMX);
    ini.WriteBool(c, "UseMMX2", UseMMX2);
    ini.WriteBool(c, "UseSSE", UseSSE);
    ini.WriteBool(c, "UseSSE2", UseSSE2);
    ini.WriteBool(c, "Use3DNow", Use3DNow);
    ini.WriteBool(c, "UseMultiProcessor", UseMultiProcessor);
    ini.WriteBool(c, "Multithread.EnableVideoPipeline", Multithread_EnableVideoPipeline);
    ini.WriteBool(c, "Multithread.EnableVideoAnalyzePipeline", Multithread_EnableVideoAnalyzePipeline);
    ini.WriteBool(c, "Multithread.EnableFetchVideo", Multithread_EnableFetchVideo);
    ini.WriteInteger(c, "Multithread.FetchSize", Multithread_FetchSize);
    ini.WriteBool(c, "Multithread.FetchSizeVideoCheck", Multithread_FetchSizeVideoCheck);
    ini.WriteBool(c, "Multithread.EnableFetchAudio", Multithread_EnableFetchAudio);
    ini.WriteInteger(c, "Multithread.FetchSize_Audio", Multithread_FetchSize_Audio);
}

// Checks in order that a name is given, that it is absolute, that it exists, that it is a regular
// file and that the process may execute it. The first failure is returned as a message, and ""
// means the path can be used. For example "lame" fails as not absolute before any file-system
// call.
std::string ToolPathProblem(const std::string& path) {
    if (path.empty()) return "no program is named";
    if (path.front() != '/') return path + " is not an absolute path";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return path + " does not exist";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (::access(path.c_str(), X_OK) != 0) return path + " is not executable";
    return "";
}

namespace {
std::mutex environmentLock;
// Created on first use by Environment and replaced by SetEnvironment, both under environmentLock.
std::unique_ptr<TEnvironmentOptions> environment;
} // namespace

namespace {
// The sources keep their own copies of the options they read while opening files.
void ApplyToSources(const TEnvironmentOptions& options) {
    // Called whenever a new options object takes effect, so sources opened afterwards see the new
    // pass-through and DV settings.
    SetMuxPassThroughEnabled(options.VideoAudioInputEnableMux);
    TAVIDVOptions dv;
    dv.EnableDVCodec411to444 = options.AVI_EnableDVCodec411to444;
    dv.EnableDVCodecColorSpace = options.AVI_EnableDVCodecColorSpace;
    dv.DVCodecColorSpace = options.AVI_DVCodecColorSpace;
    SetAVIDVOptions(dv);
}
} // namespace

const TEnvironmentOptions& Environment() {
    std::lock_guard<std::mutex> hold(environmentLock);
    // The first call builds the defaults and then reads the file. If reading throws, the defaults
    // stay and the error becomes a warning.
    if (!environment) {
        environment = std::make_unique<TEnvironmentOptions>();
        try {
            const TIniFile ini(platform::EnvironmentFileName());
            environment->Read(ini);
        } catch (const std::exception& e) {
            environment->Warnings.push_back(platform::EnvironmentFileName() + ": " + e.what() +
                                            "; the defaults are used");
        }
        ApplyToSources(*environment);
    }
    // The reference stays valid after the lock is released, since SetEnvironment keeps replaced
    // objects alive.
    return *environment;
}

void SetEnvironment(const TEnvironmentOptions& options) {
    std::lock_guard<std::mutex> hold(environmentLock);
    // References handed out earlier stay valid: a run on another thread may still
    // read the values it started with (a few per options change, kept to the end).
    static std::vector<std::unique_ptr<TEnvironmentOptions>> retired;
    if (environment) retired.push_back(std::move(environment));
    environment = std::make_unique<TEnvironmentOptions>(options);
    ApplyToSources(options);
}

void SaveEnvironment() {
    // The copy is taken before locking because Environment locks the same non-recursive mutex;
    // locking first would deadlock.
    const TEnvironmentOptions options = Environment();
    std::lock_guard<std::mutex> hold(environmentLock);
    // Holding the lock while writing keeps a concurrent SetEnvironment or save from interleaving
    // with this file write.
    platform::EnsureUserConfigFolder();
    TIniFile ini(platform::EnvironmentFileName());
    options.Write(ini);
    // The plugin list's settings go into the same file before the single Save.
    ZRPluginList().SaveSettings(ini);
    ini.Save();
}

} // namespace korvane
