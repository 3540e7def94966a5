/*
 * Checks that every output differs from each input and from every earlier output, throwing on the
 * first clash. TToolOutput writes an existing non-regular target in place; otherwise it writes to
 * a hidden temporary file beside the target. Commit renames that file over the target, and the
 * destructor deletes it if Commit was never reached. TPrivateFolder creates a unique folder under
 * the temporary folder and removes it, contents included, when destroyed.
 */
#include "system/tool/ToolOutput.h"

#include "base/Format.h"
#include "platform/PosixFile.h"
#include "streams/StreamErrors.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

namespace {
std::string Resolved(const std::string& name) {
    std::error_code ec;
    // weakly_canonical resolves links in the existing part of the path and normalises dot
    // segments; on error the name is kept as given.
    const auto p = std::filesystem::weakly_canonical(std::filesystem::absolute(name, ec), ec);
    return ec ? name : p.string();
}

bool SameTarget(const std::string& a, const std::string& b) {
    return platform::SameFile(a, b) || Resolved(a) == Resolved(b);
}
} // namespace

void CheckToolOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
    for (size_t i = 0; i < outputs.size(); ++i) {
        for (const auto& in : inputs)
            if (SameTarget(outputs[i], in))
                throw EToolOutputClash(Format("The output file %s is the input file %s.", outputs[i], in));
        // Only earlier outputs are compared, so each pair is checked once and the later name is
        // reported.
        for (size_t j = 0; j < i; ++j)
            if (SameTarget(outputs[i], outputs[j]))
                throw EToolOutputClash(Format("The output file %s is named twice.", outputs[i]));
    }
}

TToolOutput::TToolOutput(const std::string& target) : target_(target) {
    struct stat st {};
    // temp_ stays empty here, so Commit renames nothing and the destructor deletes nothing.
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        stream_ = FileStreamClass()(target, 0, fmOpenWrite | fmShareDenyWrite);
        return;
    }
    const size_t slash = target.find_last_of('/');
    // A bare name uses ".", a file in the root "/": "out/a.mpg" gives the pattern
    // "out/.a.mpg.XXXXXX".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = folder + "/." + base + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = ::mkstemp(path.data()); // reserves a fresh name beside the target
    if (fd < 0) throw EFCreateError(target);
    ::close(fd);
    temp_.assign(path.data());
    try {
        stream_ = FileStreamClass()(temp_, 0, fmCreate);
    } catch (...) {
        // The name mkstemp reserved is removed before the error propagates.
        platform::DeleteFile(temp_);
        throw;
    }
}

TToolOutput::~TToolOutput() {
    if (committed_) return;
    // The stream is closed before its file is deleted.
    stream_.reset();
    if (!temp_.empty()) platform::DeleteFile(temp_);
}

void TToolOutput::Commit() {
    stream_->Close();
    stream_.reset();
    if (!temp_.empty()) {
        struct stat st {};
        // A replaced file keeps its permissions; a new one gets the usual ones.
        const mode_t umaskNow = ::umask(0);
        ::umask(umaskNow);
        // A new target with umask 022 gets 0644.
        const mode_t mode = ::stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~umaskNow);
        ::chmod(temp_.c_str(), mode);
        // Renaming within one folder replaces the target in one step; on failure committed_ stays
        // false and the destructor deletes the temporary file.
        if (std::rename(temp_.c_str(), target_.c_str()) != 0) throw EFCreateError(target_);
    }
    committed_ = true;
}

TPrivateFolder::TPrivateFolder() {
    std::string pattern = platform::TempFolder() + "korvane-XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    if (!::mkdtemp(path.data())) throw EFCreateError(pattern);
    path_.assign(path.data());
}

TPrivateFolder::~TPrivateFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

} // namespace korvane
