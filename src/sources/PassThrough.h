#pragma once
// MPEG pass-through sources ("mux://NAME"): an existing MPEG stream handed to the
// multiplexer as it is instead of being decoded.
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

// Opens the elementary stream of one kind (video or audio) of an MPEG file through
// the demultiplexer; streamKind receives the stream kind (0 MPEG video, 1 MPEG
// audio, 2 AC-3). Raises on failure.
std::unique_ptr<TLargeStream> OpenMPEGPassThrough(const std::string& file, bool video, int32_t& streamKind);

// Whether name begins "mux://" (any case); file receives the rest, trimmed, or the
// whole trimmed name otherwise.
bool SplitMuxName(const std::string& name, std::string& file);

// The environment option "VideoAudioInputEnableMux" (section "Option", default off).
// Read from the environment file on first use unless set before.
bool MuxPassThroughEnabled();
void SetMuxPassThroughEnabled(bool enabled);

} // namespace korvane
