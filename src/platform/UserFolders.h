#pragma once
// Where the program keeps its per-user files and where it was started from.
#include <string>

namespace korvane::platform {

// "$XDG_CONFIG_HOME/korvane/" ("$HOME/.config/korvane/" when unset or not absolute);
// ends with '/'. The folder is not created here.
std::string UserConfigFolder();
// Creates UserConfigFolder() (owner-only permissions) when missing; false on failure.
bool EnsureUserConfigFolder();
// The folder of the running executable, ending with '/'; empty when unknown.
std::string ProgramFolder();
// The environment file "korvane.ini": beside the program when a "korvane.ini" already
// lies there, owned by the user, in a folder the user may write (a portable
// installation); otherwise in UserConfigFolder(). Every front and layer uses this one.
std::string EnvironmentFileName();

} // namespace korvane::platform
