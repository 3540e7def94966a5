/*
 * Creates uniquely numbered temporary files. MakeTempFileName draws numbers from one process-wide
 * atomic counter and returns the first name not yet on disk. CreateNewTempFile and the default
 * TTempFileStream constructor open that name exclusively and try the next number when the name was
 * taken in between. The destructor closes the handle and deletes the file.
 */
#include "streams/TempFile.h"

#include "base/Format.h"
#include "platform/PosixFile.h"

#include <atomic>
#include <cerrno>

namespace korvane {

namespace {
std::atomic<int32_t> g_tempCounter{0};

// A clash with a name that appeared after MakeTempFileName checked it moves on to
// the next number; this many clashes in a row mean something else is wrong.
constexpr int kCreateAttempts = 1000;

int32_t NextTempNumber() {
    // Wraps to negative like a 32-bit counter would, without overflowing.
    int32_t expected = g_tempCounter.load();
    int32_t next;
    do {
        // On a failed exchange expected holds the current value, so the increment is redone on it;
        // the numbers handed out stay distinct across threads.
        next = static_cast<int32_t>(static_cast<uint32_t>(expected) + 1u);
    } while (!g_tempCounter.compare_exchange_weak(expected, next));
    return next;
}
} // namespace

std::string MakeTempFileName(const std::string& folder, const std::string& prefix,
                             const std::string& extension) {
    std::string base = !folder.empty() && platform::DirectoryExists(folder) ? folder : platform::TempFolder();
    if (base.back() != '/') base += '/';
    for (;;) {
        const int32_t n = NextTempNumber();
        // A negative number means the counter has wrapped, and the empty name tells callers that
        // the numbers are used up.
        if (n < 0) return std::string();
        std::string name = base + Format("%s_%d.%s", prefix, n, extension);
        if (!platform::FileExists(name)) return name;
    }
}

std::unique_ptr<TLargeFileStream> CreateNewTempFile(TLargeFileStreamClass cls, const std::string& folder,
                                                    const std::string& prefix, const std::string& extension,
                                                    uint32_t flags) {
    std::string name;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        name = MakeTempFileName(folder, prefix, extension);
        if (name.empty()) break;
        try {
            return cls(name, flags | FILE_FLAG_CREATE_EXCLUSIVE, fmCreate);
        } catch (const EFCreateError& e) {
            // Only a name clash is retried; any other creation failure goes to the caller
            // unchanged.
            if (e.SystemError != EEXIST) throw;
        }
    }
    throw EFCreateError(name);
}

// ---- TTempFileStream ----

TTempFileStream::TTempFileStream() : TLargeFileStream(std::string(), NoOpen{}) {
    platform::OpenRequest request;
    request.create = true;
    request.exclusive = true;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        fileName_ = MakeTempFileName(platform::TempFolder(), "tmp", "tmp");
        if (fileName_.empty()) break;
        handle_ = platform::OpenFile(fileName_, request);
        if (handle_ >= 0) return;
        if (errno != EEXIST) break;
    }
    throw EFCreateError(fileName_, errno);
}

TTempFileStream::TTempFileStream(const std::string& fileName)
    : TLargeFileStream(fileName, FILE_FLAG_CREATE_EXCLUSIVE, fmCreate) {}

TTempFileStream::~TTempFileStream() {
    // Closing comes before deleting, and the handle is set to -1 so it no longer names the closed
    // file.
    platform::CloseFile(handle_);
    handle_ = -1;
    platform::DeleteFile(fileName_);
}

} // namespace korvane
