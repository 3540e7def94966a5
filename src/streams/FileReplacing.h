#pragma once
// Whole-file writes that never leave a partial file under the target's name.
#include <cstdint>
#include <string>
#include <vector>

namespace korvane {

// Writes a temporary file beside fileName and renames it over fileName; the old
// file stays untouched when anything fails (EFCreateError, EWriteError).
void WriteFileReplacing(const std::string& fileName, const std::vector<uint8_t>& bytes);

} // namespace korvane
