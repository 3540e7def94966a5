#pragma once
// Options that shape the picture chain from the command line (`korvane-cli frames`):
//   --size WxH        MPEG frame size
//   --arrange MODE    center | center-aspect | custom=WxH | full | letterbox | keep2 | fill
//                     (or an arrangement's stored name)
//   --clip L,T,R,B    pixels cut from each side
//   --rate N/D        MPEG frame rate (one of the MPEG rates, e.g. 30000/1001)
//   --pulldown        3:2 pulldown
// They are written into the job, and the chain reads them from there like any project.
#include "job/MPEGEncodeJob.h"

#include <optional>
#include <string>
#include <vector>

namespace korvane {

struct TFrameOptions {
    std::optional<std::pair<int32_t, int32_t>> Size;
    std::optional<jobenum::ImageArrangeType> Arrange;
    std::optional<std::pair<int32_t, int32_t>> CustomSize;
    std::optional<std::array<int32_t, 4>> Clip; // left, top, right, bottom
    std::optional<int32_t> FrameRateValue;      // the settings' FrameRate value
    bool Pulldown = false;
};

// Takes the options above out of args (the others stay, in order). False with a
// message in error for a missing or bad value.
bool TakeFrameOptions(std::vector<std::string>& args, TFrameOptions& options, std::string& error);

// Writes the options into item 0 of the job and its MPEG settings.
void ApplyFrameOptions(const TFrameOptions& options, TMPEGEncodeJob& job);

// Help lines for the options.
extern const char* const kFrameOptionsUsage;

} // namespace korvane
