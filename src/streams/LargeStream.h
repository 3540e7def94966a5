#pragma once
// Byte streams with signed 64-bit positions: the base every encoder, parser and
// MPEG file works through, the in-memory stream and the plain file streams.
#include "streams/StreamErrors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

enum : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

// Open modes of TLargeFileStream::Create: fmCreate creates (truncating) for
// reading and writing; otherwise the low two bits are the access and bits 4..7
// the sharing.
enum : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareCompat = 0x0000,
    fmShareExclusive = 0x0010,
    fmShareDenyWrite = 0x0020,
    fmShareDenyRead = 0x0030,
    fmShareDenyNone = 0x0040,
    fmCreate = 0xFFFF,
};

// Flags-and-attributes understood by the file streams.
enum : uint32_t {
    FILE_ATTRIBUTE_NORMAL = 0x00000080,
    FILE_FLAG_DELETE_ON_CLOSE = 0x04000000,
    FILE_FLAG_NO_BUFFERING = 0x20000000,
    // Ours: with fmCreate, make a new file only (fails when the name exists, never
    // follows a link) readable and writable by the owner only.
    FILE_FLAG_CREATE_EXCLUSIVE = 0x00010000,
};

class TLargeStream {
public:
    virtual ~TLargeStream() = default;

    // Virtual operations, in their fixed order.
    virtual int64_t GetSize();
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    virtual int64_t Seek(int64_t offset, uint16_t origin) = 0;
    // Pushes buffered bytes to the underlying store and raises "Stream writing
    // error" when that fails. Destructors only make a best effort and never throw,
    // so owners of buffered streams call Close when the data matters.
    virtual void Close() {}

    int64_t GetPosition() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t position) { Seek(position, soFromBeginning); }
    void ReadBuffer(void* buffer, int32_t count);
    void WriteBuffer(const void* buffer, int32_t count);
    // count > 0: exactly count bytes; count < 0: until the source's Read gives 0.
    void CopyFrom(TLargeStream& source, int64_t count);
};

// Streams that support random positioning.
class TLargeRandomStream : public TLargeStream {};

// The clamping seek shared by the memory and filter streams: negative targets
// become 0 and targets past the end become the size. Throws std::logic_error
// for an unknown origin.
int64_t ClampedSeekTarget(int64_t offset, uint16_t origin, int64_t position, int64_t size);

class TLargeMemoryStream : public TLargeRandomStream {
public:
    TLargeMemoryStream() = default;
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, uint16_t origin) override;
    int64_t GetSize() override { return size_; }

    void SetSize(int32_t size);
    const uint8_t* Memory() const { return memory_.data(); }
    uint8_t* Memory() { return memory_.data(); }
    int32_t Capacity() const { return static_cast<int32_t>(memory_.size()); }

private:
    std::vector<uint8_t> memory_;
    int32_t position_ = 0;
    int32_t size_ = 0;
};

// A stream over an operating-system file descriptor that it does not own.
class TLargeHandleStream : public TLargeRandomStream {
public:
    explicit TLargeHandleStream(int handle) : handle_(handle) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    // The system's 64-bit move without clamping; -1 on failure.
    int64_t Seek(int64_t offset, uint16_t origin) override;
    int Handle() const { return handle_; }
    // Sets the end of the file at the current position.
    bool SetEndOfFile();

protected:
    int handle_;
};

// A named file opened or created by the stream and closed when it is freed.
class TLargeFileStream : public TLargeHandleStream {
public:
    TLargeFileStream(const std::string& fileName, uint32_t flags, uint16_t mode);
    ~TLargeFileStream() override;
    // Creates a new file (exclusively) that vanishes with the stream, also after a crash.
    static std::unique_ptr<TLargeFileStream> CreateTemporary(const std::string& fileName);
    const std::string& FileName() const { return fileName_; }

protected:
    struct NoOpen {};
    TLargeFileStream(const std::string& fileName, NoOpen) : TLargeHandleStream(-1), fileName_(fileName) {}
    std::string fileName_;
};

// The run-time class reference that picks which file stream the encoders and the
// MPEG tool use ("DisableOSFileCacheMode").
using TLargeFileStreamClass = std::unique_ptr<TLargeFileStream> (*)(const std::string& fileName,
                                                                    uint32_t flags, uint16_t mode);
TLargeFileStreamClass FileStreamClass();
// The plain class (the system's file cache on), for files that always want it.
std::unique_ptr<TLargeFileStream> CreatePlainFileStream(const std::string& fileName, uint32_t flags,
                                                        uint16_t mode);
void SetDisableOSFileCacheMode(bool disable);
bool DisableOSFileCacheMode();
// CreateTemporary on whatever class FileStreamClass() names.
std::unique_ptr<TLargeFileStream> CreateTemporaryFileStream(const std::string& fileName);

// folder + "<prefix>_<N>.<extension>" with N from a process-wide counter, advanced
// until no file of that name exists. A folder that is not an existing directory is
// replaced by the system's temporary folder. Empty when the counter is exhausted.
std::string MakeTempFileName(const std::string& folder, const std::string& prefix,
                             const std::string& extension);

// Creates a new file named by MakeTempFileName through the class reference cls,
// exclusively; when another process takes the name first the next number is tried.
// flags as for Create (FILE_FLAG_DELETE_ON_CLOSE for files that vanish with the
// stream). Raises "File %s can not be created." when no name can be created.
std::unique_ptr<TLargeFileStream> CreateNewTempFile(TLargeFileStreamClass cls, const std::string& folder,
                                                    const std::string& prefix, const std::string& extension,
                                                    uint32_t flags);

} // namespace korvane
