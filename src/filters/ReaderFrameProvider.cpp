#include "filters/ReaderFrameProvider.h"

namespace korvane {

// The reader's own field read: the shared plan over its cached frame reads. The
// deinterlace methods plug in through the provider's slot.
bool TVideoReader::GetFieldFrame(int32_t deinterlaceType, TDIB& image, bool noFilter, int64_t field) {
    TVideoReaderFrameProvider provider(*this);
    return ReadFieldFrame(provider, static_cast<TVideoFilter_DeinterlaceType>(deinterlaceType), image,
                          noFilter, field);
}

} // namespace korvane
