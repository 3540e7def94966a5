#pragma once
// Automatic inverse 3:2 pulldown: 29.97/30 frame/s pictures made from 24 frame/s
// material are split into fields and re-assembled; a field found to repeat the
// frame it would follow is dropped and that frame is coded with
// repeat_first_field, so the material is coded as about 24 frames a second.
#include "video/YUVImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

struct TPulldownFrame {
    std::unique_ptr<TMPEGVideoEncoder_YUVImage> Image;
    bool TopFieldFirst = true;
    bool RepeatFirstField = false;
    TMPEGVideoEncoder_Picture Overrides; // merged from the contributing pictures (no image)
};

class TVideoInversePulldown {
public:
    TVideoInversePulldown(const TMPEGVideoEncoder_ImageFormat& format, bool topFieldFirst);

    // Takes the next source picture; frames it completes are appended to out.
    void Push(std::unique_ptr<TMPEGVideoEncoder_YUVImage> picture, const TMPEGVideoEncoder_Picture& overrides,
              std::vector<TPulldownFrame>& out);
    // End of the stream: the held picture completes the last frame.
    void Finish(std::vector<TPulldownFrame>& out);

    int64_t InputFields() const { return inputFields_; }

private:
    void Field(int iteration, const TMPEGVideoEncoder_YUVImage* next, std::vector<TPulldownFrame>& out);
    bool DecideRepeat(int parity, const TMPEGVideoEncoder_YUVImage* companion,
                      const TMPEGVideoEncoder_YUVImage* next);
    void Place(int parity);
    void Emit(bool repeat, std::vector<TPulldownFrame>& out);

    TMPEGVideoEncoder_ImageFormat format_;
    bool sourceTopFirst_;
    bool parityTop_; // the frame under assembly starts with the top field
    std::unique_ptr<TMPEGVideoEncoder_YUVImage> held_;
    TMPEGVideoEncoder_Picture heldOverrides_;
    std::unique_ptr<TMPEGVideoEncoder_YUVImage> frame_;
    TMPEGVideoEncoder_Picture merged_;
    int placed_ = 0;
    int32_t run_ = 0;
    bool previousRepeat_ = false;
    int64_t inputFields_ = 0;
};

} // namespace korvane
