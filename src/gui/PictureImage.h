#pragma once
// Pictures of the core as Qt images: the pipeline's frame images and the
// encoder's reconstructed pictures.
#include <QImage>

namespace korvane {
class TDIB;
class TMPEGVideoEncoder_YUVImage;
} // namespace korvane

namespace korvane::gui {

// A deep copy of a frame image (BGR rows, row 0 the top) as RGB888.
QImage ImageFromDIB(const TDIB& dib);
// The coded area of a reconstructed picture as RGB888 (ITU-R BT.601 studio range).
QImage ImageFromYUV(const TMPEGVideoEncoder_YUVImage& image);

} // namespace korvane::gui
