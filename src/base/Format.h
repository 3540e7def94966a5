#pragma once
// printf-like formatting with run-time type checking: a mismatched argument
// raises fmt::format_error instead of reading garbage.
#include <cstdint>
#include <fmt/printf.h>
#include <string>

namespace korvane {

template <typename... Args> std::string Format(const std::string& pattern, const Args&... args) {
    return fmt::sprintf(pattern, args...);
}

// "%.2d:%.2d:%.2d" of a duration in whole seconds (hours may exceed 99).
std::string DurationText(int64_t seconds);

} // namespace korvane
