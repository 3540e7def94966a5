// kvenc's outputs over a table of settings, held by their SHA-256: the streams
// it wrote before it became a front over the shared encode run, except where a
// comment names the job rule that changed them. A change here means kvenc's
// bytes changed; each one needs a reason.
#include "audio/AudioTestSupport.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace korvane::test {
namespace {

// A small YUV4MPEG2 clip drawn from the frame number: a moving gradient with a
// bright square, so motion search and rate control have work to do.
void WriteY4M(const std::string& path, int32_t w, int32_t h, int frames, const std::string& tags,
              bool chroma422) {
    std::vector<uint8_t> bytes;
    const std::string header =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + tags + "\n";
    bytes.insert(bytes.end(), header.begin(), header.end());
    const int32_t cw = w / 2, ch = chroma422 ? h : h / 2;
    for (int n = 0; n < frames; ++n) {
        const std::string mark = "FRAME\n";
        bytes.insert(bytes.end(), mark.begin(), mark.end());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const bool square = x >= 20 + 3 * n && x < 60 + 3 * n && y >= 30 + n && y < 70 + n;
                bytes.push_back(square ? 220 : static_cast<uint8_t>(16 + (x * 2 + y + 5 * n) % 200));
            }
        for (int plane = 0; plane < 2; ++plane)
            for (int32_t y = 0; y < ch; ++y)
                for (int32_t x = 0; x < cw; ++x)
                    bytes.push_back(
                        static_cast<uint8_t>(plane ? 128 + (y + n) % 40 : 100 + (x + 2 * n) % 50));
    }
    WriteFileBytes(path, bytes);
}

struct Frozen {
    const char* name;
    std::vector<std::string> args; // IN, IN422, INTL, IN25, WAV, WAV48, LIST and OUT stand for files
    const char* sha256;
    const char* reconSha256 = nullptr; // with --recon RECON
};

std::string Sha256(const std::string& path) {
    const CommandResult r = test::Run({"sha256sum", path});
    return r.exitCode == 0 ? r.output.substr(0, 64) : "sha256sum failed: " + r.output;
}

TEST(KvencFrozen, OutputsStayByteForByte) {
    ScratchDir dir;
    WriteY4M(dir.File("in.y4m"), 176, 144, 14, "F30000:1001 Ip A1:1 C420jpeg", false);
    WriteY4M(dir.File("in422.y4m"), 176, 144, 10, "F25:1 Ip A1:1 C422", true);
    WriteY4M(dir.File("intl.y4m"), 176, 144, 10, "F25:1 It A1:1 C420mpeg2", false);
    WriteY4M(dir.File("in25.y4m"), 176, 144, 10, "F25:1 Ip A1:1 C420jpeg", false);
    WriteY4M(dir.File("vcd.y4m"), 352, 240, 12, "F30000:1001 Ip A10:11 C420jpeg", false);
    WriteFileBytes(dir.File("a.wav"), WaveBytes(SineSignal(44100, 2, 0.5)));
    WriteFileBytes(dir.File("a48.wav"), WaveBytes(SineSignal(48000, 2, 0.5)));
    // Exactly as long as the 14 pictures of in.y4m.
    WriteFileBytes(dir.File("exact.wav"), WaveBytes(SineSignal(44100, 2, 14 / (30000.0 / 1001))));
    WriteFileBytes(dir.File("exact12.wav"), WaveBytes(SineSignal(44100, 2, 12 / (30000.0 / 1001))));
    std::ofstream(dir.File("list.txt")) << "3\r\n6,B\r\n8,P\r\n10,I,FrameQuality=1.5\r\n";

    const Frozen cases[] = {
        {"mpeg2 fixed quantiser",
         {"-i", "IN", "-o", "OUT"},
         "0700416c65499cad8251e5cb3b9271811aebe2a9a574dad38802e4c0d3b1fd36"},
        {"mpeg1 fixed quantiser",
         {"-i", "IN", "--video-type", "mpeg1", "-q", "6", "-o", "OUT"},
         "32ce64e934b25999ed0eb7193d720dde5b983ce2cd67da1eac837eae90edd65c"},
        {"mpeg2 cbr",
         {"-i", "IN", "--rc", "cbr", "--bitrate", "1500", "-o", "OUT"},
         "87e4c59d1f12a732fdd49ea17bf7a9e226c468e7c5f3f2dab182ae04dba1d1e8"},
        {"mpeg2 two-pass vbr",
         {"-i", "IN", "--rc", "vbr2pass", "--bitrate", "1200", "-o", "OUT"},
         "6828dab13fcaba271219fc10889eee1a21c61bd3fc0baecd0f7a557de67fbb71"},
        {"mpeg2 vbr-auto",
         {"-i", "IN", "--rc", "vbr-auto", "--quality", "60", "-o", "OUT"},
         "ff0a0584398ab35792830c6da546b3ec9470b62c5152b5caa8a5c6c50b8dc3ea"},
        {"mpeg2 cq",
         {"-i", "IN", "--rc", "cq", "--quality", "70", "--quality-b", "20", "-o", "OUT"},
         "db65abe2a412f3b7026d09610ec06f7975d5e4af5e9711e2a31ec17e959b63e8"},
        {"mpeg2 interlaced",
         {"-i", "INTL", "--rc", "cbr", "--bitrate", "2000", "-o", "OUT"},
         "d19af671670d0cd33bed82337cf822548786bbc6767b13ca0e013a0727f87775"},
        {"mpeg2 4:2:2",
         {"-i", "IN422", "-o", "OUT"},
         "7fb98568ed283e9142ff3a409499b3491f7f7cc487bfa753ac0f21d472b07e98"},
        {"4:2:2 input to 4:2:0",
         {"-i", "IN422", "--chroma", "420", "-o", "OUT"},
         "47bd645a8149f0f14e538a036aefa08e2245948dac4ae66e610ec27e00c76101"},
        // Each picture shows the source picture nearest its time (the job's frame
        // mapping), where earlier releases repeated the first picture at once.
        {"25 fps into 29.97",
         {"-i", "IN25", "--frame-rate", "4", "-o", "OUT"},
         "a9f48ca329b06f0d16f1f5ab5750ba8e8875599a5f7e4ca176d16c2c58afb051"},
        // Sound as long as the pictures: the same bytes as before the shared run.
        {"vcd system with wave as long as the pictures",
         {"-i", "VCD", "-a", "EXACT12", "--system", "vcd", "-o", "OUT"},
         "e92b3f5b17239540934c5047a233397bc2b63da6b91ea96d3e06a88f8c89bb3c"},
        {"mpeg2 program with wave as long as the pictures",
         {"-i", "IN", "-a", "EXACT", "-o", "OUT"},
         "66c4f270294222d5538092d01cff4baa11258a61cafc2350579d405a7db20f02"},
        // Sound longer than the pictures: as in every job, the last picture is held
        // to the sound's end (earlier releases stopped the pictures at the input's
        // last frame), so these two hold the shared run's streams.
        {"vcd system with longer wave",
         {"-i", "VCD", "-a", "WAV", "--system", "vcd", "-o", "OUT"},
         "f2b66d24edf3cc219290aa3ec480fe790357a765655384525fc011fbfd01b4cb"},
        {"mpeg2 program with longer wave",
         {"-i", "IN", "-a", "WAV48", "-o", "OUT"},
         "a67315ddc0241744f9e3ea381d2ce4d027f02cf7ca56be4bbef47a028d34e2a6"},
        // Longer sound than pictures: the last picture is held (see below).
        {"mpeg1 system layer I",
         {"-i", "IN", "-a", "WAV", "--video-type", "mpeg1", "--audio-layer", "1", "-o", "OUT"},
         "f00d1364395787c499c6644c46bffcfaf784c473545c169ffd70da013a5b3cd0"},
        {"svcd demo with tone",
         {"--demo", "--frames", "12", "--system", "svcd", "-o", "OUT"},
         "ab09916e430ec0ecc2233ab8f6503562e4279ce205ebfde5eb8a53f01c747e92"},
        {"dvd demo lpcm",
         {"--demo", "--demo-size", "720x480", "--frames", "6", "--system", "dvd", "--lpcm", "-o", "OUT"},
         "0a14ba00bc1b9f4e1b1d0fdfaafc507830a4a8d686c24907d200401bc4a188aa"},
        {"demo pattern",
         {"--demo", "--demo-size", "176x120", "--frames", "12", "-o", "OUT"},
         "adc0ec8d097bba43ccb87367a63f4dd144187646fc8e15c3db3e31c89479afc4"},
        {"motion fast",
         {"-i", "IN", "--motion", "fast", "-o", "OUT"},
         "3c98552c55e109832bc1129e6024ab906788618632665662e3d945ed9ec9fbbc"},
        {"motion fastwide",
         {"-i", "IN", "--motion", "fastwide", "-o", "OUT"},
         "4b8db594c6cc70af68d9cf2efc5ffd9451d5396673a9983fb24ae4134ba672eb"},
        {"motion slow",
         {"-i", "IN", "--motion", "slow", "-o", "OUT"},
         "f81ae2179c9b72848a1f2e3a78a19a193eeb98386339232d0b86673811c8e35f"},
        {"motion highcq",
         {"-i", "IN", "--motion", "highcq", "-o", "OUT"},
         "7f3a0ba0cefb178785c98f48f4eca018c9d3c43bb6a49f6a22cb4d62d8ee0f4b"},
        {"motion estimate",
         {"-i", "IN", "--motion", "estimate", "-o", "OUT"},
         "14f6e1cc2e17bf44ec4472171fcfecd0b6e451e591ec281ff9522c2f0447c16e"},
        {"tune reference",
         {"-i", "IN", "--tune", "reference", "--rc", "cbr", "--bitrate", "1500", "-o", "OUT"},
         "c0d43d0d75f38abd37d2827e0bc7f011509a07ee8fb7c844a072ac9ae0c1ec10"},
        {"gop and header options",
         {"-i", "IN", "--gop", "1,2,1", "--closed-gop", "--seq-interval", "0", "--dc-precision", "10",
          "--float-dct", "--half-pel", "--comment", "frozen", "-o", "OUT"},
         "861b61b6b0b4ffe95882c57afbc7bade7f7652a0f0f07eb582891c662b4b6813"},
        {"full-pel scene change",
         {"-i", "IN", "--full-pel-only", "--scene-change", "-o", "OUT"},
         "baafe73a1574d8e2006bfccb1cd92dd00b9ea19b5c2398b32ac153848ec9c7a4"},
        {"override list",
         {"-i", "IN", "--overrides", "LIST", "-o", "OUT"},
         "e73d0c7c907514b080f67cc07e3747d0f4d7e4abecce40384cc6005091db0f48"},
        {"frames cap",
         {"-i", "IN", "--frames", "5", "-o", "OUT"},
         "2cb265cfc172b66ba5a05dd4fb7d36faed33ee42ed9172d3df479c0fcdf32d88"},
        {"recon",
         {"-i", "IN", "--gop", "1,3,2", "--recon", "RECON", "-o", "OUT"},
         "1173af34a30f399a2dd223ee06991aa25688e5bf473754ff10de28e5594beb35",
         "ba79a366919c0cf5f42125979453117fee953940db428070224de5d2988b73ea"},
        {"audio alone layer II",
         {"-a", "WAV", "-o", "OUT"},
         "9c2754e91d21f7aa92044b737a0df2f701da8614753b7cbdbb0b1d4be6092e9a"},
        {"audio alone in a system stream",
         {"-a", "WAV", "--system", "mpeg1", "-o", "OUT"},
         "330875c9ec98d96f8aa05e25f279e0e7de2ca5a55b9a1637d8dec0f872eb3302"},
    };
    const std::map<std::string, std::string> files = {
        {"IN", dir.File("in.y4m")},           {"IN422", dir.File("in422.y4m")},
        {"INTL", dir.File("intl.y4m")},       {"IN25", dir.File("in25.y4m")},
        {"VCD", dir.File("vcd.y4m")},         {"WAV", dir.File("a.wav")},
        {"WAV48", dir.File("a48.wav")},       {"EXACT", dir.File("exact.wav")},
        {"EXACT12", dir.File("exact12.wav")}, {"LIST", dir.File("list.txt")},
        {"OUT", dir.File("out.mpg")},         {"RECON", dir.File("recon.yuv")}};
    for (const Frozen& c : cases) {
        std::remove(dir.File("out.mpg").c_str());
        std::remove(dir.File("recon.yuv").c_str());
        std::vector<std::string> argv = {Tool("kvenc")};
        for (const std::string& a : c.args)
            argv.push_back(files.count(a) ? files.at(a) : a);
        const CommandResult r = test::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        EXPECT_EQ(Sha256(dir.File("out.mpg")), c.sha256) << c.name;
        if (c.reconSha256) {
            EXPECT_EQ(Sha256(dir.File("recon.yuv")), c.reconSha256) << c.name;
        }
    }
}

} // namespace
} // namespace korvane::test
