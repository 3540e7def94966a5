/*
 * Runs an AVI reader over fuzz input. RunAVIFileInput copies the bytes into a memory stream, opens
 * a TAVIFileReader, passes each stream to ExerciseAVIStream, then looks up the "vids" and "auds"
 * streams. For video streams, ExerciseAVIStream tries frame navigation, chunk reads and picture
 * conversion at edge indices. For audio streams, it reads at edge byte offsets. Reader exceptions
 * are swallowed.
 */
#pragma once
// The fuzz body for the AVI parser and the uncompressed picture conversion, shared
// by the fuzz program and the corpus test. A refused file is fine; a crash or a
// sanitizer report is a finding.
#include "sources/DIB.h"
#include "sources/avi/AVIFileReader.h"
#include "sources/avi/AVIPixels.h"
#include "streams/LargeStream.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace korvane::fuzz {

inline void ExerciseAVIStream(TAVIFileReader& r, int32_t n) {
    const TAVIStream& s = r.Stream(n);
    const int64_t count = r.ChunkCount(n);
    std::vector<uint8_t> data;
    if (s.IsVideo() && !s.Dropped) {
        TAVIPictureFormat f;
        std::string why;
        // Conversion runs only if the format parses and has at most 1<<20 pixels. The product is
        // taken in int64_t, so it cannot overflow.
        const bool own = ParsePictureFormat(s.Format, f, why) && int64_t(f.Width) * f.Height <= (1 << 20);
        TDIB image;
        if (own) image.SetSize(f.Width, f.Height);
        // Probes the first, second, middle and last chunk, plus one past the end. With zero chunks
        // these are 0, 1, 0, -1 and 3.
        for (int64_t i : {int64_t(0), int64_t(1), count / 2, count - 1, count + 3}) {
            r.LastNonEmptyFrame(n, i);
            r.KeyFrameAtOrBefore(n, i);
            r.NextNonEmptyFrame(n, i);
            try {
                r.ReadChunk(r.Chunk(n, i), data);
                // Chunks shorter than NeededBytes are not converted.
                if (own && static_cast<int64_t>(data.size()) >= f.NeededBytes)
                    ConvertPicture(f, data.data(), image.Row0(), image.Stride());
            } catch (const std::exception&) {
            }
        }
    }
    if (s.IsAudio() && !s.Dropped) {
        std::vector<uint8_t> buffer(4096);
        const int64_t bytes = r.AudioByteCount(n);
        // Each read asks for 4096 bytes, so the two reads near the end run past it.
        for (int64_t at : {int64_t(0), bytes / 3, bytes - 10, bytes + 5})
            r.ReadAudioBytes(n, at, buffer.data(), static_cast<int64_t>(buffer.size()));
    }
}

inline int RunAVIFileInput(const uint8_t* data, size_t size) {
    // Larger inputs are skipped, which also keeps the int32_t size cast in range.
    if (size > (size_t(64) << 20)) return 0;
    TLargeMemoryStream stream;
    stream.Write(data, static_cast<int32_t>(size));
    // Writing left the position at the end, so the stream is rewound before the reader opens it.
    stream.Seek(0, soFromBeginning);
    try {
        TAVIFileReader r(&stream);
        for (int32_t i = 0; i < r.StreamCount(); ++i)
            ExerciseAVIStream(r, i);
        r.FindStream(AVIFourCC("vids"));
        r.FindStream(AVIFourCC("auds"));
    } catch (const std::exception&) {
    }
    return 0;
}

} // namespace korvane::fuzz
