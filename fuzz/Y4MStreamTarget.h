#pragma once
// The fuzz body for YUV4MPEG2 streams, shared by the fuzz program and the corpus
// test: the sequential reader (kvenc's pipe path) over a memory file, then the
// indexed file of the "Y4M" source over an anonymous in-memory file with pictures
// converted at both ends. Any EY4MError is a refusal; a crash, a sanitizer report
// or a broken promise (abort) is a finding.
#include "sources/y4m/Y4MStream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korvane::fuzz {

// Returns the frames the indexed file found (-1 when it refused the input).
inline int64_t RunY4MStreamInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 22)) return -1;
    std::vector<uint8_t> copy(data, data + size);
    if (std::FILE* f = fmemopen(copy.data(), copy.size(), "rb")) {
        try {
            TY4MReader reader(f);
            std::vector<uint8_t> planes;
            // A frame larger than the whole input cannot be complete.
            if (reader.Header().FrameBytes() <= size)
                for (int i = 0; i < 64 && reader.ReadFrame(planes); ++i)
                    if (planes.size() != reader.Header().FrameBytes()) std::abort();
        } catch (const EY4MError&) {
        }
        std::fclose(f);
    }
    const int fd = memfd_create("y4m", 0);
    if (fd < 0) return -1;
    int64_t frames = -1;
    if (write(fd, data, size) == static_cast<ssize_t>(size)) {
        try {
            TY4MFile file("/proc/self/fd/" + std::to_string(fd));
            frames = file.FrameCount();
            const TY4MHeader& h = file.Header();
            if (frames > static_cast<int64_t>(size)) std::abort();
            if (frames > 0) {
                const int64_t rowBytes = (int64_t{h.Width} * 3 + 3) / 4 * 4;
                std::vector<uint8_t> picture(static_cast<size_t>(rowBytes * h.Height));
                // Bottom-up like the frame image: row 0 is the last row of the buffer.
                uint8_t* row0 = picture.data() + (h.Height - 1) * rowBytes;
                file.ReadBGR(0, row0, -rowBytes);
                file.ReadBGR(frames - 1, row0, -rowBytes);
            }
            try {
                std::vector<uint8_t> planes;
                file.ReadPlanes(frames, planes);
                std::abort(); // past the end must be refused
            } catch (const EY4MError&) {
            }
        } catch (const EY4MError&) {
        }
    }
    close(fd);
    return frames;
}

} // namespace korvane::fuzz
