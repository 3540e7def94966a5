#include "base/Text.h"
#include "platform/IniFile.h"
#include "platform/UserFolders.h"
#include "sources/PassThrough.h"

#include <atomic>
#include <strings.h>

namespace korvane {

namespace {
// -1 until read from the environment file or set.
std::atomic<int> g_muxEnabled{-1};
} // namespace

bool MuxPassThroughEnabled() {
    int value = g_muxEnabled.load();
    if (value < 0) {
        bool enabled = false;
        try {
            const platform::TIniFile ini(platform::EnvironmentFileName());
            enabled = ini.ReadBool("Option", "VideoAudioInputEnableMux", false);
        } catch (const std::exception&) {
        }
        int expected = -1;
        // Stores only if the value is still -1, so a SetMuxPassThroughEnabled made while the file
        // was being read wins, and the value is reloaded afterwards.
        g_muxEnabled.compare_exchange_strong(expected, enabled ? 1 : 0);
        value = g_muxEnabled.load();
    }
    return value == 1;
}

bool SplitMuxName(const std::string& name, std::string& file) {
    const std::string trimmed = Trim(name);
    if (trimmed.size() >= 6 && ::strncasecmp(trimmed.c_str(), "mux://", 6) == 0) {
        file = Trim(trimmed.substr(6));
        return true;
    }
    file = trimmed;
    return false;
}

void SetMuxPassThroughEnabled(bool enabled) {
    g_muxEnabled.store(enabled ? 1 : 0);
}

} // namespace korvane
