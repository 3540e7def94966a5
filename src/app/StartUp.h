#pragma once
// The start-up flow of the switches "comment", "mpegtool", "encode", "batch" and
// "close", for the desktop program: it supplies the windows through hooks, so the
// flow itself runs (and is tested) without any.
#include "app/BatchEncode.h"
#include "app/Parameter.h"

#include <functional>
#include <string>
#include <vector>

namespace korvane {

inline constexpr int kExitUsage = 2;

struct TStartUpHooks {
    // Information box (the comment switch): title, text.
    std::function<void(const std::string& title, const std::string& text)> ShowInformation;
    // Errors; unattended runs (close) print them and never wait.
    std::function<void(const std::string& text)> ShowError;
    // The result log left by an earlier run, or the log of this run's batch.
    std::function<void(const std::string& title, const std::vector<std::string>& lines)> ShowLog;
    // Runs the MPEG tool as the only window; returns the exit code.
    std::function<int()> RunMPEGTool;
    // Runs the main window until it closes (no "close"); returns the exit code.
    std::function<int()> RunMainWindow;
    // Encodes one job to its output kind.
    TBatchEncoder Encode;
    // The batch run's stop flags and status line.
    const std::atomic<bool>* Abort = nullptr;
    const std::atomic<bool>* FinishAfterThis = nullptr;
    std::function<void(const std::string& status)> OnStatus;
    // The per-user files; empty: the configuration folder's.
    std::string CurrentJobFile, CurrentBatchFile, ResultLogFile;
};

// What start-up left for the desktop program's windows.
struct TStartUpState {
    TMPEGEncodeJob CurrentJob;
    TBatchEncodeList Batch;
    bool BatchLoaded = false;         // Batch holds a list
    bool BatchFromFile = false;       // ...named on the command line: never saved as the current batch
    bool CurrentBatchDamaged = false; // the current batch file failed to load: never save over it
};

// The switch table's usage problem ("" when fine): unknown switches and more than
// one file parameter.
std::string StartUpUsageProblem(const TParameter& parameter);

// The whole flow; returns the exit code: with "close" 0 when everything succeeded,
// 1 otherwise; 2 for a usage error; without "close" the main window's.
int RunStartUp(const TParameter& parameter, const TStartUpHooks& hooks, TStartUpState& state);

} // namespace korvane
