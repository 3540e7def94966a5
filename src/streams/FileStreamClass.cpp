/*
 * Chooses at run time which file stream type creates files. A process-wide atomic flag switches
 * between the plain file stream and the no-buffering one, and temporary files go through whichever
 * is chosen.
 */
#include "streams/LargeStream.h"
#include "streams/NoBufferingFileStream.h"

#include <atomic>

namespace korvane {

namespace {
std::atomic<bool> g_disableOSFileCache{false};

std::unique_ptr<TLargeFileStream> CreateNoBuffering(const std::string& name, uint32_t flags, uint16_t mode) {
    return std::make_unique<TLargeNoBufferingFileStream_NonOverlaped>(name, flags, mode);
}
} // namespace

std::unique_ptr<TLargeFileStream> CreatePlainFileStream(const std::string& fileName, uint32_t flags,
                                                        uint16_t mode) {
    return std::make_unique<TLargeFileStream>(fileName, flags, mode);
}

void SetDisableOSFileCacheMode(bool disable) {
    g_disableOSFileCache = disable;
}
bool DisableOSFileCacheMode() {
    return g_disableOSFileCache;
}

TLargeFileStreamClass FileStreamClass() {
    // The flag is read on every call, so streams created earlier keep their type when the mode
    // changes.
    return g_disableOSFileCache ? &CreateNoBuffering : &CreatePlainFileStream;
}

std::unique_ptr<TLargeFileStream> CreateTemporaryFileStream(const std::string& fileName) {
    return FileStreamClass()(fileName, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_CREATE_EXCLUSIVE, fmCreate);
}

} // namespace korvane
