#pragma once
// Options that choose and shape a job's output on the command line (`korvane-cli encode`):
//   --output-kind mpeg|avi|wave|image   the kind to write (overrides the job's)
//   --video-codec FOURCC|none           AVI video compressor (none: uncompressed)
//   --audio-format pcm[:R:C:B]|mp3:KBITS[:R:C]
//                                       AVI or WAVE audio
//   --no-video, --no-audio              AVI without one of the streams
//   --key-frames N                      AVI key frame every N pictures (0: every picture)
//   --interleave N                      AVI sound interleaved every N pictures
//   --image-type bmp|ppm|tga|jpeg       still-image format
//   --jpeg-quality Q                    JPEG quality 0-100
// They are written into the job, and the run reads them from there like any project.
#include "job/MPEGEncodeJob.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct TOutputOptions {
    std::optional<jobenum::OutputFileType> Kind;
    std::optional<uint32_t> VideoCodec;
    std::optional<std::vector<uint8_t>> AudioFormat;
    bool NoVideo = false, NoAudio = false;
    std::optional<int32_t> KeyFrames, Interleave, JPEGQuality;
    std::optional<jobenum::GraphicOutputType> ImageType;
};

// Takes the options above out of args (the others stay, in order). False with a
// message in error for a missing or bad value.
bool TakeOutputOptions(std::vector<std::string>& args, TOutputOptions& options, std::string& error);

// Writes the options into the job. A job made from sources on the command line
// (fresh) gets the streams it has enabled for an AVI output.
void ApplyOutputOptions(const TOutputOptions& options, TMPEGEncodeJob& job, bool fresh);

extern const char* const kOutputOptionsUsage;

} // namespace korvane
