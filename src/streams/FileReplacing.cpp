#include "streams/FileReplacing.h"

#include "platform/PosixFile.h"
#include "streams/StreamErrors.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

void WriteFileReplacing(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    const size_t slash = fileName.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : fileName.substr(0, slash);
    const std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    std::string temp = folder + "/." + base + ".XXXXXX";
    std::vector<char> path(temp.begin(), temp.end());
    path.push_back('\0');
    const int fd = ::mkstemp(path.data()); // exclusive creation
    if (fd < 0) throw EFCreateError(fileName);
    temp.assign(path.data());
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const size_t chunk = std::min<size_t>(bytes.size() - done, 1 << 30);
        const int32_t n = platform::WriteFully(fd, bytes.data() + done, static_cast<int32_t>(chunk));
        if (n != static_cast<int32_t>(chunk)) ok = false;
        done += chunk;
    }
    struct stat old {};
    const mode_t mode = ::stat(fileName.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (ok) ok = ::fchmod(fd, mode) == 0;
    if (ok) ok = ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(temp.c_str());
        throw EWriteError();
    }
    if (::rename(temp.c_str(), fileName.c_str()) != 0) {
        ::unlink(temp.c_str());
        throw EFCreateError(fileName);
    }
}

} // namespace korvane
