#pragma once
// Pixel measures of the planning decisions (inverse pulldown and the scene
// test). Each sums over luma plus both chroma planes weighted by the chroma
// subsampling product, and divides the total by 128, so that its natural unit is
// the rounded luma area W·H.
#include "video/YUVImage.h"

namespace korvane {

// Σ max(0, |x − y| − 16)² over the lines of parity p (0 top/even, 1 bottom/odd).
double FieldDifference(const TMPEGVideoEncoder_YUVImage& x, const TMPEGVideoEncoder_YUVImage& y, int parity);
// Both parities: the whole-picture difference.
double PictureDifference(const TMPEGVideoEncoder_YUVImage& x, const TMPEGVideoEncoder_YUVImage& y);
// Combing of the frame made of the even lines of `even` and the odd lines of
// `odd`: Σ max(0, min(255, |x − u| + |x − d|) − |u − d| − 16)² over all lines but
// the first and the last, u and d being the pixels above and below.
double CombMeasure(const TMPEGVideoEncoder_YUVImage& even, const TMPEGVideoEncoder_YUVImage& odd);
// W·H: the rounded luma area.
double LumaArea(const TMPEGVideoEncoder_YUVImage& image);
// Copies the lines of one parity of every plane from src into dst.
void CopyField(const TMPEGVideoEncoder_YUVImage& src, TMPEGVideoEncoder_YUVImage& dst, int parity);

} // namespace korvane
