#pragma once
// What a video or audio reader opens: an MPEG pass-through stream ("mux://NAME"
// while "VideoAudioInputEnableMux" is on) or a source through the plug-in list.
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

class TZRFile;

struct TReaderInput {
    std::string FileName;                 // trimmed; empty for an empty or blank name
    std::unique_ptr<TLargeStream> Stream; // pass-through, rewound
    int32_t StreamKind = -1;              // of the pass-through stream
    bool AlsoHasAudio = false;            // video pass-through: the file has audio too
    TZRFile* File = nullptr;              // the source, with the wanted stream (24-bit video)
};

// Nothing opened for an empty name; raises EVideoError "File "%s" can not open, or
// unsupported." when nothing opens a non-empty one.
TReaderInput OpenReaderInput(const std::string& name, bool passThroughAllowed, bool video);

} // namespace korvane
