#pragma once
// The "GRAPHIC" built-in source: a numbered series of still images read as one
// video stream without a frame rate of its own. Its registration record is
// ZRGraphicPluginClass() (BuiltinSources.h).
#include "sources/graphic/GraphicFile.h"
#include "sources/graphic/GraphicSeries.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace korvane {

// The open-file state behind one handle of the source.
class TZRData_Graphic {
public:
    // Detects the first file's format by content and counts the series;
    // raises EInvalidGraphic when no reader accepts the file.
    explicit TZRData_Graphic(const std::string& fileName);

    int64_t FrameCount() const { return frameCount_; }
    TGraphicSize Size() const { return size_; }
    TGraphicFormat Format() const { return format_; }
    const TGraphicSeriesName& SeriesName() const { return name_; }

    // Reads frame index (0 <= index < FrameCount()) into target; raises
    // EInvalidGraphic when the file is missing, of another size or unreadable.
    // Reads of one handle are serialised.
    void ReadFrame(int64_t index, const TGraphicTarget& target);

private:
    TGraphicSeriesName name_;
    int64_t frameCount_ = 0;
    TGraphicSize size_;
    TGraphicFormat format_ = TGraphicFormat::Bitmap;
    std::mutex lock_;
    std::vector<uint8_t> buffer_; // the file being decoded, kept between reads
};

} // namespace korvane
