#pragma once
// Numbered image file names. A name holding "%" is a pattern with exactly one
// integer field; it is formatted here, never handed to a printf-style routine.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvane {

class EImageFileNameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TImageFileNamePattern {
    std::string prefix;  // text before the number ("%%" already turned into "%")
    std::string suffix;  // text after the number
    bool zeroPad = false; // the 0 flag
    int width = 0;       // minimum field width
    int precision = -1;  // minimum digit count; -1 when not given
    int64_t first = 0;   // number of image 0

    // The name of image index: the number is first + index.
    std::string Name(int64_t index) const;
};

// Derives the pattern from the name of the first image: a name with "%" must hold
// exactly one field "%[0][width][.precision]d" ("%%" stands for "%"), anything else
// raises EImageFileNameError; otherwise a trailing digit run of the stem is the
// number (its length the minimum digit count) or "-%.7d" is appended to the stem.
TImageFileNamePattern ParseImageFileNamePattern(const std::string& fileName);

} // namespace korvane
