// The VBV checker against streams of the ffmpeg program (a peer encoder whose
// constant-rate streams carry real vbv_delay values), and against damaged copies
// of them.
#include "VbvChecker.cpp" // the checker is compiled into each test program that uses it

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::test {
namespace {

struct PeerStream {
    const char* name;
    const char* codec;
    const char* size;
    const char* rate;
    const char* bufferBits;
    const char* seconds;
    double delayTolerance;
};

// ffmpeg's MPEG-1 writer lets its vbv_delay drift by about 0.05 ticks per
// picture; its MPEG-2 writer agrees with the replay within a tick.
const PeerStream kVideoCd = {"vcd", "mpeg1video", "352x240", "1150k", "327680", "4", 12};
const PeerStream kDvd = {"dvd", "mpeg2video", "720x480", "6000k", "1835008", "2", 2};

std::vector<uint8_t> Encode(const ScratchDir& dir, const PeerStream& p) {
    const std::string out = dir.File(std::string(p.name) + ".mpv");
    const auto r = Run({"ffmpeg",   "-hide_banner", "-loglevel",
                        "error",    "-y",           "-f",
                        "lavfi",    "-i",           std::string("testsrc2=s=") + p.size + ":r=30000/1001",
                        "-t",       p.seconds,      "-c:v",
                        p.codec,    "-b:v",         p.rate,
                        "-minrate", p.rate,         "-maxrate",
                        p.rate,     "-bufsize",     p.bufferBits,
                        "-f",       p.codec,        out});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return ReadFileBytes(out);
}

TEST(VbvCheckerPeer, ConstantRateStreamsReplayClean) {
    ScratchDir dir;
    for (const auto* p : {&kVideoCd, &kDvd}) {
        const auto bytes = Encode(dir, *p);
        ASSERT_FALSE(bytes.empty()) << p->name;
        TVbvCheckOptions o;
        o.delayTolerance = p->delayTolerance;
        const auto r = CheckVbv(bytes, o);
        ASSERT_TRUE(r.ok) << p->name << ": " << r.error;
        EXPECT_TRUE(r.constantRate) << p->name;
        EXPECT_EQ(r.bufferBits, std::stoll(p->bufferBits)) << p->name;
        EXPECT_EQ(r.pictures.size(), static_cast<size_t>(std::stoi(p->seconds) * 30)) << p->name;
        EXPECT_EQ(r.underflows, 0) << p->name;
        EXPECT_EQ(r.overflows, 0) << p->name;
        EXPECT_EQ(r.delayMismatches, 0) << p->name << ": " << (r.problems.empty() ? "" : r.problems.front());
    }
}

// Writes value into n bits starting at bit position pos (most significant first).
void PutBits(std::vector<uint8_t>& d, int64_t pos, int n, uint32_t value) {
    for (int i = 0; i < n; ++i) {
        const int64_t bit = pos + i;
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
        if ((value >> (n - 1 - i)) & 1)
            d[static_cast<size_t>(bit / 8)] |= mask;
        else
            d[static_cast<size_t>(bit / 8)] &= static_cast<uint8_t>(~mask);
    }
}

// Bit position of every sequence header's first field.
std::vector<int64_t> SequenceHeaders(const std::vector<uint8_t>& d) {
    std::vector<int64_t> out;
    for (size_t i = 0; i + 4 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xB3)
            out.push_back(static_cast<int64_t>(i + 4) * 8);
    return out;
}

TEST(VbvCheckerPeer, DamagedStreamsAreCaught) {
    ScratchDir dir;
    const auto good = Encode(dir, kDvd);
    ASSERT_FALSE(good.empty());
    const auto base = CheckVbv(good);
    ASSERT_TRUE(base.Clean());

    struct Case {
        const char* name;
        int underflowsAtLeast, overflowsAtLeast, mismatchesAtLeast;
        int firstProblemPicture; // -1: not checked
    };
    const auto check = [](const std::vector<uint8_t>& d, const Case& c) {
        const auto r = CheckVbv(d);
        ASSERT_TRUE(r.ok) << c.name;
        EXPECT_GE(r.underflows, c.underflowsAtLeast) << c.name;
        EXPECT_GE(r.overflows, c.overflowsAtLeast) << c.name;
        EXPECT_GE(r.delayMismatches, c.mismatchesAtLeast) << c.name;
        if (c.underflowsAtLeast == 0) {
            EXPECT_EQ(r.underflows, 0) << c.name;
        }
        if (c.overflowsAtLeast == 0) {
            EXPECT_EQ(r.overflows, 0) << c.name;
        }
        if (c.firstProblemPicture >= 0) {
            ASSERT_FALSE(r.problems.empty()) << c.name;
            EXPECT_EQ(r.problems.front().rfind("picture " + std::to_string(c.firstProblemPicture) + " ", 0),
                      0u)
                << c.name << ": " << r.problems.front();
        }
    };
    {
        // A quarter of the buffer: the held data no longer fits.
        auto d = good;
        for (int64_t pos : SequenceHeaders(d))
            PutBits(d, pos + 32 + 18 + 1, 10, 28);
        check(d, {"buffer size cut to 448 kbit", 0, 1, 0, 0});
    }
    {
        // Half the bit rate: data arrives too late.
        auto d = good;
        for (int64_t pos : SequenceHeaders(d))
            PutBits(d, pos + 32, 18, 7500);
        check(d, {"bit rate halved", 1, 0, 1, -1});
    }
    {
        // One vbv_delay moved by 500 ticks: exactly that picture disagrees.
        auto d = good;
        const auto& p = base.pictures[10];
        PutBits(d, p.startCodeEndBit + 13, 16, static_cast<uint32_t>(p.vbvDelay + 500));
        const auto r = CheckVbv(d);
        EXPECT_EQ(r.delayMismatches, 1);
        EXPECT_EQ(r.underflows + r.overflows, 0);
        check(d, {"one vbv_delay off", 0, 0, 1, 10});
    }
    {
        // 200 000 zero bytes of stuffing after picture 20: it cannot arrive in time.
        auto d = good;
        const size_t at = static_cast<size_t>(base.pictures[20].endBit / 8);
        d.insert(d.begin() + static_cast<std::ptrdiff_t>(at), 200000, 0);
        check(d, {"huge stuffing underflows", 1, 0, 1, 20});
    }
}

} // namespace
} // namespace korvane::test
