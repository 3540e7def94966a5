#pragma once
// Helpers of the source tests: the test plug-ins, their ".zrt" files and the
// plug-in's count of open files.
#include "plugin/TestPluginFormat.h"
#include "sources/PluginList.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <dlfcn.h>
#include <string>

namespace korvane::test {

inline std::string TestPluginPath(const std::string& variant) {
    return std::string(KORVANE_TEST_PLUGIN_DIR) + "/zrtest_" + variant + ".so";
}

inline std::string WriteZrt(const std::string& path, const zrtest::Header& header) {
    WriteFileBytes(path, zrtest::EncodeHeader(header));
    return path;
}

// Makes sure the process-wide list knows the good test plug-in.
inline void RegisterGoodPlugin() {
    ZRPluginList().AddExternal(TestPluginPath("good"));
}

// Files the good plug-in holds open right now (the library is loaded once per process).
inline int OpenHandles() {
    void* library = ::dlopen(TestPluginPath("good").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) return -1;
    auto count = reinterpret_cast<int32_t (*)()>(::dlsym(library, "zrTestOpenHandles"));
    const int n = count ? count() : -1;
    ::dlclose(library);
    return n;
}

} // namespace korvane::test
