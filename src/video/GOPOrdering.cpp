#include "video/GOPOrdering.h"

namespace korvane {

TMPEGVideoFrameInfoPtr OrderGOPForCoding(std::vector<TMPEGVideoFrameInfoPtr>& frames,
                                         const TMPEGVideoFrameInfoPtr& previousReference) {
    std::vector<TMPEGVideoFrameInfoPtr> coded, waiting;
    coded.reserve(frames.size());
    TMPEGVideoFrameInfoPtr reference = previousReference;
    // Display order I B B P is coded as I P B B.
    auto addReference = [&](const TMPEGVideoFrameInfoPtr& f) {
        if (f->PictureType == MPEGVideoEncoder_PictureType_P && !reference)
            f->PictureType = MPEGVideoEncoder_PictureType_I;
        f->Forward = f->PictureType == MPEGVideoEncoder_PictureType_P ? reference : nullptr;
        f->Backward = nullptr;
        f->UsedAsReference = true;
        coded.push_back(f);
        for (auto& b : waiting) {
            b->Forward = reference;
            b->Backward = f;
            b->UsedAsReference = false;
            coded.push_back(b);
        }
        waiting.clear();
        reference = f;
    };
    for (auto& f : frames) {
        if (f->PictureType == MPEGVideoEncoder_PictureType_B)
            waiting.push_back(f);
        else
            addReference(f);
    }
    // Nothing follows these: they are predicted forward, one after the other.
    std::vector<TMPEGVideoFrameInfoPtr> trailing;
    // waiting is emptied first because addReference appends the waiting list after each reference;
    // the trailing P pictures are then chained one after another.
    trailing.swap(waiting);
    for (auto& f : trailing) {
        f->PictureType = MPEGVideoEncoder_PictureType_P;
        addReference(f);
    }
    frames.swap(coded);
    return reference;
}

} // namespace korvane
