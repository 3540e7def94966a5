#pragma once
// How the MPEG tool writes files: every output is checked against every input and
// the other outputs before anything is created, written to a temporary file beside
// its target and renamed on success; a failed or stopped run leaves no partial file.
#include "streams/LargeStream.h"

#include <memory>
#include <string>
#include <vector>

namespace korvane {

// Raised when an output names an input or another output.
class EToolOutputClash : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Refuses outputs that reach an input or each other (by device and inode where the
// files exist, by their resolved names otherwise).
void CheckToolOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);

class TToolOutput {
public:
    // Creates the temporary file beside target; a target that exists and is not a
    // regular file (a device, a pipe) is written directly.
    explicit TToolOutput(const std::string& target);
    // Deletes the temporary file unless committed.
    ~TToolOutput();
    TToolOutput(const TToolOutput&) = delete;
    TToolOutput& operator=(const TToolOutput&) = delete;

    TLargeStream& Stream() { return *stream_; }
    const std::string& Target() const { return target_; }
    // Closes the stream and renames the temporary file over the target.
    void Commit();

private:
    std::string target_;
    std::string temp_; // empty when writing the target directly
    std::unique_ptr<TLargeFileStream> stream_;
    bool committed_ = false;
};

// A private folder (mode 0700) under the system's temporary folder for the spill
// and cut files of one run, removed with everything in it on every path.
class TPrivateFolder {
public:
    TPrivateFolder();
    ~TPrivateFolder();
    TPrivateFolder(const TPrivateFolder&) = delete;
    TPrivateFolder& operator=(const TPrivateFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace korvane
