#pragma once
#include <string>
#include <vector>

namespace korvane {

// korvane-cli mpegtool list|demux|mux|bind|report: 0 ok, 1 error, 2 usage,
// 3 done with warnings.
int MPEGToolCommand(const std::vector<std::string>& args);

} // namespace korvane
