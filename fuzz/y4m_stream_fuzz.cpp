// Fuzz target: the YUV4MPEG2 reader behind kvenc and the "Y4M" source.
#include "Y4MStreamTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::RunY4MStreamInput(data, size);
    return 0;
}
