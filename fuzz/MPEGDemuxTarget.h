#pragma once
// The fuzz body for the demultiplexer and the header readers, shared by the fuzz
// program and the corpus test. Every packet walk must end; a stream must deliver
// the same bytes however it is read (whole, again after a rewind, from the middle),
// and its size must be the number of bytes it delivers. A crash, a sanitizer report
// or an abort here is a finding.
#include "base/MPEGError.h"
#include "system/MPEGPacketizer.h"
#include "system/demux/MPEGDemultiplexor.h"
#include "system/demux/MPEGDemultiplexorStream.h"
#include "system/demux/StreamInfo.h"

#include <cstdlib>
#include <exception>
#include <vector>

namespace korvane::fuzz {

inline std::vector<uint8_t> ReadAllOf(TLargeStream& s, int32_t chunk) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(static_cast<size_t>(chunk));
    for (;;) {
        const int32_t n = s.Read(buf.data(), chunk);
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

inline void CheckDemuxStream(TLargeStream& file, int32_t kind) {
    std::unique_ptr<TMPEGDemultiplexorStream> s;
    try {
        s = std::make_unique<TMPEGDemultiplexorStream>(&file, kind, 0);
    } catch (const EMPEGError&) {
        return; // not a stream of this kind: refused with a message
    }
    Describe(s->Info());
    const std::vector<uint8_t> whole = ReadAllOf(*s, 777);
    if (s->GetSize() != static_cast<int64_t>(whole.size())) std::abort();
    s->Seek(0, soFromBeginning);
    if (ReadAllOf(*s, 4096) != whole) std::abort();
    const int64_t middle = static_cast<int64_t>(whole.size() / 2);
    if (s->Seek(middle, soFromBeginning) != middle) std::abort();
    const std::vector<uint8_t> tail = ReadAllOf(*s, 100);
    if (!std::equal(tail.begin(), tail.end(), whole.begin() + middle) ||
        tail.size() != whole.size() - static_cast<size_t>(middle))
        std::abort();
}

inline int RunMPEGDemuxInput(const uint8_t* data, size_t size) {
    TLargeMemoryStream file;
    if (size > 0) file.WriteBuffer(data, static_cast<int32_t>(size));
    file.Seek(0, soFromBeginning);
    try {
        TMPEGDemultiplexor demux(&file);
        int64_t total = 0;
        while (demux.ReadNextPacket()) {
            total += demux.PayloadLength;
            if (demux.Kind >= 0) {
                try {
                    Describe(ReadStreamInfo(demux.Kind, demux.Payload(),
                                            static_cast<size_t>(demux.PayloadLength)));
                } catch (const EMPEGError&) {
                }
            }
        }
        if (total > static_cast<int64_t>(size)) std::abort();
    } catch (const EMPEGError&) {
    }
    for (int32_t kind = MPEGStreamKind_Video; kind <= MPEGStreamKind_DolbyAC3; ++kind) {
        CheckDemuxStream(file, kind);
        try {
            Describe(ReadStreamInfo(kind, data, size));
        } catch (const EMPEGError&) {
        }
    }
    return 0;
}

} // namespace korvane::fuzz
