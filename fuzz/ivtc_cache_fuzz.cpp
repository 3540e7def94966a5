// Fuzz target: the reader of inverse-telecine measure caches (files and project blocks).
#include "IvtcCacheTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::RunIvtcCacheInput(data, size);
    return 0;
}
