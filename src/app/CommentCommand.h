#pragma once
#include <string>
#include <vector>

namespace korvane {

// korvane-cli comment FILE: the comments stored in an MPEG file and a description
// line per stream kind.
int CommentCommand(const std::vector<std::string>& args);

} // namespace korvane
