// Fuzz target: the still-image binary PPM reader.
#include "GraphicTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::RunGraphicInput(korvane::TGraphicFormat::PPM, data, size);
    return 0;
}
