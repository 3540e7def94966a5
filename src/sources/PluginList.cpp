/*
 * Builds and drives the list of ZRAPI sources. Built-in records and external shared libraries are
 * registered as items, and each item is loaded by reference count and probed once to cache its
 * description and filter patterns. OpenFile either reuses an already open file or walks the items
 * sorted by priority. Within each priority group it first tries the items whose patterns match the
 * file's extension, then the rest, and keeps a reason for every refusal. Each opened file copies
 * its item's function table and keeps the item loaded until its last release. One recursive mutex
 * guards the items, the sorted view and the open files.
 */
#include "sources/PluginList.h"

#include "base/Format.h"
#include "base/Text.h"
#include "platform/IniFile.h"
#include "platform/PosixFile.h"
#include "platform/UserFolders.h"
#include "sources/BuiltinSources.h"
#include "sources/DIB.h"
#include "sources/y4m/Y4MSpool.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

namespace korvane {

namespace {

// Thrown for a missing entry point and for an incomplete function table alike.
const char* const kNotPlugin = "This is not ZRAPI plug-in.";

// The extension of the last path component, with its dot ("" when none).
std::string ExtensionOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot before the last slash belongs to a folder. For example, "a.d/file" gives "",
    // "x/b.tar.gz" gives ".gz" and "*.*" gives ".*".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return name.substr(dot);
}

std::string FixedText(const char (&text)[256]) {
    // strnlen stops at the array's end, so a buffer with no zero byte yields all 256 bytes and
    // nothing beyond them.
    return std::string(text, ::strnlen(text, sizeof text));
}

bool Terminated(const char (&text)[256]) {
    return ::memchr(text, 0, sizeof text) != nullptr;
}

std::string OpenError(const std::string& fileName) {
    return Format("File %s can not be opened.", fileName);
}

std::string AbsolutePath(const std::string& path) {
    // realpath only succeeds for an existing path. Otherwise a relative path is joined to the
    // working folder as it stands, without resolving "." or "..".
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return out;
    }
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) return std::string(cwd) + "/" + path;
    return path;
}

// Everything a source reports about a stream is checked before anyone uses it.
void CheckVideoInfo(const TZRVideoInfoRecord& v) {
    // Both counts are checked as 64-bit values, so a negative high half fails the range test.
    const int64_t frames = ZRJoin64(v.FrameCountLow, v.FrameCountHigh);
    if (v.Size != static_cast<int32_t>(sizeof v)) throw EZRFileError("video information of a wrong size");
    if (frames <= 0 || frames > kZRMaxFrameCount)
        throw EZRFileError(Format("video frame count %d out of range", frames));
    if (v.Rate <= 0 || v.Scale <= 0) throw EZRFileError(Format("video rate %d / scale %d", v.Rate, v.Scale));
    // Row bytes at 3 per pixel are rounded up to a multiple of 4 in 64-bit arithmetic. For
    // example, width 5 gives 15+3=18, and 18&~3 gives 16 (the rounding works out to 16 here, since
    // 18&~3 is 16 bytes per row). That row size times the height must not exceed MaxBytes.
    if (v.Width <= 0 || v.Height <= 0 || v.Width > TDIB::MaxSide || v.Height > TDIB::MaxSide ||
        ((int64_t(v.Width) * 3 + 3) & ~int64_t(3)) * v.Height > TDIB::MaxBytes)
        throw EZRFileError(Format("video size %dx%d out of range", v.Width, v.Height));
}

void CheckAudioInfo(const TZRAudioInfoRecord& a) {
    const int64_t samples = ZRJoin64(a.SampleCountLow, a.SampleCountHigh);
    if (a.Size != static_cast<int32_t>(sizeof a)) throw EZRFileError("audio information of a wrong size");
    if (samples < 0 || samples > kZRMaxSampleCount)
        throw EZRFileError(Format("audio sample count %d out of range", samples));
    // The integer quotient rejects a Rate smaller than Scale, e.g. 1/2 gives 0.
    if (a.Rate <= 0 || a.Scale <= 0 || a.Rate / a.Scale <= 0)
        throw EZRFileError(Format("audio rate %d / scale %d", a.Rate, a.Scale));
    if (a.Channels <= 0 || a.Channels > kZRMaxChannels)
        throw EZRFileError(Format("audio channel count %d out of range", a.Channels));
    if (a.BitsPerSample != 8 && a.BitsPerSample != 16 && a.BitsPerSample != 24 && a.BitsPerSample != 32)
        throw EZRFileError(Format("audio bits per sample %d unsupported", a.BitsPerSample));
    // BlockAlign must be the bytes of one sample across all channels, e.g. 2 channels of 16 bits
    // need exactly 4.
    if (int64_t(a.BlockAlign) != int64_t(a.Channels) * a.BitsPerSample / 8)
        throw EZRFileError(Format("audio block alignment %d does not match %d channels of %d bits",
                                  a.BlockAlign, a.Channels, a.BitsPerSample));
}

} // namespace

// ---------------------------------------------------------------------------
// Items

std::string TZRPluginListItem::Description() const {
    return FixedText(info_.Description);
}
std::string TZRPluginListItem::Filter() const {
    return FixedText(info_.Filter);
}

bool TZRPluginListItem::AcceptsAnyFile() const {
    // True when any pattern's extension is ".*", such as "*.*".
    return std::any_of(patterns_.begin(), patterns_.end(),
                       [](const std::string& p) { return ExtensionOf(p) == ".*"; });
}

bool TZRPluginListItem::MatchesExtension(const std::string& fileName) const {
    const std::string ext = ExtensionOf(fileName);
    // A file name without an extension never matches.
    if (ext.empty()) return false;
    for (const std::string& p : patterns_) {
        const std::string pe = ExtensionOf(p);
        // Catch-all patterns are skipped here, and the case is ignored, so "clip.AVI" matches
        // "*.avi".
        if (pe != ".*" && SameTextIgnoringCase(pe, ext)) return true;
    }
    return false;
}

bool TZRPluginListItem::Loadable() {
    // Only the first call probes. It does one load and one unload, and swallows the error because
    // Load has already recorded the outcome in loadSucceeded_.
    if (!loadedOnce_) {
        try {
            Load();
            Unload();
        } catch (const std::exception&) {
        }
    }
    return loadSucceeded_;
}

void TZRPluginListItem::Load() {
    // A failed first load is final: later calls rethrow its message without touching the library
    // again.
    if (loadedOnce_ && !loadSucceeded_) throw EZRFileError(loadError_);
    // Nested loads only count; the table from the first load stays in use.
    if (loadCount_ > 0) {
        ++loadCount_;
        return;
    }
    try {
        LoadRecords();
    } catch (const std::exception& e) {
        // The partly filled table and library are dropped on every failure. Only the first failure
        // also clears the description and patterns.
        functions_ = {};
        funcEx_ = nullptr;
        if (library_) ::dlclose(library_);
        library_ = nullptr;
        if (!loadedOnce_) {
            loadedOnce_ = true;
            loadSucceeded_ = false;
            loadError_ = e.what();
            info_ = {};
            patterns_.clear();
        }
        throw EZRFileError(e.what());
    }
    if (!loadedOnce_) {
        loadedOnce_ = true;
        loadSucceeded_ = true;
        // Patterns are parsed once, after the first successful load, from the info_ stored then.
        ParsePatterns();
    }
    loadCount_ = 1;
}

void TZRPluginListItem::LoadRecords() {
    TZRGetPluginInfo getInfo = nullptr;
    TZRGetPluginFunc getFunc = nullptr;
    if (kind_ == TZRPluginKind::External) {
        // RTLD_NODELETE keeps the code mapped after dlclose. RTLD_LOCAL keeps the library's
        // symbols out of later lookups.
        library_ = ::dlopen(libraryFileName_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!library_) throw EZRFileError("The file can not be loaded.");
        getInfo = reinterpret_cast<TZRGetPluginInfo>(::dlsym(library_, "zrGetPluginInfo"));
        getFunc = reinterpret_cast<TZRGetPluginFunc>(::dlsym(library_, "zrGetPluginFunc"));
        // The extended entry point is optional and may stay null.
        funcEx_ = reinterpret_cast<TZRGetPluginFuncEx>(::dlsym(library_, "zrGetPluginFuncEx"));
    } else {
        getInfo = class_.GetPluginInfo;
        getFunc = class_.GetPluginFunc;
        funcEx_ = class_.GetPluginFuncEx;
    }
    if (!getInfo) throw EZRFileError(kNotPlugin);
    TZRPluginInfoRecord info{};
    info.Size = sizeof info;
    int32_t rc = ZR_FAIL;
    try {
        // A source that throws is treated like one that returns a failure code.
        rc = getInfo(&info);
    } catch (...) {
        rc = ZR_FAIL;
    }
    if (rc != ZR_OK) throw EZRFileError("The plug-in information can not be read.");
    // A library built for other record layouts is refused, never misread.
    if (info.Size != static_cast<int32_t>(sizeof info) ||
        (kind_ == TZRPluginKind::External && info.InterfaceVersion != ZR_INTERFACE_VERSION))
        throw EZRFileError(Format("The plug-in uses another interface version (%d).", info.InterfaceVersion));
    // Both texts must hold a zero byte within their 256 bytes before they are accepted.
    if (!Terminated(info.Description) || !Terminated(info.Filter))
        throw EZRFileError("The plug-in information is damaged (text without terminator).");
    if (!getFunc) throw EZRFileError(kNotPlugin);
    TZRFunctionTable table{};
    table.Size = sizeof table;
    try {
        rc = getFunc(&table);
    } catch (...) {
        rc = ZR_FAIL;
    }
    // All five basic functions are required; any null one refuses the source.
    if (rc != ZR_OK || table.Size != static_cast<int32_t>(sizeof table) || !table.OpenFile ||
        !table.CloseFile || !table.GetFileInfo || !table.GetStreamInfo || !table.ReadData)
        throw EZRFileError(kNotPlugin);
    // The description is kept from the first load only, while the function table is refreshed on
    // every load.
    if (!loadedOnce_) info_ = info;
    functions_ = table;
}

void TZRPluginListItem::Unload() {
    // An unbalanced Unload is ignored. Only the last one closes the library and clears the table.
    if (loadCount_ <= 0) return;
    if (--loadCount_ > 0) return;
    if (library_) ::dlclose(library_); // stays mapped (RTLD_NODELETE): nothing can call into a hole
    library_ = nullptr;
    functions_ = {};
    funcEx_ = nullptr;
}

void TZRPluginListItem::ParsePatterns() {
    // The filter alternates description and pattern groups separated by "|", and only the groups
    // after odd bars are read. For example, "AVI|*.avi; *.AVI|All|*.*" gives "*.avi", "*.AVI" and
    // "*.*".
    patterns_.clear();
    const std::string filter = Filter();
    size_t bar = filter.find('|');
    while (bar != std::string::npos) {
        const size_t next = filter.find('|', bar + 1);
        const std::string group =
            filter.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
        size_t start = 0;
        // Using <= so the text after the last ';' is also read. Trimmed empty pieces, e.g. from
        // "a;;b", are dropped.
        while (start <= group.size()) {
            size_t semi = group.find(';', start);
            if (semi == std::string::npos) semi = group.size();
            const std::string piece = Trim(group.substr(start, semi - start));
            if (!piece.empty()) patterns_.push_back(piece);
            start = semi + 1;
        }
        bar = next == std::string::npos ? std::string::npos : filter.find('|', next + 1);
    }
}

// ---------------------------------------------------------------------------
// Opened files

TZRFile::~TZRFile() = default;

bool TZRFile::CallRead(int32_t streamType, void* request, const TZRReadOptions* options) {
    int32_t rc = ZR_FAIL;
    try {
        TZRReadDataEx readEx = nullptr;
        // The extended read is used only when the caller passes options and the source supplies
        // that function; otherwise the options are ignored.
        if (funcEx_ && options)
            readEx = reinterpret_cast<TZRReadDataEx>(funcEx_(ZR_FUNCEX_READDATA_WITH_OPTIONS));
        if (readEx) {
            TZRReadOptions copy = *options;
            // The copy carries this build's record size, whatever Size the caller left in its
            // options.
            copy.Size = sizeof copy;
            rc = readEx(handle_, streamType, request, &copy);
        } else {
            rc = functions_.ReadData(handle_, streamType, request);
        }
    } catch (...) {
        rc = ZR_FAIL;
    }
    return rc == ZR_OK;
}

bool TZRFile::ReadVideo(int64_t frame, void* row0, int32_t stride, const TZRReadOptions* options) {
    // Only 24-bit video is readable here. These checks run before the lock and refuse without
    // calling the source.
    if (!HasVideo() || videoInfo_.BitsPerPixel != 24 || frame < 0 || frame >= FrameCount() || !row0)
        return false;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    TZRVideoReadRequest request{};
    request.Size = sizeof request;
    ZRSplit64(frame, request.FrameLow, request.FrameHigh);
    request.Destination = row0;
    request.Stride = stride;
    return CallRead(ZR_STREAMTYPE_VIDEO, &request, options);
}

bool TZRFile::YUVInfo(TZRYUVInfoRecord& info) {
    // On every false return the caller sees an empty record carrying only Size.
    info = TZRYUVInfoRecord{};
    info.Size = sizeof info;
    if (!HasVideo() || !funcEx_) return false;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    try {
        const auto get = reinterpret_cast<TZRGetYUVInfo>(funcEx_(ZR_FUNCEX_GETYUVINFO));
        const auto read = reinterpret_cast<TZRReadYUV>(funcEx_(ZR_FUNCEX_READYUV));
        // Both the info and the read function must exist, so a source offering only the info
        // counts as having no YUV.
        if (!get || !read || get(handle_, &info) != ZR_OK) return false;
    } catch (...) {
        return false;
    }
    // The answer is also refused when the source changed Size or reports a chroma, range or matrix
    // outside the known values.
    return info.Size == static_cast<int32_t>(sizeof info) && info.Chroma >= ZR_YUV_420 &&
           info.Chroma <= ZR_YUV_444 && (info.FullRange == 0 || info.FullRange == 1) &&
           (info.Matrix == ZR_YUV_MATRIX_BT601 || info.Matrix == ZR_YUV_MATRIX_BT709);
}

bool TZRFile::ReadYUV(int64_t frame, uint8_t* const planes[3], const int32_t strides[3],
                      const TZRReadOptions* options) {
    if (!HasVideo() || !funcEx_ || frame < 0 || frame >= FrameCount()) return false;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    try {
        const auto read = reinterpret_cast<TZRReadYUV>(funcEx_(ZR_FUNCEX_READYUV));
        if (!read) return false;
        TZRYUVReadRequest request{};
        request.Size = sizeof request;
        ZRSplit64(frame, request.FrameLow, request.FrameHigh);
        for (int i = 0; i < 3; ++i) {
            // One null plane or a non-positive stride refuses the whole read before the source is
            // called.
            if (!planes[i] || strides[i] <= 0) return false;
            request.Planes[i] = planes[i];
            request.Strides[i] = strides[i];
        }
        TZRReadOptions copy{};
        copy.Size = sizeof copy;
        // Without options the source receives Quality -1.
        copy.Quality = options ? options->Quality : -1;
        return read(handle_, &request, &copy) == ZR_OK;
    } catch (...) {
        return false;
    }
}

bool TZRFile::ReadAudio(int64_t first, int32_t wanted, void* destination, int32_t destinationSize,
                        int32_t& delivered) {
    delivered = 0;
    // The destination must hold wanted samples of BlockAlign bytes, computed in 64 bits; for
    // example, 1000 samples of 4 bytes need 4000.
    if (!HasAudio() || first < 0 || wanted <= 0 || !destination ||
        int64_t(wanted) * audioInfo_.BlockAlign > destinationSize)
        return false;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    TZRAudioReadRequest request{};
    request.Size = sizeof request;
    ZRSplit64(first, request.FirstSampleLow, request.FirstSampleHigh);
    request.Wanted = wanted;
    request.Delivered = 0;
    request.DestinationSize = destinationSize;
    request.Destination = destination;
    if (!CallRead(ZR_STREAMTYPE_AUDIO, &request, nullptr)) return false;
    // A source claiming more than it was asked for may have written past the request.
    if (request.Delivered < 0 || request.Delivered > wanted) return false;
    delivered = request.Delivered;
    return true;
}

// ---------------------------------------------------------------------------
// The list

TZRPluginListPaths TZRPluginListPaths::Default() {
    const std::string config = platform::UserConfigFolder();
    // The plug-in list file is plugins.ini in the user configuration folder; the program folder is
    // scanned for libraries.
    return {config + "plugins.ini", platform::ProgramFolder(), platform::EnvironmentFileName()};
}

TZRPluginList::TZRPluginList() = default;

TZRPluginList::~TZRPluginList() {
    // Closes every file still open, whatever its reference count, and unloads each file's item
    // once.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& file : files_) {
        try {
            file->functions_.CloseFile(file->handle_);
        } catch (...) {
        }
        file->item_->Unload();
    }
    files_.clear();
}

std::unique_ptr<TZRPluginList> TZRPluginList::Create(const TZRPluginListPaths& paths) {
    auto list = std::make_unique<TZRPluginList>();
    // Built-ins register first, so the stable sort puts them ahead of external libraries of equal
    // rank.
    list->RegisterBuiltin(ZRAVIPluginClass());
    list->RegisterBuiltin(ZRGraphicPluginClass());
    list->RegisterBuiltin(ZRWavePluginClass());
    list->RegisterBuiltin(ZRY4MPluginClass());
    list->RegisterBuiltin(ZRMediaPluginClass());
    list->ScanExternal(paths.PluginListFile, paths.ProgramFolder);
    // Settings are applied last, so saved priorities and enabled flags override the registered
    // ones.
    if (!paths.EnvironmentFile.empty()) {
        try {
            list->LoadSettings(platform::TIniFile(paths.EnvironmentFile));
        } catch (const std::exception&) {
            // An unreadable environment file leaves the registered defaults.
        }
    }
    return list;
}

void TZRPluginList::RegisterBuiltin(const TZR_PluginClass& record) {
    // A record without an info function, such as a placeholder, is not listed.
    if (!record.GetPluginInfo) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::unique_ptr<TZRPluginListItem> item(new TZRPluginListItem);
    item->kind_ = TZRPluginKind::Internal;
    item->class_ = record;
    item->libraryFileName_ = record.Path;
    item->shortName_ = record.ShortName;
    item->priority_ = record.Priority;
    item->enabled_ = !record.Disabled;
    items_.push_back(std::move(item));
    sortedStale_ = true;
}

void TZRPluginList::UnregisterBuiltin(const TZR_PluginClass& record) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::erase_if(items_, [&](const std::unique_ptr<TZRPluginListItem>& item) {
        // An item matches by both function pointers. Its open files are closed before the item
        // itself is erased.
        const bool same = item->Internal() && item->class_.GetPluginInfo == record.GetPluginInfo &&
                          item->class_.GetPluginFunc == record.GetPluginFunc;
        if (same)
            std::erase_if(files_, [&](const std::unique_ptr<TZRFile>& f) {
                if (f->item_ != item.get()) return false;
                try {
                    f->functions_.CloseFile(f->handle_);
                } catch (...) {
                }
                return true;
            });
        return same;
    });
    sortedStale_ = true;
}

TZRPluginListItem* TZRPluginList::AddExternal(const std::string& libraryPath) {
    const std::string trimmed = Trim(libraryPath);
    // Returns null for an empty path and for a library already listed by equal path or the same
    // file.
    if (trimmed.empty()) return nullptr;
    const std::string path = AbsolutePath(trimmed);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (const auto& item : items_)
        if (!item->Internal() &&
            (item->libraryFileName_ == path || platform::SameFile(item->libraryFileName_, path)))
            return nullptr;
    std::unique_ptr<TZRPluginListItem> item(new TZRPluginListItem);
    item->kind_ = TZRPluginKind::External;
    item->libraryFileName_ = path;
    // With no slash, npos+1 wraps to 0 and the whole path is kept. The short name drops the last
    // extension, e.g. "/opt/foo.zrp" gives "foo", but a leading dot as in ".zrp" is kept.
    std::string base = path.substr(path.find_last_of('/') + 1);
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && dot > 0) base.erase(dot);
    item->shortName_ = base;
    items_.push_back(std::move(item));
    sortedStale_ = true;
    return items_.back().get();
}

void TZRPluginList::ScanExternal(const std::string& pluginListFile, const std::string& programFolder) {
    if (!pluginListFile.empty()) {
        try {
            const platform::TIniFile ini(pluginListFile);
            // Entries of the list file are added before the folder scan, so a library named in
            // both keeps the list's position.
            for (const auto& [key, value] : ini.ReadSectionValues("ZRPlugin"))
                AddExternal(value);
        } catch (const std::exception&) {
            // An unreadable list adds nothing.
        }
    }
    if (programFolder.empty()) return;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(programFolder.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            // The suffix test ignores case and needs a name longer than 4, so a file named just
            // ".zrp" is skipped.
            if (name.size() > 4 && SameTextIgnoringCase(name.substr(name.size() - 4), ".zrp"))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // Sorting makes the registration order, and so the tie order, independent of directory order.
    std::sort(names.begin(), names.end());
    const std::string folder = programFolder.back() == '/' ? programFolder : programFolder + "/";
    for (const std::string& name : names)
        AddExternal(folder + name);
}

void TZRPluginList::LoadSettings(const platform::TIniFile& ini) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& item : items_) {
        // Keys are "<ShortName>.Priority" and "<ShortName>.Enabled" in section ZRAPI, with the
        // current values as defaults. Items sharing a short name share these keys.
        item->priority_ = ini.ReadInteger("ZRAPI", item->shortName_ + ".Priority", item->priority_);
        item->enabled_ = ini.ReadBool("ZRAPI", item->shortName_ + ".Enabled", item->enabled_);
    }
    sortedStale_ = true;
}

void TZRPluginList::SaveSettings(platform::TIniFile& ini) const {
    // const_cast only to lock the mutex. Items without a short name are skipped since their keys
    // would have no name.
    auto& self = const_cast<TZRPluginList&>(*this);
    std::lock_guard<std::recursive_mutex> hold(self.lock_);
    for (const auto& item : items_) {
        if (item->shortName_.empty()) continue;
        ini.WriteInteger("ZRAPI", item->shortName_ + ".Priority", item->priority_);
        ini.WriteBool("ZRAPI", item->shortName_ + ".Enabled", item->enabled_);
    }
}

int32_t TZRPluginList::Count() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int32_t>(items_.size());
}

TZRPluginListItem& TZRPluginList::Item(int32_t index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // at throws for a bad index; a negative one converts to a huge size_t and also throws.
    return *items_.at(static_cast<size_t>(index));
}

TZRPluginListItem& TZRPluginList::SortedItem(int32_t index) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SortIfStale();
    return *sorted_.at(static_cast<size_t>(index));
}

TZRPluginListItem* TZRPluginList::FindByShortName(const std::string& shortName) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& item : items_)
        if (SameTextIgnoringCase(item->shortName_, shortName)) return item.get();
    return nullptr;
}

void TZRPluginList::SetPriority(TZRPluginListItem& item, int32_t priority) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    item.priority_ = priority;
    sortedStale_ = true;
}

void TZRPluginList::SortIfStale() {
    // Also rebuilds when the item count no longer matches the sorted view.
    if (!sortedStale_ && sorted_.size() == items_.size()) return;
    sorted_.clear();
    for (auto& item : items_) {
        // This may load and unload every not-yet-probed library once.
        item->Loadable(); // the order needs the patterns and descriptions
        sorted_.push_back(item.get());
    }
    // Positive when a belongs after b; a stable sort keeps registration order on ties.
    const auto compare = [](TZRPluginListItem* a, TZRPluginListItem* b) {
        // Order: higher priority first. Next, items that load and have only specific patterns come
        // before failing or catch-all ones. Next, built-ins come before external libraries. Last,
        // descriptions are compared ignoring case.
        if (a->priority_ != b->priority_) return a->priority_ > b->priority_ ? -1 : 1;
        const bool anyA = !a->loadSucceeded_ || a->AcceptsAnyFile();
        const bool anyB = !b->loadSucceeded_ || b->AcceptsAnyFile();
        if (anyA != anyB) return anyA ? 1 : -1;
        if (a->Internal() != b->Internal()) return a->Internal() ? -1 : 1;
        const int c = ::strcasecmp(a->Description().c_str(), b->Description().c_str());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    std::stable_sort(sorted_.begin(), sorted_.end(),
                     [&](TZRPluginListItem* a, TZRPluginListItem* b) { return compare(a, b) < 0; });
    sortedStale_ = false;
}

bool TZRPluginList::TryOpen(TZRPluginListItem& item, const std::string& fileName, int32_t streamMask,
                            bool byExtension, std::vector<std::string>& reasons, TZRFile*& opened) {
    const std::string who = item.shortName_ + ": ";
    try {
        // Each successful TryOpen leaves one Load held by the opened file. Every failure path
        // after this returns it with Unload.
        item.Load();
    } catch (const std::exception& e) {
        reasons.push_back(who + e.what());
        return false;
    }
    std::unique_ptr<TZRFile> file(new TZRFile);
    file->item_ = &item;
    file->fileName_ = fileName;
    file->functions_ = item.functions_;
    file->funcEx_ = item.funcEx_;
    file->byExtension_ = byExtension;
    int32_t rc = ZR_FAIL;
    try {
        rc = item.functions_.OpenFile(fileName.c_str(), &file->handle_);
    } catch (...) {
        rc = ZR_FAIL;
    }
    if (rc != ZR_OK) {
        reasons.push_back(who + "does not accept the file");
        item.Unload();
        return false;
    }
    std::string failure;
    try {
        // Size is set before the call so the source can check the layout, and it is checked again
        // afterwards.
        file->fileInfo_.Size = sizeof file->fileInfo_;
        if (file->functions_.GetFileInfo(file->handle_, &file->fileInfo_) != ZR_OK ||
            file->fileInfo_.Size != static_cast<int32_t>(sizeof file->fileInfo_))
            throw EZRFileError("the file information can not be read");
        if (file->HasVideo()) {
            file->videoInfo_.Size = sizeof file->videoInfo_;
            if (file->functions_.GetStreamInfo(file->handle_, ZR_STREAMTYPE_VIDEO, &file->videoInfo_) !=
                ZR_OK)
                throw EZRFileError("the video information can not be read");
            CheckVideoInfo(file->videoInfo_);
        }
        if (file->HasAudio()) {
            file->audioInfo_.Size = sizeof file->audioInfo_;
            if (file->functions_.GetStreamInfo(file->handle_, ZR_STREAMTYPE_AUDIO, &file->audioInfo_) !=
                ZR_OK)
                throw EZRFileError("the audio information can not be read");
            CheckAudioInfo(file->audioInfo_);
        }
        // The stream mask is tested only after both stream records have passed their checks.
        if ((file->fileInfo_.Streams & streamMask) == 0)
            throw EZRFileError("the file has none of the wanted streams");
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "the source failed";
    }
    if (!failure.empty()) {
        // The source did open the file: its handle is closed before the next one is tried.
        try {
            file->functions_.CloseFile(file->handle_);
        } catch (...) {
        }
        item.Unload();
        reasons.push_back(who + failure);
        return false;
    }
    // The file starts with one reference; OpenFile adds one for each further open of the same
    // file.
    file->references_ = 1;
    opened = file.get();
    files_.push_back(std::move(file));
    return true;
}

TZRFile* TZRPluginList::OpenFile(const std::string& fileName, int32_t streamMask) {
    const std::string name = Trim(fileName);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (auto& file : files_) {
        // The same name or the same file on disk reuses the open file. A mismatched stream mask
        // throws instead of opening a second copy.
        if (file->fileName_ != name && !platform::SameFile(file->fileName_, name)) continue;
        if ((file->fileInfo_.Streams & streamMask) == 0)
            throw EZRFileOpenError(OpenError(name),
                                   {file->item_->shortName_ + ": already open without the wanted stream"});
        ++file->references_;
        return file.get();
    }
    SortIfStale();
    std::vector<std::string> reasons;
    TZRFile* opened = nullptr;
    // Standard input and pipes can be read once: only the "Y4M" source, which keeps a
    // copy, may try them (another source would take bytes or wait for a writer).
    const bool pipe = IsY4MPipeName(name);
    // Equal priorities are adjacent in the sorted view, so each group is one run. A whole group,
    // both passes, is tried before any lower priority: with priorities 10, 10, 5, a non-matching
    // 10 is tried before a matching 5.
    for (size_t group = 0; group < sorted_.size();) {
        size_t groupEnd = group;
        while (groupEnd < sorted_.size() && sorted_[groupEnd]->priority_ == sorted_[group]->priority_)
            ++groupEnd;
        std::vector<bool> tried(groupEnd - group, false);
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = group; i < groupEnd; ++i) {
                TZRPluginListItem& item = *sorted_[i];
                if (tried[i - group] || !item.enabled_ || !item.Loadable() ||
                    (item.info_.StreamTypes & streamMask) == 0 || (pipe && item.shortName_ != "Y4M"))
                    continue;
                // Pass 0 takes only extension matches and pass 1 takes the rest. For a pipe the
                // Y4M source is already tried in pass 0.
                if (pass == 0 && !pipe && !item.MatchesExtension(name)) continue;
                // Marked before trying, so an item refused in pass 0 is not retried in pass 1.
                tried[i - group] = true;
                if (TryOpen(item, name, streamMask, pass == 0, reasons, opened)) return opened;
            }
        }
        group = groupEnd;
    }
    // Reached when every candidate refused; the error carries one "ShortName: reason" line per
    // attempt.
    throw EZRFileOpenError(OpenError(name), std::move(reasons));
}

void TZRPluginList::ReleaseFile(TZRFile* file) {
    // Null and unknown pointers are ignored. The source's handle is closed only at the last
    // release.
    if (!file) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = std::find_if(files_.begin(), files_.end(), [&](const auto& f) { return f.get() == file; });
    if (it == files_.end()) return;
    if (--file->references_ > 0) return;
    try {
        file->functions_.CloseFile(file->handle_);
    } catch (...) {
    }
    file->item_->Unload();
    files_.erase(it);
}

int32_t TZRPluginList::OpenFileCount() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return static_cast<int32_t>(files_.size());
}

std::string TZRPluginList::BuildOpenFilter(int32_t streamMask, const std::string& allEntry,
                                           const std::string& trailing) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    SortIfStale();
    std::vector<std::string> patterns;
    std::string filters;
    for (TZRPluginListItem* item : sorted_) {
        if (!item->enabled_ || !item->Loadable() || (item->info_.StreamTypes & streamMask) == 0) continue;
        for (const std::string& p : item->patterns_) {
            if (ExtensionOf(p) == ".*") continue;
            // Patterns are deduplicated ignoring case, and catch-all ones are left out of the
            // combined entry. Each item's own filter still keeps them.
            if (std::none_of(patterns.begin(), patterns.end(),
                             [&](const std::string& q) { return SameTextIgnoringCase(p, q); }))
                patterns.push_back(p);
        }
        const std::string filter = item->Filter();
        if (!filter.empty()) filters += (filters.empty() ? "" : "|") + filter;
    }
    std::string joined;
    for (const std::string& p : patterns)
        joined += (joined.empty() ? "" : ";") + p;
    std::string out;
    // With no specific pattern the combined entry is left out entirely.
    if (!patterns.empty()) {
        std::string entry = allEntry;
        const size_t at = entry.find("%s");
        if (at != std::string::npos) entry.replace(at, 2, joined);
        out = entry + "|" + joined;
    }
    if (!filters.empty()) out += (out.empty() ? "" : "|") + filters;
    if (!trailing.empty()) out += (out.empty() ? "" : "|") + trailing;
    return out;
}

TZRPluginList& ZRPluginList() {
    // Built on first call as a function-local static, whose initialisation C++ runs once even
    // under concurrent callers; it lives until program exit.
    static const std::unique_ptr<TZRPluginList> list = TZRPluginList::Create(TZRPluginListPaths::Default());
    return *list;
}

} // namespace korvane
