// Fuzz target: the picture chain (resampler, arrangement, frame mapping and the
// chain configured from a project file).
#include "PictureChainTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return korvane::fuzz::RunPictureChainInput(data, size);
}
