#pragma once
// The start every output run shares: the checks made before any file exists, the
// private copy of the job, the log and the clock.
#include "job/RunFiles.h"

#include <functional>
#include <memory>
#include <string>

namespace korvane {

class TOutputRunStart {
public:
    // out: the output (the first image of a series); video: pictures are written (the
    // inverse-telecine analysis runs for them). Raises EEncodeRunError.
    TOutputRunStart(const TMPEGEncodeJob& job, const std::string& out, const TEncodeRunOptions& options,
                    bool video);

    TMPEGEncodeJob& Copy() { return *copy_; }
    void Log(const std::string& line);
    std::function<void(const std::string&)> Logger() {
        return [this](const std::string& line) { Log(line); };
    }
    // A picture the source could not give: logged, a failure with Strict.
    void CheckPicture(bool readFailed, int64_t frameNumber);

    TRunClock clock;

private:
    const TEncodeRunOptions& options_;
    std::unique_ptr<TMPEGEncodeJob> copy_;
    std::unique_ptr<TLogFile> log_;
};

} // namespace korvane
