#pragma once
// The encoder's own scene-change test: each picture's difference to the one
// before is compared with a decaying reference level; a jump well above it
// forces an I picture.
#include "video/YUVImage.h"

#include <memory>

namespace korvane {

class TVideoSceneChange {
public:
    // True when the picture starts a new scene. The first picture never does.
    bool Test(const TMPEGVideoEncoder_YUVImage& picture);

private:
    std::unique_ptr<TMPEGVideoEncoder_YUVImage> previous_;
    double reference_ = -1; // set from the picture area on first use
};

} // namespace korvane
