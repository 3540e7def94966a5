#pragma once
// Installers of the kernel families, one per family and instruction set. The
// plain set fills every entry; the SIMD installers replace the entries they speed up.
#include "video/kernels/FuncSet.h"

namespace korvane {

void InstallSad_C(TMPEGVideoEncodeFuncSet& fs);
void InstallMc_C(TMPEGVideoEncodeFuncSet& fs);
void InstallPixel_C(TMPEGVideoEncodeFuncSet& fs);
void InstallQuant_C(TMPEGVideoEncodeFuncSet& fs);
void InstallDct_C(TMPEGVideoEncodeFuncSet& fs);
void InstallColor_C(TMPEGVideoEncodeFuncSet& fs);

void InstallSad_SSE2(TMPEGVideoEncodeFuncSet& fs);
void InstallMc_SSE2(TMPEGVideoEncodeFuncSet& fs);
void InstallPixel_SSE2(TMPEGVideoEncodeFuncSet& fs);
void InstallQuant_SSE2(TMPEGVideoEncodeFuncSet& fs);
void InstallDct_SSE2(TMPEGVideoEncodeFuncSet& fs);

void InstallSad_AVX2(TMPEGVideoEncodeFuncSet& fs);
void InstallDct_AVX2(TMPEGVideoEncodeFuncSet& fs);

} // namespace korvane
