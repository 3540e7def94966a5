#pragma once
// YUV4MPEG2 streams that cannot seek (standard input "-", a pipe or FIFO): read
// once into a regular file in the process's private temporary folder, so that
// the "Y4M" source (and kvenc's scan) can index them like any file. A stream is
// spooled at most once per process: opening the same pipe again gives the same
// copy. The copies and their folder go when the process ends (a killed
// process's folder is removed by the next run's stale-folder clean-up).
#include <cstdint>
#include <string>

namespace korvane {

// The default cap on one spooled stream.
constexpr int64_t kY4MSpoolDefaultLimit = int64_t{64} << 30;

// True for "-" and for names of things that are neither regular files nor
// folders (pipes, FIFOs, character devices, sockets).
bool IsY4MPipeName(const std::string& name);

// The regular file that holds the stream of name: name itself when it is a
// regular file, otherwise the spooled copy. Raises EY4MError (a full disk, the
// cap passed, a read failure).
std::string Y4MSpooledFile(const std::string& name);

// Caps the bytes a single stream may spool (tests use a small cap).
void SetY4MSpoolLimit(int64_t bytes);

// Copies everything from the descriptor in to the descriptor out, at most limit
// bytes; what names the input in messages. Returns the bytes copied. Raises
// EY4MError when the cap is passed or a read or write fails (a full disk says so).
int64_t SpoolDescriptor(int in, int out, int64_t limit, const std::string& what);

} // namespace korvane
