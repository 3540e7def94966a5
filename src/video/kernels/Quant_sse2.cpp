// SSE2 Quant kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallQuant_SSE2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
