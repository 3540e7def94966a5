#pragma once
// Binding: several MPEG files, each optionally trimmed to a time range, joined
// into one system stream without re-encoding video. Video is cut at GOP
// boundaries with the headers that must change rewritten; audio is cut at frame
// boundaries where the video cut fell, and gaps are filled with encoded silence.
#include "system/tool/MPEGTool.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

// The bind checks' failures.
class EMPEGCutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TBindItem {
    std::string FileName;
    long double Start = 0; // seconds
    long double End = -1;  // seconds; -1 to the end
};

// autoCorrect: entries failing the checks are left out with a warning instead of
// stopping the operation.
TMPEGToolResult BindFiles(int32_t streamType, const std::vector<TBindItem>& items, const std::string& output,
                          bool autoCorrect, const TMPEGToolEvents& events = {});

// The time syntax of bind entries: "[[H:]M:]S" with ";" also separating fields,
// a leading "-" for negative times; unreadable or negative fields count 0. In an end
// field "(Last)" (any case) gives -1.
long double ParseToolTime(const std::string& text, bool endField);
// "MM:SS.ss" below one hour, "HH:MM:SS.ss" from one hour on; "(Last)" for an end below 0.
std::string ToolTimeText(long double seconds, bool endField);

} // namespace korvane
