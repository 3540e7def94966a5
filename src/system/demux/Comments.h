#pragma once
// The text comments a video encoder stored as user data, followed by one
// description line per stream kind.
#include <string>

namespace korvane {

// Raises "Illegal MPEG video stream" when the file has no video stream starting with
// a sequence header. Lines are separated by "\r".
std::string ReadComments(const std::string& fileName);

} // namespace korvane
