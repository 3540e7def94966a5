#include "gui/JobEditing.h"

#include "app/Messages.h"
#include "sources/PassThrough.h"
#include "sources/VideoReader.h"

#include <stdexcept>

namespace korvane::gui {

namespace {

// Keeps the trailing slash: "a/b/c.mpg" gives "a/b/"; a name without a slash gives an empty
// folder.
std::string FolderOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? "" : name.substr(0, slash + 1);
}

std::string FileOf(const std::string& name) {
    const size_t slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// True when SplitMuxName recognises name as a mux name; the split-off file is discarded.
bool IsMux(const std::string& name) {
    std::string file;
    return SplitMuxName(name, file);
}

std::string WithoutMux(const std::string& name) {
    std::string file;
    SplitMuxName(name, file);
    return file;
}

std::string DefaultExtension(const TMPEGEncodeJob& job) {
    return "." + job.MPEG.GetDefaultExtension();
}

} // namespace

bool HasFolder(const std::string& name) {
    return name.find('/') != std::string::npos;
}

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot only counts after the last slash: "dir.v/clip" with ".mpg" gives "dir.v/clip.mpg", and
    // "a/b.avi" gives "a/b.mpg".
    const bool hasDot = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasDot ? name.substr(0, dot) : name) + extension;
}

std::string DerivedName(const std::string& current, const std::string& source, const std::string& extension,
                        const std::string& folder) {
    // Without a folder in current the source's full path is reused: current "out.mpg", source
    // "d/in.avi", ".mpg" gives "d/in.mpg"; with current "o/x.mpg" and an empty folder it gives
    // "o/in.mpg".
    if (!HasFolder(current)) return ReplaceExtension(source, extension);
    std::string place = folder.empty() ? FolderOf(current) : folder;
    // Adds the separator when folder lacks one, so "out" and "out/" both give "out/in.mpg".
    if (!place.empty() && place.back() != '/') place += '/';
    return place + ReplaceExtension(FileOf(source), extension);
}

void FollowDefaultExtension(TMPEGEncodeJob& job) {
    // A name without a folder keeps its extension.
    if (HasFolder(job.OutputFileName))
        job.OutputFileName = ReplaceExtension(job.OutputFileName, DefaultExtension(job));
}

void AdaptOutputStreamType(TMPEGEncodeJob& job) {
    // A locked stream type leaves both the type and the extension untouched.
    if (job.MPEG.OutputStreamType_ReadOnly) return;
    try {
        const auto& source = job.FirstSource();
        const std::string& video = source.Video.SourceFileName;
        const std::string& audio = source.Audio.SourceFileName;
        const bool haveVideo = !video.empty(), haveAudio = !audio.empty();
        using cfg::OutputStreamType;
        // Any pass-through source makes the output a system stream, its kind chosen by which
        // source names are set.
        if (IsMux(video) || IsMux(audio)) {
            job.MPEG.OutputStreamType = haveVideo && haveAudio ? OutputStreamType::System_VideoAudio
                                        : haveVideo            ? OutputStreamType::System_VideoOnly
                                                               : OutputStreamType::System_AudioOnly;
            if (haveVideo && !job.MPEG.System.StreamType_ReadOnly) {
                // The system stream follows the family of the video that passes through.
                using cfg::SystemStreamType;
                const SystemStreamType type = job.MPEG.System.StreamType;
                // MPEG-2 video keeps either MPEG-2 system type and otherwise gets MPEG2_Program;
                // other video keeps any of the four MPEG-1 types and otherwise gets MPEG1.
                if (job.MPEG.Video.StreamType == cfg::VideoStreamType::MPEG2) {
                    if (type != SystemStreamType::MPEG2_Program &&
                        type != SystemStreamType::MPEG2_SuperVideoCD_VBR)
                        job.MPEG.System.StreamType = SystemStreamType::MPEG2_Program;
                } else if (type != SystemStreamType::MPEG1 && type != SystemStreamType::MPEG1_VBR &&
                           type != SystemStreamType::MPEG1_VideoCD &&
                           type != SystemStreamType::MPEG1_VideoCD_Illegal) {
                    job.MPEG.System.StreamType = SystemStreamType::MPEG1;
                }
            }
        } else if (haveVideo && !haveAudio) {
            job.MPEG.OutputStreamType = OutputStreamType::VideoOnly;
        } else if (haveAudio && !haveVideo) {
            job.MPEG.OutputStreamType = OutputStreamType::AudioOnly;
        } else {
            // With neither source named the combined video and audio system type is set.
            job.MPEG.OutputStreamType = OutputStreamType::System_VideoAudio;
        }
        FollowDefaultExtension(job);
    } catch (const std::exception&) {
        // A source that no longer opens leaves the type as it was.
    }
}

void ChooseVideoSource(TMPEGEncodeJob& job, const std::string& fileName, const std::string& outputFolder) {
    std::string name = fileName;
    std::unique_ptr<TVideoReader> reader;
    try {
        reader = std::make_unique<TVideoReader>(name);
    } catch (const std::exception&) {
    }
    // The fallback runs only when the plain open failed or cannot decode, the pass-through switch
    // is on and the name is not already a mux name, so no name is wrapped twice.
    if ((!reader || !reader->CanDecode()) && MuxPassThroughEnabled() && !IsMux(name)) {
        // An MPEG file that the sources cannot decode may still pass through.
        try {
            auto mux = std::make_unique<TVideoReader>("mux://" + name, true);
            if (mux->HasStream()) {
                reader = std::move(mux);
                name = "mux://" + name;
            }
        } catch (const std::exception&) {
        }
    }
    // A file that neither reader could open with a stream is rejected before the job is changed.
    if (!reader || !reader->HasStream()) throw std::runtime_error(Msg("Invalid video source"));

    // A decodable source lets the job adapt to its size, rate and frame count; a pass-through one
    // only records its name.
    if (reader->CanDecode()) {
        TSourceVideoInfo info;
        info.width = reader->Width();
        info.height = reader->Height();
        info.frameRate = reader->FramesPerSecond();
        info.frameCount = reader->RangeCount();
        job.ChooseVideoSource(name, info);
    } else {
        job.FirstSource().Video.SourceFileName = name;
    }
    const std::string plain = WithoutMux(name);
    job.OutputFileName = DerivedName(job.OutputFileName, plain, DefaultExtension(job), outputFolder);
    // The AVI, Wave and graphic outputs follow the source too, each keeping its own extension;
    // empty names stay empty and the output folder is not applied to them.
    for (std::string* other : {&job.OutputConfig_AVI.OutputFileName, &job.OutputConfig_Wave.OutputFileName,
                               &job.OutputConfig_Graphic.OutputFileName}) {
        if (other->empty()) continue;
        const size_t slash = other->find_last_of('/');
        const size_t dot = other->find_last_of('.');
        const std::string extension =
            dot != std::string::npos && (slash == std::string::npos || dot > slash) ? other->substr(dot) : "";
        *other = DerivedName(*other, plain, extension, "");
    }
    bool audioTaken = false;
    // A pass-through stream says whether its file has sound; a source is asked.
    if (!IsMux(name) || reader->AlsoHasAudio()) {
        try {
            ChooseAudioSource(job, name);
            audioTaken = true;
        } catch (const std::exception&) {
        }
    }
    if (!audioTaken) job.FirstSource().Audio.SourceFileName.clear();
    AdaptOutputStreamType(job);
}

void ChooseAudioSource(TMPEGEncodeJob& job, const std::string& fileName) {
    std::unique_ptr<TAudioReader> reader;
    try {
        reader = std::make_unique<TAudioReader>(fileName, IsMux(fileName));
    } catch (const std::exception&) {
    }
    if (!reader || !reader->HasStream()) throw std::runtime_error(Msg("Invalid audio source"));
    if (reader->CanDecode()) {
        job.ChooseAudioSource(fileName, reader->Format().SamplesPerSec, reader->Format().Channels);
    } else {
        auto& source = job.FirstSource();
        source.Audio.SourceFileName = fileName;
        // With audio passed through undecoded, both source ranges and the audio effect are
        // switched off.
        source.Video.SourceRange.Enabled = false;
        source.Audio.SourceRange.Enabled = false;
        source.Audio.Effect.Enabled = false;
    }
    const std::string plain = WithoutMux(fileName);
    // Without a folder the output takes the audio's name; with one it follows the audio only when
    // no video source is set, so a video source keeps its naming.
    if (!HasFolder(job.OutputFileName))
        job.OutputFileName = ReplaceExtension(plain, DefaultExtension(job));
    else if (job.FirstSource().Video.SourceFileName.empty())
        job.OutputFileName = DerivedName(job.OutputFileName, plain, DefaultExtension(job), "");
    AdaptOutputStreamType(job);
}

} // namespace korvane::gui
