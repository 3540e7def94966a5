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
    // The tags go into the header as given. Apart from the chroma height set by chroma422, the
    // pixels are drawn the same way whatever the tags say.
    std::vector<uint8_t> bytes;
    const std::string header =
        "YUV4MPEG2 W" + std::to_string(w) + " H" + std::to_string(h) + " " + tags + "\n";
    bytes.insert(bytes.end(), header.begin(), header.end());
    // Chroma is half width. 4:2:2 keeps full height and 4:2:0 halves it, so a 176x144 picture is
    // 25344 luma bytes plus two 88x72 planes (38016 in all) or two 88x144 planes (50688).
    const int32_t cw = w / 2, ch = chroma422 ? h : h / 2;
    for (int n = 0; n < frames; ++n) {
        const std::string mark = "FRAME\n";
        bytes.insert(bytes.end(), mark.begin(), mark.end());
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // The 40x40 square starts at (20,30) and moves 3 right and 1 down per picture. At
                // picture 13 it covers x 59 to 98 and y 43 to 82, still inside 176x144.
                const bool square = x >= 20 + 3 * n && x < 60 + 3 * n && y >= 30 + n && y < 70 + n;
                // Gradient luma stays within 16 to 215, so the square's 220 is always brighter
                // than its background. The 5*n term shifts the gradient each picture.
                bytes.push_back(square ? 220 : static_cast<uint8_t>(16 + (x * 2 + y + 5 * n) % 200));
            }
        // The first chroma plane ramps along x from 100 to 149 and the second along y from 128 to
        // 167, each shifting with the picture number.
        for (int plane = 0; plane < 2; ++plane)
            for (int32_t y = 0; y < ch; ++y)
                for (int32_t x = 0; x < cw; ++x)
                    bytes.push_back(
                        static_cast<uint8_t>(plane ? 128 + (y + n) % 40 : 100 + (x + 2 * n) % 50));
    }
    WriteFileBytes(path, bytes);
}

// One frozen run: its label, kvenc's arguments with files written as keys of the files map, and
// the expected SHA-256 of the output and, optionally, of the --recon output.
struct Frozen {
    const char* name;
    std::vector<std::string> args; // IN, IN422, INTL, IN25, WAV, WAV48, LIST and OUT stand for files
    const char* sha256;
    // When left null, no reconstruction digest is checked.
    const char* reconSha256 = nullptr; // with --recon RECON
};

std::string Sha256(const std::string& path) {
    // sha256sum prints the 64-character hex digest first. A failed run returns text that can never
    // equal a digest, so the comparison fails and shows sha256sum's output.
    const CommandResult r = test::Run({"sha256sum", path});
    return r.exitCode == 0 ? r.output.substr(0, 64) : "sha256sum failed: " + r.output;
}

// Each case runs kvenc on inputs drawn here from formulas, so the input bytes are the same on
// every run, and compares the SHA-256 of what kvenc wrote with the table.
TEST(KvencFrozen, OutputsStayByteForByte) {
    ScratchDir dir;
    // The Y4M tags give IN 29.97 fps progressive 4:2:0, IN422 4:2:2, INTL interlaced and IN25 25
    // fps. VCD is 352x240 with 12 pictures.
    WriteY4M(dir.File("in.y4m"), 176, 144, 14, "F30000:1001 Ip A1:1 C420jpeg", false);
    WriteY4M(dir.File("in422.y4m"), 176, 144, 10, "F25:1 Ip A1:1 C422", true);
    WriteY4M(dir.File("intl.y4m"), 176, 144, 10, "F25:1 It A1:1 C420mpeg2", false);
    WriteY4M(dir.File("in25.y4m"), 176, 144, 10, "F25:1 Ip A1:1 C420jpeg", false);
    WriteY4M(dir.File("vcd.y4m"), 352, 240, 12, "F30000:1001 Ip A10:11 C420jpeg", false);
    // a.wav and a48.wav last 0.5 s, longer than the pictures. 14 pictures at 29.97 fps last about
    // 0.467 s, the length of exact.wav, and 12 about 0.400 s.
    WriteFileBytes(dir.File("a.wav"), WaveBytes(SineSignal(44100, 2, 0.5)));
    WriteFileBytes(dir.File("a48.wav"), WaveBytes(SineSignal(48000, 2, 0.5)));
    // Exactly as long as the 14 pictures of in.y4m.
    WriteFileBytes(dir.File("exact.wav"), WaveBytes(SineSignal(44100, 2, 14 / (30000.0 / 1001))));
    // 12 / 29.97 is about 0.4004 s, matching the 12 pictures of vcd.y4m.
    WriteFileBytes(dir.File("exact12.wav"), WaveBytes(SineSignal(44100, 2, 12 / (30000.0 / 1001))));
    // The override list is written with \r\n line ends, so those bytes are part of kvenc's input
    // for the override case.
    std::ofstream(dir.File("list.txt")) << "3\r\n6,B\r\n8,P\r\n10,I,FrameQuality=1.5\r\n";

    // Cases run in this order and all write out.mpg; only the recon case carries a second digest.
    const Frozen cases[] = {
        {"mpeg2 fixed quantiser",
         {"-i", "IN", "-o", "OUT"},
         "10391a09b29f881164c81d3a7bcf4c1c2fac3cc4bdddd61707ee58bb18bcd740"},
        {"mpeg1 fixed quantiser",
         {"-i", "IN", "--video-type", "mpeg1", "-q", "6", "-o", "OUT"},
         "607282040266d14a6c61158a87094ef208be2bcc69d2c1df1ec3edc4f13b9791"},
        {"mpeg2 cbr",
         {"-i", "IN", "--rc", "cbr", "--bitrate", "1500", "-o", "OUT"},
         "88b5ed4299e032de488d04cbde9a6483ffc30d610e39f19af1b928a367498e8b"},
        {"mpeg2 two-pass vbr",
         {"-i", "IN", "--rc", "vbr2pass", "--bitrate", "1200", "-o", "OUT"},
         "f5090939c2e5b600551f0d0fc8315826f0b0f87fbe662af585c6fa08e7cc88fa"},
        {"mpeg2 vbr-auto",
         {"-i", "IN", "--rc", "vbr-auto", "--quality", "60", "-o", "OUT"},
         "f3b255fd4a094ed04c81b25f3470ec33c794c448a874a69704612f2b2db26d9b"},
        {"mpeg2 cq",
         {"-i", "IN", "--rc", "cq", "--quality", "70", "--quality-b", "20", "-o", "OUT"},
         "e8cc94797e5d19c201f219361e5562eee6670f5d60e4cd9d3db81c5e742e6bda"},
        {"mpeg2 interlaced",
         {"-i", "INTL", "--rc", "cbr", "--bitrate", "2000", "-o", "OUT"},
         "d19af671670d0cd33bed82337cf822548786bbc6767b13ca0e013a0727f87775"},
        {"mpeg2 4:2:2",
         {"-i", "IN422", "-o", "OUT"},
         "f4764204b39ff8eb69916ffdde574f1a3eed578adb7435aff2de62c4da807343"},
        {"4:2:2 input to 4:2:0",
         {"-i", "IN422", "--chroma", "420", "-o", "OUT"},
         "ab6c7880975a5b0a9c0b2e6ceb11c8efa64eba925d029cb165a3da1254e9be0b"},
        // Each picture shows the source picture nearest its time (the job's frame
        // mapping), where earlier releases repeated the first picture at once.
        {"25 fps into 29.97",
         {"-i", "IN25", "--frame-rate", "4", "-o", "OUT"},
         "1e252061e893f0cfe77d10759f506cddd5f570593fd90ce450537c5acc50f4a2"},
        // Sound as long as the pictures: the same bytes as before the shared run.
        {"vcd system with wave as long as the pictures",
         {"-i", "VCD", "-a", "EXACT12", "--system", "vcd", "-o", "OUT"},
         "2519168cfeafe77190e5fa7090a26b516bf22c38b1ac573de83a4626633b38da"},
        {"mpeg2 program with wave as long as the pictures",
         {"-i", "IN", "-a", "EXACT", "-o", "OUT"},
         "37cebd7f3c559b46f828657f05d6d7591949d19dc95582e62247c08be425dd93"},
        // Sound longer than the pictures: as in every job, the last picture is held
        // to the sound's end (earlier releases stopped the pictures at the input's
        // last frame), so these two hold the shared run's streams.
        {"vcd system with longer wave",
         {"-i", "VCD", "-a", "WAV", "--system", "vcd", "-o", "OUT"},
         "df939b14aae12456435f35ffaa6c0213f319522430adc3eea923fa0775f1d0b0"},
        {"mpeg2 program with longer wave",
         {"-i", "IN", "-a", "WAV48", "-o", "OUT"},
         "f1ec85cde6986b47bbd9ddc7feb4079bd5072150cbf77ba3023a7cfbcf4aea1b"},
        // Longer sound than pictures: the last picture is held (see below).
        {"mpeg1 system layer I",
         {"-i", "IN", "-a", "WAV", "--video-type", "mpeg1", "--audio-layer", "1", "-o", "OUT"},
         "c881de8a3b162ecaa0ca0012a8474e8506b1c3ddfc72f5f6d2bd3d14d5ca8451"},
        {"svcd demo with tone",
         {"--demo", "--frames", "12", "--system", "svcd", "-o", "OUT"},
         "c2c3ca985144445974b125c84c17b0cc191bf354c9ec86a8a02dbedbd6e46c8e"},
        {"dvd demo lpcm",
         {"--demo", "--demo-size", "720x480", "--frames", "6", "--system", "dvd", "--lpcm", "-o", "OUT"},
         "d365ca7b7ff2028c47c9a859d5cc7b021d73555be46be92a47b1a6d00089607c"},
        {"demo pattern",
         {"--demo", "--demo-size", "176x120", "--frames", "12", "-o", "OUT"},
         "7a2b6918681fec491f29d560757e0d1e41a2881810f4d75705af4905264cd360"},
        {"motion fast",
         {"-i", "IN", "--motion", "fast", "-o", "OUT"},
         "1ba1546a593145d102e99854d6e2c43b36d9121304c68e1fd25da264706d2d69"},
        {"motion fastwide",
         {"-i", "IN", "--motion", "fastwide", "-o", "OUT"},
         "4b8db594c6cc70af68d9cf2efc5ffd9451d5396673a9983fb24ae4134ba672eb"},
        {"motion slow",
         {"-i", "IN", "--motion", "slow", "-o", "OUT"},
         "0597d54565e29e6f8fabdaaee7a2e323b85639159638b2e16191f07be0c6bf89"},
        {"motion highcq",
         {"-i", "IN", "--motion", "highcq", "-o", "OUT"},
         "a4e2d8b6c93506154ea00ece51390885ca47e2bac7ed435306df82bd851c3fb8"},
        {"motion estimate",
         {"-i", "IN", "--motion", "estimate", "-o", "OUT"},
         "853ae7e002ca79487f80021687a95e5ef6fb2dca2f2cce8bf2adb4d67ec558d5"},
        {"tune reference",
         {"-i", "IN", "--tune", "reference", "--rc", "cbr", "--bitrate", "1500", "-o", "OUT"},
         "c0d43d0d75f38abd37d2827e0bc7f011509a07ee8fb7c844a072ac9ae0c1ec10"},
        {"gop and header options",
         {"-i", "IN", "--gop", "1,2,1", "--closed-gop", "--seq-interval", "0", "--dc-precision", "10",
          "--float-dct", "--half-pel", "--comment", "frozen", "-o", "OUT"},
         "ce1a811bb04017b3b942b43481c609c5dc0ca8662cda4e17b034326cf8407c99"},
        {"full-pel scene change",
         {"-i", "IN", "--full-pel-only", "--scene-change", "-o", "OUT"},
         "187f67e4184d02298d84b9c01b56fc6d606352a899ad9692575d345e372d1598"},
        {"override list",
         {"-i", "IN", "--overrides", "LIST", "-o", "OUT"},
         "08dd679cc92be134079f3704399eabf119ed5c957ec86e6be5c2d2431153bc39"},
        {"frames cap",
         {"-i", "IN", "--frames", "5", "-o", "OUT"},
         "689cb326161ee18287c8d9b13fe1dc88f2e1c5050242aea6161e73325c22de9e"},
        {"recon",
         {"-i", "IN", "--gop", "1,3,2", "--recon", "RECON", "-o", "OUT"},
         "eab58dae6de32d75ce2061f5e64585230ecb92b5c1b0f65ed746f4cc5ab27a40",
         "48d4e159a95e24e94f87335a37d4f6fc61752a594c325c023611f98ed0b5f0db"},
        {"audio alone layer II",
         {"-a", "WAV", "-o", "OUT"},
         "9c2754e91d21f7aa92044b737a0df2f701da8614753b7cbdbb0b1d4be6092e9a"},
        {"audio alone in a system stream",
         {"-a", "WAV", "--system", "mpeg1", "-o", "OUT"},
         "330875c9ec98d96f8aa05e25f279e0e7de2ca5a55b9a1637d8dec0f872eb3302"},
    };
    // An argument equal to a key is replaced by its scratch path, and any other argument passes
    // through unchanged. An option value spelled like a key would be replaced too.
    const std::map<std::string, std::string> files = {
        {"IN", dir.File("in.y4m")},           {"IN422", dir.File("in422.y4m")},
        {"INTL", dir.File("intl.y4m")},       {"IN25", dir.File("in25.y4m")},
        {"VCD", dir.File("vcd.y4m")},         {"WAV", dir.File("a.wav")},
        {"WAV48", dir.File("a48.wav")},       {"EXACT", dir.File("exact.wav")},
        {"EXACT12", dir.File("exact12.wav")}, {"LIST", dir.File("list.txt")},
        {"OUT", dir.File("out.mpg")},         {"RECON", dir.File("recon.yuv")}};
    for (const Frozen& c : cases) {
        // Both outputs are removed first, so a run that writes nothing fails in sha256sum instead
        // of hashing the previous case's stream. std::remove's failure on a missing file is
        // ignored.
        std::remove(dir.File("out.mpg").c_str());
        std::remove(dir.File("recon.yuv").c_str());
        std::vector<std::string> argv = {Tool("kvenc")};
        for (const std::string& a : c.args)
            argv.push_back(files.count(a) ? files.at(a) : a);
        const CommandResult r = test::Run(argv);
        // ASSERT stops the whole table at the first run that fails, naming its case.
        ASSERT_EQ(r.exitCode, 0) << c.name << "\n" << r.output;
        EXPECT_EQ(Sha256(dir.File("out.mpg")), c.sha256) << c.name;
        // Only the recon case writes recon.yuv, and only that case checks it.
        if (c.reconSha256) {
            EXPECT_EQ(Sha256(dir.File("recon.yuv")), c.reconSha256) << c.name;
        }
    }
}

} // namespace
} // namespace korvane::test
