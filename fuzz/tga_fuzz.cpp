// Fuzz target: the still-image uncompressed TGA reader.
#include "GraphicTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::RunGraphicInput(korvane::TGraphicFormat::TGA, data, size);
    return 0;
}
