/*
 * Implements the replace-by-rename writer. The constructor either opens an existing non-regular
 * target for direct writing, or uses mkstemp to create a hidden temporary named "." + base +
 * random suffix in the target's folder. Write loops over partial writes and keeps the first
 * failure in ok_. Commit closes the direct descriptor, or sets the permission bits, fsyncs, closes
 * and renames the temporary over the target. The destructor closes the descriptor and, unless
 * committed or direct, unlinks the temporary.
 */
#include "platform/ReplacingFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane::platform {

namespace {
std::runtime_error CreateError(const std::string& name) {
    return std::runtime_error("File " + name + " can not be created.");
}
} // namespace

TReplacingFile::TReplacingFile(const std::string& target) : target_(target) {
    // A device or pipe (/dev/null, /dev/stdout, a fifo) is written in place: renaming
    // over it would replace the device with a plain file.
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throw CreateError(target);
        fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd_ < 0) throw CreateError(target);
        direct_ = true;
        return;
    }
    const size_t slash = target.find_last_of('/');
    // "a/b.txt" gives folder "a", "/b.txt" gives "/", and plain "b.txt" gives ".".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    // A target ending in '/', such as "dir/", has no file name to create.
    if (base.empty()) throw CreateError(target);
    std::string pattern = folder + "/." + base + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    fd_ = ::mkstemp(path.data()); // a new name, never an existing file or link
    if (fd_ < 0) throw CreateError(target);
    temp_.assign(path.data());
}

TReplacingFile::~TReplacingFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !direct_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool TReplacingFile::Write(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (ok_ && size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever.
        if (n <= 0) {
            ok_ = false;
            break;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return ok_;
}

void TReplacingFile::Commit() {
    if (committed_) return;
    if (direct_) {
        // A failing close can report a deferred write error, so it decides success too.
        const bool ok = ok_ && ::close(fd_) == 0;
        fd_ = -1;
        if (!ok) throw std::runtime_error("Stream writing error");
        committed_ = true;
        return;
    }
    struct stat old {};
    // mkstemp creates the file with mode 0600, so fchmod is what gives a new target 0644.
    const mode_t mode = ::stat(target_.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    bool ok = ok_ && ::fchmod(fd_, mode) == 0 && ::fsync(fd_) == 0;
    // Closed even after a failure so the descriptor never leaks; the destructor then unlinks the
    // temporary because committed_ stays false.
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (!ok) throw std::runtime_error("Stream writing error");
    if (::rename(temp_.c_str(), target_.c_str()) != 0) throw CreateError(target_);
    committed_ = true;
}

} // namespace korvane::platform
