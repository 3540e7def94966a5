// Fuzz target: the still-image Windows bitmap reader.
#include "GraphicTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    korvane::fuzz::RunGraphicInput(korvane::TGraphicFormat::Bitmap, data, size);
    return 0;
}
