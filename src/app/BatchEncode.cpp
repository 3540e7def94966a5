/*
 * Runs a batch list item by item and builds its result log. RunBatch drives a TBatchRun through
 * these steps: the constructor writes the log header and resets the per-run flags, Next picks the
 * first untried item, Encode turns exceptions into outcomes, Finish records one item and emits its
 * block, and End reports the items left over and fills in the end time and total. The log is kept
 * in memory in result_.Log. When LogFileName is set, each block is also appended to the file as it
 * is produced and the whole file is rewritten at the end, so a killed run still leaves a partial
 * log on disk.
 */
#include "app/BatchEncode.h"

#include "app/ExternalToolSettings.h"
#include "app/Messages.h"
#include "app/Option.h"
#include "base/Format.h"
#include "base/MPEGError.h"
#include "job/EncodeRun.h"
#include "job/outputs/OutputRun.h"
#include "platform/UserFolders.h"
#include "streams/FileReplacing.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace korvane {

namespace {

const char* kRule = "-------------------------------------------------------------";

std::string OrNone(const std::string& text) {
    return text.empty() ? Msg("none") : text;
}

// The video and audio names come from the first source only. They show as "none" when there are no
// sources or the name is empty. A null duration leaves out the time line, which End uses for items
// that were never run.
std::vector<std::string> ItemBlock(const TMPEGEncodeJob& job, const std::string& result,
                                   const std::string* duration) {
    const bool hasSource = job.SourceList.Count() > 0;
    std::vector<std::string> block{
        kRule,
        JobDisplayName(job),
        Format(Msg("  Format: %s"), JobDescription(job)),
        Format(Msg("  Video: %s"), OrNone(hasSource ? job.SourceList[0].Video.SourceFileName : "")),
        Format(Msg("  Audio: %s"), OrNone(hasSource ? job.SourceList[0].Audio.SourceFileName : "")),
        "",
        Format(Msg("  Result: %s"), result),
    };
    if (duration) block.push_back(Format(Msg("  Dealing time: %s"), *duration));
    return block;
}

double Seconds(std::chrono::system_clock::time_point from, std::chrono::system_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Error texts may span lines; a log line holds one.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

} // namespace

std::string BatchStatusText(const std::string& displayName, int remaining) {
    return Format(Msg("Outputting to %s ... (Remaining %d)"), displayName, remaining);
}

// Seconds are truncated toward zero, so 3725.9 becomes DurationText(3725). A NaN or infinite value
// gives zero time. A negative span, which can happen if the clock moves back, gets a leading "-".
std::string BatchDurationText(double seconds) {
    const double whole = std::trunc(seconds);
    if (!std::isfinite(whole)) return "00:00:00";
    const auto s = static_cast<int64_t>(whole);
    return s < 0 ? "-" + DurationText(-s) : DurationText(s);
}

std::string BatchDateTimeText(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[64];
    // strftime returns 0 when the text does not fit the buffer; an empty string is returned in
    // that case.
    if (std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local) == 0) return "";
    return buffer;
}

// With all set every item counts; otherwise only items not yet marked Encoded count.
int PendingCount(const TBatchEncodeList& list, bool all) {
    int count = 0;
    for (size_t i = 0; i < list.Count(); ++i)
        if (all || !list[i].Encoded) ++count;
    return count;
}

void AppendLogLines(const std::string& fileName, const std::vector<std::string>& lines) {
    // The file is opened for appending and is created with owner-only permissions if missing. The
    // loop handles partial writes and retries after EINTR, and a write of zero bytes counts as a
    // failure.
    const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error(Format("%s: %s", fileName, std::strerror(errno)));
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += static_cast<size_t>(n);
    }
    // fsync puts the block on disk before returning, so it survives if the process is killed next.
    // errno is saved before close so that close cannot replace the reported error.
    if (ok) ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok) throw std::runtime_error(Format("%s: %s", fileName, std::strerror(saved)));
}

void WriteLogFile(const std::string& fileName, const std::vector<std::string>& lines) {
    std::vector<uint8_t> bytes;
    for (const std::string& line : lines) {
        bytes.insert(bytes.end(), line.begin(), line.end());
        bytes.push_back('\n');
    }
    // The whole log file is replaced with the full set of lines.
    WriteFileReplacing(fileName, bytes);
}

// A missing or unreadable file gives an empty vector. A CR left at the end of each line is
// removed.
std::vector<std::string> ReadLogFile(const std::string& fileName) {
    std::vector<std::string> lines;
    std::ifstream in(fileName, std::ios::binary);
    // A log is a few lines per item; a huge file is not ours.
    constexpr size_t kMaxLines = 1000000;
    std::string line;
    while (lines.size() < kMaxLines && std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TBatchRun::TBatchRun(TBatchEncodeList& list, const TBatchRunOptions& options)
    : list_(list), options_(options) {
    start_ = Now();
    // The End and Dealing time lines start blank at indexes 1 and 2, and End overwrites them in
    // place, so the header order must stay as it is. Writing the header replaces any old log
    // before the first item runs.
    result_.Log = {Format(Msg("Start: %s"), BatchDateTimeText(start_)), Format(Msg("End: %s"), ""),
                   Format(Msg("Dealing time: %s"), "")};
    if (!options_.LogFileName.empty()) WriteLogFile(options_.LogFileName, result_.Log);
    // --all clears every Encoded mark. Tried and Working are reset for every item, so state from a
    // previous run cannot make the runner skip items.
    if (options_.All)
        for (size_t i = 0; i < list_.Count(); ++i)
            list_[i].Encoded = false;
    for (size_t i = 0; i < list_.Count(); ++i) {
        list_[i].Tried = false;
        list_[i].Working = false;
    }
}

std::chrono::system_clock::time_point TBatchRun::Now() const {
    // The caller may supply its own clock through options_.Now; otherwise the system clock is
    // used.
    return options_.Now ? options_.Now() : std::chrono::system_clock::now();
}

bool TBatchRun::AbortRequested() const {
    return options_.Abort && options_.Abort->load();
}

// The block is stored in memory first, then appended to the file. A failed append is ignored,
// because End rewrites the whole file.
void TBatchRun::Emit(const std::vector<std::string>& block) {
    result_.Log.insert(result_.Log.end(), block.begin(), block.end());
    if (!options_.LogFileName.empty()) {
        try {
            AppendLogLines(options_.LogFileName, block);
        } catch (const std::exception&) {
            // The log in memory is complete and is written again at the end.
        }
    }
    if (options_.OnBlock) options_.OnBlock(block);
}

TBatchEncodeItem* TBatchRun::Next() {
    // Returns null once the run has stopped, while an item is still open, or after an abort is
    // requested.
    if (stopped_ || current_ || AbortRequested()) return nullptr;
    int remaining = 0;
    TBatchEncodeItem* next = nullptr;
    for (size_t i = 0; i < list_.Count(); ++i) {
        TBatchEncodeItem& item = list_[i];
        // Encoded items are marked Tried here so they are skipped. remaining includes the chosen
        // item, which is why the status shows remaining - 1; with 3 pending items the first status
        // reads "Remaining 2".
        item.Tried = item.Tried || item.Encoded;
        if (item.Tried) continue;
        ++remaining;
        if (!next) next = &item;
    }
    if (!next) return nullptr;
    next->Tried = true;
    next->Working = true;
    next->InformationText = Msg("Working");
    current_ = next;
    itemStart_ = Now();
    ++result_.Taken;
    if (options_.OnStatus) options_.OnStatus(BatchStatusText(JobDisplayName(next->Job), remaining - 1));
    return next;
}

// EAbort is caught before std::exception and becomes Aborted with no message. Any other
// std::exception becomes Failed with its what() text.
TBatchItemResult TBatchRun::Encode(const TBatchEncoder& encoder, const TMPEGEncodeJob& job) {
    try {
        return encoder(job);
    } catch (const EAbort&) {
        return {TBatchItemOutcome::Aborted, {}};
    } catch (const std::exception& e) {
        return {TBatchItemOutcome::Failed, e.what()};
    }
}

void TBatchRun::Finish(const TBatchItemResult& r) {
    if (!current_) return;
    TBatchEncodeItem& item = *current_;
    current_ = nullptr;
    std::string text = Msg("Succeeded");
    switch (r.Outcome) {
    case TBatchItemOutcome::Succeeded:
        item.Encoded = true;
        ++result_.Succeeded;
        break;
    case TBatchItemOutcome::Aborted:
        result_.Aborted = true;
        text = Msg("Aborted by user");
        break;
    case TBatchItemOutcome::Failed:
        ++result_.Failed;
        // An empty failure message falls back to a plain "Failed".
        text = r.Message.empty() ? "Failed" : OneLine(r.Message);
        break;
    }
    if (result_.Aborted && item.Encoded) item.Encoded = false;
    item.InformationText = text;
    const std::string duration = BatchDurationText(Seconds(itemStart_, Now()));
    item.Working = false;
    Emit(ItemBlock(item.Job, text, &duration));
    if (options_.OnItemDone) options_.OnItemDone(list_);
    // The run stops after an aborted item, or when the caller sets FinishAfterThis, which ends the
    // run after the current item without aborting it.
    stopped_ = result_.Aborted || (options_.FinishAfterThis && options_.FinishAfterThis->load());
}

TBatchRunResult TBatchRun::End() {
    // An item still open at End is recorded as aborted, and an abort request alone also marks the
    // result aborted.
    if (current_) Finish({TBatchItemOutcome::Aborted, {}});
    if (AbortRequested()) result_.Aborted = true;
    for (size_t i = 0; i < list_.Count(); ++i) {
        TBatchEncodeItem& item = list_[i];
        // Items that were neither tried nor encoded get a "not encoded" block and are counted in
        // NotEncoded.
        if (item.Tried || item.Encoded) continue;
        item.InformationText = Msg("It was not encoded.");
        ++result_.NotEncoded;
        Emit(ItemBlock(item.Job, item.InformationText, nullptr));
    }
    // Tried is cleared afterwards so the list does not keep per-run state.
    for (size_t i = 0; i < list_.Count(); ++i)
        list_[i].Tried = false;
    const std::vector<std::string> closing{kRule};
    Emit(closing);
    const auto end = Now();
    // The closing rule has already been emitted; now the two header placeholders are filled in and
    // the whole file is rewritten.
    result_.Log[1] = Format(Msg("End: %s"), BatchDateTimeText(end));
    result_.Log[2] = Format(Msg("Dealing time: %s"), BatchDurationText(Seconds(start_, end)));
    if (!options_.LogFileName.empty()) {
        try {
            WriteLogFile(options_.LogFileName, result_.Log);
        } catch (const std::exception&) {
            // The appended blocks stay; the caller shows the log from memory.
        }
    }
    return result_;
}

TBatchRunResult RunBatch(TBatchEncodeList& list, const TBatchEncoder& encoder,
                         const TBatchRunOptions& options) {
    TBatchRun run(list, options);
    // The loop ends when Next returns null: after a stop, after an abort request, or when no
    // untried item remains.
    while (TBatchEncodeItem* item = run.Next())
        run.Finish(TBatchRun::Encode(encoder, item->Job));
    return run.End();
}

TBatchEncoder EncodeRunBatchEncoder(const TEncodeRunBatchOptions& batchOptions) {
    // The options are captured by copy, and the environment is read again for each job, so each
    // item uses the settings current at its start. Existing outputs are overwritten.
    return [batchOptions](const TMPEGEncodeJob& job) {
        TEncodeRunOptions options = EnvironmentRunOptions(Environment());
        options.Overwrite = true;
        options.Abort = batchOptions.Abort;
        options.OnLog = batchOptions.OnLog;
        if (batchOptions.OnProgress)
            options.OnProgress = [f = batchOptions.OnProgress](const TEncodeRunProgress& p) {
                // Progress is reported only when Maximum is positive, which avoids a division by
                // zero. For example, position 50 of 200 reports 0.25.
                if (p.Maximum > 0) f(static_cast<double>(p.Position) / static_cast<double>(p.Maximum));
            };
        const TEncodeRunResult r = EncodeJob(job, options);
        if (r.Aborted) return TBatchItemResult{TBatchItemOutcome::Aborted, {}};
        // A run that was not aborted returns a default-constructed result. Exceptions from
        // EncodeJob reach TBatchRun::Encode unchanged.
        return TBatchItemResult{};
    };
}

// Each file name is the config folder name with the file name appended directly.
std::string ResultLogFileName() {
    return platform::UserConfigFolder() + "ResultLog.txt";
}
std::string CurrentBatchFileName() {
    return platform::UserConfigFolder() + "CurrentBatch.kvb";
}
std::string CurrentJobFileName() {
    return platform::UserConfigFolder() + "CurrentCfg.kvp";
}

// When the display name cannot be built, the raw OutputFileName is returned instead.
std::string JobDisplayName(const TMPEGEncodeJob& job) {
    try {
        return job.GetOutputDisplayName(job.OutputFileType);
    } catch (const std::exception&) {
        return job.OutputFileName;
    }
}

// When the description cannot be built, the error text is returned as the description.
std::string JobDescription(const TMPEGEncodeJob& job) {
    try {
        return job.GetOutputDescription(job.OutputFileType);
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace korvane
