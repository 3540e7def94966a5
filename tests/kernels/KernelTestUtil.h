#pragma once
// Shared helpers of the kernel tests: seeded random pictures with spare bytes.
#include "video/kernels/FuncSet.h"

#include <cstdint>
#include <random>
#include <vector>

namespace korvane::test {

struct Picture {
    int width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bytes; // height rows of stride bytes plus spare bytes
    uint8_t* At(int x, int y) { return bytes.data() + y * stride + x; }
    const uint8_t* At(int x, int y) const { return bytes.data() + y * stride + x; }
};

inline Picture RandomPicture(int width, int height, uint32_t seed, int extraStride = 0) {
    Picture p;
    p.width = width;
    p.height = height;
    p.stride = width + extraStride;
    // One spare line and 64 spare bytes: the half-pel kernels may read one byte
    // right of and one line below a block that touches the edge.
    p.bytes.resize(static_cast<size_t>(p.stride) * (height + 1) + 64);
    std::mt19937 rng(seed);
    for (auto& b : p.bytes) b = static_cast<uint8_t>(rng());
    return p;
}

inline std::vector<TKernelSet> SimdSets() {
    std::vector<TKernelSet> sets;
    for (TKernelSet s : {TKernelSet::SSE2, TKernelSet::AVX2})
        if (KernelSetSupported(s)) sets.push_back(s);
    return sets;
}

} // namespace korvane::test
