// SSE2 Mc kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallMc_SSE2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
