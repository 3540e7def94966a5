#pragma once
// Temporary files that remove themselves; the names come from MakeTempFileName
// (declared in LargeStream.h).
#include "streams/LargeStream.h"

#include <string>

namespace korvane {

// A new file in the system's temporary folder (or a given name), created
// exclusively and deleted when the stream is freed.
class TTempFileStream : public TLargeFileStream {
public:
    // MakeTempFileName(system temporary folder, "tmp", "tmp").
    TTempFileStream();
    // That file, which must not exist yet.
    explicit TTempFileStream(const std::string& fileName);
    ~TTempFileStream() override;
};

} // namespace korvane
