#pragma once
// The source commands of korvane-cli: "sources", "probe", "frames" and "samples".
#include <string>
#include <vector>

namespace korvane {

bool IsSourceCommand(const std::string& command);
// Runs one of the commands above; returns the exit status (0, 1 failure, 2 usage).
int RunSourceCommand(const std::string& command, const std::vector<std::string>& args);
// Lines for the command overview of --help.
const char* SourceCommandsHelp();

} // namespace korvane
