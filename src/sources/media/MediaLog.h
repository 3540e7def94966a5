#pragma once
// The media libraries print to standard error on their own (damaged packets, decoder
// warnings). The fronts own that process-wide setting and call this once at start;
// our readers report the problems that matter through their own errors.
namespace korvane {

// Quiet unless the environment variable KORVANE_MEDIA_LOG is set to a non-empty value.
void ConfigureMediaLibraryLog();

} // namespace korvane
