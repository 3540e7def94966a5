// AVX2 Dct kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallDct_AVX2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
