/*
 * Starts an external program with posix_spawn and waits for it by polling. RunToolProcess prepares
 * the child's descriptors, folder, process group and signal state in a TSpawnSetup, spawns it,
 * then polls waitpid without blocking so the stop flag is read between polls. Once the flag is
 * set, Terminate signals the whole group and reaps the child. Record copies a wait status into the
 * result.
 */
#include "job/external/ToolProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvane {

namespace {

// Destroys the file actions and attributes on every return from RunToolProcess, including the
// early one after a failed spawn.
struct TSpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    TSpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~TSpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

void Record(int status, TToolProcessResult& result) {
    if (WIFEXITED(status)) {
        result.Exited = true;
        result.ExitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.Signal = WTERMSIG(status);
    }
}

// Terminates the program's process group and waits for the program.
void Terminate(pid_t pid, int graceMilliseconds, TToolProcessResult& result) {
    ::kill(-pid, SIGTERM);
    // The child is polled every 20 ms during the grace time; a waitpid failure other than an
    // interruption ends the wait without recording a status.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMilliseconds);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            Record(status, result);
            return;
        }
        if (done < 0 && errno != EINTR) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return;
    Record(status, result);
}

} // namespace

TToolProcessResult RunToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                                  const TToolProcessOptions& options) {
    TToolProcessResult result;
    TSpawnSetup setup;
    // The child performs these actions in order: descriptor 1 is opened on the output file before
    // descriptor 2 becomes its copy, so both streams share one append-mode file.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string output = options.OutputFileName.empty() ? "/dev/null" : options.OutputFileName;
    posix_spawn_file_actions_addopen(&setup.actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&setup.actions, STDOUT_FILENO, STDERR_FILENO);
    if (!options.WorkingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&setup.actions, options.WorkingFolder.c_str());
    // Its own process group, so that a stop reaches whatever the program started
    // and a terminal's Ctrl-C comes to us first; default signal handling and an
    // empty mask whatever ours are.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (const int s : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&defaults, s);
    // Group 0 makes the child lead a new group whose ID is its PID, which is why Terminate signals
    // -pid.
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn does not search PATH, so program must be a path; it returns an error number
    // rather than setting errno.
    const int error =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (error != 0) {
        result.StartError = error;
        return result;
    }
    result.Started = true;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            Record(status, result);
            break;
        }
        // A waitpid failure other than EINTR ends the loop with Exited still false.
        if (done < 0 && errno != EINTR) break;
        if (options.Stop && options.Stop->load()) {
            result.Stopped = true;
            Terminate(pid, options.TerminateGraceMilliseconds, result);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(options.PollMilliseconds));
    }
    return result;
}

} // namespace korvane
