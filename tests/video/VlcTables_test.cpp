// The code tables must be prefix-free: a code that is the prefix of another
// would make the stream ambiguous for every decoder.
#include "video/VlcTables.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace korvane {
namespace {

// Gathers each variable-length code table into (code, length, label) entries. It checks that no
// entry is a prefix of another and that the Kraft sum stays at or below 1. Coefficient rows are
// expanded with both sign bits and joined by the escape and end-of-block codes. Row counts,
// lookups and the two scan orders are checked as well.
struct TCode {
    uint32_t code;
    int length;
    std::string what;
};

// True when a is a prefix of b (or equal).
bool IsPrefix(const TCode& a, const TCode& b) {
    // Shifts b right by the length difference to compare its leading bits: checking 10 against 101
    // gives 101 >> 1 = 10, which is a prefix.
    return a.length <= b.length && (b.code >> (b.length - a.length)) == a.code;
}

void ExpectPrefixFree(const std::vector<TCode>& codes, const char* table) {
    // Each code of length L fills 2^-L of the code space, so a sum above 1 means some codes must
    // overlap.
    double kraft = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        kraft += 1.0 / (1u << codes[i].length);
        for (size_t j = 0; j < codes.size(); ++j)
            if (i != j) {
                EXPECT_FALSE(IsPrefix(codes[i], codes[j]))
                    << table << ": " << codes[i].what << " / " << codes[j].what;
            }
    }
    EXPECT_LE(kraft, 1.0) << table;
}

TEST(VlcTables, CoefficientTablesArePrefixFreeWithSignsEscapeAndEndOfBlock) {
    for (int table = 0; table < 2; ++table) {
        std::vector<TCode> codes;
        int count = 0;
        const TDCTCoefficientEntry* rows = DCTCoefficientEntries(table, count);
        std::set<std::pair<int, int>> pairs;
        for (int i = 0; i < count; ++i) {
            const auto& r = rows[i];
            pairs.insert({r.Run, r.Level});
            // Each row stands for two codes: its own code followed by a sign bit.
            for (uint32_t sign = 0; sign < 2; ++sign)
                codes.push_back({static_cast<uint32_t>(r.Code) << 1 | sign, r.Length + 1,
                                 std::to_string(r.Run) + "," + std::to_string(r.Level)});
            // Looking a row up by its run and level must return that row's own code.
            EXPECT_EQ(DCTCoefficientVlc(table, r.Run, r.Level).Code, r.Code);
        }
        EXPECT_EQ(count, 111) << "pairs in table " << table;
        // An equal set size shows that no run/level pair repeats.
        EXPECT_EQ(pairs.size(), static_cast<size_t>(count));
        codes.push_back({kDCTEscapeVlc.Code, kDCTEscapeVlc.Length, "escape"});
        codes.push_back({kEndOfBlockVlc[table].Code, kEndOfBlockVlc[table].Length, "eob"});
        ExpectPrefixFree(codes, table ? "B.15" : "B.14");
    }
}

TEST(VlcTables, EndOfBlockOfTableZeroOnlyClashesWithTheShortFirstCode) {
    // "1s" (first non-intra coefficient) is not used where end_of_block may appear.
    int count = 0;
    const TDCTCoefficientEntry* rows = DCTCoefficientEntries(0, count);
    std::vector<TCode> codes;
    // The (0,1) row is replaced by its two-bit first-coefficient form, and end of block is left
    // out.
    for (int i = 0; i < count; ++i)
        if (!(rows[i].Run == 0 && rows[i].Level == 1))
            codes.push_back({static_cast<uint32_t>(rows[i].Code) << 1, rows[i].Length + 1, "row"});
    codes.push_back({0b10, 2, "1s (+)"});
    codes.push_back({0b11, 2, "1s (-)"});
    codes.push_back({kDCTEscapeVlc.Code, kDCTEscapeVlc.Length, "escape"});
    ExpectPrefixFree(codes, "first coefficient");
}

TEST(VlcTables, SmallTablesArePrefixFree) {
    std::vector<TCode> mba;
    for (int i = 1; i <= 33; ++i)
        mba.push_back({kMacroblockAddressIncrementVlc[i].Code, kMacroblockAddressIncrementVlc[i].Length,
                       std::to_string(i)});
    mba.push_back({kMacroblockEscapeVlc.Code, kMacroblockEscapeVlc.Length, "escape"});
    ExpectPrefixFree(mba, "B.1");

    for (int type = 0; type < 3; ++type) {
        std::vector<TCode> t;
        // Flag values without a code have length 0 and are skipped, leaving 2, 7 and 11 codes for
        // the three types.
        for (uint32_t flags = 0; flags < 32; ++flags) {
            const TVlc& v = MacroblockTypeVlc(type, flags);
            if (v.Length) t.push_back({v.Code, v.Length, std::to_string(flags)});
        }
        EXPECT_EQ(t.size(), std::vector<size_t>({2, 7, 11})[type]);
        ExpectPrefixFree(t, "macroblock_type");
    }

    std::vector<TCode> cbp;
    for (int i = 0; i < 64; ++i)
        cbp.push_back({kCodedBlockPatternVlc[i].Code, kCodedBlockPatternVlc[i].Length, std::to_string(i)});
    ExpectPrefixFree(cbp, "B.9");

    // Motion code 0 is the single bit 1 with no sign; every other code takes a sign bit.
    std::vector<TCode> mv = {{1, 1, "0"}};
    for (int i = 1; i <= 16; ++i)
        for (uint32_t sign = 0; sign < 2; ++sign)
            mv.push_back({static_cast<uint32_t>(kMotionCodeVlc[i].Code) << 1 | sign,
                          kMotionCodeVlc[i].Length + 1, std::to_string(i)});
    ExpectPrefixFree(mv, "B.10");

    for (const TVlc* table : {kDCSizeLumaVlc, kDCSizeChromaVlc}) {
        std::vector<TCode> dc;
        for (int i = 0; i < 12; ++i)
            dc.push_back({table[i].Code, table[i].Length, std::to_string(i)});
        ExpectPrefixFree(dc, "dct_dc_size");
    }
}

TEST(VlcTables, ScansArePermutations) {
    for (int s = 0; s < 2; ++s) {
        std::set<int> seen(kScanOrder[s], kScanOrder[s] + 64);
        // There must be 64 distinct entries, starting at 0 and ending at 63.
        EXPECT_EQ(seen.size(), 64u);
        EXPECT_EQ(kScanOrder[s][0], 0);
        EXPECT_EQ(kScanOrder[s][63], 63);
    }
}

} // namespace
} // namespace korvane
