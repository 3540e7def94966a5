/*
 * Splits an image file name into a prefix, one integer field and a suffix, and builds the names of
 * the following images from that split without any printf-style routine. A name holding "%" is
 * parsed as a pattern; any other name takes its number from the digits that end its stem, or gets
 * a seven-digit field appended to the stem. Every refusal raises EImageFileNameError quoting the
 * whole name and the accepted forms.
 */
#include "job/ImageFileName.h"

#include <cctype>
#include <cstdlib>

namespace korvane {

namespace {

// Widths beyond this are refused so that a name cannot ask for huge strings.
constexpr int kMaxFieldWidth = 64;

// Never returns; the message quotes the whole name and lists the accepted forms.
[[noreturn]] void Unusable(const std::string& fileName, const std::string& why) {
    throw EImageFileNameError("The image file name \"" + fileName + "\" can not be used as a numbering pattern: " +
                              why + " (use one field such as %d, %05d or %.7d; write %% for a percent sign)");
}

// Reads a decimal run starting at i and leaves i just past it, returning 0 when no digit is there.
// The cap is checked after every digit, so ".0099" fails on reaching 99 and int can never
// overflow.
int ReadCount(const std::string& s, size_t& i, const std::string& fileName) {
    int v = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
        v = v * 10 + (s[i] - '0');
        if (v > kMaxFieldWidth) Unusable(fileName, "the field width is too large");
        ++i;
    }
    return v;
}

} // namespace

// Follows the rules of printf's %d: precision is the minimum digit count, a zero precision prints
// nothing for the number 0, and the 0 flag pads only when no precision is given. Example: first 5,
// index 2, width 5 with zeroPad gives "00007"; adding precision 3 gives "  007".
std::string TImageFileNamePattern::Name(int64_t index) const {
    const int64_t number = first + index;
    // Digits of the magnitude, computed without overflow for the most negative value.
    uint64_t magnitude = number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    // As with printf, "%.0d" of zero yields no digits at all.
    if (precision == 0 && number == 0) digits.clear();
    if (precision > 0 && static_cast<int>(digits.size()) < precision)
        digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
    std::string field = (number < 0 ? "-" : "") + digits;
    if (static_cast<int>(field.size()) < width) {
        const size_t pad = static_cast<size_t>(width) - field.size();
        // Zeros go after a minus sign: -7 at width 4 becomes "-007".
        if (zeroPad && precision < 0) field.insert(number < 0 ? 1 : 0, pad, '0');
        else field.insert(0, pad, ' ');
    }
    return prefix + field + suffix;
}

TImageFileNamePattern ParseImageFileNamePattern(const std::string& fileName) {
    TImageFileNamePattern p;
    // "%%" becomes a literal percent in whichever part is being built; a second field, any flag
    // other than 0, a "%" at the end or a conversion other than d is refused.
    if (fileName.find('%') != std::string::npos) {
        bool haveField = false;
        std::string* out = &p.prefix;
        for (size_t i = 0; i < fileName.size();) {
            const char c = fileName[i];
            if (c != '%') {
                *out += c;
                ++i;
                continue;
            }
            if (i + 1 < fileName.size() && fileName[i + 1] == '%') {
                *out += '%';
                i += 2;
                continue;
            }
            if (haveField) Unusable(fileName, "it holds more than one number field");
            ++i;
            // Any number of leading zeros count as the one 0 flag.
            if (i < fileName.size() && fileName[i] == '0') {
                p.zeroPad = true;
                while (i < fileName.size() && fileName[i] == '0') ++i;
            }
            p.width = ReadCount(fileName, i, fileName);
            if (i < fileName.size() && fileName[i] == '.') {
                ++i;
                p.precision = ReadCount(fileName, i, fileName);
            }
            if (i >= fileName.size() || fileName[i] != 'd') Unusable(fileName, "only a %d number field is allowed");
            ++i;
            haveField = true;
            out = &p.suffix;
        }
        if (!haveField) Unusable(fileName, "it holds no number field");
        // A pattern always numbers its first image 0.
        p.first = 0;
        return p;
    }

    // No pattern: the digits at the end of the stem number the images.
    const size_t slash = fileName.find_last_of('/');
    const size_t dot = fileName.find_last_of('.');
    size_t stemEnd = fileName.size();
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) stemEnd = dot;
    const std::string stem = fileName.substr(0, stemEnd);
    p.suffix = fileName.substr(stemEnd);
    size_t digitsStart = stem.size();
    while (digitsStart > 0 && std::isdigit(static_cast<unsigned char>(stem[digitsStart - 1]))) --digitsStart;
    const size_t digitCount = stem.size() - digitsStart;
    if (digitCount > 0) {
        p.prefix = stem.substr(0, digitsStart);
        // The digit run's length is the minimum digit count, capped at 64. Example: "img0042.png"
        // gives prefix "img", precision 4 and first 42, so image 1 is "img0043.png".
        p.precision = static_cast<int>(digitCount > static_cast<size_t>(kMaxFieldWidth) ? kMaxFieldWidth : digitCount);
        // A run too long for a 64-bit number keeps its last 18 digits' value.
        const std::string digits = stem.substr(digitsStart);
        // Eighteen decimal digits always fit in a signed 64-bit value, so strtoll cannot overflow
        // here.
        const std::string tail = digits.size() > 18 ? digits.substr(digits.size() - 18) : digits;
        p.first = std::strtoll(tail.c_str(), nullptr, 10);
    } else {
        // Without trailing digits, "shot.png" becomes "shot-0000000.png" for image 0 and
        // "shot-0000001.png" for image 1.
        p.prefix = stem + "-";
        p.precision = 7;
        p.first = 0;
    }
    return p;
}

} // namespace korvane
