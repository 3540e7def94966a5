#pragma once
// kvenc's flags as an encode job: the YUV4MPEG2 input (a file, standard input or
// the demo pattern, the latter two written to a private folder first), the WAVE
// audio (or the test tone), the settings and the run options whose hooks carry
// what a job does not hold (fixed quantiser, reconstructed pictures, LPCM and
// AC-3 streams). The encode itself is the shared run's.
#include "KvencOptions.h"

#include "job/EncodeRun.h"

#include <string>

namespace korvane::kvenc {

// Encodes what the settings ask for through the shared encode run; prints the
// --stats lines; returns the exit status. Raises on errors.
int RunKvenc(const TKvencSettings& s);

} // namespace korvane::kvenc
