#pragma once
// Running one external program: an argument vector through posix_spawn (never a
// shell), standard input from /dev/null, standard output and error into a file
// (so a chatty program never blocks on a pipe nobody reads), its own process
// group, and a stop that terminates it (SIGTERM, then SIGKILL after a grace time)
// and always waits for it.
#include <atomic>
#include <string>
#include <vector>

namespace korvane {

struct TToolProcessResult {
    bool Started = false;
    int StartError = 0;  // errno of a failed start
    bool Exited = false; // ended through exit (else by a signal)
    int ExitStatus = -1;
    int Signal = 0;
    bool Stopped = false; // ended by the stop flag
    bool Success() const { return Started && Exited && ExitStatus == 0 && !Stopped; }
};

struct TToolProcessOptions {
    std::string WorkingFolder;  // "" keeps ours
    std::string OutputFileName; // receives standard output and error; "" discards them
    const std::atomic<bool>* Stop = nullptr;
    int PollMilliseconds = 50;
    int TerminateGraceMilliseconds = 5000; // between SIGTERM and SIGKILL
};

// Runs program with arguments (program is argv[0]) and waits for it.
TToolProcessResult RunToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                                  const TToolProcessOptions& options);

} // namespace korvane
