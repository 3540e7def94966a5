// Video-CD and Super Video-CD streams from kvenc, built into disc images by the
// vcdimager disc-authoring tool, which checks packs, stream layout and the scan
// information of Super Video-CD.
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace korvane {
namespace {

using test::ScratchDir;
using test::Tool;

// vcdimager's warnings and errors (lines with "WARN" or "ERROR").
std::string Complaints(const std::string& output) {
    std::istringstream in(output);
    std::string line, found;
    while (std::getline(in, line))
        if (line.find("WARN") != std::string::npos || line.find("ERROR") != std::string::npos)
            found += line + "\n";
    return found;
}

TEST(DiscImage, VcdimagerAcceptsVideoCDAndSuperVideoCDStreams) {
    ScratchDir dir;
    struct Case {
        const char* name;
        const char* size;
        const char* system;
        const char* discType;
    };
    // 450 pictures: 15 seconds, so the Super Video-CD scan information also holds
    // the entries 5 to 10 seconds away.
    for (const Case c : {Case{"vcd", "352x240", "vcd", "vcd2"}, Case{"svcd", "480x480", "svcd", "svcd"}}) {
        const std::string mpg = dir.File(std::string(c.name) + ".mpg");
        const auto enc = test::Run({Tool("kvenc"), "--demo", "--demo-size", c.size, "--frames", "450",
                                    "--system", c.system, "-o", mpg});
        ASSERT_EQ(enc.exitCode, 0) << c.name << ": " << enc.output;
        const auto image =
            test::Run({"vcdimager", "-t", c.discType, "-c", dir.File(std::string(c.name) + ".cue"), "-b",
                       dir.File(std::string(c.name) + ".bin"), mpg});
        EXPECT_EQ(image.exitCode, 0) << c.name << ": " << image.output;
        EXPECT_NE(image.output.find("finished ok"), std::string::npos) << c.name << ": " << image.output;
        EXPECT_EQ(Complaints(image.output), "") << c.name;
    }
}

} // namespace
} // namespace korvane
