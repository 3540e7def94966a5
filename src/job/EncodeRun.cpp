#include "job/EncodeRun.h"

#include "audio/MPEGAudioEncoder.h"
#include "base/Format.h"
#include "base/MPEGError.h"
#include "platform/PosixFile.h"
#include "platform/PrivateFolder.h"
#include "streams/LargeStream.h"
#include "system/MPEGSystemEncoder.h"
#include "video/MPEGVideoEncoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

namespace korvane {

namespace {

using TClock = std::chrono::steady_clock;

constexpr int64_t kAudioStep = 10;          // pictures per audio feed
constexpr int32_t kAudioBlockBytes = 16384; // at most this much PCM per encoder call

bool IsAborted(const TEncodeRunOptions& o) {
    return o.Abort && o.Abort->load();
}

std::string ChangeExtension(const std::string& name, const std::string& extension) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + extension;
    return name.substr(0, dot) + extension;
}

// Encoder messages break lines with \r.
std::string LogText(const char* text) {
    std::string s = text ? text : "";
    for (char& c : s)
        if (c == '\r') c = '\n';
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The log file: lines appended at its end; removed at the end when it stayed empty.
class TLogFile {
public:
    explicit TLogFile(const std::string& name) : name_(name) {
        if (name.empty()) return;
        file_ = std::fopen(name.c_str(), "ab");
        if (!file_) throw EEncodeRunError(Format("File %s can not be created.", name));
    }
    ~TLogFile() {
        if (!file_) return;
        const long size = std::ftell(file_);
        std::fclose(file_);
        if (size == 0) platform::DeletePartialOutput(name_);
    }
    void Write(const std::string& line) {
        if (!file_) return;
        std::fputs(line.c_str(), file_);
        std::fputc('\n', file_);
    }

private:
    std::string name_;
    std::FILE* file_ = nullptr;
};

// The output under a temporary name beside the target, renamed into place by Commit;
// removed when the run ends without it.
class TOutputFile {
public:
    explicit TOutputFile(const std::string& target) : target_(target) {
        const size_t slash = target.rfind('/');
        const std::string folder = target.substr(0, slash + 1);
        stream_ = CreateNewTempFile(FileStreamClass(), folder, "." + target.substr(slash + 1), "part",
                                    FILE_FLAG_CREATE_EXCLUSIVE);
        temp_ = stream_->FileName();
    }
    ~TOutputFile() {
        stream_.reset();
        if (!committed_) platform::DeleteFile(temp_);
    }
    TLargeFileStream& Stream() { return *stream_; }
    int64_t Commit() {
        const int64_t size = stream_->GetSize();
        stream_.reset();
        if (!platform::RenameFile(temp_, target_))
            throw EEncodeRunError(Format("File %s can not be created.", target_));
        committed_ = true;
        return size;
    }

private:
    std::string target_, temp_;
    std::unique_ptr<TLargeFileStream> stream_;
    bool committed_ = false;
};

struct TRunClock {
    TClock::time_point start = TClock::now();
    TClock::time_point prepared = TClock::now();
    double Elapsed() const { return std::chrono::duration<double>(TClock::now() - start).count(); }
    double Encoding() const { return std::chrono::duration<double>(TClock::now() - prepared).count(); }
};

} // namespace

std::string EncodeLogFileName(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    if (!options.LogFileName.empty()) return options.LogFileName;
    if (options.SaveEncodeLog) return ChangeExtension(job.OutputFileName, ".log");
    return std::string();
}

void CheckEncodeOutput(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    const std::string& out = job.OutputFileName;
    if (out.empty()) throw EEncodeRunError("No output file name is specified.");
    if (out.find('/') == std::string::npos || out.back() == '/')
        throw EEncodeRunError("No folder name is included in the output file name.");
    if (!platform::DirectoryExists(platform::FolderOf(out)))
        throw EEncodeRunError(Format("The folder of the output file %s does not exist.", out));
    const std::string log = EncodeLogFileName(job, options);
    for (size_t i = 0; i < job.SourceList.Count(); ++i) {
        for (const std::string* source :
             {&job.SourceList[i].Video.SourceFileName, &job.SourceList[i].Audio.SourceFileName}) {
            if (source->empty()) continue;
            if (platform::SameFile(*source, out))
                throw EEncodeRunError(Format("The output file %s is the source file %s.", out, *source));
            if (!log.empty() && platform::SameFile(*source, log))
                throw EEncodeRunError(Format("The log file %s is the source file %s.", log, *source));
        }
    }
    if (!log.empty() && platform::SameFile(log, out))
        throw EEncodeRunError(Format("The log file %s is the output file.", log));
    if (platform::FileExists(out) && !options.Overwrite)
        throw EEncodeRunError(Format("The output file %s exists (use --overwrite to replace it).", out));
    if (platform::DirectoryExists(out)) throw EEncodeRunError(Format("The output file %s is a folder.", out));
}

std::unique_ptr<TMPEGEncodeJob> PrepareJob(const TMPEGEncodeJob& job) {
    // Inverse-telecine analysis and external resampling would change the copy here.
    return std::make_unique<TMPEGEncodeJob>(job);
}

TEncodeRunResult EncodeMPEG(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    TRunClock clock;
    TEncodeRunResult result;
    const auto ost = job.MPEG.OutputStreamType;
    const bool videoWanted = ost == cfg::OutputStreamType::VideoOnly ||
                             ost == cfg::OutputStreamType::System_VideoOnly ||
                             ost == cfg::OutputStreamType::System_VideoAudio;
    const bool audioWanted = ost == cfg::OutputStreamType::AudioOnly ||
                             ost == cfg::OutputStreamType::System_AudioOnly ||
                             ost == cfg::OutputStreamType::System_VideoAudio;

    // Everything that can be refused is refused before any file exists.
    CheckEncodeOutput(job, options);
    platform::TPrivateFolder::RemoveStale(options.TempFolderName);

    std::unique_ptr<TMPEGEncodeJob> copy = PrepareJob(job);
    clock.prepared = TClock::now();
    const uint32_t flags = DataReader_YUVEncoder | DataReader_SceneDetection |
                           (videoWanted ? uint32_t{DataReader_Video} : 0u) |
                           (audioWanted ? uint32_t{DataReader_Audio} : 0u);
    TMPEGEncodeJob_DataReader reader(*copy, DataReaderOutput_MPEG, flags);
    if (videoWanted && !reader.HasVideo() && !reader.VideoPassThrough())
        throw EEncodeRunError(Format("Invalid video source (%s).", copy->SourceList[0].Video.SourceFileName));
    const bool system = reader.SystemStreamType() != 0;
    if (!system && (reader.VideoPassThrough() || reader.AudioPassThrough()))
        throw EEncodeRunError("A stream taken over from the source needs a system stream output.");
    if (audioWanted && !reader.AudioPassThrough() &&
        copy->MPEG.Audio.StreamType == cfg::AudioStreamType::MPEG1_Layer3)
        throw EEncodeRunError("Layer III is not supported. Use external encoder.");

    platform::TPrivateFolder temp(options.TempFolderName);
    result.OutputFileName = job.OutputFileName;
    result.OutputFrameCount = reader.OutputFrameCount();

    TLogFile log(EncodeLogFileName(job, options));
    const auto logLine = [&](const std::string& line) {
        log.Write(line);
        if (options.OnLog) options.OnLog(line);
    };
    const TMPEGBaseEncoder::TLogEvent onLog = [&](TMPEGBaseEncoder*, const char* text) {
        logLine(LogText(text));
    };

    TOutputFile output(job.OutputFileName);
    std::unique_ptr<TMPEGSystemEncoder> systemEncoder;
    std::unique_ptr<TMPEGVideoEncoder> plainVideo;
    std::unique_ptr<TMPEGAudioEncoder> plainAudio;
    TMPEGVideoEncoder* video = nullptr;
    TMPEGBaseAudioEncoder* audio = nullptr;
    if (system) {
        TMPEGSystemEncoderConfig config;
        config.StreamType = static_cast<uint8_t>(reader.SystemStreamType());
        systemEncoder = std::make_unique<TMPEGSystemEncoder>(output.Stream(), config);
        systemEncoder->OnLog = onLog;
        systemEncoder->TempFolder = temp.Path();
    }

    TMPEGVideoEncoder_Config videoConfig = reader.VideoParameters();
    if (videoWanted) {
        if (reader.VideoPassThrough()) {
            systemEncoder->AddStream({MPEGStreamKind_Video, 0, 0}, *reader.VideoPassThrough());
        } else {
            if (options.UseMultiProcessor) {
                videoConfig.EnableVideoPipeline = options.EnableVideoPipeline;
                if (options.EnableVideoAnalyzePipeline)
                    videoConfig.AnalyzeThreadCount =
                        static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
            }
            if (!videoConfig.UserDataText.empty()) videoConfig.UserDataText += "\r\n\r\n";
            videoConfig.UserDataText += "encoded by Korvane b12e";
            const auto make = [&](TLargeStream* stream) {
                auto encoder = std::make_unique<TMPEGVideoEncoder>(stream, videoConfig);
                video = encoder.get();
                return encoder;
            };
            if (system)
                systemEncoder->AddVideoEncoder(
                    [&](TLargeStream& input) -> std::unique_ptr<TMPEGBaseEncoder> { return make(&input); });
            else
                plainVideo = make(&output.Stream());
            video->OnLog = onLog;
            video->SetTempFolder(temp.Path());
            video->SetPreviewFrequency(options.PreviewFrequency);
            video->SetPreviewsPerGOP(1);
            if (options.OnPreview)
                video->OnPreview = [f = options.OnPreview](TMPEGBaseVideoEncoder*, TMPEGVideoEncoder_YUVImage* image,
                                                           uint32_t low, uint32_t high) {
                    if (image) f(*image, static_cast<int64_t>((uint64_t(high) << 32) | low));
                };
            video->UseRateControl();
        }
    }
    if (audioWanted) {
        if (reader.AudioPassThrough()) {
            systemEncoder->AddStream({MPEGStreamKind_Audio, 0, 0}, *reader.AudioPassThrough());
        } else {
            const auto make = [&](TLargeStream* stream) {
                auto encoder = std::make_unique<TMPEGAudioEncoder>(stream, reader.AudioParameters());
                audio = encoder.get();
                return encoder;
            };
            if (system)
                systemEncoder->AddAudioEncoder(
                    [&](TLargeStream& input) -> std::unique_ptr<TMPEGBaseEncoder> { return make(&input); });
            else
                plainAudio = make(&output.Stream());
        }
    }

    const int64_t frames = reader.OutputFrameCount();
    const bool twoPass = video && video->IsTwoPass();
    int64_t offset = 0, gauge = 0;
    const int64_t maximum = twoPass ? 2 * frames : frames;
    const auto report = [&](int64_t i, bool analysis) {
        gauge = std::max(gauge, i + offset);
        if (!options.OnProgress) return;
        TEncodeRunProgress p;
        p.Position = gauge;
        p.Maximum = maximum;
        p.Frame = i;
        p.FrameCount = frames;
        p.AnalysisPass = analysis;
        p.ElapsedSeconds = clock.Elapsed();
        p.EncodeSeconds = clock.Encoding();
        options.OnProgress(p);
    };
    const auto checkStrict = [&](const TDataReaderFrame& frame) {
        if (!frame.SourceReadFailed) return;
        logLine(Format("Picture %d of the source could not be read; a black picture takes its place.",
                       frame.FrameNumber));
        if (options.Strict)
            throw EEncodeRunError(Format("Picture %d of the source could not be read.", frame.FrameNumber));
    };

    report(0, twoPass);
    TDIB picture;
    TDataReaderFrame frame;
    TMPEGVideoEncoder_Picture record;
    if (twoPass) {
        video->BeginAnalysisPass();
        for (int64_t i = 0; i < frames; ++i) {
            video->SetPreviewFrequency(options.PreviewFrequency);
            reader.GetVideoFrame(&picture, frame, i);
            checkStrict(frame);
            frame.ToPicture(record);
            video->AnalyzePicture(record);
            report(i + 1, true);
            if (IsAborted(options)) throw EAbort();
        }
        video->EndAnalysisPass();
        offset += frames;
    }

    if (systemEncoder)
        systemEncoder->BeginEncode();
    else if (plainVideo)
        plainVideo->BeginEncode();
    else if (plainAudio)
        plainAudio->BeginEncode();

    const TPCMFormat& pcm = reader.OutputAudioFormat();
    const int32_t blockAlign = pcm.BlockAlign();
    std::vector<uint8_t> audioBuffer(kAudioBlockBytes);
    int64_t delivered = 0, audioTarget = 0;
    const auto feedAudio = [&](int64_t target) {
        const int64_t due =
            std::min(reader.TotalOutputSamples(),
                     static_cast<int64_t>(std::trunc(target / reader.TargetRate() * pcm.SamplesPerSec)));
        while (delivered < due) {
            const int32_t want =
                static_cast<int32_t>(std::min<int64_t>(due - delivered, kAudioBlockBytes / blockAlign));
            const int64_t silentBefore = reader.SilentAudioReads();
            const int32_t got = reader.ReadAudio(want, audioBuffer.data(), kAudioBlockBytes, delivered);
            if (reader.SilentAudioReads() != silentBefore) {
                logLine(
                    Format("The sound at sample %d could not be read; silence takes its place.", delivered));
                if (options.Strict)
                    throw EEncodeRunError(Format("The sound at sample %d could not be read.", delivered));
            }
            if (got <= 0) break;
            TPCMBlock block;
            block.SampleFormat = pcm.BitsPerSample == 8 ? psfPCM8 : psfPCM16;
            block.SamplingRate = pcm.SamplesPerSec;
            block.Channels = pcm.Channels;
            block.Data = audioBuffer.data();
            block.Frames = got;
            audio->EncodeSamples(block);
            delivered += got;
        }
    };

    bool aborted = false;
    for (int64_t i = 0; i < frames; ++i) {
        if (audio && !aborted && (i % kAudioStep == 0 || i == frames - 1)) {
            audioTarget = std::min(frames, i + kAudioStep);
            feedAudio(audioTarget);
        }
        if (options.OnFrame) options.OnFrame(i);
        if (video) {
            video->SetPreviewFrequency(options.PreviewFrequency);
            reader.GetVideoFrame(&picture, frame, i);
            checkStrict(frame);
            frame.ToPicture(record);
            video->EncodePicture(record);
        }
        result.FramesEncoded = i + 1;
        report(i + 1, false);
        if (IsAborted(options)) aborted = true;
        // With sound and pictures both, the stop waits for the sound fed so far so
        // that both end together.
        if (aborted && (!(video && audio) || i + 1 >= audioTarget)) break;
    }

    if (systemEncoder)
        systemEncoder->EndEncode();
    else if (plainVideo)
        plainVideo->EndEncode();
    else if (plainAudio)
        plainAudio->EndEncode();
    result.AudioSamples = delivered;
    result.BlackPictures = reader.BlackPictures();
    result.SilentAudioReads = reader.SilentAudioReads();
    systemEncoder.reset();
    plainVideo.reset();
    plainAudio.reset();
    result.OutputBytes = output.Commit();
    result.Aborted = aborted;
    if (!aborted) report(frames, false);
    return result;
}

} // namespace korvane
