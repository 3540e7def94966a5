#pragma once
#include <string>
#include <vector>

namespace korvane {

// korvane-cli batch LIST.kvb [--all] [--save-state] | add | list | remove | split.
int BatchCommand(const std::vector<std::string>& args);
const char* BatchCommandHelp();

} // namespace korvane
