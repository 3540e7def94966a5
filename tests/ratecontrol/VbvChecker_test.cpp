// The VBV checker itself, on hand-built streams whose buffer behaviour is known.
#include "VbvChecker.cpp" // the checker is compiled into each test program that uses it

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korvane::test {
namespace {

class Bits {
public:
    void Put(uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) {
            cur_ = static_cast<uint8_t>((cur_ << 1) | ((v >> i) & 1));
            if (++count_ == 8) Flush();
        }
    }
    void Align() {
        while (count_)
            Put(0, 1);
    }
    void Code(uint8_t c) {
        Align();
        Put(0x000001, 24);
        Put(c, 8);
    }
    std::vector<uint8_t> bytes;

private:
    void Flush() {
        bytes.push_back(cur_);
        cur_ = 0;
        count_ = 0;
    }
    uint8_t cur_ = 0;
    int count_ = 0;
};

struct Pic {
    int type = 1;
    int bytes = 2000; // whole picture with its leading headers
    bool rff = false;
    int delayOffset = 0; // added to the consistent vbv_delay
    bool vbr = false;
};

struct StreamPlan {
    bool mpeg2 = false;
    bool progressiveSequence = true;
    int bitRateValue = 1000; // x 400 = 400 000 bit/s
    int vbvValue = 10;       // x 16 384 bits
    int frameRateCode = 3;   // 25
    double firstDelay = 0.2; // seconds of data ahead of the first picture
    std::vector<Pic> pictures;
};

// Builds the stream; vbv_delay values follow the constant-rate replay unless a
// picture asks for an offset.
std::vector<uint8_t> Build(const StreamPlan& s) {
    Bits b;
    const double rate = s.bitRateValue * 400.0;
    double t = 0;
    std::vector<double> durations;
    for (const auto& p : s.pictures) {
        const double frame = 1.0 / 25;
        durations.push_back(s.mpeg2 && p.rff ? (s.progressiveSequence ? 2 * frame : 1.5 * frame) : frame);
    }
    double latestRef = -1;
    for (size_t n = 0; n < s.pictures.size(); ++n) {
        const auto& p = s.pictures[n];
        const size_t start = b.bytes.size();
        if (n == 0) {
            b.Code(0xB3);
            b.Put(352, 12);
            b.Put(240, 12);
            b.Put(1, 4);
            b.Put(static_cast<uint32_t>(s.frameRateCode), 4);
            b.Put(static_cast<uint32_t>(s.bitRateValue) & 0x3FFFF, 18);
            b.Put(1, 1);
            b.Put(static_cast<uint32_t>(s.vbvValue), 10);
            b.Put(0, 3);
            if (s.mpeg2) {
                b.Code(0xB5);
                b.Put(1, 4);
                b.Put(0x48, 8);
                b.Put(s.progressiveSequence ? 1 : 0, 1);
                b.Put(1, 2);
                b.Put(0, 4);
                b.Put(static_cast<uint32_t>(s.bitRateValue) >> 18, 12);
                b.Put(1, 1);
                b.Put(0, 8);
                b.Put(0, 8);
            }
            b.Code(0xB8);
            b.Put(0, 27);
        }
        b.Code(0x00);
        const size_t startCodeEnd = b.bytes.size();
        if (n > 0) {
            const auto& q = s.pictures[n - 1];
            double step = durations[n - 1];
            if (q.type != 3 && latestRef >= 0) step = latestRef;
            if (q.type != 3) latestRef = durations[n - 1];
            t += step;
        } else {
            t = static_cast<double>(startCodeEnd * 8) / rate + s.firstDelay;
        }
        const int delay =
            p.vbr ? 0xFFFF
                  : static_cast<int>(std::lround((t - startCodeEnd * 8 / rate) * 90000)) + p.delayOffset;
        b.Put(static_cast<uint32_t>(n % 1024), 10);
        b.Put(static_cast<uint32_t>(p.type), 3);
        b.Put(static_cast<uint32_t>(delay), 16);
        if (p.type >= 2) b.Put(0x7, 4);
        if (p.type == 3) b.Put(0x7, 4);
        b.Put(0, 1);
        if (s.mpeg2) {
            b.Code(0xB5);
            b.Put(8, 4);
            b.Put(0xFFFF, 16);
            b.Put(0, 2);
            b.Put(3, 2);
            b.Put(1, 1); // top_field_first
            b.Put(1, 1);
            b.Put(0, 4);
            b.Put(p.rff ? 1 : 0, 1);
            b.Put(1, 1);
            b.Put(1, 1); // progressive_frame
            b.Put(0, 1);
        }
        b.Code(0x01);
        b.Align();
        while (b.bytes.size() - start < static_cast<size_t>(p.bytes))
            b.bytes.push_back(0x55);
    }
    b.Code(0xB7);
    return b.bytes;
}

StreamPlan Steady(int count) {
    StreamPlan s;
    s.pictures.assign(static_cast<size_t>(count), Pic{});
    return s;
}

TEST(VbvChecker, HandBuiltStreams) {
    struct Case {
        const char* name;
        StreamPlan plan;
        int underflows, overflows, mismatches;
        int firstProblemPicture; // -1: none
    };
    std::vector<Case> cases;
    cases.push_back({"steady constant rate", Steady(20), 0, 0, 0, -1});
    {
        auto s = Steady(20);
        // 9000 bytes more than one period brings in, with 10 000 ahead: picture 5 and, as the
        // delay shrinks to 0.02 s, every later picture underflow.
        s.pictures[5].bytes = 11000;
        cases.push_back({"oversized picture underflows", s, 15, 0, 0, 5});
    }
    {
        auto s = Steady(20);
        // 8192 bytes, but 10 000 are held before each removal until the stream runs out of data
        // for the last four pictures.
        s.vbvValue = 4;
        cases.push_back({"buffer too small overflows", s, 0, 16, 0, 0});
    }
    {
        auto s = Steady(20);
        s.pictures[3].delayOffset = 100;
        cases.push_back({"wrong vbv_delay", s, 0, 0, 1, 3});
    }
    {
        auto s = Steady(20);
        for (auto& p : s.pictures)
            p.vbr = true;
        cases.push_back({"variable rate steady", s, 0, 0, 0, -1});
    }
    {
        auto s = Steady(20);
        for (auto& p : s.pictures)
            p.vbr = true;
        for (int i = 8; i < 11; ++i)
            s.pictures[static_cast<size_t>(i)].bytes = 30000; // more than the buffer
        cases.push_back({"variable rate burst underflows", s, 3, 0, 0, 8});
    }
    {
        // MPEG-2 with 3:2 flags on a non-progressive sequence and B pictures between references.
        StreamPlan s;
        s.mpeg2 = true;
        s.progressiveSequence = false;
        const int types[] = {1, 3, 3, 2, 3, 3, 2, 3, 3, 2, 3, 3};
        for (int i = 0; i < 12; ++i) {
            Pic p;
            p.type = types[i];
            p.rff = (i % 2) == 1;
            p.bytes = p.rff ? 3000 : 2000;
            s.pictures.push_back(p);
        }
        cases.push_back({"mpeg-2 with repeated fields", s, 0, 0, 0, -1});
    }
    for (const auto& c : cases) {
        const auto report = CheckVbv(Build(c.plan));
        ASSERT_TRUE(report.ok) << c.name << ": " << report.error;
        EXPECT_EQ(report.pictures.size(), c.plan.pictures.size()) << c.name;
        EXPECT_EQ(report.underflows, c.underflows) << c.name;
        EXPECT_EQ(report.overflows, c.overflows) << c.name;
        EXPECT_EQ(report.delayMismatches, c.mismatches) << c.name;
        if (c.firstProblemPicture < 0) {
            EXPECT_TRUE(report.problems.empty()) << c.name << ": " << report.problems.front();
        } else {
            ASSERT_FALSE(report.problems.empty()) << c.name;
            EXPECT_EQ(
                report.problems.front().rfind("picture " + std::to_string(c.firstProblemPicture) + " ", 0),
                0u)
                << c.name << ": " << report.problems.front();
        }
    }
}

// Zero stuffing before the end code is no part of the last picture, but it is in
// the stream: the pictures removed after the data ended hold it in the buffer.
TEST(VbvChecker, ClosingStuffingArrivesButIsNoPartOfThePicture) {
    const auto plain = Build(Steady(20));
    auto padded = plain;
    constexpr size_t kZeros = 1000;
    padded.insert(padded.end() - 4, kZeros, 0); // before the sequence end code
    const auto a = CheckVbv(plain), b = CheckVbv(padded);
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(a.pictures.size(), b.pictures.size());
    EXPECT_EQ(b.pictures.back().Bits(), a.pictures.back().Bits());
    // 0.2 s (five pictures) of data ahead: pictures 0-14 are removed while data still
    // flows, picture 15 as the stuffing arrives, 16-19 after everything arrived.
    for (size_t i = 0; i < a.pictures.size(); ++i) {
        const double extra = b.pictures[i].occupancyBefore - a.pictures[i].occupancyBefore;
        if (i < 15)
            EXPECT_NEAR(extra, 0.0, 1e-6) << i;
        else if (i > 15)
            EXPECT_NEAR(extra, 8.0 * kZeros, 1e-6) << i;
        else
            EXPECT_TRUE(extra > 0 && extra < 8.0 * kZeros) << extra;
    }
    EXPECT_EQ(b.overflows, 0);
    EXPECT_EQ(b.underflows, 0);
}

TEST(VbvChecker, ReadsHeaderValuesAndPictureSizes) {
    auto s = Steady(3);
    s.pictures[1].bytes = 2500;
    s.pictures[2].type = 2;
    const auto report = CheckVbv(Build(s));
    ASSERT_TRUE(report.ok);
    EXPECT_FALSE(report.mpeg2);
    EXPECT_EQ(report.bitRateValue, 1000);
    EXPECT_EQ(report.bitRate, 400000);
    EXPECT_EQ(report.bufferBits, 10 * 16384);
    EXPECT_EQ(report.frameRate, 25);
    EXPECT_TRUE(report.constantRate);
    ASSERT_EQ(report.pictures.size(), 3u);
    EXPECT_EQ(report.pictures[0].Bits(), 2000 * 8);
    EXPECT_EQ(report.pictures[1].Bits(), 2500 * 8);
    EXPECT_EQ(report.pictures[2].type, 2);
    EXPECT_NEAR(report.pictures[2].decodeTime - report.pictures[1].decodeTime, 0.04, 1e-12);
}

TEST(VbvChecker, DecodeIntervalsFollowTheShownPicture) {
    // I P B with a repeated field on the I picture (MPEG-2, interlaced sequence).
    StreamPlan s;
    s.mpeg2 = true;
    s.progressiveSequence = false;
    for (int t : {1, 2, 3, 2}) {
        Pic p;
        p.type = t;
        s.pictures.push_back(p);
    }
    s.pictures[0].rff = true;
    s.pictures[2].rff = true;
    const auto r = CheckVbv(Build(s));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.pictures.size(), 4u);
    // After the first I: its own duration (1.5 frames); after P: the I's duration (shown meanwhile);
    // after the B: its own duration.
    EXPECT_NEAR(r.pictures[1].decodeTime - r.pictures[0].decodeTime, 0.06, 1e-9);
    EXPECT_NEAR(r.pictures[2].decodeTime - r.pictures[1].decodeTime, 0.06, 1e-9);
    EXPECT_NEAR(r.pictures[3].decodeTime - r.pictures[2].decodeTime, 0.06, 1e-9);
    EXPECT_TRUE(r.Clean());
}

TEST(VbvChecker, RejectsGarbage) {
    EXPECT_FALSE(CheckVbv({}).ok);
    EXPECT_FALSE(CheckVbv({0, 0, 1, 0x00, 1, 2, 3}).ok);
}

TEST(VbvChecker, PeakWindow) {
    auto s = Steady(50);
    s.pictures[10].bytes = 9000;
    const auto r = CheckVbv(Build(s));
    // 25 pictures per second: 24 of 2000 bytes and the big one.
    EXPECT_EQ(PeakBitsPerSecond(r), (24 * 2000 + 9000) * 8);
}

} // namespace
} // namespace korvane::test
