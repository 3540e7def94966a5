/*
 * Builds the shared lookup tables once: absolute values and squares over −4096..4096, a clamp to
 * 0..255 over −2048..2048, the ring order of search offsets, and the eight half-pel neighbour
 * steps.
 */
#include "video/kernels/Tables.h"

namespace korvane {

namespace {

TKernelTables BuildTables() {
    TKernelTables t{};
    for (int i = -4096; i <= 4096; ++i) {
        t.AbsStorage[i + 4096] = static_cast<uint32_t>(i < 0 ? -i : i);
        t.SquareStorage[i + 4096] = static_cast<uint32_t>(i * i);
    }
    for (int i = -2048; i <= 2048; ++i) t.ClampStorage[i + 2048] = static_cast<uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
    return t;
}

struct TRing {
    TRingEntry Entries[kRingEntryCount];
    TRing() {
        int n = 0;
        Entries[n++] = {0, 0};
        for (int r = 1; r <= 31; ++r) {
            // Each ring of radius r adds its top row, the two side columns without corners, then
            // its bottom row, which is 8r entries. So 1 + 8 × (1 + … + 31) = 3969.
            for (int x = -r; x <= r; ++x) Entries[n++] = {static_cast<int8_t>(x), static_cast<int8_t>(-r)};
            for (int y = -r + 1; y <= r - 1; ++y) {
                Entries[n++] = {static_cast<int8_t>(-r), static_cast<int8_t>(y)};
                Entries[n++] = {static_cast<int8_t>(r), static_cast<int8_t>(y)};
            }
            for (int x = -r; x <= r; ++x) Entries[n++] = {static_cast<int8_t>(x), static_cast<int8_t>(r)};
        }
    }
};

} // namespace

const TKernelTables& KernelTables() {
    static const TKernelTables* tables = [] {
        static TKernelTables t = BuildTables();
        // The centred pointers are set once inside the static initialiser, after the tables sit in
        // their final static storage.
        t.Abs = t.AbsStorage + 4096;
        t.Square = t.SquareStorage + 4096;
        t.Clamp = t.ClampStorage + 2048;
        return &t;
    }();
    return *tables;
}

const TRingEntry* RingTable() {
    static const TRing ring;
    return ring.Entries;
}

const TRingEntry kHalfPelNeighbours[8] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};

} // namespace korvane
