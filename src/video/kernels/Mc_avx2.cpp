// AVX2 Mc kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallMc_AVX2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
