// Fuzz target: the packet walk, the demultiplexing stream and the header readers.
#include "MPEGDemuxTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return korvane::fuzz::RunMPEGDemuxInput(data, size);
}
