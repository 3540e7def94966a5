#pragma once
// One MPEG encode of a job: the private copy, the source pipeline, the system
// encoder with its video and audio encoders, the analysis pass of two-pass jobs,
// the picture loop with the audio fed every ten pictures, stop handling, and the
// clean-up of everything the run created. Every front (korvane-cli, kvenc, the
// desktop window) runs encodes through here.
#include "job/DataReader.h"
#include "job/MPEGEncodeJob.h"
#include "job/external/ExternalAudio.h"
#include "video/YUVImage.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvane {

class TMPEGSystemEncoder;
class TMPEGVideoEncoder;

// Faults of the run itself (names, existing outputs, strict reading); the message is for users.
class EEncodeRunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TEncodeRunProgress {
    int64_t Position = 0; // grows over both passes of a two-pass job
    int64_t Maximum = 0;  // output frames, doubled for two-pass jobs
    int64_t Frame = 0;    // output frames done in the current pass
    int64_t FrameCount = 0;
    bool AnalysisPass = false;
    double ElapsedSeconds = 0; // since the run started
    double EncodeSeconds = 0;  // since the preparation ended
};

struct TEncodeRunOptions {
    // The environment's values that a run uses.
    std::string TempFolderName; // empty: the system's temporary folder
    bool SaveEncodeLog = false; // log to the output name with ".log"
    int32_t PreviewFrequency = 0;
    bool UseMultiProcessor = false;
    bool EnableVideoPipeline = false;
    bool EnableVideoAnalyzePipeline = false;
    // Pictures read and filtered on a thread of their own while the encoder works
    // (with UseMultiProcessor): the byte budget and the low-memory check.
    bool EnableFetchVideo = false;
    int64_t FetchSize = 16777216;
    bool FetchSizeVideoCheck = false;
    // A source's own YCbCr planes go to the encoder without a 24-bit step where the
    // picture chain allows it (false: always through 24-bit pictures).
    bool PlanePictures = true;
    // The front's choices.
    std::string LogFileName; // an explicit log file (takes the place of SaveEncodeLog's)
    bool Overwrite = false;  // replace an existing output
    bool Strict = false;     // a picture or sound that cannot be read fails the run
    const std::atomic<bool>* Abort = nullptr;
    // External audio encoders and the resampler (the environment's "ExternalTool" keys).
    TExternalToolSettings ExternalTools;
    std::function<void(const std::string& line)> OnLog;
    std::function<void(const TEncodeRunProgress&)> OnProgress;
    // Called with the pipeline once it exists (tests use it to stop at a frame).
    std::function<void(int64_t frame)> OnFrame;
    // The encoder's reconstructed pictures, every PreviewFrequency pictures; may come
    // from an encoder thread and must copy what it keeps.
    std::function<void(const TMPEGVideoEncoder_YUVImage& image, int64_t displayNumber)> OnPreview;
    // A front's last word on the video encoder: its parameter record before the
    // encoder is made, and the encoder once the run has set it up (e.g. a fixed
    // quantiser in place of rate control, every picture as a preview).
    std::function<void(TMPEGVideoEncoder_Config&)> OnVideoParameters;
    std::function<void(TMPEGVideoEncoder&)> OnVideoEncoder;
    // The system encoder after the run's streams were added and before BeginEncode
    // (a front adds streams of its own), and before EndEncode with the pictures
    // taken (it finishes what it feeds).
    std::function<void(TMPEGSystemEncoder&)> OnSystemEncoder;
    std::function<void(TMPEGSystemEncoder&, int64_t frames)> OnSystemEnd;
};

struct TEncodeRunResult {
    bool Aborted = false;
    int64_t FramesEncoded = 0;    // output frames taken through the loop
    int64_t OutputFrameCount = 0; // frames the job asked for
    int64_t AudioSamples = 0;     // PCM sample frames handed to the audio encoder
    int64_t BlackPictures = 0;    // pictures that could not be read
    int64_t SilentAudioReads = 0; // audio reads replaced by silence
    int64_t OutputBytes = 0;
    int64_t AudioFrames = 0;      // audio frames the audio encoder wrote
    int64_t SystemUnderflows = 0; // the multiplexer's buffer underflows
    std::string OutputFileName;
};

// Checks that need no file to exist: the output's name and folder, an existing
// output without overwrite, and an output (or its log) that is one of the
// sources. Raises EEncodeRunError.
void CheckEncodeOutput(const TMPEGEncodeJob& job, const TEncodeRunOptions& options);
// The same checks for an output out and its log (empty: none) of any kind.
void CheckOutputFile(const TMPEGEncodeJob& job, const std::string& out, const std::string& log,
                     const TEncodeRunOptions& options);

// The private copy of a job that a run works on.
std::unique_ptr<TMPEGEncodeJob> PrepareJob(const TMPEGEncodeJob& job);
// The same with the external resampler applied when the options ask for it; its
// files go to tempFolder (which must outlive the copy), its messages to log.
std::unique_ptr<TMPEGEncodeJob> PrepareJob(const TMPEGEncodeJob& job, const TEncodeRunOptions& options,
                                           const std::string& tempFolder,
                                           const std::function<void(const std::string&)>& log);

// Runs the job to its MPEG output. A stop (options.Abort) ends the streams
// properly, keeps the shorter output and returns with Aborted set. On an error
// nothing is left under the output's name and the exception passes on.
TEncodeRunResult EncodeMPEG(const TMPEGEncodeJob& job, const TEncodeRunOptions& options);

// The name of the log file of a run ("" when none is written).
std::string EncodeLogFileName(const TMPEGEncodeJob& job, const TEncodeRunOptions& options);

} // namespace korvane
