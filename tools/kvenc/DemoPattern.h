#pragma once
// The built-in moving test pattern of --demo.
#include <cstdint>
#include <vector>

namespace korvane::kvenc {

// Planar picture (Y, Cb, Cr tightly packed) of frame n; chroma 1 = 4:2:0, 2 = 4:2:2.
void DrawDemoFrame(std::vector<uint8_t>& planes, int32_t width, int32_t height, int32_t chroma, int64_t n);

} // namespace korvane::kvenc
