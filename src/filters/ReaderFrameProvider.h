#pragma once
// The picture chain's frame provider over a video reader: frames through the
// reader's cached read, field reads through the shared field-read plan.
#include "filters/FilterChain.h"
#include "sources/VideoReader.h"

namespace korvane {

class TVideoReaderFrameProvider : public TFrameProvider {
public:
    explicit TVideoReaderFrameProvider(TVideoReader& reader) : reader_(reader) {
        TopFieldFirst = reader.TopFieldFirst;
    }
    bool GetFrame(TDIB& image, int64_t n) override { return reader_.GetFrame(image, n); }

private:
    TVideoReader& reader_;
};

} // namespace korvane
