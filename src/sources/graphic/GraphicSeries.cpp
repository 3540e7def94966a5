/*
 * Splits a file name into prefix, number and extension, builds the name of any frame from these
 * parts, and counts the frames by probing the files that follow.
 */
#include "sources/graphic/GraphicSeries.h"

#include "platform/PosixFile.h"

namespace korvane {

std::string TGraphicSeriesName::Name(int64_t index) const {
    if (First < 0) return Prefix + Suffix;
    std::string number = std::to_string(First + index);
    // Pads to Digits but never cuts. Prefix "seq", Digits 4, First 7 and index 5 give "seq0012";
    // Digits 2, First 99 and index 1 give "100".
    if (static_cast<int32_t>(number.size()) < Digits) number.insert(0, size_t(Digits) - number.size(), '0');
    return Prefix + number + Suffix;
}

TGraphicSeriesName ParseGraphicSeriesName(const std::string& fileName) {
    TGraphicSeriesName n;
    const size_t slash = fileName.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // The extension starts at the last dot of the name itself, never of the folder.
    size_t dot = fileName.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) dot = fileName.size();
    size_t digitsStart = dot;
    // At most 18 digits are taken, which keeps std::stoll within int64.
    while (digitsStart > nameStart && dot - digitsStart < size_t(kMaxSeriesDigits) &&
           fileName[digitsStart - 1] >= '0' && fileName[digitsStart - 1] <= '9')
        --digitsStart;
    n.Suffix = fileName.substr(dot);
    if (digitsStart == dot) {
        n.Prefix = fileName.substr(0, dot);
        return n;
    }
    n.Prefix = fileName.substr(0, digitsStart);
    n.Digits = static_cast<int32_t>(dot - digitsStart);
    n.First = std::stoll(fileName.substr(digitsStart, dot - digitsStart));
    return n;
}

int64_t CountGraphicSeries(const TGraphicSeriesName& name) {
    if (name.First < 0) return 1;
    // The opened file counts as frame 0, so probing starts at index 1.
    int64_t count = 1;
    while (platform::RegularFileExists(name.Name(count)))
        ++count;
    return count;
}

} // namespace korvane
