#pragma once
// Naming the output kinds on command lines and setting the output of one kind.
#include "job/MPEGEncodeJob.h"

#include <string>

namespace korvane {

// "mpeg", "avi", "wave", "image" (any case).
bool OutputKindFromText(const std::string& text, jobenum::OutputFileType& kind);
const char* OutputKindText(jobenum::OutputFileType kind);
// Sets the output file of that kind (the first image's name for image series).
void SetOutputFileName(TMPEGEncodeJob& job, jobenum::OutputFileType kind, const std::string& name);

} // namespace korvane
