#pragma once
// The external audio tools of the environment settings as an encode run takes them,
// with the description file "korvane.acf" found beside "korvane.ini" or, failing
// that, among the shipped data files.
#include "app/Option.h"
#include "job/EncodeRun.h"
#include "job/external/ExternalAudio.h"

#include <string>
#include <vector>

namespace korvane {

// The folders that may hold the shipped "korvane.acf", in the order they are tried.
std::vector<std::string> ShippedDataFolders();
// The description file every front uses ("" when none exists).
std::string ToolDescriptionFileName();
TExternalToolSettings ExternalToolSettingsFrom(const TEnvironmentOptions& options);
// What an encode run takes from the environment settings (a copy, so a run never
// reads the settings while the options window replaces them); no preview, no
// overwrite, no callbacks.
TEncodeRunOptions EnvironmentRunOptions(const TEnvironmentOptions& options);

} // namespace korvane
