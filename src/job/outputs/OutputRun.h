#pragma once
// Runs of the output kinds besides MPEG: AVI (video through a compressor or
// uncompressed, audio through a codec or PCM), WAVE, and numbered still images.
// Each takes the same preparation, source pipeline, stop handling, progress and
// file rules as the MPEG run; only the writer differs.
#include "job/EncodeRun.h"
#include "job/MPEGEncodeJob.h"

#include <string>

namespace korvane {

TEncodeRunResult EncodeAVI(const TMPEGEncodeJob& job, const TEncodeRunOptions& options);
TEncodeRunResult EncodeWAVE(const TMPEGEncodeJob& job, const TEncodeRunOptions& options);
TEncodeRunResult EncodeImages(const TMPEGEncodeJob& job, const TEncodeRunOptions& options);

// Runs the job to the output its OutputFileType names: every front calls this.
TEncodeRunResult EncodeJob(const TMPEGEncodeJob& job, const TEncodeRunOptions& options);

// The text for --help: the four-character codes and audio formats this build writes.
std::string OutputCodecsHelp();

} // namespace korvane
