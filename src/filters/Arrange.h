#pragma once
// The last step of the picture chain: masked borders, the clipping rectangle, the
// target size from the arrangement mode and the pixel aspects of source and
// output, centring, the fill colour, and resampling of the clipped area into its
// place (field by field for interlaced material).
#include "sources/DIB.h"

#include <cstdint>

namespace korvane {

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool Empty() const { return Right <= Left || Bottom <= Top; }
    bool operator==(const TRect&) const = default;
};

struct TClipSettings {
    bool Enabled = false;
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool LeftMask = false, TopMask = false, RightMask = false, BottomMask = false;
};

// In value order, as stored in jobs.
enum TImageArrangeType : int32_t {
    MPEGVideoConfig_ImageArrangeType_Center = 0,
    MPEGVideoConfig_ImageArrangeType_Center_KeepAspectRatio = 1,
    MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize = 2,
    MPEGVideoConfig_ImageArrangeType_FullScreen = 3,
    MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio = 4,
    MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio2 = 5,
    MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3 = 6,
};

struct TArrangeSettings {
    TImageArrangeType Type = MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio;
    int32_t Width = 320, Height = 240; // Center_ForceImageSize
    uint32_t FillColor = 0;            // 0x00BBGGRR
};

// Pixel aspect values (pixel height / pixel width, 1.0 square).
// Display-ratio rule: (w' / h) / ratio with w' = w * 44/45 when w is a multiple of
// 180; within 1e-7 of 1 gives exactly 1.
long double DisplayRatioPixelAspect(int32_t width, int32_t height, long double ratio);
// Source AspectRatio code of a job with the full source picture size.
long double SourcePixelAspect(uint32_t code, int32_t width, int32_t height);
// Output: MPEG-2 aspect code (1 square, 2 4:3, 3 16:9, 4 2.11:1) or MPEG-1 pel aspect
// code, with the output size.
long double OutputPixelAspect(bool mpeg2, uint32_t code, int32_t width, int32_t height);

// Where one arrangement put the picture (for callers that show it and for tests).
struct TArrangeResult {
    bool Filled = false; // the output is the fill colour only
    bool Copied = false; // exact copy of the whole source
    TRect Target;        // in the output
    TRect Source;        // in the source
};

// Fills out (sized ow x oh). May paint masked bands into source.
TArrangeResult ArrangeImage(TDIB& out, int32_t ow, int32_t oh, const TClipSettings& clip,
                            const TArrangeSettings& arrange, double sourceAspect, bool interlaced,
                            TDIB& source, double outputAspect);

// Resamples srcRect of src into dstRect of dst: nothing unless both lie inside
// their pictures and are not inverted; equal sizes copy rows. quality selects
// bilinear (enlarging in both directions) or the two-pass "Triangle", otherwise
// nearest neighbour. Interlaced material is resampled field by field.
void CopyRect(TDIB& dst, const TDIB& src, const TRect& dstRect, bool interlaced, bool quality,
              const TRect& srcRect);

void FillImage(TDIB& image, uint32_t color);

} // namespace korvane
