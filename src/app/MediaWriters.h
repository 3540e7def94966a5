#pragma once
// Writers shared by the commands that put pictures and sound out for other tools:
// YUV4MPEG2 planes, WAVE headers and an output that is standard output or a file
// replaced only when everything was written.
#include "platform/ReplacingFile.h"
#include "sources/DIB.h"
#include "sources/VideoReader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

// Where a command's output goes: standard output ("-"), or a temporary file beside
// the target that replaces it only when everything was written.
class OutputSink {
public:
    explicit OutputSink(const std::string& name);
    bool Write(const void* data, size_t size);
    void Commit();

private:
    std::unique_ptr<platform::TReplacingFile> file_;
};

// One frame as planar Y, Cb, Cr in BT.601 limited range (4:4:4, or 4:2:0 with chroma
// from the average of each 2x2 block, centred between the luma samples).
void ToYCbCr(const TDIB& image, bool yuv420, std::vector<uint8_t>& out);

// The 44-byte header of a PCM WAVE file holding dataBytes of samples.
std::vector<uint8_t> WaveHeader(const TPCMFormat& f, int64_t dataBytes);

// A YUV4MPEG2 stream on a sink: the header, then one frame per picture.
class TY4MWriter {
public:
    // aspect: the header's pixel aspect field ("A0:0" unknown, "A1:1" square).
    TY4MWriter(OutputSink& sink, int32_t width, int32_t height, int64_t rateNum, int64_t rateDen,
               const char* aspect, bool yuv420);
    // False once a write failed (later frames are not written).
    bool Write(const TDIB& picture);
    bool Ok() const { return ok_; }

private:
    OutputSink& sink_;
    bool yuv420_;
    bool ok_;
    std::vector<uint8_t> planes_;
};

// Reads count sample frames from first on into buffer; returns the frames read.
using TSampleSource =
    std::function<int32_t(int64_t first, int32_t count, uint8_t* buffer, int32_t bufferBytes)>;

// A PCM WAVE of count sample frames read from source in pieces of at most chunkBytes.
// Returns "" or the failure's message ("Stream reading error", "Stream writing error",
// or that the sound does not fit a WAVE file); the sink is committed on success.
std::string WritePCMWave(OutputSink& sink, const TPCMFormat& format, int64_t count, int32_t chunkBytes,
                         const TSampleSource& source);

} // namespace korvane
