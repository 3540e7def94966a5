// Fuzz target: the RIFF WAVE scanner and the audio decoder behind the "WAVE" source.
#include "WaveFileTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::RunWaveFileInput(data, size);
    return 0;
}
