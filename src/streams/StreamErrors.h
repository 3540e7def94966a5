#pragma once
// Exceptions raised by the stream layer; their texts are shown to users as-is.
#include <stdexcept>
#include <string>

namespace korvane {

class EStreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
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
    explicit EFCreateError(const std::string& fileName)
        : EStreamError("File " + fileName + " can not be created.") {}
};
class EFOpenError : public EStreamError {
public:
    explicit EFOpenError(const std::string& fileName)
        : EStreamError("File " + fileName + " can not be opened.") {}
};

} // namespace korvane
