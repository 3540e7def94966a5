// Fuzz target: the wave format records of AVI and WAVE outputs.
#include "WaveFormatRecordTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::RunWaveFormatRecordInput(data, size);
    return 0;
}
