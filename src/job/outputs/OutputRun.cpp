/*
 * Prepares every output run the same way before its writer starts: the output and log checks, the
 * private job copy, the inverse-telecine analysis for picture outputs, the clock and the log. It
 * also reports unreadable source pictures, sends a job to the run of its output kind, and builds
 * the help text of codes and audio formats. TOutputRunStart must be constructed before a run reads
 * its sources, because its constructor produces the job copy the reader is built from.
 */
#include "job/outputs/OutputRun.h"

#include "base/Format.h"
#include "filters/Ivtc.h"
#include "job/outputs/ACMEncoder.h"
#include "job/outputs/OutputRunParts.h"
#include "job/outputs/VFWVideoEncoder.h"
#include "platform/PrivateFolder.h"

namespace korvane {

TOutputRunStart::TOutputRunStart(const TMPEGEncodeJob& job, const std::string& out,
                                 const TEncodeRunOptions& options, bool video)
    : options_(options) {
    std::string log = options.LogFileName;
    // Without an explicit log name and with SaveEncodeLog set, the log sits beside the output,
    // e.g. "movie.avi" gives "movie.log".
    if (log.empty() && options.SaveEncodeLog && !out.empty()) log = ChangeExtension(out, ".log");
    // The output and log checks come before the stale temporary folders are removed and the job is
    // copied, so a refused output leaves nothing changed.
    CheckOutputFile(job, out, log, options);
    platform::TPrivateFolder::RemoveStale(options.TempFolderName);
    copy_ = PrepareJob(job);
    // The analysis runs on the copy, so the caller's job stays untouched; outputs without pictures
    // skip it.
    if (video) PrepareInverseTelecine(*copy_, {IvtcCacheFolder(), options.Abort, {}, nullptr});
    // The preparation time is stamped after copying and analysis, so it covers both.
    clock.prepared = TRunClock::TClock::now();
    log_ = std::make_unique<TLogFile>(log);
}

void TOutputRunStart::Log(const std::string& line) {
    log_->Write(line);
    if (options_.OnLog) options_.OnLog(line);
}

void TOutputRunStart::CheckPicture(bool readFailed, int64_t frameNumber) {
    if (!readFailed) return;
    // The failure is always logged first; with Strict it then ends the run, otherwise the run goes
    // on with the black picture.
    Log(Format("Picture %d of the source could not be read; a black picture takes its place.", frameNumber));
    if (options_.Strict)
        throw EEncodeRunError(Format("Picture %d of the source could not be read.", frameNumber));
}

TEncodeRunResult EncodeJob(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    switch (job.OutputFileType) {
    case jobenum::OutputFileType::MPEG:
        return EncodeMPEG(job, options);
    case jobenum::OutputFileType::AVI:
        return EncodeAVI(job, options);
    case jobenum::OutputFileType::WAVE:
        return EncodeWAVE(job, options);
    case jobenum::OutputFileType::Graphic:
        return EncodeImages(job, options);
    }
    // Reached only for an OutputFileType outside the four handled values.
    throw EEncodeRunError("Unknown output kind.");
}

std::string OutputCodecsHelp() {
    std::string text = "  AVI video codes (Job.OutputConfig_AVI.VideoCodecHandler or --video-codec):\n";
    for (const TVideoCodecEntry& e : VideoCodecTable()) {
        text += Format("    %s  %-24s %s\n", FourCCToText(e.FourCC), e.Description,
                       VideoCodecAvailable(e) ? (e.Lossless ? "lossless" : "available") : "not available");
    }
    text += Format("  AVI and WAVE audio (--audio-format): pcm[:RATE:CHANNELS:BITS] available, "
                   "mp3:KBITS[:RATE:CHANNELS] %s\n",
                   AudioCodecAvailable(WaveFormatTag_MPEGLayer3) ? "available" : "not available");
    return text;
}

} // namespace korvane
