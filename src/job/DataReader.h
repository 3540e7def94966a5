#pragma once
// The encode source pipeline: turns a prepared copy of a job into numbered output
// pictures and 16-bit PCM audio, with the frame-rate mapping, per-frame overrides,
// the scene-change test and the audio shaping (volume, fades) of one run.
#include "audio/MPEGAudioEncoder.h"
#include "filters/FilterChain.h"
#include "filters/SceneChange.h"
#include "job/MPEGEncodeJob.h"
#include "sources/DIB.h"
#include "sources/VideoReader.h"
#include "video/VideoTypes.h"
#include "video/YUVImage.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class EMPEGEncodeJobDataReaderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum : uint32_t {
    DataReader_YUVEncoder = 0x01,
    DataReader_SceneDetection = 0x02,
    DataReader_Video = 0x04,
    DataReader_Audio = 0x08,
    DataReader_SkipFilter = 0x10,
    // With DataReader_YUVEncoder: pictures through the 24-bit chain even when the
    // source could hand out its planes.
    DataReader_NoPlanes = 0x20,
};

enum TDataReaderOutputKind : int32_t {
    DataReaderOutput_MPEG = 0,
    DataReaderOutput_AVI,
    DataReaderOutput_WAVE,
    DataReaderOutput_Images
};

// One output frame as the pipeline hands it out.
struct TDataReaderFrame {
    int64_t FrameNumber = 0;
    TDIB* Picture = nullptr; // the picture that was filled (the caller's or the scratch one)
    // With flag bit 0 (DataReader_YUVEncoder): the picture in the encoder's own form,
    // made on the reading thread; Picture may then be null or stale.
    std::shared_ptr<TMPEGVideoEncoder_YUVImage> YUV;
    bool ForcePictType = false;
    uint8_t PictType = MPEGVideoEncoder_PictureType_I;
    bool StillImage = false;
    bool ForceBitRate = false;
    uint8_t BitRateType = 0;
    int32_t BitRate = 0;
    double FrameQuality = 1.0;
    bool NewGroup = false;
    bool ForceQuantizeMatrix = false;
    TQuantizeMatrix IntraMatrix{};
    TQuantizeMatrix NonIntraMatrix{};
    bool ForceMotionSearchType = false;
    uint8_t MotionSearchType = 0;
    // Previous difference, next difference, block area (-1, -1, 0 without the scene measure).
    std::array<int32_t, 3> Analysis{-1, -1, 0};
    bool SourceReadFailed = false; // the picture is black because the source failed

    // The encoder's picture record; the picture must stay alive while it is used.
    void ToPicture(TMPEGVideoEncoder_Picture& picture) const;
};

// Places a source picture into the output size: a stretch to the output size (a
// plain copy when the sizes match). Frames go through the picture chain unless a
// stage is set with SetPictureStage.
class TPictureStage {
public:
    virtual ~TPictureStage() = default;
    virtual void Produce(const TDIB& source, TDIB& output, int32_t width, int32_t height);
};

// Volume on interleaved 16-bit samples (gain 4096 = 1.0), converting the channel
// count on the way; count is in sample frames.
void ApplyVolume16(const int16_t* in, int inChannels, int16_t* out, int outChannels, int64_t count,
                   int64_t gain4096);
// The gain (4096 = 1.0) of a volume setting, rounded half away from zero. Settings
// beyond +-1e6 saturate every sample anyway and are clamped there, so the 64-bit
// products cannot overflow; a volume that is not a number leaves the sound as it is.
int64_t VolumeGain4096(long double volume);
// Linear fades over a piece of frames starting at absolute sample position first.
void ApplyFadeIn16(int16_t* samples, int channels, int64_t count, int64_t first, int64_t fadeSamples);
void ApplyFadeOut16(int16_t* samples, int channels, int64_t count, int64_t first, int64_t fadeStart,
                    int64_t fadeSamples);
// Output frame n to a source position (before clamping to the limit).
int64_t MapOutputFrame(int64_t n, long double sourceRate, long double targetRate, bool noConvert);

class TVideoThreadReader;
struct TMPEGVideoEncodeFuncSet;
struct TMPEGVideoEncoder_ColorTables;
struct TYUVRoute;

class TMPEGEncodeJob_DataReader {
public:
    // job must outlive the pipeline. Raises EMPEGEncodeJobDataReaderError, or the
    // source errors of the readers.
    TMPEGEncodeJob_DataReader(const TMPEGEncodeJob& job, int32_t outputKind, uint32_t flags);
    ~TMPEGEncodeJob_DataReader();
    TMPEGEncodeJob_DataReader(const TMPEGEncodeJob_DataReader&) = delete;
    TMPEGEncodeJob_DataReader& operator=(const TMPEGEncodeJob_DataReader&) = delete;

    // Raises "This audio format is not supported." for anything but 8/16-bit PCM
    // with 1 or 2 channels and consistent block sizes.
    void SetOutputAudioFormat(const TPCMFormat& format);
    void SetOutputAudioRate(int32_t rate, int32_t channels);

    // Fills picture (or the scratch picture when null) with output frame n: from the
    // read-ahead thread while it runs (frames in order only), otherwise directly.
    void GetVideoFrame(TDIB* picture, TDataReaderFrame& frame, int64_t n);
    // Reads output frame n into picture under the read lock, bypassing the
    // read-ahead thread (which reads through here).
    void ReadVideoFrame(TDIB& picture, TDataReaderFrame& frame, int64_t n);
    // Stops any read-ahead; with videoFetchBytes > 0 starts a read-ahead thread at
    // firstFrame holding about that many bytes of pictures. Audio is read on demand.
    void StartReadAhead(int64_t videoFetchBytes, bool memoryCheck, int64_t audioFetchBytes,
                        int64_t firstFrame);
    void StopReadAhead();
    // The running read-ahead thread, or null.
    TVideoThreadReader* ReadAhead() const { return prefetch_.get(); }
    // Up to count output sample frames from first into buffer; returns the frames delivered.
    int32_t ReadAudio(int32_t count, void* buffer, int32_t bufferBytes, int64_t first);
    void DisableSceneDetection();
    // Replaces the picture chain by a plain stage (null: back to the chain).
    void SetPictureStage(std::unique_ptr<TPictureStage> stage);

    uint32_t Flags() const { return flags_; }
    // With flag bit 0: the format of the YUV pictures handed out (the encoder's).
    bool DeliversYUV() const { return yuvReady_; }
    const TMPEGVideoEncoder_ImageFormat& YUVImageFormat() const { return yuvFormat_; }
    // Whether pictures come from the source's planes without a 24-bit step, and why
    // not (empty when they do).
    bool NativeYUV() const { return nativeRoute_ != nullptr; }
    const std::string& NativeYUVRefusal() const { return nativeRefusal_; }
    bool HasVideo() const { return videoReader_ && videoReader_->CanDecode(); }
    bool HasAudio() const { return audioReader_ && audioReader_->CanDecode(); }
    TVideoReader* VideoReader() const { return videoReader_.get(); }
    TAudioReader* AudioReader() const { return audioReader_.get(); }
    TLargeStream* VideoPassThrough() const { return videoPassThrough_; }
    TLargeStream* AudioPassThrough() const { return audioPassThrough_; }
    long double SourceRate() const { return sourceRate_; }
    long double TargetRate() const { return targetRate_; }
    int64_t SourceFrameCount() const { return sourceFrameCount_; }
    int64_t SourcePictureLimit() const { return sourcePictureLimit_; }
    int64_t OutputFrameCount() const { return outputFrameCount_; }
    const TMPEGVideoEncoder_Config& VideoParameters() const { return videoParameters_; }
    const TMPEGAudioEncoderConfig& AudioParameters() const { return audioParameters_; }
    int32_t SystemStreamType() const { return systemStreamType_; }
    const TPCMFormat& SourceAudioFormat() const { return sourceAudioFormat_; }
    const TPCMFormat& OutputAudioFormat() const { return outputAudioFormat_; }
    int64_t TotalOutputSamples() const { return totalOutputSamples_; }
    int64_t FadeInSamples() const { return fadeInSamples_; }
    int64_t FadeOutStart() const { return fadeOutStart_; }
    int64_t FadeOutSamples() const { return fadeOutSamples_; }
    // Pictures replaced by black and audio reads replaced by silence so far.
    int64_t BlackPictures() const { return blackPictures_; }
    int64_t SilentAudioReads() const { return silentAudioReads_; }

private:
    void FillVideoParameters();
    void ApplyOverrides(TDataReaderFrame& frame, int64_t n, int64_t source, bool pulldown);
    void ChainFrame(TDIB& target, TDataReaderFrame& frame, int64_t n);
    int64_t SourcePosition(int64_t n) const;
    bool ReadSourcePicture(int64_t s, TDIB& out);
    void SetUpYUV(const TFilterChainSettings* chainSettings);
    void ToYUV(const TDIB& picture, TDataReaderFrame& frame);
    bool NativeFrame(TDataReaderFrame& frame, int64_t n);

    const TMPEGEncodeJob& job_;
    int32_t outputKind_;
    uint32_t flags_;
    std::unique_ptr<TVideoReader> videoReader_;
    std::unique_ptr<TAudioReader> audioReader_;
    TLargeStream* videoPassThrough_ = nullptr;
    TLargeStream* audioPassThrough_ = nullptr;
    long double sourceRate_ = 0, targetRate_ = 0;
    int64_t sourceFrameCount_ = 0, sourcePictureLimit_ = 0, outputFrameCount_ = 0;
    TMPEGVideoEncoder_Config videoParameters_;
    TMPEGAudioEncoderConfig audioParameters_;
    int32_t systemStreamType_ = 0;
    std::unique_ptr<TPictureStage> stage_; // set: used instead of the chain
    std::unique_ptr<TFrameProvider> provider_;
    std::unique_ptr<TFilterChain> chain_;
    bool fieldOverrides_ = false; // override frame numbers count fields
    TSceneChangeDetector sceneDetector_;
    TDIB sourcePicture_, scratchPicture_;
    int64_t sourcePictureNumber_ = -1;
    bool sourcePictureValid_ = false;
    TPCMFormat sourceAudioFormat_, outputAudioFormat_;
    int64_t totalOutputSamples_ = 0, fadeInSamples_ = 0, fadeOutStart_ = 0, fadeOutSamples_ = 0;
    std::vector<uint8_t> audioScratch_;
    int64_t blackPictures_ = 0, silentAudioReads_ = 0;
    bool sceneDetection_ = false;
    std::mutex readLock_;
    std::mutex prefetchLock_; // guards prefetch_: its creation, removal and use
    std::unique_ptr<TVideoThreadReader> prefetch_;
    // The encoder's picture form (flag bit 0).
    bool yuvReady_ = false;
    TMPEGVideoEncoder_ImageFormat yuvFormat_;
    std::unique_ptr<TMPEGVideoEncodeFuncSet> yuvFuncs_;
    std::unique_ptr<TMPEGVideoEncoder_ColorTables> yuvTables_;
    std::unique_ptr<TYUVRoute> nativeRoute_;
    std::string nativeRefusal_;
};

} // namespace korvane
