#pragma once
// Test-side checks of DVD-Video program streams, written from the DVD and MPEG-2
// layouts and independent of the multiplexer: a pack walker (every pack 2048
// bytes and filled exactly, navigation packs, one whole group of pictures per
// video object unit) and the dvdauthor disc-authoring tool's verdict.
#include "SystemStreamCheck.h"
#include "support/TestSupport.h"

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace korvane::systest {

struct DVDWalk {
    int64_t packs = 0;
    int64_t navigationPacks = 0;
    int64_t groups = 0; // GOP headers in the video
    std::vector<std::string> problems;
};

inline int CountCode(const Bytes& es, uint8_t code) {
    int n = 0;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == code) ++n;
    return n;
}

inline DVDWalk WalkDVDPacks(const Bytes& d, int maxGroupPictures) {
    DVDWalk w;
    auto problem = [&](int64_t pack, const std::string& what) {
        if (w.problems.size() < 20) w.problems.push_back("pack " + std::to_string(pack) + ": " + what);
    };
    if (d.size() % 2048 != 0)
        problem(-1, "stream length " + std::to_string(d.size()) + " is no whole pack count");
    std::vector<Bytes> unitVideo; // video payload of each video object unit
    const int64_t count = static_cast<int64_t>(d.size() / 2048);
    for (int64_t k = 0; k < count; ++k) {
        const uint8_t* b = d.data() + k * 2048;
        ++w.packs;
        if (!(b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xBA) || (b[4] & 0xC0) != 0x40) {
            problem(k, "no MPEG-2 pack header");
            continue;
        }
        const int32_t muxRate = (b[10] << 14) | (b[11] << 6) | (b[12] >> 2);
        if (muxRate != 25200) problem(k, "mux rate " + std::to_string(muxRate));
        const size_t start = 14 + (b[13] & 7);
        const bool nav = b[start] == 0 && b[start + 1] == 0 && b[start + 2] == 1 && b[start + 3] == 0xBB;
        if (nav) {
            // System header, then PCI at 0x26 and DSI at 0x400 in private stream 2.
            const bool layout = start == 14 && b[18] == 0 && b[19] == 18 && b[0x26] == 0 && b[0x27] == 0 &&
                                b[0x28] == 1 && b[0x29] == 0xBF && b[0x2A] == 0x03 && b[0x2B] == 0xD4 &&
                                b[0x2C] == 0x00 && b[0x400] == 0 && b[0x401] == 0 && b[0x402] == 1 &&
                                b[0x403] == 0xBF && b[0x404] == 0x03 && b[0x405] == 0xFA && b[0x406] == 0x01;
            if (!layout) {
                problem(k, "a system header outside the navigation pack layout");
                continue;
            }
            ++w.navigationPacks;
            unitVideo.emplace_back();
            continue;
        }
        if (k == 0) problem(k, "the stream does not open with a navigation pack");
        // Packets must fill the pack exactly.
        size_t pos = start;
        while (pos + 6 <= 2048) {
            if (!(b[pos] == 0 && b[pos + 1] == 0 && b[pos + 2] == 1) || b[pos + 3] < 0xBC) break;
            const size_t length = static_cast<size_t>((b[pos + 4] << 8) | b[pos + 5]);
            if (b[pos + 3] == 0xE0 && !unitVideo.empty()) {
                const size_t payload = pos + 9 + b[pos + 8];
                unitVideo.back().insert(unitVideo.back().end(), b + payload, b + pos + 6 + length);
            }
            pos += 6 + length;
        }
        if (pos != 2048) problem(k, "packets do not fill the pack (end at " + std::to_string(pos) + ")");
    }
    for (size_t u = 0; u < unitVideo.size(); ++u) {
        const Bytes& v = unitVideo[u];
        const int groups = CountCode(v, 0xB8);
        w.groups += groups;
        if (v.empty()) continue;
        const bool opens =
            v.size() >= 4 && v[0] == 0 && v[1] == 0 && v[2] == 1 && (v[3] == 0xB3 || v[3] == 0xB8);
        if (!opens) problem(-1, "video object unit " + std::to_string(u) + " does not open with a group");
        if (groups != 1)
            problem(-1, "video object unit " + std::to_string(u) + " holds " + std::to_string(groups) +
                            " groups");
        const int pictures = CountCode(v, 0x00);
        if (pictures > maxGroupPictures)
            problem(-1, "video object unit " + std::to_string(u) + " holds " + std::to_string(pictures) +
                            " pictures");
    }
    return w;
}

// dvdauthor's warnings and errors for one title set made of the stream, and then
// whether it finishes the disc structure (-T; the disc's television system comes
// from the environment, set through env). Empty when all went well.
inline std::string DvdauthorComplaints(const std::string& folder, const std::string& stream, bool pal) {
    std::string found;
    const auto title = test::Run({"dvdauthor", "-o", folder, "-t", stream});
    if (title.exitCode != 0) found += "dvdauthor -t failed: " + title.output;
    std::istringstream in(title.output);
    std::string line;
    while (std::getline(in, line))
        if (line.find("WARN") != std::string::npos || line.find("ERR") != std::string::npos)
            found += line + "\n";
    const auto toc =
        test::Run({"env", pal ? "VIDEO_FORMAT=PAL" : "VIDEO_FORMAT=NTSC", "dvdauthor", "-o", folder, "-T"});
    if (toc.exitCode != 0) found += "dvdauthor -T failed: " + toc.output;
    if (!std::filesystem::exists(folder + "/VIDEO_TS/VIDEO_TS.IFO")) found += "no VIDEO_TS.IFO\n";
    return found;
}

} // namespace korvane::systest
