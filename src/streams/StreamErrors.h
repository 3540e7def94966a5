#pragma once
// Exceptions raised by the stream layer; their texts are shown to users as-is.
#include <stdexcept>
#include <string>

namespace korvane {

class EStreamError : public std::runtime_error {
public:
    explicit EStreamError(const std::string& message, int systemError = 0)
        : std::runtime_error(message), SystemError(systemError) {}
    // The operating system's error number behind the failure, 0 when none applies.
    int SystemError;
};
class EReadError : public EStreamError {
public:
    EReadError() : EStreamError("Stream reading error") {}
};
class EWriteError : public EStreamError {
public:
    EWriteError() : EStreamError("Stream writing error") {}
};
class EFCreateError : public EStreamError {
public:
    explicit EFCreateError(const std::string& fileName, int systemError = 0)
        : EStreamError("File " + fileName + " can not be created.", systemError) {}
};
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName, int systemError = 0)
        : EStreamError("File " + fileName + " can not be opened.", systemError) {}
};

} // namespace korvane
