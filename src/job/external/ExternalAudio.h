#pragma once
// The encode run's steps with external audio tools: resampling the job's sound
// before the run, and encoding the whole sound with an external MPEG audio
// encoder (the only way to Layer III). Each step writes a temporary WAVE, runs the
// tool (ToolProcess), appends what the tool printed to the encode log, and accepts
// the result only when it is what was asked for. Temporary files live in the run's
// private folder, are created only once the tool's command line exists and are
// removed on every path.
#include "job/DataReader.h"
#include "job/MPEGEncodeJob.h"
#include "job/external/ToolDescription.h"
#include "streams/LargeStream.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace korvane {

// The environment's tool settings a run uses.
struct TExternalToolSettings {
    bool UseMPEGAudioEncoder2 = false;
    std::string MPEGAudioEncoderFileName2;
    bool UseMPEGAudioEncoder3 = false;
    std::string MPEGAudioEncoderFileName3;
    bool UseResampler = false;
    std::string ResamplerFileName;
    std::string DescriptionFileName; // the ".acf" file; "" when there is none
};

struct TExternalStepContext {
    std::string TempFolder; // the run's private folder (ends with '/')
    const std::atomic<bool>* Abort = nullptr;
    std::function<void(const std::string& line)> Log;
    int TerminateGraceMilliseconds = 5000;
};

// The external encoder for an audio stream type (0..2 for Layers I..III), "" for none.
std::string ExternalEncoderProgram(const TExternalToolSettings& settings, uint8_t audioStreamType);

// Resamples the copy's sound with the external resampler when it is switched on and
// the source rate differs from the MPEG sampling rate: afterwards the copy's audio
// source is the resampled WAVE in the private folder (range and effects already
// applied). Returns whether that happened; a tool that does not describe the rates
// leaves the copy as it was. Raises EExternalToolError or EAbort.
bool ResampleJobAudio(TMPEGEncodeJob& copy, bool videoWanted, const TExternalToolSettings& settings,
                      const TExternalStepContext& context);

// Writes the pipeline's whole sound to a WAVE, encodes it with program and returns
// the name of the checked MPEG audio result in the private folder (the caller
// removes it). Raises EExternalToolError or EAbort.
std::string EncodeAudioExternally(TMPEGEncodeJob_DataReader& reader, const std::string& program,
                                  const TExternalToolSettings& settings, const TExternalStepContext& context);

// Writes the pipeline's sound at its output format into a new WAVE file (16-byte
// PCM format record), in steps of ten pictures; raises EAbort when stopped.
void WriteTemporaryWave(TMPEGEncodeJob_DataReader& reader, const std::string& fileName,
                        const TExternalStepContext& context);

// Opens an external result for reading.
std::unique_ptr<TLargeFileStream> OpenExternalAudioResult(const std::string& fileName);
// Copies a whole stream from its start to the end of another.
void CopyWholeStream(TLargeStream& from, TLargeStream& to);

// Whether an MPEG audio file is what the configuration asks for: it starts with a
// frame header and every frame has the layer, sampling rate, bit rate and mode
// asked for, covering about expectedSamples. "" when it is, else why not.
std::string CheckMPEGAudioResult(const std::string& fileName, const TMPEGAudioEncoderConfig& asked,
                                 int64_t expectedSamples);
// The same for a resampled WAVE: 16-bit PCM at rate with channels, about expectedFrames long.
std::string CheckWaveResult(const std::string& fileName, int32_t rate, int32_t channels,
                            int64_t expectedFrames);

} // namespace korvane
