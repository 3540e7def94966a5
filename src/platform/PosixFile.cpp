#include "platform/PosixFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::platform {

int OpenFile(const std::string& name, const OpenRequest& request) {
    int flags = O_CLOEXEC;
    if (request.create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        flags |= request.access == 0 ? O_RDONLY : request.access == 1 ? O_WRONLY : O_RDWR;
    }
    if (request.noBuffering) flags |= O_DIRECT;
    int fd;
    do {
        fd = ::open(name.c_str(), flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && request.deleteOnClose) ::unlink(name.c_str());
    return fd;
}

void CloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

int32_t ReadFully(int fd, void* buffer, int32_t count) {
    auto* p = static_cast<char*>(buffer);
    int32_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, p + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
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

int64_t SeekFile(int fd, int64_t offset, int origin) {
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (whence < 0) return -1;
    const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

bool TruncateFile(int fd, int64_t size) { return ::ftruncate(fd, static_cast<off_t>(size)) == 0; }

bool FileExists(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
}

bool DirectoryExists(const std::string& name) {
    struct stat st;
    return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string TempFolder() {
    std::string folder;
    if (const char* t = std::getenv("TMPDIR"); t && *t && DirectoryExists(t)) folder = t;
    else folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

} // namespace korvane::platform
