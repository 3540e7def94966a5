// The AVI output run.
#include "base/Format.h"
#include "base/MPEGError.h"
#include "job/DataReader.h"
#include "job/outputs/AVIEncoder.h"
#include "job/outputs/OutputRun.h"
#include "job/outputs/OutputRunParts.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// With audio only, the sound is fed every 10 pictures and reaches 10 pictures ahead, e.g. i=0
// feeds to 10 and i=10 feeds to 20.
constexpr int64_t kSingleStreamStep = 10; // audio feed step when only one stream is written

// The destination of the audio: the job's record, or PCM as the pipeline delivers it.
TWaveFormatRecord AudioDestination(const std::vector<uint8_t>& configured, const TPCMFormat& pipeline) {
    // A configured record is parsed and used as it is; otherwise the destination is PCM in the
    // pipeline's own channels, rate and bits.
    if (!configured.empty()) return ParseWaveFormatRecord(configured);
    TWaveFormatRecord f;
    f.FormatTag = WaveFormatTag_PCM;
    f.Channels = static_cast<uint16_t>(pipeline.Channels);
    f.SamplesPerSec = static_cast<uint32_t>(pipeline.SamplesPerSec);
    f.BitsPerSample = static_cast<uint16_t>(pipeline.BitsPerSample);
    f.BlockAlign = static_cast<uint16_t>(pipeline.BlockAlign());
    f.AvgBytesPerSec = static_cast<uint32_t>(pipeline.AvgBytesPerSec());
    return f;
}

} // namespace

TEncodeRunResult EncodeAVI(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    const TMPEGEncodeJob_OutputConfig_AVI& config = job.OutputConfig_AVI;
    if (!config.EnableVideo && !config.EnableAudio)
        throw EEncodeRunError("The AVI output has neither video nor audio enabled.");
    // The video flag makes the run start do the inverse-telecine analysis only when pictures are
    // written.
    TOutputRunStart run(job, config.OutputFileName, options, config.EnableVideo);
    const bool wantVideo = config.EnableVideo, wantAudio = config.EnableAudio;
    const uint32_t flags = DataReader_SceneDetection | (wantVideo ? uint32_t{DataReader_Video} : 0u) |
                           (wantAudio ? uint32_t{DataReader_Audio} : 0u);
    TMPEGEncodeJob_DataReader reader(run.Copy(), DataReaderOutput_AVI, flags);
    if (wantVideo && reader.VideoPassThrough())
        throw EEncodeRunError("This video source can not be outputted.");
    if (wantAudio && reader.AudioPassThrough())
        throw EEncodeRunError("This audio source can not be outputted.");
    if (wantVideo && !reader.HasVideo())
        throw EEncodeRunError(
            Format("Invalid video source (%s).", run.Copy().SourceList[0].Video.SourceFileName));
    if (wantAudio && !reader.HasAudio())
        throw EEncodeRunError(
            Format("Invalid audio source (%s).", run.Copy().SourceList[0].Audio.SourceFileName));
    // Scene detection only decides forced key frames, so it is switched off when they are not
    // wanted.
    if (!config.VideoEnableForceKeyFrame) reader.DisableSceneDetection();

    TEncodeRunResult result;
    result.OutputFileName = config.OutputFileName;
    const int64_t frames = reader.OutputFrameCount();
    result.OutputFrameCount = frames;
    const double fps = static_cast<double>(reader.TargetRate());

    // Output frame 0 tells the picture format.
    TDIB picture;
    TDataReaderFrame frame;
    std::unique_ptr<TVFWVideoEncoder> video;
    if (wantVideo) {
        // Frame 0 is read before the encoder exists because its size opens the encoder; the loop
        // does not read it a second time.
        reader.GetVideoFrame(&picture, frame, 0);
        TVFWVideoEncoder_CodecInfo codec;
        codec.Handler = config.VideoCodecHandler;
        codec.KeyFrameRate = config.VideoKeyFrameRate;
        codec.DataRate = config.VideoDataRate;
        codec.Quality = config.VideoQuality;
        codec.State = config.VideoCodecConfig;
        video = std::make_unique<TVFWVideoEncoder>(picture.Width(), picture.Height(), codec, fps);
    }
    std::unique_ptr<TACMEncoder> audio;
    if (wantAudio) {
        const TWaveFormatRecord destination =
            AudioDestination(config.AudioFormat, reader.OutputAudioFormat());
        // The pipeline is set to the destination's rate and channels before the audio encoder is
        // built, so the encoder's input format already matches them.
        reader.SetOutputAudioRate(static_cast<int32_t>(destination.SamplesPerSec), destination.Channels);
        audio = std::make_unique<TACMEncoder>(reader.OutputAudioFormat(), destination);
    }

    TOutputFile output(config.OutputFileName);
    TAVIEncoder avi(output.Stream(), audio.get(), video.get());
    // Step 0 interleaves the sound with every picture.
    int64_t step = kSingleStreamStep, preload = 0;
    if (video && audio) {
        // Negative interleave settings count as 0. The preload is at least one step and about
        // three quarters of a second of pictures, e.g. 25 fps gives trunc(18.75 + 0.4999999) = 19.
        step = std::max<int64_t>(config.InterleaveFrames, 0);
        preload = std::max<int64_t>(step, static_cast<int64_t>(std::trunc(fps * 0.75 + 0.4999999)));
    }

    TRunProgress progress(options, run.clock, frames, frames);
    TAudioFeeder feeder(reader, options, run.Logger());
    const TACMEncoder::TOutput toAVIAudio = [&](const uint8_t* data, int32_t size, int64_t samples) {
        avi.WriteAudio(data, size, samples);
    };
    const auto feedAudio = [&](int64_t target) {
        feeder.FeedTo(std::min(frames, target),
                      [&](const uint8_t* data, int32_t count) { audio->Write(data, count, toAVIAudio); });
    };
    const TVFWVideoEncoder::TOutput toAVIVideo = [&](const uint8_t* data, int32_t size, bool key) {
        avi.WriteVideo(data, size, key);
    };

    progress.Report(0, false);
    bool aborted = false;
    int64_t audioTarget = 0;
    for (int64_t i = 0; i < frames; ++i) {
        if (options.OnFrame) options.OnFrame(i);
        // The sound is fed on a stop, on the last picture, on every picture with step 0, or every
        // step-th picture; after a stop no more sound is fed.
        if (audio && !aborted && (IsAborted(options) || i == frames - 1 || step == 0 || i % step == 0)) {
            // The target is clamped to the frame count. With both streams and step 5 at 25 fps,
            // i=0 feeds to 19 and i=5 to 24, so the sound stays up to the preload ahead of the
            // pictures.
            audioTarget = std::min(frames, !video ? i + step : step == 0 ? i + 1 : i + preload);
            feedAudio(audioTarget);
            // Audio-only runs report progress here, since no picture does it.
            if (!video) progress.Report(i + 1, false);
        }
        if (video) {
            if (i > 0) reader.GetVideoFrame(&picture, frame, i);
            run.CheckPicture(frame.SourceReadFailed, frame.FrameNumber);
            uint32_t pictureFlags = 0;
            if (config.VideoEnableForceKeyFrame && frame.ForcePictType &&
                frame.PictType == MPEGVideoEncoder_PictureType_I)
                pictureFlags |= VFWFrame_Key;
            if (config.VideoEnableForceCopyFrame && frame.StillImage) pictureFlags |= VFWFrame_Copy;
            video->EncodePicture(picture, pictureFlags, toAVIVideo);
            progress.Report(i + 1, false);
        }
        result.FramesEncoded = i + 1;
        // With both streams, a stop at i=7 with the sound fed to 24 keeps writing pictures through
        // i=23 before leaving.
        if (IsAborted(options)) aborted = true;
        // With both streams a stop waits for the pictures of the sound written so far.
        if (aborted && (!(video && audio) || i + 1 >= audioTarget)) break;
    }

    // Both encoders hand out what they still hold before the container writes its index and final
    // counts.
    if (video) video->Finish(toAVIVideo);
    if (audio) audio->Finish(toAVIAudio);
    avi.Finish();
    result.AudioSamples = feeder.Delivered();
    result.BlackPictures = reader.BlackPictures();
    result.SilentAudioReads = reader.SilentAudioReads();
    // The file is committed only after the container is finished; Commit gives the byte count.
    result.OutputBytes = output.Commit();
    result.Aborted = aborted;
    return result;
}

} // namespace korvane
