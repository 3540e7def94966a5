#pragma once
#include <string>
#include <vector>

namespace korvane {

// korvane-cli ivtc FILE [--kind KIND] [--list OUT]: 0 ok, 1 error, 2 usage.
int IvtcCommand(const std::vector<std::string>& args);
// KIND by name (24fps_Interlace ... 60fps_24_30fps) or number 0..5; -1 when unknown.
int32_t ParseIvtcKind(const std::string& text);

} // namespace korvane
