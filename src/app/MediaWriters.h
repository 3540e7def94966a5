#pragma once
// Writers shared by the commands that put pictures and sound out for other tools:
// YUV4MPEG2 planes, WAVE headers and an output that is standard output or a file
// replaced only when everything was written.
#include "platform/ReplacingFile.h"
#include "sources/DIB.h"
#include "sources/VideoReader.h"

#include <cstdint>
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

} // namespace korvane
