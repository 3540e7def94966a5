// The stream report against the independent buffer replay of the rate-control
// tests, and its picture decoded by ffmpeg.
#include "../ratecontrol/VbvChecker.cpp" // the independent replay, built into this program too
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvane {
namespace {

// One CSV row as used here: the first character of the type cell, the coded bits and the buffer
// fullness.
struct CsvPicture {
    char type;
    long long bits;
    double fullness;
};

// Reads the report's CSV, keeping columns 1, 2 and 5 of each seven-cell row. std::stoll or
// std::stod throws if one of those cells is not a number.
std::vector<CsvPicture> ReadCsv(const std::string& file) {
    const auto bytes = test::ReadFileBytes(file);
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string line;
    std::getline(in, line); // heading
    std::vector<CsvPicture> out;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, ','))
            f.push_back(cell);
        // Rows with any other cell count are skipped, such as a blank line or one whose last cell
        // is empty.
        if (f.size() != 7) continue;
        out.push_back({f[1][0], std::stoll(f[2]), std::stod(f[5])});
    }
    return out;
}

// Encodes 75 CBR pictures into a VCD system stream and runs the report on it. The CSV is then
// checked picture by picture against CheckVbv run on the demultiplexed video, and the PNG is
// checked for pixels of both curve colours.
TEST(StreamReport, MatchesTheIndependentVbvReplayAndDrawsBothCurves) {
    test::ScratchDir dir;
    const std::string mpg = dir.File("cbr.mpg");
    const auto enc =
        test::Run({test::Tool("kvenc"), "--demo", "--demo-size", "352x240", "--frames", "75", "--rc", "cbr",
                   "--bitrate", "1150", "--system", "vcd", "-o", mpg});
    ASSERT_EQ(enc.exitCode, 0) << enc.output;
    // The report writes its per-picture CSV and its chart next to the stream.
    const auto r = test::Run({test::Tool("korvane-cli"), "mpegtool", "report", mpg, "--csv",
                              dir.File("r.csv"), "--png", dir.File("r.png")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("pictures 75 ("), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("underflows 0, overflows 0"), std::string::npos) << r.output;

    const std::string m1v = dir.File("cbr.m1v");
    ASSERT_EQ(test::Run({test::Tool("korvane-cli"), "mpegtool", "demux", mpg, "--video", m1v}).exitCode, 0);
    const test::TVbvReport ref = test::CheckVbv(test::ReadFileBytes(m1v));
    ASSERT_TRUE(ref.ok) << ref.error;
    ASSERT_TRUE(ref.constantRate);
    const auto pictures = ReadCsv(dir.File("r.csv"));
    ASSERT_EQ(pictures.size(), ref.pictures.size());
    // vbv_delay is exact to a 90 kHz tick: the replays agree within a few ticks' bits.
    const double tolerance = ref.bitRate * 3 / 90000;
    for (size_t i = 0; i < pictures.size(); ++i) {
        // The coding type is masked to two bits: 1, 2 and 3 give I, P and B, and 0 gives '?'.
        EXPECT_EQ(pictures[i].type, "?IPB"[ref.pictures[i].type & 3]) << i;
        // The last picture's size is left out of the comparison.
        if (i + 1 < pictures.size()) {
            EXPECT_EQ(pictures[i].bits, ref.pictures[i].Bits()) << i;
        }
        EXPECT_NEAR(pictures[i].fullness, ref.pictures[i].occupancyBefore, tolerance) << i;
    }
    EXPECT_EQ(ref.underflows, 0);
    EXPECT_EQ(ref.overflows, 0);

    // The picture holds the bit-rate curve (blue) and the fullness curve (red).
    const auto rgb = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", dir.File("r.png"), "-f",
                                "rawvideo", "-pix_fmt", "rgb24", dir.File("r.rgb")});
    ASSERT_EQ(rgb.exitCode, 0) << rgb.output;
    const auto px = test::ReadFileBytes(dir.File("r.rgb"));
    // The chart must decode to exactly 960 × 480 pixels of three bytes.
    ASSERT_EQ(px.size(), 960u * 480u * 3u);
    int blue = 0, red = 0;
    // Only exact matches of the two curve colours are counted.
    for (size_t i = 0; i + 2 < px.size(); i += 3) {
        blue += px[i] == 30 && px[i + 1] == 90 && px[i + 2] == 200;
        red += px[i] == 210 && px[i + 1] == 40 && px[i + 2] == 40;
    }
    EXPECT_GT(blue, 900);
    EXPECT_GT(red, 900);
}

TEST(StreamReport, VariableRateAndBadInput) {
    test::ScratchDir dir;
    const std::string mpg = dir.File("vbr.mpg");
    // A fixed quantiser (-q:v 4) with no rate limits, over one second of 25 frames.
    const auto ff = test::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc=size=320x240:rate=25:duration=1", "-c:v", "mpeg1video", "-q:v", "4",
                               "-f", "mpeg", mpg});
    ASSERT_EQ(ff.exitCode, 0) << ff.output;
    const auto r = test::Run({test::Tool("korvane-cli"), "mpegtool", "report", mpg});
    EXPECT_NE(r.output.find("pictures 25 ("), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("variable rate"), std::string::npos) << r.output;
    // A hundred bytes of 7 contain no start code at all.
    test::WriteFileBytes(dir.File("junk.mpg"), std::vector<uint8_t>(100, 7));
    const auto bad = test::Run({test::Tool("korvane-cli"), "mpegtool", "report", dir.File("junk.mpg")});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.output.find("Illegal MPEG"), std::string::npos) << bad.output;
}

} // namespace
} // namespace korvane
