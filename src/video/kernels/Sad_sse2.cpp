// SSE2 Sad kernels.
#include "video/kernels/KernelSets.h"

namespace korvane {

void InstallSad_SSE2(TMPEGVideoEncodeFuncSet&) {}

} // namespace korvane
