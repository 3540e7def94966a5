#pragma once
// The only place that talks to the operating system's file services.
#include <cstdint>
#include <string>

namespace korvane::platform {

struct OpenRequest {
    bool create = false;        // create or truncate, read-write
    int access = 0;             // 0 read, 1 write, 2 read-write (when not creating)
    bool deleteOnClose = false; // unlinked right after opening
    bool noBuffering = false;   // bypass the page cache where the file system allows it
};

// Returns a file descriptor or -1.
int OpenFile(const std::string& name, const OpenRequest& request);
void CloseFile(int fd);
// Transfers until count bytes or end/error; returns bytes moved (0 on immediate failure).
int32_t ReadFully(int fd, void* buffer, int32_t count);
int32_t WriteFully(int fd, const void* buffer, int32_t count);
// origin 0/1/2 as SEEK_SET/CUR/END; -1 on failure.
int64_t SeekFile(int fd, int64_t offset, int origin);
bool TruncateFile(int fd, int64_t size);
bool FileExists(const std::string& name);
bool DirectoryExists(const std::string& name);
// $TMPDIR when it names a directory, else /tmp; always ends with '/'.
std::string TempFolder();

} // namespace korvane::platform
