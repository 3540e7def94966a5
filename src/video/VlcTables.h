#pragma once
// Variable-length code tables of the video syntax (ISO/IEC 13818-2 Annex B,
// shared with ISO/IEC 11172-2), held as data.
#include <cstdint>

namespace korvane {

struct TVlc {
    uint16_t Code = 0;
    uint8_t Length = 0; // 0: no code for this entry
};

// Macroblock flags, as the macroblock_type bits.
enum : uint32_t {
    MBFlag_Intra = 0x01,
    MBFlag_Pattern = 0x02,
    MBFlag_Backward = 0x04,
    MBFlag_Forward = 0x08,
    MBFlag_Quant = 0x10,
};

// Table B.1: macroblock_address_increment 1..33 (index 0 unused) and the escape.
extern const TVlc kMacroblockAddressIncrementVlc[34];
inline constexpr TVlc kMacroblockEscapeVlc = {0x08, 11};

// Tables B.2 to B.4: macroblock_type for picture type 0 (I), 1 (P), 2 (B),
// indexed by the five macroblock flags; Length 0 when the combination has no code.
const TVlc& MacroblockTypeVlc(int pictureType, uint32_t flags);

// Table B.9: coded_block_pattern 0..63 (0 is MPEG-2 only).
extern const TVlc kCodedBlockPatternVlc[64];

// Table B.10: motion_code magnitude 0..16 without its sign bit (0 has none).
extern const TVlc kMotionCodeVlc[17];

// Tables B.12 and B.13: dct_dc_size 0..11.
extern const TVlc kDCSizeLumaVlc[12];
extern const TVlc kDCSizeChromaVlc[12];

// Tables B.14 (table zero) and B.15 (table one): the code of (run, |level|)
// without its sign bit; Length 0 when the pair needs an escape. (0, 1) of table
// zero is given in its "11" form; the first coefficient of a non-intra block
// uses the short "1" form instead.
const TVlc& DCTCoefficientVlc(int table, int run, int absLevel);
inline constexpr TVlc kEndOfBlockVlc[2] = {{0x2, 2}, {0x6, 4}};
inline constexpr TVlc kDCTEscapeVlc = {0x01, 6};

// One row of the coefficient tables, for tests and table building.
struct TDCTCoefficientEntry {
    uint8_t Run, Level;
    uint16_t Code;
    uint8_t Length; // without the sign bit
};
// The rows of table 0 or 1; count receives their number.
const TDCTCoefficientEntry* DCTCoefficientEntries(int table, int& count);

// Scan orders on natural (row-major) positions: 0 zigzag, 1 alternate.
extern const uint8_t kScanOrder[2][64];

} // namespace korvane
