#pragma once
// Errors raised by the source framework and the readers on top of it.
#include <stdexcept>
#include <string>

namespace korvane {

// Plug-in list and source open failures.
class EZRFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Video and audio reader failures.
class EVideoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace korvane
