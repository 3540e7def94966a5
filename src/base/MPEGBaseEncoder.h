#pragma once
// Common base of the video, audio and system encoders: the log and progress
// events and the begin/end pair.
#include <functional>
#include <string>

namespace korvane {

class TMPEGBaseEncoder {
public:
    // A null text (nullptr) means an empty line.
    using TLogEvent = std::function<void(TMPEGBaseEncoder* sender, const char* text)>;
    using TProgressEvent = std::function<void(TMPEGBaseEncoder* sender)>;

    virtual ~TMPEGBaseEncoder() = default;

    TLogEvent OnLog;
    TProgressEvent OnProgress;

    // Virtual operations, in their fixed order.
    virtual void WriteLog(const std::string& text) {
        if (OnLog) OnLog(this, text.c_str());
    }
    virtual void NotifyProgress() {
        if (OnProgress) OnProgress(this);
    }
    virtual void BeginEncode() = 0;
    virtual void EndEncode() = 0;
};

} // namespace korvane
