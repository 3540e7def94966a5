/*
 * Handles the desktop program's start-up switches. It first validates the switches, then handles
 * "comment" and "mpegtool" straight away. Otherwise it loads the saved current job, the file named
 * on the command line, the saved batch list and any leftover result log into TStartUpState. Then
 * it runs "encode" and/or "batch" and either returns the exit code or hands over to the main
 * window. All windows and encoding come through TStartUpHooks. A batch list named on the command
 * line stops the saved batch file from being loaded or overwritten, and a failed encode skips the
 * batch.
 */
#include "app/StartUp.h"

#include "app/Messages.h"
#include "base/Format.h"
#include "base/MPEGError.h"
#include "job/JobFiles.h"
#include "platform/PosixFile.h"
#include "system/demux/Comments.h"

#include <algorithm>

namespace korvane {

namespace {

// Each given switch is checked by wrapping it as "-name" in a one-argument TParameter, so the
// table is matched by the same HasSwitch rule RunStartUp uses later.
const char* const kKnownSwitches[] = {"comment", "mpegtool", "encode", "batch", "close"};

// Only '/' separates folders: "a/b/c.mpg" gives "c.mpg", and a path without a slash is returned
// whole.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void ShowError(const TStartUpHooks& hooks, const std::string& text) {
    if (hooks.ShowError) hooks.ShowError(text);
}

// The file named on the command line, loaded as the kind its header names; a
// project that fails is not retried as a batch list.
void LoadFirstFile(const std::string& name, TStartUpState& state) {
    // A settings file is rejected like an unknown one. A project replaces the current job that
    // RunStartUp has already loaded from the saved file.
    const std::vector<uint8_t> bytes = ReadJobFile(name);
    const auto detected = DetectJobFile(bytes);
    if (!detected || detected->kind == TJobFileKind::Settings)
        throw std::runtime_error(Format(Msg("%s is neither a project nor a batch list."), name));
    if (detected->kind == TJobFileKind::Project) {
        TMPEGEncodeJob job;
        LoadObjectFromBytes(job, TJobFileKind::Project, bytes);
        state.CurrentJob = job;
        return;
    }
    // Both flags are set so that the saved batch file is not loaded over this list and the list is
    // never saved as the current batch.
    TBatchEncodeList list;
    LoadObjectFromBytes(list, TJobFileKind::BatchList, bytes);
    state.Batch = list;
    state.BatchLoaded = true;
    state.BatchFromFile = true;
}

} // namespace

std::string StartUpUsageProblem(const TParameter& parameter) {
    // Only the first problem is reported, checked in this order: unknown switch, second file,
    // comment switch without a file.
    for (const std::string& s : parameter.Switches()) {
        const bool known =
            std::any_of(std::begin(kKnownSwitches), std::end(kKnownSwitches),
                        [&](const char* k) { return TParameter({std::string("-") + s}).HasSwitch(k); });
        if (!known) return Format(Msg("Unknown switch: -%s"), s);
    }
    if (parameter.FileParameters().size() > 1)
        return Format(Msg("Only one file can be given: %s"), parameter.FileParameter(1));
    if (parameter.HasSwitch("comment") && parameter.FileParameter(0).empty())
        return Msg("The comment switch needs an MPEG file.");
    return "";
}

int RunStartUp(const TParameter& parameter, const TStartUpHooks& hooks, TStartUpState& state) {
    // A usage error returns 2 before any file is read.
    if (const std::string problem = StartUpUsageProblem(parameter); !problem.empty()) {
        ShowError(hooks, problem);
        return kExitUsage;
    }
    const bool close = parameter.HasSwitch("close");

    // Any failure to read comments, like a file without them, shows "Illegal MPEG file". Carriage
    // returns become line feeds, so a CRLF pair gives two. This path returns 0 whatever "close"
    // says.
    if (parameter.HasSwitch("comment")) {
        const std::string file = parameter.FileParameter(0);
        std::string text;
        try {
            text = ReadComments(file);
        } catch (const std::exception&) {
            text.clear();
        }
        std::replace(text.begin(), text.end(), '\r', '\n');
        if (text.empty()) text = Msg("Illegal MPEG file");
        if (hooks.ShowInformation) hooks.ShowInformation(Format("%s", BaseName(file)), text);
        return 0;
    }
    // The tool's exit code is returned, or 0 when no hook is set.
    if (parameter.HasSwitch("mpegtool")) return hooks.RunMPEGTool ? hooks.RunMPEGTool() : 0;

    // Empty hook names fall back to the configuration folder's files.
    const std::string jobFile = hooks.CurrentJobFile.empty() ? CurrentJobFileName() : hooks.CurrentJobFile;
    const std::string batchFile =
        hooks.CurrentBatchFile.empty() ? CurrentBatchFileName() : hooks.CurrentBatchFile;
    const std::string logFile = hooks.ResultLogFile.empty() ? ResultLogFileName() : hooks.ResultLogFile;

    // The saved current job is shown in the window, but never encoded by a switch.
    if (platform::RegularFileExists(jobFile)) {
        try {
            state.CurrentJob.LoadFromFile(jobFile);
        } catch (const std::exception&) {
            // A damaged saved job is reset rather than stopping start-up.
            state.CurrentJob.Reset();
        }
    }
    bool haveProject = false;
    const std::string first = parameter.FileParameter(0);
    if (!parameter.FileParameters().empty()) {
        try {
            LoadFirstFile(first, state);
            // Only a project named on the command line counts for "encode"; the saved current job
            // never does.
            haveProject = !state.BatchFromFile;
        } catch (const std::exception& e) {
            ShowError(hooks, e.what());
            // Without "close" the error is shown and start-up goes on to the main window.
            if (close) return 1;
        }
    }
    if (!state.BatchLoaded && platform::RegularFileExists(batchFile)) {
        try {
            state.Batch.LoadFromFile(batchFile);
            state.BatchLoaded = true;
        } catch (const std::exception& e) {
            // Marking the batch damaged keeps the later save from overwriting the unreadable file.
            // The error is shown only when "batch" asked for the list.
            state.Batch.Clear();
            state.CurrentBatchDamaged = true;
            if (parameter.HasSwitch("batch")) ShowError(hooks, Format("%s: %s", batchFile, e.what()));
        }
    }
    // The log an earlier run left behind is shown once and then deleted. Errors from ShowLog are
    // swallowed so the deletion still happens.
    if (platform::RegularFileExists(logFile)) {
        const std::vector<std::string> lines = ReadLogFile(logFile);
        try {
            if (hooks.ShowLog) hooks.ShowLog(Msg("Result of batch encode"), lines);
        } catch (const std::exception&) {
        }
        platform::DeleteFile(logFile);
    }

    int exitCode = 0;
    bool stopped = false;
    // An aborted encode is silent and a failed one shows its message. Either sets exit code 1 and
    // skips the batch.
    if (parameter.HasSwitch("encode")) {
        if (!haveProject) {
            ShowError(hooks, Msg("No project to encode."));
            exitCode = 1;
            stopped = true;
        } else {
            TBatchItemResult r;
            try {
                r = hooks.Encode(state.CurrentJob);
            } catch (const EAbort&) {
                r.Outcome = TBatchItemOutcome::Aborted;
            } catch (const std::exception& e) {
                r = {TBatchItemOutcome::Failed, e.what()};
            }
            if (r.Outcome != TBatchItemOutcome::Succeeded) {
                if (r.Outcome == TBatchItemOutcome::Failed) ShowError(hooks, r.Message);
                exitCode = 1;
                stopped = true;
            }
        }
    }
    if (parameter.HasSwitch("batch") && !stopped) {
        if (!state.BatchLoaded || state.Batch.Count() == 0) {
            ShowError(hooks, Msg("No project has registered."));
            exitCode = 1;
        } else if (PendingCount(state.Batch, false) > 0) {
            TBatchRunOptions options;
            options.LogFileName = logFile;
            options.Abort = hooks.Abort;
            options.FinishAfterThis = hooks.FinishAfterThis;
            options.OnStatus = hooks.OnStatus;
            const TBatchRunResult r = RunBatch(state.Batch, hooks.Encode, options);
            if (hooks.ShowLog) hooks.ShowLog(Msg("Result of batch encode"), r.Log);
            // The run writes its log file as it goes; once its lines are shown the file is
            // deleted.
            platform::DeleteFile(logFile);
            if (!r.AllSucceeded()) exitCode = 1;
            if (!state.BatchFromFile && !state.CurrentBatchDamaged) {
                try {
                    state.Batch.SaveToFile(batchFile);
                } catch (const std::exception&) {
                    // The list stays in memory; the window saves it again on close.
                }
            }
        }
    }
    if (close) return exitCode;
    // Without "close" the main window's exit code wins, unless no window hook is set.
    return hooks.RunMainWindow ? hooks.RunMainWindow() : exitCode;
}

} // namespace korvane
