// AVX2 Sad kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallSad_AVX2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
