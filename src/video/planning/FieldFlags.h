#pragma once
// Field flags of a coded picture by encode mode, and the merge of the per-frame
// requests of several source pictures into one coded frame.
#include "video/VideoFrame.h"

namespace korvane {

// top_field_first, repeat_first_field and progressive_frame for the
// Progressive, Interlace and Progressive_32Pulldown modes. The pulldown cycle
// over display numbers n mod 4 gives (tff, rff) = (1,0), (1,1), (0,0), (0,1):
// four coded pictures fill ten fields.
void AssignFieldFlags(uint8_t encodeMode, bool sourceTopFieldFirst, int64_t displayNumber,
                      TMPEGVideoFrameInfo& frame);

// Merges the overrides of `from` into `into`: a forced type is taken when none is
// merged yet and a forced I always wins; the last bit-rate change, matrix and
// motion-search change win; the largest frame quality; NewGroup from any.
void MergePictureOverrides(TMPEGVideoEncoder_Picture& into, const TMPEGVideoEncoder_Picture& from);

} // namespace korvane
