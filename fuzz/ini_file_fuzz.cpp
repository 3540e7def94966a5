// Fuzz target: the ini reader behind the environment file and the plug-in list.
#include "IniFileTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return korvane::fuzz::RunIniFileInput(data, size);
}
