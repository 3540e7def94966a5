#pragma once
// The "mux://" pass-through: an elementary stream of an existing MPEG file handed
// to the multiplexer as it is.
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace korvane {

std::unique_ptr<TLargeStream> OpenMPEGPassThrough(const std::string& file, bool video, int32_t& streamKind);

} // namespace korvane
