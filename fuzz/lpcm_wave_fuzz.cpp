// Fuzz target: WAVE files read as DVD LPCM streams.
#include "LPCMWaveTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return korvane::fuzz::RunLPCMWaveInput(data, size);
}
