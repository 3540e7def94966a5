#pragma once
// The job commands of korvane-cli: "encode", "templates" and "project new|set|get".
#include <string>
#include <vector>

namespace korvane {

bool IsEncodeCommand(const std::string& command);
// Runs one of the commands above; returns the exit status (0, 1 failure or stop, 2 usage).
int RunEncodeCommand(const std::string& command, const std::vector<std::string>& args);
// The folders searched for the built-in settings templates, in order.
std::vector<std::string> TemplateFolders();
// The first of them that holds templates (ending with '/'); "" when none does.
std::string TemplateFolder();
// Lines for the command overview of --help.
const char* EncodeCommandsHelp();

} // namespace korvane
