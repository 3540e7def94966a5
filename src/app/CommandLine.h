#pragma once

namespace korvane {

// Entry of korvane-cli; returns the process exit status.
int RunCommandLine(int argc, char** argv);

} // namespace korvane
