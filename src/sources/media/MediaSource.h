#pragma once
// The media-framework source ("DSHOW"): any file libavformat can demultiplex and
// libavcodec can decode, read synchronously with frame-exact and sample-exact
// random access. Its registration record is ZRMediaPluginClass() in
// BuiltinSources.h; this header adds what the probe command shows about a file.
#include "sources/ZRAPI.h"

#include <string>

namespace korvane {

struct TMediaStreamNames {
    std::string Container;  // demuxer name, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    std::string VideoCodec; // decoder names, empty when the stream is absent
    std::string AudioCodec;
    bool RateGuessed = false;   // the file gave no frame rate; 30 is reported
    bool StampedAccess = false; // frames found by time stamp (false: counted from the start)
};

// Names of a file opened through this source's function table. The handle must
// come from ZRMediaPluginClass()'s open function; false for a null handle.
bool MediaSourceStreamNames(TZRHandle handle, TMediaStreamNames& names);

// Names of a file probed on its own (no packet scan). False when the file does
// not open as media.
bool MediaFileStreamNames(const std::string& fileName, TMediaStreamNames& names);

} // namespace korvane
