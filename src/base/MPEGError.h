#pragma once
// The encoders' error family: every error carries a 32-bit code 0xD061xxxx and
// its message comes from one code table.
#include "base/Format.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvane {

// Message pattern of a code, or nullptr when the code is not in the table.
const char* MPEGErrorPattern(uint32_t code);
// Table text formatted with the arguments; "Unknown error (0x%.8x)" for other codes.
template <typename... Args> std::string MPEGErrorMessage(uint32_t code, const Args&... args) {
    const char* pattern = MPEGErrorPattern(code);
    if (!pattern) return Format("Unknown error (0x%.8x)", code);
    if constexpr (sizeof...(Args) == 0) return pattern;
    else return Format(pattern, args...);
}

class EMPEGError : public std::runtime_error {
public:
    template <typename... Args>
    explicit EMPEGError(uint32_t code, const Args&... args)
        : std::runtime_error(MPEGErrorMessage(code, args...)), Code(code) {}
    uint32_t Code;
};

class EMPEGVideoEncoderError : public EMPEGError {
public:
    using EMPEGError::EMPEGError;
};
class EMPEGAudioEncoderError : public EMPEGError {
public:
    using EMPEGError::EMPEGError;
};
class EMPEGSystemEncoderError : public EMPEGError {
public:
    using EMPEGError::EMPEGError;
};
class EMPEGVideoEncoderYUVError : public EMPEGVideoEncoderError {
public:
    using EMPEGVideoEncoderError::EMPEGVideoEncoderError;
};

// A user abort: every caller lets it through without a message.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

} // namespace korvane
