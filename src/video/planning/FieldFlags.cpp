/*
 * Sets each coded picture's field flags from its encode mode, and folds the override requests of
 * several source pictures into one picture record field by field.
 */
#include "video/planning/FieldFlags.h"

#include <algorithm>

namespace korvane {

void AssignFieldFlags(uint8_t mode, bool sourceTopFieldFirst, int64_t displayNumber, TMPEGVideoFrameInfo& f) {
    switch (mode) {
    case MPEGVideoEncoder_VideoEncodeMode_Progressive:
        f.TopFieldFirst = true;
        f.RepeatFirstField = false;
        f.ProgressiveFrame = true;
        break;
    case MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown: {
        // For example, display number 5 gives n = 1, which means top field first and repeat first
        // field. Display number 6 gives n = 2, so neither flag is set.
        const int n = static_cast<int>(displayNumber % 4);
        f.TopFieldFirst = n < 2;
        f.RepeatFirstField = n == 1 || n == 3;
        f.ProgressiveFrame = true;
        break;
    }
    default: // Interlace; the inverse pulldown sets its own flags on the frames it builds
        f.TopFieldFirst = sourceTopFieldFirst;
        f.RepeatFirstField = false;
        f.ProgressiveFrame = false;
        break;
    }
}

void MergePictureOverrides(TMPEGVideoEncoder_Picture& into, const TMPEGVideoEncoder_Picture& from) {
    if (from.ForcePictType && (!into.ForcePictType || from.PictType == MPEGVideoEncoder_PictureType_I)) {
        into.ForcePictType = true;
        into.PictType = from.PictType;
        into.StillImage = from.StillImage;
    }
    if (from.ForceBitRate) {
        into.ForceBitRate = true;
        into.BitRateType = from.BitRateType;
        into.BitRate = from.BitRate;
    }
    if (from.ForceQuantizeMatrix) {
        into.ForceQuantizeMatrix = true;
        into.IntraMatrix = from.IntraMatrix;
        into.NonIntraMatrix = from.NonIntraMatrix;
    }
    if (from.ForceMotionSearchType) {
        into.ForceMotionSearchType = true;
        into.MotionSearchType = from.MotionSearchType;
    }
    // Quality takes the larger of the two values, and NewGroup is set if either side asks for it.
    into.FrameQuality = std::max(into.FrameQuality, from.FrameQuality);
    into.NewGroup = into.NewGroup || from.NewGroup;
}

} // namespace korvane
