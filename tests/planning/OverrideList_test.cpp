/*
 * Tests the frame override list. Text lines are read into TVideoOverrideItem records by FromText
 * and written back by ToText. The tests cover sorting and replacement by frame number, numbers
 * that use a dot whatever the locale, and strict hexadecimal quantiser matrices whose errors carry
 * a line number. They also cover NormalizeOverrideItem, which tidies an item, and
 * ApplyOverrideItem, which copies it into a picture record. Load wraps FromText so each case gets
 * a fresh list, and any exception thrown while reading reaches the calling test.
 */
#include "video/planning/OverrideList.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>

namespace korvane {
namespace {

// Returns the list by value, so each call parses independently of any earlier one. An exception
// from FromText is not caught here, and MatrixFieldsNeedExactly128Digits depends on that.
TVideoOverrideList Load(const std::string& text) {
    TVideoOverrideList l;
    l.FromText(text);
    return l;
}

TEST(OverrideList, ReadingLines) {
    // In the rows, type 0, 1 and 2 stand for I, P and B. bitRate is in bits per second for CBR and
    // is the percentage for CQ.
    struct TCase {
        const char* line;
        bool item;
        bool force;
        uint8_t type;
        int64_t bitRate;
        uint8_t bitRateType;
        bool still, newGroup;
        double quality;
    } cases[] = {
        {"120", true, true, 0, 0, 0, false, false, 0},
        {"120, B, %80, StillImage=1", true, true, 2, 0, 0, true, false, 0}, // the CQ change needs an I
        {"120, %80", false, false, 0, 0, 0, false, false, 0},
        {"120, I, %80", true, true, 0, 80, MPEGVideoEncoder_RateControlMode_CQ, false, true, 0},
        {"120,i,5000", true, true, 0, 5000000, MPEGVideoEncoder_RateControlMode_CBR, false, true, 0},
        {"120,I,BitRate=CBR:4000", true, true, 0, 4000000, MPEGVideoEncoder_RateControlMode_CBR, false, true,
         0},
        {"120,I,bitrate=cq:70", true, true, 0, 70, MPEGVideoEncoder_RateControlMode_CQ, false, true, 0},
        {"120,,FrameQuality=1.5", true, false, 0, 0, 0, false, false, 1.5},
        {"120,P,NewGroup=1", true, true, 1, 0, 0, false, false, 0}, // new groups only on I
        {"120,I,NewGroup=1", true, true, 0, 0, 0, false, true, 0},
        {"120,PictType=P,FrameQuality=2", true, false, 1, 0, 0, false, false, 2},
        {"120,I,FrameQuality=abc,Colour=3", true, true, 0, 0, 0, false, false, 0}, // bad value, unknown key
        {"  120 ,  b  ", true, true, 2, 0, 0, false, false, 0},
        {"x120,I", false, false, 0, 0, 0, false, false, 0},
        {"-5,I", false, false, 0, 0, 0, false, false, 0},
        {"", false, false, 0, 0, 0, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const TVideoOverrideList l = Load(c.line);
        // ASSERT ends the current case when the count is wrong, so Items()[0] is never read from
        // an empty list.
        ASSERT_EQ(l.Size(), c.item ? 1u : 0u);
        if (!c.item) continue;
        const TVideoOverrideItem& it = l.Items()[0];
        EXPECT_EQ(it.FrameNumber, 120);
        EXPECT_EQ(it.ForcePictType, c.force);
        EXPECT_EQ(it.PictType, c.type);
        EXPECT_EQ(it.BitRate, c.bitRate);
        // The rate mode is compared only when a rate was expected, because rows with no rate give
        // no value for it.
        if (c.bitRate > 0) {
            EXPECT_EQ(it.BitRateType, c.bitRateType);
        }
        EXPECT_EQ(it.IPStillImage, c.still);
        EXPECT_EQ(it.NewGroup, c.newGroup);
        EXPECT_DOUBLE_EQ(it.FrameQuality, c.quality);
    }
}

// Line endings are mixed CRLF and LF. Frame 10 appears twice, and the later "10,P" replaces the
// plain "10", so three items remain, sorted 10, 20, 30, and the first has PictType 1 (P).
TEST(OverrideList, SortedAndLaterLinesReplace) {
    const TVideoOverrideList l = Load("30,B\r\n10\n20,P\n10,P\n");
    ASSERT_EQ(l.Size(), 3u);
    EXPECT_EQ(l.Items()[0].FrameNumber, 10);
    EXPECT_EQ(l.Items()[0].PictType, 1);
    EXPECT_EQ(l.Items()[1].FrameNumber, 20);
    EXPECT_EQ(l.Items()[2].FrameNumber, 30);
    ASSERT_NE(l.Find(20), nullptr);
    EXPECT_EQ(l.Find(21), nullptr);
}

// Sets every group of fields away from its default so that the round trip exercises each key
// ToText writes. The intra matrix is i*3+1, so it starts 1, 4, 7, 10 ("0104070A"). The non-intra
// matrix is 255-i, so it starts "FFFEFDFC".
TVideoOverrideItem FullItem() {
    TVideoOverrideItem it;
    it.FrameNumber = 42;
    it.PictType = 0;
    it.BitRate = 80;
    it.BitRateType = MPEGVideoEncoder_RateControlMode_CQ;
    it.FrameQuality = 1.25;
    it.NewGroup = true;
    it.ForceQuantizeMatrix = true;
    for (int i = 0; i < 64; ++i) {
        it.IntraMatrix[i] = static_cast<uint8_t>(i * 3 + 1);
        it.NonIntraMatrix[i] = static_cast<uint8_t>(255 - i);
    }
    it.ForceMotionSearchType = true;
    it.MotionSearchType = 4;
    return it;
}

// Stores three items of different shapes and checks the exact text of each line, including the
// CRLF ending. Reading that text back must then give items equal to the originals field by field,
// which needs every written field to survive the trip.
TEST(OverrideList, WriteReadRoundTrip) {
    TVideoOverrideList l;
    l.Store(FullItem());
    TVideoOverrideItem p;
    p.FrameNumber = 7;
    p.PictType = 1;
    p.IPStillImage = true;
    l.Store(p);
    // With ForcePictType false the type field is written empty, which gives "9,,".
    TVideoOverrideItem q; // quality only
    q.FrameNumber = 9;
    q.ForcePictType = false;
    q.FrameQuality = 0.1;
    l.Store(q);
    const std::string text = l.ToText();
    EXPECT_NE(text.find("7,P,StillImage=1\r\n"), std::string::npos);
    EXPECT_NE(text.find("9,,FrameQuality=0.1\r\n"), std::string::npos);
    EXPECT_NE(text.find("42,I,%80,FrameQuality=1.25,NewGroup=1,QuantizeMatrix=0104070A"), std::string::npos);
    EXPECT_NE(text.find(":FFFEFDFC"), std::string::npos);
    EXPECT_NE(text.find(",MotionSearchType=4"), std::string::npos);
    const TVideoOverrideList back = Load(text);
    EXPECT_EQ(back.Items(), l.Items());
}

// Switches the C locale to one that uses a comma as the decimal point. When no such locale is
// installed, it installs a global C++ locale whose numpunct returns ','. Writing 1.5 and reading
// 2.75 must still use a dot.
TEST(OverrideList, NumbersUseADotWhateverTheLocale) {
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
    // setlocale with nullptr only queries. The result is copied because a later setlocale call may
    // overwrite the returned buffer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    bool switched = false;
    for (const char* n : names)
        if (std::setlocale(LC_ALL, n)) {
            switched = true;
            break;
        }
    if (!switched) {
        // No comma locale installed: fake one for the C++ streams at least.
        struct TComma : std::numpunct<char> {
            char do_decimal_point() const override { return ','; }
        };
        // The locale takes ownership of the facet created with new and deletes it when the last
        // copy goes.
        std::locale::global(std::locale(std::locale::classic(), new TComma));
    }
    TVideoOverrideList l;
    TVideoOverrideItem q;
    q.FrameNumber = 3;
    q.ForcePictType = false;
    q.FrameQuality = 1.5;
    l.Store(q);
    const std::string text = l.ToText();
    const TVideoOverrideList back = Load("3,,FrameQuality=2.75\n");
    // Both locales are restored before any assertion, so an early ASSERT return cannot leave a
    // comma locale for later tests.
    std::setlocale(LC_ALL, saved.c_str());
    std::locale::global(std::locale::classic());
    EXPECT_EQ(text, "3,,FrameQuality=1.5\r\n");
    ASSERT_EQ(back.Size(), 1u);
    EXPECT_DOUBLE_EQ(back.Items()[0].FrameQuality, 2.75);
}

TEST(OverrideList, MatrixFieldsNeedExactly128Digits) {
    const std::string good(128, 'A');
    const std::string bad[] = {
        good.substr(1) + ":" + good,   // 127 digits
        good + "0:" + good,            // 129 digits
        good.substr(2) + "G0:" + good, // not hexadecimal
        good + ":" + good.substr(2),   // short non-intra set
        good,                          // one set only
        "",
    };
    for (const std::string& m : bad) {
        SCOPED_TRACE(m);
        try {
            Load("1\n2,I\n5,I,QuantizeMatrix=" + m + "\n6,I\n");
            // Reached only when Load returned without throwing.
            ADD_FAILURE() << "accepted";
        } catch (const EVideoOverrideFileError& e) {
            EXPECT_EQ(e.Line, 3);
            EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
        }
    }
    // The last line has no newline and is still read. Lowercase digits are accepted: 'f' pairs
    // give 0xFF and 'A' pairs give 0xAA.
    const TVideoOverrideList ok = Load("5,I,QuantizeMatrix=" + good + ":" + std::string(128, 'f'));
    ASSERT_EQ(ok.Size(), 1u);
    EXPECT_TRUE(ok.Items()[0].ForceQuantizeMatrix);
    EXPECT_EQ(ok.Items()[0].IntraMatrix[63], 0xAA);
    EXPECT_EQ(ok.Items()[0].NonIntraMatrix[0], 0xFF);
}

// Without a forced type, the bit rate is cleared and the call returns false. The test's comment
// gives the reason: nothing is left to apply. A B item keeps IPStillImage and returns true, but
// its bit rate is cleared and a negative FrameQuality is clamped to 0.
TEST(OverrideList, Normalisation) {
    TVideoOverrideItem it;
    it.ForcePictType = false;
    it.BitRate = 5000;
    it.NewGroup = true;
    it.ForceQuantizeMatrix = true;
    EXPECT_FALSE(NormalizeOverrideItem(it)); // nothing left without a forced type
    EXPECT_EQ(it.BitRate, 0);
    it = TVideoOverrideItem{};
    it.PictType = 2;
    it.BitRate = 5000;
    it.IPStillImage = true;
    it.FrameQuality = -1;
    EXPECT_TRUE(NormalizeOverrideItem(it));
    EXPECT_EQ(it.BitRate, 0);
    EXPECT_TRUE(it.IPStillImage);
    EXPECT_EQ(it.FrameQuality, 0);
}

// Applies the same full item under two encoder modes. Under VBR_Manual the rate override reaches
// the record as ForceBitRate with type CQ, along with the matrices and the motion search type.
// Under CQ, ForceBitRate stays false while NewGroup is still applied.
TEST(OverrideList, ApplyToPictureRecord) {
    TVideoOverrideItem it = FullItem();
    TMPEGVideoEncoder_Picture r;
    ApplyOverrideItem(it, MPEGVideoEncoder_RateControlMode_VBR_Manual, r);
    EXPECT_TRUE(r.ForceBitRate);
    EXPECT_EQ(r.BitRateType, MPEGVideoEncoder_RateControlMode_CQ);
    EXPECT_EQ(r.IntraMatrix, it.IntraMatrix);
    EXPECT_EQ(r.MotionSearchType, 4);
    TMPEGVideoEncoder_Picture c;
    ApplyOverrideItem(it, MPEGVideoEncoder_RateControlMode_CQ, c);
    EXPECT_FALSE(c.ForceBitRate); // bit-rate changes act only in VBR_Manual
    EXPECT_TRUE(c.NewGroup);
}

} // namespace
} // namespace korvane
