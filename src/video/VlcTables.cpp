/*
 * Builds the variable-length code tables of the video syntax from printed bit strings and serves
 * them through arrays and lookup functions. Bits turns a string such as "0010 1" into a code and a
 * length. The fixed arrays are filled with it during static initialisation. The macroblock-type
 * and DCT-coefficient tables are built into indexed arrays by function-local statics on their
 * first use. For the coefficient tables, table one starts as a copy of table zero, its own rows
 * overwrite the pairs they change, and the listing of table one is then rebuilt from that merged
 * lookup. An entry with Length 0 means the value has no code.
 */
#include "video/VlcTables.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace korvane {

// The tables keep one code per line, as printed in the standard.
// clang-format off
namespace {

// Codes are written as the bit strings of the standard's tables.
constexpr TVlc Bits(const char* s) {
    TVlc v{};
    uint32_t code = 0;
    int len = 0;
    // Spaces only aid reading and are skipped; every other character shifts in one bit, '1' as 1
    // and anything else as 0. Example: "0010 1" gives code 0b00101 = 5 and length 5.
    for (; *s; ++s) {
        if (*s == ' ') continue;
        code = code << 1 | static_cast<uint32_t>(*s == '1');
        ++len;
    }
    // Codes in these tables are at most 16 bits long, so this narrowing keeps every bit.
    v.Code = static_cast<uint16_t>(code);
    v.Length = static_cast<uint8_t>(len);
    return v;
}

// One printed row: the run of zero coefficients, the magnitude of the level, and its code without
// the sign bit.
struct TCoefRow {
    uint8_t run, level;
    const char* bits;
};

// Table B.14 (DCT coefficients table zero), without sign bits.
constexpr TCoefRow kTableZero[] = {
    {0, 1, "11"},
    {1, 1, "011"},
    {0, 2, "0100"},
    {2, 1, "0101"},
    {0, 3, "0010 1"},
    {3, 1, "0011 1"},
    {4, 1, "0011 0"},
    {1, 2, "0001 10"},
    {5, 1, "0001 11"},
    {6, 1, "0001 01"},
    {7, 1, "0001 00"},
    {0, 4, "0000 110"},
    {2, 2, "0000 100"},
    {8, 1, "0000 111"},
    {9, 1, "0000 101"},
    {0, 5, "0010 0110"},
    {0, 6, "0010 0001"},
    {1, 3, "0010 0101"},
    {3, 2, "0010 0100"},
    {10, 1, "0010 0111"},
    {11, 1, "0010 0011"},
    {12, 1, "0010 0010"},
    {13, 1, "0010 0000"},
    {0, 7, "0000 0010 10"},
    {1, 4, "0000 0011 00"},
    {2, 3, "0000 0010 11"},
    {4, 2, "0000 0011 11"},
    {5, 2, "0000 0010 01"},
    {14, 1, "0000 0011 10"},
    {15, 1, "0000 0011 01"},
    {16, 1, "0000 0010 00"},
    {0, 8, "0000 0001 1101"},
    {0, 9, "0000 0001 1000"},
    {0, 10, "0000 0001 0011"},
    {0, 11, "0000 0001 0000"},
    {1, 5, "0000 0001 1011"},
    {2, 4, "0000 0001 0100"},
    {3, 3, "0000 0001 1100"},
    {4, 3, "0000 0001 0010"},
    {6, 2, "0000 0001 1110"},
    {7, 2, "0000 0001 0101"},
    {8, 2, "0000 0001 0001"},
    {17, 1, "0000 0001 1111"},
    {18, 1, "0000 0001 1010"},
    {19, 1, "0000 0001 1001"},
    {20, 1, "0000 0001 0111"},
    {21, 1, "0000 0001 0110"},
    {0, 12, "0000 0000 1101 0"},
    {0, 13, "0000 0000 1100 1"},
    {0, 14, "0000 0000 1100 0"},
    {0, 15, "0000 0000 1011 1"},
    {1, 6, "0000 0000 1011 0"},
    {1, 7, "0000 0000 1010 1"},
    {2, 5, "0000 0000 1010 0"},
    {3, 4, "0000 0000 1001 1"},
    {5, 3, "0000 0000 1001 0"},
    {9, 2, "0000 0000 1000 1"},
    {10, 2, "0000 0000 1000 0"},
    {22, 1, "0000 0000 1111 1"},
    {23, 1, "0000 0000 1111 0"},
    {24, 1, "0000 0000 1110 1"},
    {25, 1, "0000 0000 1110 0"},
    {26, 1, "0000 0000 1101 1"},
    {0, 16, "0000 0000 0111 11"},
    {0, 17, "0000 0000 0111 10"},
    {0, 18, "0000 0000 0111 01"},
    {0, 19, "0000 0000 0111 00"},
    {0, 20, "0000 0000 0110 11"},
    {0, 21, "0000 0000 0110 10"},
    {0, 22, "0000 0000 0110 01"},
    {0, 23, "0000 0000 0110 00"},
    {0, 24, "0000 0000 0101 11"},
    {0, 25, "0000 0000 0101 10"},
    {0, 26, "0000 0000 0101 01"},
    {0, 27, "0000 0000 0101 00"},
    {0, 28, "0000 0000 0100 11"},
    {0, 29, "0000 0000 0100 10"},
    {0, 30, "0000 0000 0100 01"},
    {0, 31, "0000 0000 0100 00"},
    {0, 32, "0000 0000 0011 000"},
    {0, 33, "0000 0000 0010 111"},
    {0, 34, "0000 0000 0010 110"},
    {0, 35, "0000 0000 0010 101"},
    {0, 36, "0000 0000 0010 100"},
    {0, 37, "0000 0000 0010 011"},
    {0, 38, "0000 0000 0010 010"},
    {0, 39, "0000 0000 0010 001"},
    {0, 40, "0000 0000 0010 000"},
    {1, 8, "0000 0000 0011 111"},
    {1, 9, "0000 0000 0011 110"},
    {1, 10, "0000 0000 0011 101"},
    {1, 11, "0000 0000 0011 100"},
    {1, 12, "0000 0000 0011 011"},
    {1, 13, "0000 0000 0011 010"},
    {1, 14, "0000 0000 0011 001"},
    {1, 15, "0000 0000 0001 0011"},
    {1, 16, "0000 0000 0001 0010"},
    {1, 17, "0000 0000 0001 0001"},
    {1, 18, "0000 0000 0001 0000"},
    {6, 3, "0000 0000 0001 0100"},
    {11, 2, "0000 0000 0001 1010"},
    {12, 2, "0000 0000 0001 1001"},
    {13, 2, "0000 0000 0001 1000"},
    {14, 2, "0000 0000 0001 0111"},
    {15, 2, "0000 0000 0001 0110"},
    {16, 2, "0000 0000 0001 0101"},
    {27, 1, "0000 0000 0001 1111"},
    {28, 1, "0000 0000 0001 1110"},
    {29, 1, "0000 0000 0001 1101"},
    {30, 1, "0000 0000 0001 1100"},
    {31, 1, "0000 0000 0001 1011"},
};

// Table B.15 (DCT coefficients table one): the rows that differ from table zero;
// every longer code (13 bits and more, plus the 12-bit group) is shared.
constexpr TCoefRow kTableOneOwn[] = {
    {0, 1, "10"},
    {1, 1, "010"},
    {0, 2, "110"},
    {2, 1, "0010 1"},
    {0, 3, "0111"},
    {3, 1, "0011 1"},
    {4, 1, "0001 10"},
    {1, 2, "0011 0"},
    {5, 1, "0001 11"},
    {6, 1, "0000 110"},
    {7, 1, "0000 100"},
    {0, 4, "1110 0"},
    {2, 2, "0000 111"},
    {8, 1, "0000 101"},
    {9, 1, "1111 000"},
    {0, 5, "1110 1"},
    {0, 6, "0001 01"},
    {1, 3, "1111 001"},
    {3, 2, "0010 0110"},
    {10, 1, "1111 010"},
    {11, 1, "0010 0001"},
    {12, 1, "0010 0101"},
    {13, 1, "0010 0100"},
    {0, 7, "0001 00"},
    {1, 4, "0010 0111"},
    {2, 3, "1111 1100"},
    {4, 2, "1111 1101"},
    {5, 2, "0000 0010 0"},
    {14, 1, "0000 0010 1"},
    {15, 1, "0000 0011 1"},
    {16, 1, "0000 0011 01"},
    {0, 8, "1111 011"},
    {0, 9, "1111 100"},
    {0, 10, "0010 0011"},
    {0, 11, "0010 0010"},
    {1, 5, "0010 0000"},
    {2, 4, "0000 0011 00"},
    {0, 12, "1111 1010"},
    {0, 13, "1111 1011"},
    {0, 14, "1111 1110"},
    {0, 15, "1111 1111"},
};

// Array bounds for the coefficient lookup: runs 0..31 and levels 1..40 fit, which covers every row
// of both tables (largest run 31, largest level 40).
constexpr int kMaxRun = 32, kMaxLevel = 41;

// Built once: rows keeps each table as a list, and lookup gives direct access by
// [table][run][level].
struct TCoefTables {
    // rows[0] follows the printed order of table zero, while rows[1] is sorted by run, then level.
    // Both have as many entries as table zero, because every table-one row replaces a pair that
    // table zero already has.
    std::array<TDCTCoefficientEntry, std::size(kTableZero)> rows[2];
    TVlc lookup[2][kMaxRun][kMaxLevel];

    // lookup is zeroed in the initialiser, so a pair without a row keeps Length 0, which
    // DCTCoefficientVlc passes on to mean an escape is needed.
    TCoefTables() : lookup{} {
        for (std::size_t i = 0; i < std::size(kTableZero); ++i) {
            const TCoefRow& r = kTableZero[i];
            const TVlc v = Bits(r.bits);
            rows[0][i] = {r.run, r.level, v.Code, v.Length};
            // Table one is seeded with table zero's codes first, so the pairs that table one does
            // not list keep the shared code.
            lookup[0][r.run][r.level] = v;
            lookup[1][r.run][r.level] = v;
        }
        // Must run after the seeding loop; in the other order, table zero's codes would overwrite
        // table one's.
        for (const TCoefRow& r : kTableOneOwn) lookup[1][r.run][r.level] = Bits(r.bits);
        std::size_t n = 0;
        // Scanning by run, with levels from 1 (level 0 is never coded), lists table one in (run,
        // level) order; n ends at the number of distinct pairs.
        for (int run = 0; run < kMaxRun; ++run)
            for (int level = 1; level < kMaxLevel; ++level)
                if (lookup[1][run][level].Length) {
                    const TVlc v = lookup[1][run][level];
                    rows[1][n++] = {static_cast<uint8_t>(run), static_cast<uint8_t>(level), v.Code, v.Length};
                }
    }
};

// Function-local static: the tables are built on the first call, and the language guarantees this
// initialisation runs once even when callers arrive concurrently.
const TCoefTables& CoefTables() {
    static const TCoefTables tables;
    return tables;
}

// Shared Length-0 entry returned for out-of-range arguments, so callers always receive a valid
// reference.
constexpr TVlc kNone{};

struct TMBTypeTables {
    // Indexed by [picture type][flag combination] and zero-initialised, so a combination without a
    // printed code has Length 0. Example: in a P picture, Quant|Forward|Pattern = 0x10|0x08|0x02 =
    // 26, which maps to "0001 0", code 2, length 5.
    TVlc t[3][32]{};
    TMBTypeTables() {
        const uint32_t I = MBFlag_Intra, Q = MBFlag_Quant, F = MBFlag_Forward, B = MBFlag_Backward,
                       P = MBFlag_Pattern;
        // Table B.2 (I pictures).
        t[0][I] = Bits("1");
        t[0][Q | I] = Bits("01");
        // Table B.3 (P pictures).
        t[1][F | P] = Bits("1");
        t[1][P] = Bits("01");
        t[1][F] = Bits("001");
        t[1][I] = Bits("0001 1");
        t[1][Q | F | P] = Bits("0001 0");
        t[1][Q | P] = Bits("0000 1");
        t[1][Q | I] = Bits("0000 01");
        // Table B.4 (B pictures).
        t[2][F | B] = Bits("10");
        t[2][F | B | P] = Bits("11");
        t[2][B] = Bits("010");
        t[2][B | P] = Bits("011");
        t[2][F] = Bits("0010");
        t[2][F | P] = Bits("0011");
        t[2][I] = Bits("0001 1");
        t[2][Q | F | B | P] = Bits("0001 0");
        t[2][Q | F | P] = Bits("0000 11");
        t[2][Q | B | P] = Bits("0000 10");
        t[2][Q | I] = Bits("0000 01");
    }
};

} // namespace

// Indexed by the increment itself, so index 0 stays empty; an increment above 33 must be preceded
// by kMacroblockEscapeVlc.
const TVlc kMacroblockAddressIncrementVlc[34] = {
    {},
    Bits("1"),
    Bits("011"),
    Bits("010"),
    Bits("0011"),
    Bits("0010"),
    Bits("0001 1"),
    Bits("0001 0"),
    Bits("0000 111"),
    Bits("0000 110"),
    Bits("0000 1011"),
    Bits("0000 1010"),
    Bits("0000 1001"),
    Bits("0000 1000"),
    Bits("0000 0111"),
    Bits("0000 0110"),
    Bits("0000 0101 11"),
    Bits("0000 0101 10"),
    Bits("0000 0101 01"),
    Bits("0000 0101 00"),
    Bits("0000 0100 11"),
    Bits("0000 0100 10"),
    Bits("0000 0100 011"),
    Bits("0000 0100 010"),
    Bits("0000 0100 001"),
    Bits("0000 0100 000"),
    Bits("0000 0011 111"),
    Bits("0000 0011 110"),
    Bits("0000 0011 101"),
    Bits("0000 0011 100"),
    Bits("0000 0011 011"),
    Bits("0000 0011 010"),
    Bits("0000 0011 001"),
    Bits("0000 0011 000"),
};

// Builds its tables on the first call. A pictureType outside 0..2, or flags above 31 (beyond the
// five flag bits), gives the Length-0 entry.
const TVlc& MacroblockTypeVlc(int pictureType, uint32_t flags) {
    static const TMBTypeTables tables;
    if (pictureType < 0 || pictureType > 2 || flags > 31) return kNone;
    return tables.t[pictureType][flags];
}

// Table B.9, indexed by the pattern value.
const TVlc kCodedBlockPatternVlc[64] = {
    Bits("0000 0000 1"), Bits("0101 1"),      Bits("0100 1"),      Bits("0011 01"),     // 0-3
    Bits("1101"),        Bits("0010 111"),    Bits("0010 011"),    Bits("0001 1111"),   // 4-7
    Bits("1100"),        Bits("0010 110"),    Bits("0010 010"),    Bits("0001 1110"),   // 8-11
    Bits("1001 1"),      Bits("0001 1011"),   Bits("0001 0111"),   Bits("0001 0011"),   // 12-15
    Bits("1011"),        Bits("0010 101"),    Bits("0010 001"),    Bits("0001 1101"),   // 16-19
    Bits("1000 1"),      Bits("0001 1001"),   Bits("0001 0101"),   Bits("0001 0001"),   // 20-23
    Bits("0011 11"),     Bits("0000 1111"),   Bits("0000 1101"),   Bits("0000 0001 1"), // 24-27
    Bits("0111 1"),      Bits("0000 1011"),   Bits("0000 0111"),   Bits("0000 0011 1"), // 28-31
    Bits("1010"),        Bits("0010 100"),    Bits("0010 000"),    Bits("0001 1100"),   // 32-35
    Bits("0011 10"),     Bits("0000 1110"),   Bits("0000 1100"),   Bits("0000 0001 0"), // 36-39
    Bits("1000 0"),      Bits("0001 1000"),   Bits("0001 0100"),   Bits("0001 0000"),   // 40-43
    Bits("0111 0"),      Bits("0000 1010"),   Bits("0000 0110"),   Bits("0000 0011 0"), // 44-47
    Bits("1001 0"),      Bits("0001 1010"),   Bits("0001 0110"),   Bits("0001 0010"),   // 48-51
    Bits("0110 1"),      Bits("0000 1001"),   Bits("0000 0101"),   Bits("0000 0010 1"), // 52-55
    Bits("0110 0"),      Bits("0000 1000"),   Bits("0000 0100"),   Bits("0000 0010 0"), // 56-59
    Bits("111"),         Bits("0101 0"),      Bits("0100 0"),      Bits("0011 00"),     // 60-63
};

const TVlc kMotionCodeVlc[17] = {
    Bits("1"),            Bits("01"),           Bits("001"),          Bits("0001"),
    Bits("0000 11"),      Bits("0000 101"),     Bits("0000 100"),     Bits("0000 011"),
    Bits("0000 0101 1"),  Bits("0000 0101 0"),  Bits("0000 0100 1"),  Bits("0000 0100 01"),
    Bits("0000 0100 00"), Bits("0000 0011 11"), Bits("0000 0011 10"), Bits("0000 0011 01"),
    Bits("0000 0011 00"),
};

// Indexed by dct_dc_size. Example: luma size 0 is "100" (code 4, length 3), while chroma size 0 is
// "00".
const TVlc kDCSizeLumaVlc[12] = {
    Bits("100"),    Bits("00"),      Bits("01"),        Bits("101"),       Bits("110"),       Bits("1110"),
    Bits("1111 0"), Bits("1111 10"), Bits("1111 110"),  Bits("1111 1110"), Bits("1111 1111 0"), Bits("1111 1111 1"),
};

const TVlc kDCSizeChromaVlc[12] = {
    Bits("00"),      Bits("01"),       Bits("10"),        Bits("110"),          Bits("1110"),         Bits("1111 0"),
    Bits("1111 10"), Bits("1111 110"), Bits("1111 1110"), Bits("1111 1111 0"), Bits("1111 1111 10"), Bits("1111 1111 11"),
};

const TVlc& DCTCoefficientVlc(int table, int run, int absLevel) {
    // An out-of-range pair returns Length 0 just as a missing pair does, so the caller escapes in
    // both cases. Example: run 0, level 4 is "0000 110" (code 6, length 7) in table zero but "1110
    // 0" (code 28, length 5) in table one.
    if (table < 0 || table > 1 || run < 0 || run >= kMaxRun || absLevel < 1 || absLevel >= kMaxLevel) return kNone;
    return CoefTables().lookup[table][run][absLevel];
}

const TDCTCoefficientEntry* DCTCoefficientEntries(int table, int& count) {
    // count is the table-zero row count for either table; that is also the number of entries
    // TCoefTables writes into rows[1].
    count = static_cast<int>(std::size(kTableZero));
    // Any nonzero table selects table one.
    return CoefTables().rows[table ? 1 : 0].data();
}

// Each row maps a scan position to the natural position row*8+column. Example: position 2 of the
// zigzag scan is 8 (row 1, column 0), while position 1 of the alternate scan is already 8.
const uint8_t kScanOrder[2][64] = {
    {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
     41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
     30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63},
    {0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49, 41, 33, 26, 18, 3,  11,
     4,  12, 19, 27, 34, 42, 50, 58, 35, 43, 51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44,
     52, 60, 37, 45, 53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63},
};

// clang-format on

} // namespace korvane
