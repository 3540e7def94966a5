// AVX2 Quant kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallQuant_AVX2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
