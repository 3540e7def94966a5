#pragma once
// The process-wide list of sources: the built-in sources registered at start-up
// and the external plug-in libraries (.so) listed by the user. It decides which
// source opens a file (by priority group, extension matches first, then every
// source that supports the wanted streams) and shares opened files among readers.
#include "sources/SourceErrors.h"
#include "sources/ZRAPI.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane {

namespace platform {
class TIniFile;
}

class TZRPluginList;

enum class TZRPluginKind { Internal, External };

// Largest frame and sample counts a source may report.
constexpr int64_t kZRMaxFrameCount = int64_t(1) << 40;
constexpr int64_t kZRMaxSampleCount = int64_t(1) << 50;
constexpr int32_t kZRMaxChannels = 64;

class TZRPluginListItem {
public:
    TZRPluginKind Kind() const { return kind_; }
    bool Internal() const { return kind_ == TZRPluginKind::Internal; }
    // External: the canonical absolute path of the library; internal: the record's path text.
    const std::string& LibraryFileName() const { return libraryFileName_; }
    // The registration record's short name, or the library's file name without folder
    // and extension; keys "<ShortName>.Priority" and ".Enabled" in [ZRAPI].
    const std::string& ShortName() const { return shortName_; }
    int32_t Priority() const { return priority_; }
    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled) { enabled_ = enabled; }

    // Loads the information once (later calls return the remembered outcome).
    bool Loadable();
    // The information of the first successful load (zeros before or after failure).
    const TZRPluginInfoRecord& Info() const { return info_; }
    std::string Description() const;
    std::string Filter() const;
    const std::vector<std::string>& Patterns() const { return patterns_; }
    // Whether a pattern accepts any file ("*.*").
    bool AcceptsAnyFile() const;
    // Whether a pattern's extension equals the file's (case-insensitive; "*.*" ignored).
    bool MatchesExtension(const std::string& fileName) const;
    bool LoadedOnce() const { return loadedOnce_; }
    bool LoadSucceeded() const { return loadSucceeded_; }
    const std::string& LoadError() const { return loadError_; }
    int32_t LoadCount() const { return loadCount_; }
    bool HasExtendedEntry() const { return funcEx_ != nullptr; }

private:
    friend class TZRPluginList;
    friend class TZRFile;
    TZRPluginListItem() = default;

    // Loads the library (external) and the records; raises EZRFileError. Every
    // successful call needs one Unload.
    void Load();
    void Unload();
    void LoadRecords();
    void ParsePatterns();

    TZRPluginKind kind_ = TZRPluginKind::Internal;
    std::string libraryFileName_;
    void* library_ = nullptr;
    TZR_PluginClass class_;
    std::string shortName_;
    int32_t priority_ = 0;
    bool enabled_ = true;
    TZRPluginInfoRecord info_{};
    TZRFunctionTable functions_{};
    TZRGetPluginFuncEx funcEx_ = nullptr;
    int32_t loadCount_ = 0;
    bool loadedOnce_ = false;
    bool loadSucceeded_ = false;
    std::string loadError_;
    std::vector<std::string> patterns_;
};

// One opened file of one source, shared by every reader of that file name.
class TZRFile {
public:
    ~TZRFile();
    TZRFile(const TZRFile&) = delete;
    TZRFile& operator=(const TZRFile&) = delete;

    TZRPluginListItem& Item() const { return *item_; }
    const std::string& FileName() const { return fileName_; }
    int32_t ReferenceCount() const { return references_; }
    // The source's own handle of the file (for source-specific queries such as
    // DescribeAVISource); use it only under Lock().
    TZRHandle Handle() const { return handle_; }
    // Whether the source was chosen by the file's extension (else by the second pass).
    bool ByExtension() const { return byExtension_; }
    int32_t Streams() const { return fileInfo_.Streams; }
    bool HasVideo() const { return (fileInfo_.Streams & ZR_STREAM_VIDEO_BIT) != 0; }
    bool HasAudio() const { return (fileInfo_.Streams & ZR_STREAM_AUDIO_BIT) != 0; }
    // Checked at open: sizes 1..TDIB::MaxSide, rate and scale positive, frame count
    // 1..kZRMaxFrameCount.
    const TZRVideoInfoRecord& VideoInfo() const { return videoInfo_; }
    // Checked at open: samples per second (rate / scale) positive, channels 1..64,
    // bits 8/16/24/32, block alignment channels * bits / 8, count 0..kZRMaxSampleCount.
    const TZRAudioInfoRecord& AudioInfo() const { return audioInfo_; }
    int64_t FrameCount() const { return ZRJoin64(videoInfo_.FrameCountLow, videoInfo_.FrameCountHigh); }
    int64_t SampleCount() const { return ZRJoin64(audioInfo_.SampleCountLow, audioInfo_.SampleCountHigh); }

    // Reads one frame into a 24-bit image given by its row 0 and signed stride, under
    // this file's lock. options (may be null) go through the extended read when the
    // source offers it. False when the source fails or throws.
    bool ReadVideo(int64_t frame, void* row0, int32_t stride, const TZRReadOptions* options);
    // The planar form of the video stream; false when the source offers none.
    bool YUVInfo(TZRYUVInfoRecord& info);
    // Reads one frame as planes (see TZRYUVReadRequest) under this file's lock; false
    // when the source has no planar form or fails.
    bool ReadYUV(int64_t frame, uint8_t* const planes[3], const int32_t strides[3],
                 const TZRReadOptions* options);
    // Reads up to wanted sample frames from first; delivered receives what the source
    // delivered (0 on failure). A delivered count above wanted or below 0 is a failure.
    bool ReadAudio(int64_t first, int32_t wanted, void* destination, int32_t destinationSize,
                   int32_t& delivered);

    // Serialises the reads of every reader of this file.
    std::recursive_mutex& Lock() { return lock_; }

private:
    friend class TZRPluginList;
    TZRFile() = default;
    bool CallRead(int32_t streamType, void* request, const TZRReadOptions* options);

    TZRPluginListItem* item_ = nullptr;
    std::string fileName_;
    TZRHandle handle_ = nullptr;
    int32_t references_ = 0;
    bool byExtension_ = false;
    TZRFunctionTable functions_{};
    TZRGetPluginFuncEx funcEx_ = nullptr;
    TZRFileInfoRecord fileInfo_{};
    TZRVideoInfoRecord videoInfo_{};
    TZRAudioInfoRecord audioInfo_{};
    std::recursive_mutex lock_;
};

// Why each tried source refused a file, kept with the open failure.
class EZRFileOpenError : public EZRFileError {
public:
    EZRFileOpenError(const std::string& message, std::vector<std::string> reasons)
        : EZRFileError(message), Reasons(std::move(reasons)) {}
    std::vector<std::string> Reasons; // "<short name>: <reason>"
};

// Where the list looks for external libraries and their settings.
struct TZRPluginListPaths {
    std::string PluginListFile;  // ini whose section "ZRPlugin" lists library paths
    std::string ProgramFolder;   // every "*.zrp" in it is a plug-in ("" = none)
    std::string EnvironmentFile; // [ZRAPI] "<ShortName>.Priority"/".Enabled" ("" = none)
    // $XDG_CONFIG_HOME/korvane/plugins.ini, the executable's folder, .../korvane.ini.
    static TZRPluginListPaths Default();
};

class TZRPluginList {
public:
    // Registers nothing; see Create for the start-up order.
    TZRPluginList();
    ~TZRPluginList();
    TZRPluginList(const TZRPluginList&) = delete;
    TZRPluginList& operator=(const TZRPluginList&) = delete;

    // The start-up order: the built-in sources (AVI, GRAPHIC, WAVE, DSHOW), then the
    // listed libraries and the program folder's "*.zrp", then the [ZRAPI] settings.
    static std::unique_ptr<TZRPluginList> Create(const TZRPluginListPaths& paths);

    // Skips records whose information entry is null (sources not built in).
    void RegisterBuiltin(const TZR_PluginClass& record);
    // Removes every item whose information and function-table entries equal the record's.
    void UnregisterBuiltin(const TZR_PluginClass& record);
    // Adds an external library by path (made absolute and canonical); a path already
    // known is skipped. Returns the item, or nullptr when skipped or not found.
    TZRPluginListItem* AddExternal(const std::string& libraryPath);
    // Adds every library named in the "ZRPlugin" section, then every "*.zrp" in folder.
    void ScanExternal(const std::string& pluginListFile, const std::string& programFolder);

    // Settings of the environment file: priority and enabled flag per short name.
    void LoadSettings(const platform::TIniFile& ini);
    void SaveSettings(platform::TIniFile& ini) const;

    int32_t Count();
    TZRPluginListItem& Item(int32_t index);       // registration order
    TZRPluginListItem& SortedItem(int32_t index); // priority order
    TZRPluginListItem* FindByShortName(const std::string& shortName);
    void SetPriority(TZRPluginListItem& item, int32_t priority);

    // Opens a file for the stream mask (1 video, 2 audio, 3 either) or shares the one
    // already open. Raises EZRFileOpenError "File %s can not be opened.".
    TZRFile* OpenFile(const std::string& fileName, int32_t streamMask);
    // Lowers the count; the file is closed and freed at 0.
    void ReleaseFile(TZRFile* file);
    int32_t OpenFileCount();

    // Open-dialog filter: "<allEntry>|<every pattern>|" then each usable source's own
    // filter, then trailing (when not empty). The first "%s" of allEntry is replaced
    // by the pattern list (plain text replacement).
    std::string BuildOpenFilter(int32_t streamMask, const std::string& allEntry, const std::string& trailing);

    std::recursive_mutex& Lock() { return lock_; }

private:
    void SortIfStale();
    bool TryOpen(TZRPluginListItem& item, const std::string& fileName, int32_t streamMask, bool byExtension,
                 std::vector<std::string>& reasons, TZRFile*& opened);

    std::recursive_mutex lock_;
    std::vector<std::unique_ptr<TZRPluginListItem>> items_;
    std::vector<TZRPluginListItem*> sorted_;
    bool sortedStale_ = true;
    std::vector<std::unique_ptr<TZRFile>> files_;
};

// The process-wide list, created with the default paths on first call.
TZRPluginList& ZRPluginList();

} // namespace korvane
