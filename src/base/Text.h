#pragma once
// Small text helpers shared by the readers of settings and names.
#include <string>
#include <strings.h>

namespace korvane {

// Without leading and trailing blanks and control characters (everything up to ' ').
inline std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

// Equal without regard to ASCII case.
inline bool SameTextIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

} // namespace korvane
