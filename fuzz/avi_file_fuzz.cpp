// Fuzz target: the AVI and OpenDML parser with the uncompressed picture conversion.
#include "AVIFileTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return korvane::fuzz::RunAVIFileInput(data, size);
}
