/*
 * Turns a name that cannot seek into the path of a regular file that the frame index can seek in.
 * Y4MSpooledFile returns regular files unchanged. For anything else it holds the registry lock and
 * looks up the input's device and inode, so the same pipe is copied only once. Otherwise it
 * creates the private folder if needed, copies the input with SpoolDescriptor into a new numbered
 * file, and records that file. The byte cap gLimit is shared by all spools and changed through
 * SetY4MSpoolLimit. The lock is held for the whole copy, so spools run one at a time.
 */
#include "sources/y4m/Y4MSpool.h"

#include "base/Format.h"
#include "platform/PosixFile.h"
#include "platform/PrivateFolder.h"
#include "sources/y4m/Y4MStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane {

namespace {

// Atomic so SetY4MSpoolLimit can run on another thread; each spool reads the cap once when it
// starts.
std::atomic<int64_t> gLimit{kY4MSpoolDefaultLimit};

// Files maps the source's device and inode to its copy, so a second open of a drained FIFO or of
// standard input gets the first copy. Next only grows, so names are never reused within a process.
struct TSpoolRegistry {
    std::mutex Lock;
    std::unique_ptr<platform::TPrivateFolder> Folder; // made on first use
    std::map<std::pair<dev_t, ino_t>, std::string> Files;
    int Next = 0;
};

TSpoolRegistry& Registry() {
    static TSpoolRegistry registry;
    return registry;
}

// Closes on every throw path; -1 means nothing to close.
struct TFd {
    int fd = -1;
    ~TFd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string Describe(const std::string& name) {
    return name == "-" ? std::string("standard input") : "'" + name + "'";
}

} // namespace

// stat follows symbolic links, so a link to a regular file counts as a file. A name that cannot be
// stat'ed returns false and is later reported by the open in TY4MFile.
bool IsY4MPipeName(const std::string& name) {
    if (name == "-") return true;
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) return false;
    return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void SetY4MSpoolLimit(int64_t bytes) {
    // Zero or a negative value restores the default; it does not remove the cap.
    gLimit.store(bytes > 0 ? bytes : kY4MSpoolDefaultLimit);
}

// Reads in 1 MiB blocks until read returns 0, and retries reads and writes cut short by EINTR.
// Short writes are continued from where they stopped.
int64_t SpoolDescriptor(int in, int out, int64_t limit, const std::string& what) {
    std::vector<char> buffer(1 << 20);
    int64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw EY4MError(Format("cannot read %s: %s", what, std::strerror(errno)));
        }
        if (got == 0) return total;
        // Checked before anything from this block is written. With a limit of 10 and 8 bytes
        // copied, a 3-byte read is refused because 3 > 10 - 8.
        if (got > limit - total)
            throw EY4MError(Format("%s is longer than the %d bytes a pipe may hold in the temporary folder",
                                   what, limit));
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                // A write that stores nothing without an error is treated as a full disk.
                const int e = put < 0 ? errno : ENOSPC;
                if (e == ENOSPC || e == EDQUOT || e == EFBIG)
                    throw EY4MError(
                        Format("the temporary folder is full: %s could not be kept after %d bytes "
                               "(%s)",
                               what, total + done, std::strerror(e)));
                throw EY4MError(Format("cannot keep %s in the temporary folder: %s", what, std::strerror(e)));
            }
            done += put;
        }
        total += got;
    }
}

// Two threads opening the same pipe are serialised by the lock: the second waits, then finds the
// first one's copy in the registry.
std::string Y4MSpooledFile(const std::string& name) {
    if (!IsY4MPipeName(name)) return name;
    const std::string what = Describe(name);
    TSpoolRegistry& r = Registry();
    std::lock_guard hold(r.Lock);
    TFd input;
    int in = STDIN_FILENO;
    struct stat st {};
    if (name == "-") {
        if (::fstat(in, &st) != 0) throw EY4MError(Format("cannot read %s: %s", what, std::strerror(errno)));
    } else if (::stat(name.c_str(), &st) != 0) {
        throw EY4MError(Format("cannot open %s: %s", what, std::strerror(errno)));
    }
    // The key comes from fstat of descriptor 0 for "-" and from stat of the name otherwise, before
    // anything is read.
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    if (const auto found = r.Files.find(key); found != r.Files.end()) return found->second;
    if (name != "-") {
        input.fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (input.fd < 0) throw EY4MError(Format("cannot open %s: %s", what, std::strerror(errno)));
        in = input.fd;
    }
    // Made on first use (and again should someone have removed it meanwhile).
    if (!r.Folder || !platform::DirectoryExists(r.Folder->Path()))
        r.Folder = std::make_unique<platform::TPrivateFolder>("");
    const std::string path = r.Folder->Path() + "pipe" + std::to_string(r.Next++) + ".y4m";
    TFd output;
    // O_EXCL and O_NOFOLLOW make the open fail if any file or link already exists at the path.
    // Mode 0600 limits the copy to its owner.
    output.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (output.fd < 0) throw EY4MError(Format("cannot create '%s': %s", path, std::strerror(errno)));
    try {
        SpoolDescriptor(in, output.fd, gLimit.load(), what);
        // The descriptor is taken out of the TFd before closing, so a failed close is not followed
        // by a second close from the destructor. An error from close is reported as a failure to
        // keep the copy.
        const int fd = output.fd;
        output.fd = -1;
        if (::close(fd) != 0)
            throw EY4MError(Format("cannot keep %s in the temporary folder: %s", what, std::strerror(errno)));
    } catch (...) {
        ::unlink(path.c_str());
        // The partial copy is removed and nothing is registered, so a later open does not find a
        // half copy.
        throw;
    }
    r.Files.emplace(key, path);
    return path;
}

} // namespace korvane
