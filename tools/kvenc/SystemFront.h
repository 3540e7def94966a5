#pragma once
// kvenc's stream choices: what a system stream type implies for the options left
// open, and the refusal of an output that is one of the inputs.
#include "KvencOptions.h"

#include "system/MPEGSystemEncoder.h"

namespace korvane::kvenc {

// Fills in what the chosen system stream type implies for the options the user
// left open (video type, demo size, Video-CD audio, the test tone); with video and
// audio but no --system, picks the program stream that matches the video type.
// Raises EKvencUsage for options that cannot go together.
void ApplyStreamDefaults(TKvencSettings& s);

// Refuses an output that is one of the input files (same device and inode)
// before the output is created, so no input is truncated.
void CheckOutputIsNotAnInput(const TKvencSettings& s);

} // namespace korvane::kvenc
