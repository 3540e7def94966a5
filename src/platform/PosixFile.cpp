/*
 * Wraps POSIX file calls with the retry and fallback rules the callers rely on. A call interrupted
 * by a signal (EINTR) is repeated. When a positioned transfer on an O_DIRECT descriptor is refused
 * with EINVAL, LeaveDirectIO switches the descriptor to ordinary I/O and the transfer is repeated.
 * ReadAt and WriteAt share TransferAt and Retrying, and WriteBlocksAt adds a vectored write that
 * falls back to WriteAt for whatever it left. The process-wide g_directIO switch decides whether
 * OpenFile tries O_DIRECT at all.
 */
#include "platform/PosixFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

#ifndef STATX_DIOALIGN
// Defined here when the system headers lack it, so IoBlockSize still builds. stx_mask shows
// whether the kernel actually answered for it.
#define STATX_DIOALIGN 0x00002000U
#endif

namespace korvane::platform {

namespace {
// Atomic, so any thread can flip or read the switch without a lock.
std::atomic<bool> g_directIO{true};

int OpenRetrying(const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Drops O_DIRECT from fd after the file system refused an uncached transfer.
bool LeaveDirectIO(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    // Returns false when O_DIRECT was not set, so Retrying does not loop on an EINVAL that has
    // another cause.
    if (flags < 0 || !(flags & O_DIRECT)) return false;
    return ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) == 0;
}

// Repeats a positioned transfer on fd after an interruption, and once more the
// ordinary way when the file system refused it uncached.
template <typename Transfer> ssize_t Retrying(int fd, Transfer transfer) {
    for (;;) {
        const ssize_t n = transfer();
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && LeaveDirectIO(fd)) continue;
        return n;
    }
}

// Transfers until count bytes or the end; -1 when the first transfer fails.
template <typename Byte, typename Transfer>
int32_t TransferAt(int fd, Byte* p, int32_t count, int64_t offset, Transfer transfer) {
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = Retrying(fd, [&] {
            return transfer(fd, p + done, static_cast<size_t>(count - done),
                            static_cast<off_t>(offset + done));
        });
        // A failure after some bytes reports those bytes as a short count, and -1 only means
        // nothing moved. A zero transfer, such as reading at end of file, ends the loop.
        if (n < 0) return done ? done : -1;
        if (n == 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}
} // namespace

void SetDirectIOEnabled(bool enabled) {
    g_directIO = enabled;
}
bool DirectIOEnabled() {
    return g_directIO;
}

int OpenFile(const std::string& name, const OpenRequest& request) {
    int flags = O_CLOEXEC;
    mode_t mode = 0666;
    if (request.create) {
        flags |= O_RDWR | O_CREAT;
        if (request.exclusive) {
            flags |= O_EXCL | O_NOFOLLOW;
            // O_EXCL with O_NOFOLLOW refuses an existing name or a symbolic link placed there, and
            // mode 0600 limits the file to its owner.
            mode = 0600;
        } else {
            flags |= O_TRUNC;
        }
    } else {
        // Any access value other than 0 or 1 opens read-write.
        flags |= request.access == 0 ? O_RDONLY : request.access == 1 ? O_WRONLY : O_RDWR;
    }
    int fd = -1;
    if (request.noBuffering && DirectIOEnabled()) {
        fd = OpenRetrying(name.c_str(), flags | O_DIRECT, mode);
        // EINVAL: this file system does not do uncached I/O; use it the ordinary way.
        if (fd < 0 && errno != EINVAL) return -1;
    }
    if (fd < 0) fd = OpenRetrying(name.c_str(), flags, mode);
    // After the unlink the file is reachable only through fd, and its space is freed when the last
    // descriptor closes.
    if (fd >= 0 && request.deleteOnClose) ::unlink(name.c_str());
    return fd;
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

bool IsDirectIO(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0;
}

int32_t ReadFully(int fd, void* buffer, int32_t count) {
    auto* p = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        // End of file or any error other than EINTR stops with the bytes so far, so an immediate
        // failure returns 0, not -1.
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t WriteFully(int fd, const void* buffer, int32_t count) {
    const auto* p = static_cast<const char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<int32_t>(n);
    }
    return done;
}

int32_t ReadAt(int fd, void* buffer, int32_t count, int64_t offset) {
    return TransferAt(fd, static_cast<char*>(buffer), count, offset, ::pread);
}

int32_t WriteAt(int fd, const void* buffer, int32_t count, int64_t offset) {
    return TransferAt(fd, static_cast<const char*>(buffer), count, offset, ::pwrite);
}

int64_t WriteBlocksAt(int fd, void* const* pieces, int count, int32_t size, int64_t offset) {
    if (count <= 0) return 0;
    // One pwritev takes at most 64 pieces, or fewer if IOV_MAX is smaller. The pieces beyond that
    // are left to the loop below.
    iovec vec[IOV_MAX < 64 ? IOV_MAX : 64];
    const int n = count < static_cast<int>(std::size(vec)) ? count : static_cast<int>(std::size(vec));
    for (int i = 0; i < n; ++i)
        vec[i] = {pieces[i], static_cast<size_t>(size)};
    const ssize_t done = Retrying(fd, [&] { return ::pwritev(fd, vec, n, static_cast<off_t>(offset)); });
    if (done < 0) return -1;
    int64_t total = done;
    // A short vectored write: finish piece by piece.
    for (int64_t at = done; at < int64_t{count} * size;) {
        const int i = static_cast<int>(at / size);
        const int32_t within = static_cast<int32_t>(at % size);
        const int32_t put =
            WriteAt(fd, static_cast<const char*>(pieces[i]) + within, size - within, offset + at);
        // Stops at the first failed or empty write and returns the total so far, not -1.
        if (put <= 0) break;
        total += put;
        at += put;
    }
    return total;
}

int64_t SeekFile(int fd, int64_t offset, int origin) {
    // Any other origin fails without calling lseek.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool TruncateFile(int fd, int64_t size) {
    int r;
    do {
        r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

int64_t FileSize(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int32_t IoBlockSize(int fd) {
    struct statx sx;
    // An empty path with AT_EMPTY_PATH asks about fd itself.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &sx) == 0) {
        if ((sx.stx_mask & STATX_DIOALIGN) && sx.stx_dio_offset_align > 0) {
            uint32_t align = sx.stx_dio_offset_align;
            // Takes the stricter of the offset and memory alignments. Values above 1 GiB are
            // ignored so the result fits int32_t.
            if (sx.stx_dio_mem_align > align) align = sx.stx_dio_mem_align;
            if (align <= (1u << 30)) return static_cast<int32_t>(align);
        }
        if (sx.stx_blksize > 0 && sx.stx_blksize <= (1u << 30)) return static_cast<int32_t>(sx.stx_blksize);
    }
    struct statfs fs;
    // Reached when statx fails or reports no usable size.
    if (::fstatfs(fd, &fs) == 0 && fs.f_bsize > 0 && fs.f_bsize <= (1L << 30))
        return static_cast<int32_t>(fs.f_bsize);
    return 0;
}

bool FileExists(const std::string& name) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return ::lstat(name.c_str(), &st) == 0;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    // stat follows links, and the device and inode pair identifies the file reached.
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool DirectoryExists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RegularFileExists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeletePartialOutput(const std::string& name) {
    struct stat st;
    // lstat keeps a symbolic link from being followed, so a link is neither removed nor has its
    // target removed.
    if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlink(name.c_str()) == 0;
}

bool DeleteFile(const std::string& name) {
    return ::unlink(name.c_str()) == 0;
}

std::string TempFolder() {
    std::string folder;
    // An unset, empty or non-folder TMPDIR falls back to /tmp.
    if (const char* t = std::getenv("TMPDIR"); t && *t && DirectoryExists(t))
        folder = t;
    else
        folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

} // namespace korvane::platform
