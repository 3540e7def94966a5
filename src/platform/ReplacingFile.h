#pragma once
// Writing a user's file without ever leaving it half written: the bytes go to a
// new temporary file beside the target, which replaces the target by rename only
// when everything was written. Dropping the object without Commit removes the
// temporary file and leaves the old target untouched. A target that exists and is
// not a regular file (a device or a pipe) is written in place instead.
#include <cstddef>
#include <string>

namespace korvane::platform {

class TReplacingFile {
public:
    // Raises std::runtime_error "File %s can not be created." when the folder of
    // target refuses a new file.
    explicit TReplacingFile(const std::string& target);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    // False after the first failed transfer (later writes do nothing).
    bool Write(const void* data, size_t size);
    // Flushes, keeps the old target's permission bits (0644 for a new file) and
    // renames over the target; raises std::runtime_error on any failure.
    void Commit();
    const std::string& TempName() const { return temp_; }

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    bool ok_ = true;
    bool committed_ = false;
    bool direct_ = false;
};

} // namespace korvane::platform
