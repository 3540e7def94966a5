// Fuzz target: the still-image JPEG reader (libjpeg with our error manager).
#include "GraphicTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::RunGraphicInput(korvane::TGraphicFormat::JPEG, data, size);
    return 0;
}
