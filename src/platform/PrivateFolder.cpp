/*
 * Creates a uniquely named temporary folder for the life of a TPrivateFolder and removes it, with
 * its files, in the destructor. Folder names carry the creating process's id, which lets
 * RemoveStale find folders left by processes that no longer exist and delete them. RenameFile and
 * FolderOf are small name helpers.
 */
#include "platform/PrivateFolder.h"

#include "platform/PosixFile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane::platform {

namespace {

std::string WithSlash(std::string folder) {
    // An empty parent means the system temporary folder.
    if (folder.empty()) return TempFolder();
    if (folder.back() != '/') folder += '/';
    return folder;
}

// Removes the entries of a folder made by us (one level: the run makes no sub-folders)
// and then the folder. Links are removed, never followed.
void RemoveFolder(const std::string& path) {
    if (DIR* dir = opendir(path.c_str())) {
        // Names are collected first and unlinked only after closedir, so the folder is not changed
        // while it is being read.
        std::vector<std::string> names;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
        for (const std::string& name : names)
            unlink((path + name).c_str());
    }
    rmdir(path.c_str());
}

} // namespace

TPrivateFolder::TPrivateFolder(const std::string& parent) {
    // For process 1234 the pattern ends in "1234-XXXXXX". mkdtemp replaces the six X's in the
    // writable copy below and creates the folder with owner-only access.
    std::string pattern = WithSlash(parent) + kPrefix + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("Folder " + pattern + " can not be created.");
    // The trailing slash lets RemoveFolder and callers append file names directly.
    path_ = std::string(buffer.data()) + "/";
}

TPrivateFolder::~TPrivateFolder() { RemoveFolder(path_); }

int TPrivateFolder::RemoveStale(const std::string& parent) {
    const std::string folder = WithSlash(parent);
    DIR* dir = opendir(folder.c_str());
    if (!dir) return 0;
    std::vector<std::string> stale;
    const std::string prefix = kPrefix;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = name.substr(prefix.size());
        const size_t dash = rest.find('-');
        // The id must be 1 to 9 digits followed by '-', as the constructor writes it. Other names
        // with the prefix are ignored.
        if (dash == std::string::npos || dash == 0 || dash > 9) continue;
        const std::string digits = rest.substr(0, dash);
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::strtol(digits.c_str(), nullptr, 10);
        if (pid <= 0 || pid == getpid()) continue;
        // Signal 0 only tests whether the process exists. Success or EPERM means a process with
        // that id still exists, so only ESRCH marks the folder stale.
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue; // still running
        struct stat st {};
        // lstat rejects links and non-folders, and the uid check leaves other users' folders
        // alone.
        if (lstat((folder + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) continue;
        stale.push_back(folder + name + "/");
    }
    closedir(dir);
    for (const std::string& path : stale)
        RemoveFolder(path);
    // Counts the folders found stale, whether or not each removal succeeded.
    return static_cast<int>(stale.size());
}

bool RenameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    // The trailing slash is kept: "/a/b.ini" gives "/a/", and a name with no slash gives an empty
    // string.
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

} // namespace korvane::platform
