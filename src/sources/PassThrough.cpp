#include "sources/PassThrough.h"

#include "base/MPEGError.h"
#include "system/MPEGPacketizer.h"
#include "system/demux/MPEGDemultiplexorStream.h"

namespace korvane {

// The first video stream, or the first audio stream (MPEG audio, else AC-3);
// streamKind receives the kind record's kind. Raises the kind's "Illegal ..." error.
std::unique_ptr<TLargeStream> OpenMPEGPassThrough(const std::string& file, bool video, int32_t& streamKind) {
    std::unique_ptr<TMPEGDemultiplexorStream> s;
    if (video) {
        s = TMPEGDemultiplexorStream::Open(file, MPEGStreamKind_Video, 0);
    } else {
        try {
            s = TMPEGDemultiplexorStream::Open(file, MPEGStreamKind_Audio, 0);
        } catch (const EMPEGError&) {
            try {
                s = TMPEGDemultiplexorStream::Open(file, MPEGStreamKind_DolbyAC3, 0);
            } catch (const EMPEGError&) {
                throw EMPEGSystemEncoderError(0xD061200F);
            }
        }
    }
    streamKind = s->Kind();
    return s;
}

} // namespace korvane
