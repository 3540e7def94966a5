// Fuzz target: the loader of settings templates, projects and batch lists.
#include "JobFileTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return korvane::fuzz::RunJobFileInput(data, size);
}
