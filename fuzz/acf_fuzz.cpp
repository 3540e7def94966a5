// Fuzz target: the external tool descriptions (".acf") and the command lines built from them.
#include "AcfTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return korvane::fuzz::RunAcfInput(data, size);
}
