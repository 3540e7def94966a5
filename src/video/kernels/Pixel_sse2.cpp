// SSE2 Pixel kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallPixel_SSE2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
