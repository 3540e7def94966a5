// SSE2 Dct kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallDct_SSE2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
