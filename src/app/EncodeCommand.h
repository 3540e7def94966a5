#pragma once
// The job commands of korvane-cli: "encode", "templates" and "project new|set|get".
#include <string>
#include <vector>

namespace korvane {

bool IsEncodeCommand(const std::string& command);
// Runs one of the commands above; returns the exit status (0, 1 failure or stop, 2 usage).
int RunEncodeCommand(const std::string& command, const std::vector<std::string>& args);
// Lines for the command overview of --help.
const char* EncodeCommandsHelp();

} // namespace korvane
