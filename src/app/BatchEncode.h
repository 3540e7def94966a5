#pragma once
// Running a batch list without a window: one item after another, a result log whose
// blocks are appended to "ResultLog.txt" as each item ends, stop and "finish after
// this one". The encoder is a callable so that any front (korvane-cli, the batch
// window, tests) supplies its own run of one job.
#include "job/BatchEncodeList.h"
#include "job/outputs/OutputKind.h" // SetOutputFileName

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

enum class TBatchItemOutcome { Succeeded, Failed, Aborted };

struct TBatchItemResult {
    TBatchItemOutcome Outcome = TBatchItemOutcome::Succeeded;
    std::string Message; // the error's text for Failed
};

// Encodes one job copy to its OutputFileType. It reports a user stop as Aborted
// (a thrown EAbort counts the same); any other exception counts as Failed.
using TBatchEncoder = std::function<TBatchItemResult(const TMPEGEncodeJob& job)>;

// "Outputting to %s ... (Remaining %d)".
std::string BatchStatusText(const std::string& displayName, int remaining);
// "%.2d:%.2d:%.2d" of whole seconds (truncated), with a leading "-" when negative.
std::string BatchDurationText(double seconds);
// Date and time as the log shows them.
std::string BatchDateTimeText(std::chrono::system_clock::time_point when);

struct TBatchRunOptions {
    bool All = false; // clear every Encoded flag first
    // Appended (and flushed to disk) after each item; empty: no file.
    std::string LogFileName;
    const std::atomic<bool>* Abort = nullptr;           // stop now
    const std::atomic<bool>* FinishAfterThis = nullptr; // stop after the current item
    std::function<void(const std::string& status)> OnStatus;
    std::function<void(const std::vector<std::string>& block)> OnBlock;
    // After each item, e.g. to save the list's state.
    std::function<void(const TBatchEncodeList& list)> OnItemDone;
    // For tests: the clock of the log.
    std::function<std::chrono::system_clock::time_point()> Now;
};

struct TBatchRunResult {
    std::vector<std::string> Log; // the whole result log
    int Taken = 0, Succeeded = 0, Failed = 0;
    bool Aborted = false;
    int NotEncoded = 0;
    // Every item taken succeeded and none was left untaken.
    bool AllSucceeded() const { return Taken > 0 && Succeeded == Taken && !Aborted && NotEncoded == 0; }
};

// Number of items that a run (with or without All) would take.
int PendingCount(const TBatchEncodeList& list, bool all);

// One run of a list taken step by step, for fronts that encode elsewhere (the
// desktop program encodes on a worker thread while its window keeps the list):
// Next marks and returns the item to encode, Finish records its outcome, End
// writes the closing blocks. Items are re-examined on every Next, so items added
// or moved meanwhile are taken in their new order. The list must not lose the
// item between Next and Finish.
class TBatchRun {
public:
    // Writes the log's header (raises when the log file cannot be written).
    TBatchRun(TBatchEncodeList& list, const TBatchRunOptions& options);
    // The next item (marked Working), or null when the run is over or stopped.
    TBatchEncodeItem* Next();
    // The item Next returned, while it is encoded.
    TBatchEncodeItem* Current() const { return current_; }
    // Records the outcome of the current item.
    void Finish(const TBatchItemResult& result);
    // Ends the run (an item still open counts as aborted).
    TBatchRunResult End();
    // Runs encoder on job, turning its exceptions into outcomes.
    static TBatchItemResult Encode(const TBatchEncoder& encoder, const TMPEGEncodeJob& job);

private:
    std::chrono::system_clock::time_point Now() const;
    bool AbortRequested() const;
    void Emit(const std::vector<std::string>& block);

    TBatchEncodeList& list_;
    TBatchRunOptions options_;
    TBatchRunResult result_;
    TBatchEncodeItem* current_ = nullptr;
    bool stopped_ = false;
    std::chrono::system_clock::time_point start_, itemStart_;
};

// Runs the list. Items are taken in the list's current order, re-examined after
// each one. Never throws for an item's error; a log file that cannot be written
// raises before any item is taken.
TBatchRunResult RunBatch(TBatchEncodeList& list, const TBatchEncoder& encoder,
                         const TBatchRunOptions& options);

// Appends lines to a log file and flushes them to disk; raises on failure.
void AppendLogLines(const std::string& fileName, const std::vector<std::string>& lines);
// Writes the finished log over the file (temporary file, fsync, rename).
void WriteLogFile(const std::string& fileName, const std::vector<std::string>& lines);
// Reads a left-behind result log (lines without their ends); empty when missing.
std::vector<std::string> ReadLogFile(const std::string& fileName);

// The encoder that runs a job through the encode run: MPEG output; the other
// kinds are reported as failures. Existing outputs are replaced (an item is an
// explicit request for its output); a failed run leaves the old file in place.
struct TEncodeRunBatchOptions {
    const std::atomic<bool>* Abort = nullptr;
    std::function<void(const std::string& line)> OnLog;
    std::function<void(double fraction)> OnProgress;
};
TBatchEncoder EncodeRunBatchEncoder(const TEncodeRunBatchOptions& options);

// A job's output name and description as the batch list and its log show them (the
// plain output name, or the error text, when the job cannot say).
std::string JobDisplayName(const TMPEGEncodeJob& job);
std::string JobDescription(const TMPEGEncodeJob& job);

// The per-user files: "ResultLog.txt" and "CurrentBatch.kvb" in the configuration folder.
std::string ResultLogFileName();
std::string CurrentBatchFileName();
std::string CurrentJobFileName(); // "CurrentCfg.kvp"

} // namespace korvane
