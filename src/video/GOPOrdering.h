#pragma once
// Coded order of a GOP list: every I or P picture is coded before the B
// pictures that precede it in display order, which take it as their backward
// reference. B pictures left without a following reference become P pictures.
#include "video/VideoFrame.h"

namespace korvane {

// frames: display order in, coded order out. previousReference: the last
// reference of the previous list (forward reference of leading B pictures), may
// be null. Returns the last reference of this list.
TMPEGVideoFrameInfoPtr OrderGOPForCoding(std::vector<TMPEGVideoFrameInfoPtr>& frames,
                                         const TMPEGVideoFrameInfoPtr& previousReference);

} // namespace korvane
