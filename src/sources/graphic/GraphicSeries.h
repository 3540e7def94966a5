#pragma once
// Numbered still-image series: "seq0000.bmp" is the first of seq0000.bmp,
// seq0001.bmp, ... The number is the run of digits that ends the file name before
// its extension; the folder never takes part, so "v1.2/shot7" numbers "shot7" and
// a "%" anywhere is plain text. Names are built by joining strings.
#include <cstdint>
#include <string>

namespace korvane {

struct TGraphicSeriesName {
    std::string Prefix; // folder and name up to the number
    std::string Suffix; // the extension, from its dot (may be empty)
    int32_t Digits = 0; // minimum digit count of the number; 0 when the name has none
    int64_t First = -1; // number of the opened file; -1 when the name has none

    // The file of frame index (numbered First + index, at least Digits digits);
    // the opened file itself when the name carries no number.
    std::string Name(int64_t index) const;
};

// Numbers with more digits than this keep the leading ones in the prefix.
constexpr int32_t kMaxSeriesDigits = 18;

TGraphicSeriesName ParseGraphicSeriesName(const std::string& fileName);

// The unbroken run of existing regular files from the opened one on: 1 for a name
// without a number, otherwise the count up to (not including) the first missing
// number. A gap ends the series, so no frame of it names a missing file.
int64_t CountGraphicSeries(const TGraphicSeriesName& name);

} // namespace korvane
