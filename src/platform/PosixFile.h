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
    // Create only a new file (never follow or reuse an existing name), readable and
    // writable by the owner only. Used for temporary files in shared folders.
    bool exclusive = false;
};

// Returns a file descriptor or -1 with errno set. A file system that refuses
// noBuffering gets an ordinary descriptor instead (see IsDirectIO).
int OpenFile(const std::string& name, const OpenRequest& request);
void CloseFile(int fd);
// Whether transfers on fd bypass the page cache.
bool IsDirectIO(int fd);
// Process-wide switch for bypassing the page cache (on by default). Off makes every
// noBuffering request an ordinary open; useful for file systems that accept the flag
// but misbehave, and to exercise the ordinary path.
void SetDirectIOEnabled(bool enabled);
bool DirectIOEnabled();

// Transfers until count bytes or end/error; returns bytes moved (0 on immediate failure).
int32_t ReadFully(int fd, void* buffer, int32_t count);
int32_t WriteFully(int fd, const void* buffer, int32_t count);
// The same at an absolute offset without moving the file pointer; -1 when the first
// transfer fails. A descriptor whose uncached transfer is refused is switched to
// ordinary transfers and the call is repeated.
int32_t ReadAt(int fd, void* buffer, int32_t count, int64_t offset);
int32_t WriteAt(int fd, const void* buffer, int32_t count, int64_t offset);
// Writes count pieces of size bytes each, back to back from offset, in one transfer
// where possible; returns the bytes written (-1 when the first transfer fails).
int64_t WriteBlocksAt(int fd, void* const* pieces, int count, int32_t size, int64_t offset);
// origin 0/1/2 as SEEK_SET/CUR/END; -1 on failure.
int64_t SeekFile(int fd, int64_t offset, int origin);
bool TruncateFile(int fd, int64_t size);
// Size of the open file, -1 on failure.
int64_t FileSize(int fd);
// The transfer unit of uncached I/O on fd: the file system's direct-I/O alignment when
// it reports one, else its preferred block size; 0 when nothing can be learned.
int32_t IoBlockSize(int fd);
bool FileExists(const std::string& name);
// Whether both names exist and reach the same file (the same name, a hard link or a
// symbolic link to it).
bool SameFile(const std::string& a, const std::string& b);
bool DirectoryExists(const std::string& name);
// Whether the name reaches a regular file (following symbolic links): not a folder,
// device or pipe, whose opening could block or whose size means nothing.
bool RegularFileExists(const std::string& name);
bool DeleteFile(const std::string& name);
// Removes a failed or partial output, but only when it is a regular file: an output
// named like /dev/null or a pipe must survive a failed encode.
bool DeletePartialOutput(const std::string& name);
// $TMPDIR when it names a directory, else /tmp; always ends with '/'.
std::string TempFolder();

} // namespace korvane::platform
