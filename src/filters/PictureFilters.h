#pragma once
// The picture filters that run as steps of the colour program (ghost reduction,
// spatial and temporal noise reduction, edge sharpening) and the installer that
// plugs the colour program and the deinterlacers into a filter stage.
#include "filters/VideoFilter.h"
#include "sources/DIB.h"

#include <cstdint>
#include <functional>

namespace korvane {

// Rows done so far of the current step (called every 16 rows); may be empty.
using TPictureProgress = std::function<void(int32_t rowsDone)>;

// Shared arithmetic of the filters.
inline int32_t ClampAmount(int64_t s) {
    return s < -128 ? -128 : s > 127 ? 127 : int32_t(s);
}
inline int32_t Scaled(int32_t s, int32_t v) {
    return (s * v) >> 8;
}
inline uint8_t ClampByte(int32_t v) {
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
inline uint8_t* RowOf(TDIB& image, int32_t r) {
    return image.Row0() + int64_t(r) * image.Stride();
}
inline const uint8_t* RowOf(const TDIB& image, int32_t r) {
    return image.Row0() + int64_t(r) * image.Stride();
}
// True when other is present and of the same size as image.
inline bool SameSize(const TDIB& image, const TDIB* other) {
    return other && !other->Empty() && other->Width() == image.Width() && other->Height() == image.Height();
}

// Ghost reduction. Offset and scale as the job gives them; scale is clamped to
// -128..127; blur 0 with plain false is the simple form, anything else the blurred one.
void GhostReduction(TDIB& image, bool edge, int32_t offset, int32_t scale, int32_t blur, bool plain,
                    const TPictureProgress& progress = {});

// Spatial noise reduction; S = 10 x strength clamped to 0..1000 (0 does nothing),
// range clamped to 1..10; interlaced keeps the window inside one field.
void SpatialNoiseReduction(TDIB& image, int32_t strength, int32_t range, bool interlaced,
                           const TPictureProgress& progress = {});

// Temporal noise reduction with the previous and next pictures (either may be null
// or of another size, which counts as absent).
void TemporalNoiseReduction(TDIB& image, const TDIB* previous, const TDIB* next, int32_t strength,
                            bool highQuality, bool interlaced, const TPictureProgress& progress = {});

// Edge sharpening: horizontal amount X, vertical amount Y (each clamped to -128..127,
// 0 skips), fieldBased steps two rows vertically.
void EdgeSharpen(TDIB& image, int32_t amountX, int32_t amountY, bool fieldBased,
                 const TPictureProgress& progress = {});

// Fills the filter stage's colour-program and deinterlace slots.
void InstallPictureFilters(TVideoFilter& filter);
// The deinterlace slot alone (for a frame provider's field read).
TDeinterlacer PictureDeinterlacer();

} // namespace korvane
