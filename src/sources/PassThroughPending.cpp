// The demultiplexer that serves pass-through streams is not in this tree yet.
#include "sources/PassThrough.h"

#include <stdexcept>

namespace korvane {

std::unique_ptr<TLargeStream> OpenMPEGPassThrough(const std::string& file, bool, int32_t&) {
    throw std::runtime_error("File " + file + " can not be opened.");
}

} // namespace korvane
