/*
 * Runs one MPEG encode from start to end. It checks the output and log names before any file is
 * made, then prepares a copy of the job (audio resampling, then inverse telecine when pictures are
 * wanted). Next it builds a TMPEGEncodeJob_DataReader and wires the video and audio encoders,
 * either under a system multiplexer or straight into the output file. An optional analysis pass
 * reads every picture once, then the encode pass interleaves audio feeds with pictures. Finally it
 * ends the encoder, releases the encoders and commits the file, returning counts in a
 * TEncodeRunResult.
 */
#include "job/EncodeRun.h"

#include "job/RunFiles.h"

#include "audio/MPEGAudioEncoder.h"
#include "base/Format.h"
#include "base/MPEGError.h"
#include "filters/Ivtc.h"
#include "job/VideoThreadReader.h"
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

// The encode loop feeds audio up to ten pictures ahead, capped at the frame count. With 25 frames,
// feeds happen at i=0 (target 10), i=10 (20), i=20 (25) and again at the last picture i=24 (25).
constexpr int64_t kAudioStep = 10; // pictures per audio feed

// Output types that carry pictures. AudioWanted below lists those that carry sound, and
// System_VideoAudio appears in both.
bool VideoWanted(const TMPEGConfig& mpeg) {
    const auto ost = mpeg.OutputStreamType;
    return ost == cfg::OutputStreamType::VideoOnly || ost == cfg::OutputStreamType::System_VideoOnly ||
           ost == cfg::OutputStreamType::System_VideoAudio;
}

bool AudioWanted(const TMPEGConfig& mpeg) {
    const auto ost = mpeg.OutputStreamType;
    return ost == cfg::OutputStreamType::AudioOnly || ost == cfg::OutputStreamType::System_AudioOnly ||
           ost == cfg::OutputStreamType::System_VideoAudio;
}

} // namespace

// Precedence is an explicit LogFileName, then the output name with a .log extension when
// SaveEncodeLog is set. Otherwise the result is empty, and an empty name makes every log check in
// CheckOutputFile skip.
std::string EncodeLogFileName(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    if (!options.LogFileName.empty()) return options.LogFileName;
    if (options.SaveEncodeLog) return ChangeExtension(job.OutputFileName, ".log");
    return std::string();
}

void CheckEncodeOutput(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    CheckOutputFile(job, job.OutputFileName, EncodeLogFileName(job, options), options);
}

// Checks run in order, and the first failure throws EEncodeRunError. The output name must contain
// a '/' that is not its last character, so a bare file name or a folder path is refused before its
// folder is looked up. Both the video and the audio name of every source item are compared, and
// empty names are skipped.
void CheckOutputFile(const TMPEGEncodeJob& job, const std::string& out, const std::string& log,
                     const TEncodeRunOptions& options) {
    if (out.empty()) throw EEncodeRunError("No output file name is specified.");
    if (out.find('/') == std::string::npos || out.back() == '/')
        throw EEncodeRunError("No folder name is included in the output file name.");
    if (!platform::DirectoryExists(platform::FolderOf(out)))
        throw EEncodeRunError(Format("The folder of the output file %s does not exist.", out));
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

// Works on a plain copy and resamples its audio only when the output carries sound. Whether
// pictures are wanted is passed along too, and progress messages go to log.
std::unique_ptr<TMPEGEncodeJob> PrepareJob(const TMPEGEncodeJob& job, const TEncodeRunOptions& options,
                                           const std::string& tempFolder,
                                           const std::function<void(const std::string&)>& log) {
    std::unique_ptr<TMPEGEncodeJob> copy = PrepareJob(job);
    const bool videoWanted = VideoWanted(job.MPEG), audioWanted = AudioWanted(job.MPEG);
    if (audioWanted)
        ResampleJobAudio(*copy, videoWanted, options.ExternalTools, {tempFolder, options.Abort, log});
    return copy;
}

TEncodeRunResult EncodeMPEG(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    TRunClock clock;
    TEncodeRunResult result;
    const bool videoWanted = VideoWanted(job.MPEG), audioWanted = AudioWanted(job.MPEG);

    // Everything that can be refused is refused before any file exists.
    CheckEncodeOutput(job, options);
    // Stale private folders under this name are removed before this run's folder is created.
    platform::TPrivateFolder::RemoveStale(options.TempFolderName);

    platform::TPrivateFolder temp(options.TempFolderName);
    TLogFile log(EncodeLogFileName(job, options));
    const auto logLine = [&](const std::string& line) {
        log.Write(line);
        if (options.OnLog) options.OnLog(line);
    };
    // Resampling gets this run's private folder and logLine, so its messages reach both the log
    // file and OnLog.
    std::unique_ptr<TMPEGEncodeJob> copy = PrepareJob(job, options, temp.Path(), logLine);
    if (videoWanted) PrepareInverseTelecine(*copy, {IvtcCacheFolder(), options.Abort, {}, nullptr});
    clock.prepared = TRunClock::TClock::now();
    // The YUV encoder form and scene detection are always requested. DataReader_NoPlanes is added
    // unless PlanePictures is set, which forces pictures through the 24-bit chain.
    const uint32_t flags = DataReader_YUVEncoder | DataReader_SceneDetection |
                           (videoWanted ? uint32_t{DataReader_Video} : 0u) |
                           (audioWanted ? uint32_t{DataReader_Audio} : 0u) |
                           (options.PlanePictures ? 0u : uint32_t{DataReader_NoPlanes});
    TMPEGEncodeJob_DataReader reader(*copy, DataReaderOutput_MPEG, flags);
    if (reader.NativeYUV()) logLine("Pictures go from the source's YCbCr planes to the encoder.");
    // A video stream taken over from the source counts as a video source even when nothing can be
    // decoded.
    if (videoWanted && !reader.HasVideo() && !reader.VideoPassThrough())
        throw EEncodeRunError(Format("Invalid video source (%s).", copy->SourceList[0].Video.SourceFileName));
    const bool system = reader.SystemStreamType() != 0;
    // Pass-through streams can only be added to a system multiplexer, so a plain elementary output
    // refuses them.
    if (!system && (reader.VideoPassThrough() || reader.AudioPassThrough()))
        throw EEncodeRunError("A stream taken over from the source needs a system stream output.");
    // An external encoder is looked up only for sound that is encoded here (not passed through).
    // An empty name means the internal encoder, which refuses Layer III.
    const std::string externalEncoder =
        audioWanted && !reader.AudioPassThrough()
            ? ExternalEncoderProgram(options.ExternalTools, static_cast<uint8_t>(copy->MPEG.Audio.StreamType))
            : std::string();
    if (audioWanted && !reader.AudioPassThrough() && externalEncoder.empty() &&
        copy->MPEG.Audio.StreamType == cfg::AudioStreamType::MPEG1_Layer3)
        throw EEncodeRunError("Layer III is not supported. Use external encoder.");

    result.OutputFileName = job.OutputFileName;
    result.OutputFrameCount = reader.OutputFrameCount();
    // The whole sound through the external encoder first; its result joins the multiplex.
    std::unique_ptr<TLargeFileStream> externalAudio;
    // The whole sound is encoded externally before the output file is opened below. Its result is
    // later multiplexed or copied.
    if (!externalEncoder.empty())
        externalAudio = OpenExternalAudioResult(EncodeAudioExternally(
            reader, externalEncoder, options.ExternalTools, {temp.Path(), options.Abort, logLine}));
    const TMPEGBaseEncoder::TLogEvent onLog = [&](TMPEGBaseEncoder*, const char* text) {
        logLine(LogText(text));
    };

    TOutputFile output(job.OutputFileName);
    std::unique_ptr<TMPEGSystemEncoder> systemEncoder;
    std::unique_ptr<TMPEGVideoEncoder> plainVideo;
    std::unique_ptr<TMPEGAudioEncoder> plainAudio;
    TMPEGVideoEncoder* video = nullptr;
    TMPEGBaseAudioEncoder* audio = nullptr;
    // With a system stream, the encoders are created by factories that receive the multiplexer's
    // input streams. The raw pointers video and audio are set only when make runs.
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
            // AnalyzeThreadCount is at least 1 because hardware_concurrency may return 0.
            if (options.UseMultiProcessor) {
                videoConfig.EnableVideoPipeline = options.EnableVideoPipeline;
                if (options.EnableVideoAnalyzePipeline)
                    videoConfig.AnalyzeThreadCount =
                        static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
            }
            // An existing user text is separated from the appended tag by a blank CRLF line.
            if (!videoConfig.UserDataText.empty()) videoConfig.UserDataText += "\r\n\r\n";
            videoConfig.UserDataText += "encoded by Korvane b12e";
            // The hook sees the final configuration just before the encoder is built from it.
            if (options.OnVideoParameters) options.OnVideoParameters(videoConfig);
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
            // Joins the two 32-bit halves into one 64-bit value for the callback. For example,
            // high=1 and low=5 give 4294967301. Calls with a null image are dropped.
            if (options.OnPreview)
                video->OnPreview = [f = options.OnPreview](TMPEGBaseVideoEncoder*,
                                                           TMPEGVideoEncoder_YUVImage* image, uint32_t low,
                                                           uint32_t high) {
                    if (image) f(*image, static_cast<int64_t>((uint64_t(high) << 32) | low));
                };
            video->UseRateControl();
            if (options.OnVideoEncoder) options.OnVideoEncoder(*video);
        }
    }
    // Audio takes one of three paths: taken over from the source, the external result
    // (multiplexed, or copied raw into a plain output), or the internal encoder.
    if (audioWanted) {
        if (reader.AudioPassThrough()) {
            systemEncoder->AddStream({MPEGStreamKind_Audio, 0, 0}, *reader.AudioPassThrough());
        } else if (externalAudio) {
            if (system)
                systemEncoder->AddStream({MPEGStreamKind_Audio, 0, 0}, *externalAudio);
            else
                CopyWholeStream(*externalAudio, output.Stream());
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

    // With two passes the progress maximum is doubled, say 100 frames give 200. progress.offset
    // then moves by frames, so encode-pass reports continue after the analysis ones.
    const int64_t frames = reader.OutputFrameCount();
    const bool twoPass = video && video->IsTwoPass();
    const int64_t maximum = twoPass ? 2 * frames : frames;
    TRunProgress progress(options, clock, frames, maximum);
    const auto report = [&](int64_t i, bool analysis) { progress.Report(i, analysis); };
    // Each black substitute is logged. Under Strict it becomes a hard error instead.
    const auto checkStrict = [&](const TDataReaderFrame& frame) {
        if (!frame.SourceReadFailed) return;
        logLine(Format("Picture %d of the source could not be read; a black picture takes its place.",
                       frame.FrameNumber));
        if (options.Strict)
            throw EEncodeRunError(Format("Picture %d of the source could not be read.", frame.FrameNumber));
    };

    // Read-ahead is used only with multiprocessing, fetching enabled and a video encoder. At 0,
    // StartReadAhead just stops any read-ahead, so pictures are read directly.
    const int64_t fetchBytes =
        options.UseMultiProcessor && options.EnableFetchVideo && video ? options.FetchSize : 0;
    report(0, twoPass);
    TDIB picture;
    TDataReaderFrame frame;
    TMPEGVideoEncoder_Picture record;
    // The read-ahead thread hands out frames in order only, so it is started at frame 0 for this
    // pass and stopped before the encode pass restarts it. An abort here throws EAbort, whereas
    // the encode pass ends cleanly.
    if (twoPass) {
        video->BeginAnalysisPass();
        reader.StartReadAhead(fetchBytes, options.FetchSizeVideoCheck, 0, 0);
        for (int64_t i = 0; i < frames; ++i) {
            video->SetPreviewFrequency(options.PreviewFrequency);
            reader.GetVideoFrame(&picture, frame, i);
            checkStrict(frame);
            frame.ToPicture(record);
            video->AnalyzePicture(record);
            report(i + 1, true);
            if (IsAborted(options)) throw EAbort();
        }
        reader.StopReadAhead();
        video->EndAnalysisPass();
        progress.offset += frames;
    }

    // The hook runs before BeginEncode. Only one encoder is begun: the system encoder when
    // present, since it holds the stream encoders.
    if (systemEncoder && options.OnSystemEncoder) options.OnSystemEncoder(*systemEncoder);
    if (systemEncoder)
        systemEncoder->BeginEncode();
    else if (plainVideo)
        plainVideo->BeginEncode();
    else if (plainAudio)
        plainAudio->BeginEncode();

    const TPCMFormat& pcm = reader.OutputAudioFormat();
    TAudioFeeder feeder(reader, options, logLine);
    int64_t audioTarget = 0;
    // Each chunk from the feeder becomes a PCM block in the output format and goes to the internal
    // encoder. It is only called when audio is set.
    const auto feedAudio = [&](int64_t target) {
        feeder.FeedTo(target, [&](const uint8_t* data, int32_t got) {
            TPCMBlock block;
            block.SampleFormat = pcm.BitsPerSample == 8 ? psfPCM8 : psfPCM16;
            block.SamplingRate = pcm.SamplesPerSec;
            block.Channels = pcm.Channels;
            block.Data = data;
            block.Frames = got;
            audio->EncodeSamples(block);
        });
    };

    // Once aborted, no more audio is fed. With both streams, pictures continue until they reach
    // the last audio target. For example, an abort at i=13 with target 20 encodes through i=19,
    // then breaks when i+1 reaches 20.
    bool aborted = false;
    reader.StartReadAhead(fetchBytes, options.FetchSizeVideoCheck, 0, 0);
    if (const TVideoThreadReader* ahead = reader.ReadAhead())
        logLine(Format("Pictures are read ahead on a thread of their own (up to %d).",
                       static_cast<int64_t>(ahead->QueueLimit())));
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
        // Counts loop iterations, so an audio-only run also advances it.
        result.FramesEncoded = i + 1;
        report(i + 1, false);
        if (IsAborted(options)) aborted = true;
        // With sound and pictures both, the stop waits for the sound fed so far so
        // that both end together.
        if (aborted && (!(video && audio) || i + 1 >= audioTarget)) break;
    }
    // The read-ahead thread is stopped before the encoders end.
    reader.StopReadAhead();

    // The hook gets the number of frames actually encoded, which is fewer than frames after an
    // abort.
    if (systemEncoder && options.OnSystemEnd) options.OnSystemEnd(*systemEncoder, result.FramesEncoded);
    if (systemEncoder)
        systemEncoder->EndEncode();
    else if (plainVideo)
        plainVideo->EndEncode();
    else if (plainAudio)
        plainAudio->EndEncode();
    // Counts are taken while the encoders still exist, because audio points into an encoder owned
    // by systemEncoder or plainAudio.
    result.AudioSamples = feeder.Delivered();
    result.BlackPictures = reader.BlackPictures();
    result.SilentAudioReads = reader.SilentAudioReads();
    if (audio) result.AudioFrames = audio->GetOutputFrameCount();
    if (systemEncoder) result.SystemUnderflows = systemEncoder->GetUnderflowCount();
    // The encoders that write into the output stream are destroyed before Commit, which returns
    // the byte count stored as OutputBytes.
    systemEncoder.reset();
    plainVideo.reset();
    plainAudio.reset();
    result.OutputBytes = output.Commit();
    result.Aborted = aborted;
    // The final full report is made only for a run that was not aborted.
    if (!aborted) report(frames, false);
    return result;
}

} // namespace korvane
