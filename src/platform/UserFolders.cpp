/*
 * Resolves per-user paths. UserConfigFolder builds the configuration path from the environment or
 * the password entry without touching the disk. EnsureUserConfigFolder creates it level by level.
 * EnvironmentFileName prefers an ini file beside the executable found through /proc/self/exe.
 */
#include "platform/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane::platform {

std::string UserConfigFolder() {
    std::string base;
    // A relative value is ignored, as if unset.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/') {
        base = x;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && h[0] == '/')
            home = h;
        else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
        // With no usable home at all the folder becomes "/tmp/.config".
        base = (home.empty() ? std::string("/tmp") : home) + "/.config";
    }
    // "/home/u/" becomes "/home/u"; a lone "/" is kept.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return base + "/korvane/";
}

bool EnsureUserConfigFolder() {
    const std::string folder = UserConfigFolder();
    // Create each missing level; only the last one is ours alone.
    for (size_t pos = 1; pos < folder.size(); ++pos) {
        if (folder[pos] != '/') continue;
        const std::string level = folder.substr(0, pos);
        const bool last = pos + 1 == folder.size();
        if (::mkdir(level.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    // EEXIST is also returned for a plain file, so the result is checked for a directory.
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramFolder() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // A result filling the whole buffer may be truncated, so it counts as unknown.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1) return {};
    std::string path(buffer.data(), static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string EnvironmentFileName() {
    const std::string beside = ProgramFolder();
    if (!beside.empty()) {
        const std::string name = beside + "korvane.ini";
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::access(beside.c_str(), W_OK) == 0)
            return name;
    }
    return UserConfigFolder() + "korvane.ini";
}

} // namespace korvane::platform
