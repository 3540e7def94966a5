/*
 * Writes a whole buffer through a platform replacing file. A failed construction becomes
 * EFCreateError for fileName, and a short write or failed Commit becomes EWriteError.
 */
#include "streams/FileReplacing.h"

#include "platform/ReplacingFile.h"
#include "streams/StreamErrors.h"

#include <memory>
#include <stdexcept>

namespace korvane {

void WriteFileReplacing(const std::string& fileName, const std::vector<uint8_t>& bytes) {
    std::unique_ptr<platform::TReplacingFile> file;
    try {
        file = std::make_unique<platform::TReplacingFile>(fileName);
    } catch (const std::runtime_error&) {
        throw EFCreateError(fileName);
    }
    // Commit is reached only after every byte has been accepted.
    if (!file->Write(bytes.data(), bytes.size())) throw EWriteError();
    try {
        file->Commit();
    } catch (const std::runtime_error&) {
        throw EWriteError();
    }
}

} // namespace korvane
