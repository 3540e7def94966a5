/*
 * Flags a scene change when a picture's difference to the previous one exceeds both 4.5 times a
 * decaying reference and that reference plus three luma areas.
 */
#include "video/planning/SceneChange.h"

#include "video/planning/PictureMeasures.h"

#include <algorithm>
#include <cmath>

namespace korvane {

bool TVideoSceneChange::Test(const TMPEGVideoEncoder_YUVImage& picture) {
    const double wh = LumaArea(picture);
    if (reference_ < 0) reference_ = 8 * wh;
    bool change = false;
    if (previous_) {
        const double x = PictureDifference(picture, *previous_);
        change = x > 4.5 * reference_ && x - reference_ > 3 * wh;
        // The reference jumps to any larger difference; otherwise, starting at 8·wh, it falls to
        // 6.1·wh, then 4.58·wh (before truncation).
        reference_ = std::max(x, std::trunc(0.8 * reference_ - 0.3 * wh));
    }
    previous_ = TMPEGVideoEncoder_YUVImage::CreateShared(picture);
    return change;
}

} // namespace korvane
