// The media-framework source's plug-in interface: registration record, plug-in
// information and the function table over TMediaVideo and TMediaAudio. Nothing is
// thrown across this boundary; every record's size field must match exactly.
#include "sources/media/MediaSource.h"
#include "sources/BuiltinSources.h"
#include "sources/media/MediaFile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace korvane {

namespace {

using media::TMediaAudio;
using media::TMediaVideo;

constexpr char Description[] = "Multimedia File Reader";
// Patterns is used twice in the filter: once inside "Movie file(...)" as the visible text, and
// again after the '|' as the match list.
constexpr char Patterns[] = "*.mp4;*.mkv;*.mov;*.ts;*.m2ts;*.webm;*.mpg;*.mpeg;*.avi;*.flv;*.wmv;*.asf;"
                            "*.ogv;*.m4v;*.3gp";

// The state of one opened file; its lock serialises every call on it.
struct TMediaHandle {
    // Every function-table call on a handle takes this lock except MediaCloseFile, which deletes
    // the handle without it, so no other call may still be running on the handle when it is
    // closed.
    std::mutex Lock;
    // Kept from open because the format context is moved into the video reader, or dropped, while
    // FillNames still needs the demuxer name later.
    std::string Container;
    // Null when the file has no such stream or the stream failed to open; MediaGetFileInfo reports
    // one bit for each reader that is non-null.
    std::unique_ptr<TMediaVideo> Video;
    std::unique_ptr<TMediaAudio> Audio;
};

// A plain cast, so the handle must be one that MediaOpenFile returned.
TMediaHandle* Handle(TZRHandle handle) {
    return static_cast<TMediaHandle*>(handle);
}

// Zeroes the whole field, then copies at most size-1 bytes, so the text always ends in a zero
// byte. With size 8, "Multimedia File Reader" becomes "Multime" followed by a zero.
void CopyText(char* destination, size_t size, const std::string& text) {
    std::memset(destination, 0, size);
    text.copy(destination, size - 1);
}

int32_t MediaGetPluginInfo(TZRPluginInfoRecord* info) {
    // A Size that differs from this build's record is refused before any field is written.
    if (!info || info->Size != int32_t(sizeof(TZRPluginInfoRecord))) return ZR_FAIL;
    info->InterfaceVersion = ZR_INTERFACE_VERSION;
    info->PluginVersion = ZR_PLUGIN_VERSION;
    info->StreamTypes = ZR_STREAM_VIDEO_BIT | ZR_STREAM_AUDIO_BIT;
    CopyText(info->Description, sizeof info->Description, Description);
    // Yields "Movie file(*.mp4;...;*.3gp)|*.mp4;...;*.3gp", with the description before the bar
    // and the patterns after it.
    const std::string filter = std::string("Movie file(") + Patterns + ")|" + Patterns;
    CopyText(info->Filter, sizeof info->Filter, filter);
    return ZR_OK;
}

int32_t MediaOpenFile(const char* fileName, TZRHandle* handle) {
    if (!handle) return ZR_FAIL;
    *handle = nullptr;
    // *handle is already null here, so every failure below leaves the caller with no handle.
    if (!fileName || !*fileName) return ZR_FAIL;
    try {
        const std::string name = fileName;
        // Owned by the unique_ptr until the release below, so each early return or exception frees
        // it.
        auto state = std::make_unique<TMediaHandle>();
        media::FormatPtr format = media::OpenDemuxer(name);
        // Read before the format context is moved away into TMediaVideo.
        state->Container = format->iformat && format->iformat->name ? format->iformat->name : "";
        const int video = media::ChooseVideoStream(format.get());
        const int audio = media::ChooseAudioStream(format.get());
        if (video < 0 && audio < 0) return ZR_FAIL;
        // The scan leaves the demuxer at the end, but TMediaVideo still takes this context: its
        // first ReadFrame is not positioned, so it seeks or reopens before decoding.
        media::TMediaIndex index = media::ScanPackets(format.get(), video, audio);
        // A stream that fails to open leaves only itself out.
        if (video >= 0) {
            try {
                // Only the video reader receives this demuxer; TMediaAudio gets just the file name
                // and opens its own.
                state->Video =
                    std::make_unique<TMediaVideo>(name, std::move(format), video, std::move(index.Video));
                // The first picture must decode, or the stream is of no use.
                const int32_t rowBytes = state->Video->Width() * 3;
                // Sized exactly Width*3 by Height, the smallest stride Convert accepts. For
                // 1920x1080 that is 5760 bytes a row, 6,220,800 in all.
                std::vector<uint8_t> probe(size_t(rowBytes) * size_t(state->Video->Height()));
                // Dropping the video here still lets the audio open below.
                if (!state->Video->ReadFrame(0, probe.data(), rowBytes)) state->Video.reset();
            } catch (const std::exception&) {
                state->Video.reset();
            }
        }
        if (audio >= 0) {
            try {
                state->Audio = std::make_unique<TMediaAudio>(name, audio, std::move(index.Audio),
                                                             index.AudioLeadPackets);
                // An audio stream that yields no samples is dropped like one that fails to open.
                if (state->Audio->SampleCount() <= 0) state->Audio.reset();
            } catch (const std::exception&) {
                state->Audio.reset();
            }
        }
        // Neither stream survived, so state is freed on return.
        if (!state->Video && !state->Audio) return ZR_FAIL;
        *handle = state.release();
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

int32_t MediaCloseFile(TZRHandle handle) {
    if (!handle) return ZR_FAIL;
    try {
        // Destroying the readers frees their decoders, demuxers and scalers through the unique_ptr
        // deleters.
        delete Handle(handle);
    } catch (...) {
        return ZR_FAIL;
    }
    return ZR_OK;
}

int32_t MediaGetFileInfo(TZRHandle handle, TZRFileInfoRecord* info) {
    if (!handle || !info || info->Size != int32_t(sizeof(TZRFileInfoRecord))) return ZR_FAIL;
    TMediaHandle* h = Handle(handle);
    try {
        std::lock_guard guard(h->Lock);
        info->Streams = (h->Video ? ZR_STREAM_VIDEO_BIT : 0) | (h->Audio ? ZR_STREAM_AUDIO_BIT : 0);
        return ZR_OK;
    } catch (...) {
        return ZR_FAIL;
    }
}

int32_t MediaGetStreamInfo(TZRHandle handle, int32_t streamType, void* record) {
    if (!handle || !record) return ZR_FAIL;
    TMediaHandle* h = Handle(handle);
    // The lock is taken inside a try so that an exception from the mutex becomes ZR_FAIL;
    // everything after it runs outside any try.
    std::unique_lock guard(h->Lock, std::defer_lock);
    try {
        guard.lock();
    } catch (...) {
        return ZR_FAIL;
    }
    if (streamType == ZR_STREAMTYPE_VIDEO) {
        auto* info = static_cast<TZRVideoInfoRecord*>(record);
        if (info->Size != int32_t(sizeof(TZRVideoInfoRecord)) || !h->Video) return ZR_FAIL;
        // The 64-bit frame count is stored in the record's low and high fields.
        ZRSplit64(h->Video->FrameCount(), info->FrameCountLow, info->FrameCountHigh);
        // Rate over Scale is the frame rate; for example 30000/1001 gives about 29.97 frames a
        // second.
        info->Rate = h->Video->Rate();
        info->Scale = h->Video->Scale();
        info->Width = h->Video->Width();
        info->Height = h->Video->Height();
        // Matches the BGR24 output of TMediaVideo::Convert.
        info->BitsPerPixel = 24;
        return ZR_OK;
    }
    if (streamType == ZR_STREAMTYPE_AUDIO) {
        auto* info = static_cast<TZRAudioInfoRecord*>(record);
        if (info->Size != int32_t(sizeof(TZRAudioInfoRecord)) || !h->Audio) return ZR_FAIL;
        ZRSplit64(h->Audio->SampleCount(), info->SampleCountLow, info->SampleCountHigh);
        info->Rate = h->Audio->SampleRate();
        // With a scale of 1, Rate is the number of sample frames per second.
        info->Scale = 1;
        info->Channels = h->Audio->Channels();
        info->BitsPerSample = 16;
        // Channels times 2 bytes, for example 4 bytes per sample frame in stereo.
        info->BlockAlign = h->Audio->BlockAlign();
        return ZR_OK;
    }
    return ZR_FAIL;
}

int32_t MediaReadData(TZRHandle handle, int32_t streamType, void* record) {
    if (!handle || !record) return ZR_FAIL;
    TMediaHandle* h = Handle(handle);
    try {
        std::lock_guard guard(h->Lock);
        if (streamType == ZR_STREAMTYPE_VIDEO) {
            auto* request = static_cast<TZRVideoReadRequest*>(record);
            if (request->Size != int32_t(sizeof(TZRVideoReadRequest)) || !h->Video || !request->Destination)
                return ZR_FAIL;
            const int64_t frame = ZRJoin64(request->FrameLow, request->FrameHigh);
            return h->Video->ReadFrame(frame, static_cast<uint8_t*>(request->Destination), request->Stride)
                       ? ZR_OK
                       : ZR_FAIL;
        }
        if (streamType == ZR_STREAMTYPE_AUDIO) {
            auto* request = static_cast<TZRAudioReadRequest*>(record);
            if (request->Size != int32_t(sizeof(TZRAudioReadRequest)) || !h->Audio) return ZR_FAIL;
            // Cleared first, so every failure below reports nothing delivered.
            request->Delivered = 0;
            const int64_t first = ZRJoin64(request->FirstSampleLow, request->FirstSampleHigh);
            // A start at or past the end fails instead of returning zero frames.
            if (first < 0 || first >= h->Audio->SampleCount() || request->Wanted < 0 ||
                request->DestinationSize < 0)
                return ZR_FAIL;
            // Capped by what the buffer holds in whole sample frames. Wanted 1000 with
            // DestinationSize 2000 in stereo (BlockAlign 4) gives 500; bytes left over after the
            // last whole frame are not used.
            const int32_t wanted =
                std::min(request->Wanted, request->DestinationSize / h->Audio->BlockAlign());
            // Reached before the null check, so a zero-length request succeeds even without a
            // destination.
            if (wanted == 0) return ZR_OK;
            if (!request->Destination) return ZR_FAIL;
            // Read may deliver fewer frames than wanted near the end of the stream.
            request->Delivered = h->Audio->Read(first, wanted, static_cast<uint8_t*>(request->Destination));
            return ZR_OK;
        }
        return ZR_FAIL;
    } catch (...) {
        return ZR_FAIL;
    }
}

int32_t MediaGetPluginFunc(TZRFunctionTable* table) {
    if (!table || table->Size != int32_t(sizeof(TZRFunctionTable))) return ZR_FAIL;
    table->OpenFile = MediaOpenFile;
    table->CloseFile = MediaCloseFile;
    table->GetFileInfo = MediaGetFileInfo;
    table->GetStreamInfo = MediaGetStreamInfo;
    table->ReadData = MediaReadData;
    return ZR_OK;
}

void FillNames(TMediaHandle* h, TMediaStreamNames& names) {
    // Reset first, so an absent stream leaves its codec name empty and its flags false.
    names = {};
    names.Container = h->Container;
    if (h->Video) {
        names.VideoCodec = h->Video->CodecName();
        names.RateGuessed = h->Video->RateGuessed();
        names.StampedAccess = h->Video->StampedAccess();
    }
    if (h->Audio) names.AudioCodec = h->Audio->CodecName();
}

} // namespace

const TZR_PluginClass& ZRMediaPluginClass() {
    // A function-local static, built once on first call and thread-safe under C++11.
    static const TZR_PluginClass record = [] {
        TZR_PluginClass r;
        r.GetPluginInfo = MediaGetPluginInfo;
        r.GetPluginFunc = MediaGetPluginFunc;
        r.GetPluginFuncEx = nullptr;
        r.Disabled = false;
        r.Priority = -1; // after every source that parses files itself
        r.ShortName = "DSHOW";
        return r;
    }();
    return record;
}

bool MediaSourceStreamNames(TZRHandle handle, TMediaStreamNames& names) {
    if (!handle) return false;
    TMediaHandle* h = Handle(handle);
    // Takes the handle's lock so the names are not read while another call is using the readers.
    std::lock_guard guard(h->Lock);
    FillNames(h, names);
    return true;
}

// Opens its own demuxer, which closes when format goes out of scope; StampedAccess stays false
// here because only the packet scan can decide it.
bool MediaFileStreamNames(const std::string& fileName, TMediaStreamNames& names) {
    try {
        names = {};
        media::FormatPtr format = media::OpenDemuxer(fileName);
        names.Container = format->iformat && format->iformat->name ? format->iformat->name : "";
        const int video = media::ChooseVideoStream(format.get());
        const int audio = media::ChooseAudioStream(format.get());
        if (video < 0 && audio < 0) return false;
        if (video >= 0) {
            const AVStream* st = format->streams[video];
            names.VideoCodec = avcodec_get_name(st->codecpar->codec_id);
            // Only the signs of the two rates are tested here, not the 0.01 to 1000 fps range that
            // TMediaVideo::ChooseRate also requires.
            names.RateGuessed = !(st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) &&
                                !(st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0);
        }
        if (audio >= 0) names.AudioCodec = avcodec_get_name(format->streams[audio]->codecpar->codec_id);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace korvane
