// The "WAVE" source through its function table: registration, record checks,
// the edge cases of scanning, and the decoder's window (re-positioning and
// forward decoding) on hand-made mu-law data checked against the G.711 rule.
#include "RiffBuilder.h"
#include "WaveSourceSupport.h"
#include "sources/ACMDecoder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

namespace korvane {
namespace {

using test::FmtBody;
using test::Pattern;
using test::Riff;

// Tag 1, 2 channels, 44100 Hz, 176400 bytes/s, alignment 4, 16 bits: 44100 * 4 = 176400, so each
// frame is 4 bytes and frames = data bytes / 4.
const std::vector<uint8_t> kPcmFmt = FmtBody(1, 2, 44100, 176400, 4, 16);

TEST(WaveSource, Registration) {
    const TZR_PluginClass& c = ZRWavePluginClass();
    EXPECT_EQ(c.ShortName, "WAVE");
    EXPECT_EQ(c.Priority, 0);
    EXPECT_FALSE(c.Disabled);
    ASSERT_NE(c.GetPluginFuncEx, nullptr);

    TZRPluginInfoRecord info{};
    // A record one byte short of its full size is refused, and only the full size is filled.
    info.Size = sizeof info - 1;
    EXPECT_EQ(c.GetPluginInfo(&info), ZR_FAIL);
    info.Size = sizeof info;
    ASSERT_EQ(c.GetPluginInfo(&info), ZR_OK);
    EXPECT_EQ(info.InterfaceVersion, ZR_INTERFACE_VERSION);
    EXPECT_EQ(info.PluginVersion, 1);
    EXPECT_EQ(info.StreamTypes, ZR_STREAM_AUDIO_BIT);
    EXPECT_STREQ(info.Description, "Wave File Reader");
    EXPECT_STREQ(info.Filter, "Wave file(*.wav)|*.wav");

    TZRFunctionTable table{};
    // A table size of 24 bytes is refused; the full size gets every entry.
    table.Size = 24;
    EXPECT_EQ(c.GetPluginFunc(&table), ZR_FAIL);
    table.Size = sizeof table;
    ASSERT_EQ(c.GetPluginFunc(&table), ZR_OK);

    // The extended entry: code 7 reads with options, the others name the plain functions.
    const struct {
        // The code passed to the extended entry.
        uint32_t code;
        // The pointer the code must give, or null when the code is refused.
        void* expected;
    } codes[] = {
        {0x80000000u, reinterpret_cast<void*>(c.GetPluginInfo)},
        {0x80000001u, reinterpret_cast<void*>(c.GetPluginFunc)},
        {0x80000002u, reinterpret_cast<void*>(table.OpenFile)},
        {0x80000003u, reinterpret_cast<void*>(table.CloseFile)},
        {0x80000004u, reinterpret_cast<void*>(table.GetFileInfo)},
        {0x80000005u, reinterpret_cast<void*>(table.GetStreamInfo)},
        {0x80000006u, reinterpret_cast<void*>(table.ReadData)},
        {0u, nullptr},
        {6u, nullptr},
        {8u, nullptr},
        {0x80000007u, nullptr},
    };
    // Codes 0x80000000 to 0x80000006 must give the plain entries. Codes 0, 6, 8 and 0x80000007
    // must give null.
    for (const auto& e : codes)
        EXPECT_EQ(c.GetPluginFuncEx(e.code), e.expected) << std::hex << e.code;
    // Code 7 is the read-with-options entry that RecordsAreChecked calls.
    EXPECT_NE(c.GetPluginFuncEx(7), nullptr);
}

// One hand-built file and what opening and reading it must give.
struct TEdgeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Expected frame count, or -1 when OpenFile must fail.
    int64_t frames;                 // -1: the open fails
    // When empty, the content is not compared.
    std::vector<uint8_t> data = {}; // the bytes a whole read gives, when checked
};

TEST(WaveSource, ScanningEdgeCases) {
    // 4000 bytes, so 1000 frames at alignment 4.
    const auto odd = Pattern(4000);
    // 1000 bytes, so 250 frames at alignment 4.
    const auto cut = Pattern(1000);
    // The third field of a chunk entry is the size written in its header, and Riff's second
    // argument is the form type. The count follows the bytes present: data declaring 4000 or
    // 0xFFFFFFF0 bytes with 1000 present gives 250 frames. The "PCM with bits wider" case fails
    // because 2 channels of 24 bits need 6 bytes against an alignment of 4.
    const TEdgeCase cases[] = {
        {"odd LIST chunk between fmt and data",
         Riff({{"fmt ", kPcmFmt}, {"LIST", Pattern(27)}, {"data", odd}}), 1000, odd},
        {"data followed by a chunk claiming 2^32 - 8 bytes",
         Riff({{"fmt ", kPcmFmt}, {"data", odd}, {"junk", Pattern(16), 0xFFFFFFF8}}), 1000, odd},
        {"1 000 000 bytes, alignment 4", Riff({{"fmt ", kPcmFmt}, {"data", std::vector<uint8_t>(1000000)}}),
         250000},
        {"data cut by the end of the file", Riff({{"fmt ", kPcmFmt}, {"data", cut, 4000}}), 250, cut},
        {"data size near 2^32", Riff({{"fmt ", kPcmFmt}, {"data", cut, 0xFFFFFFF0}}), 250, cut},
        {"zero data size at the end", Riff({{"fmt ", kPcmFmt}, {"data", {}}}), -1},
        {"no data chunk", Riff({{"fmt ", kPcmFmt}}), -1},
        {"not a WAVE form", Riff({{"fmt ", kPcmFmt}, {"data", cut}}, "AVI "), -1},
        {"fmt of 14 bytes",
         Riff({{"fmt ", std::vector<uint8_t>(kPcmFmt.begin(), kPcmFmt.begin() + 14)}, {"data", cut}}), -1},
        {"fmt declaring 64 KiB + 1", Riff({{"fmt ", kPcmFmt, 65537}, {"data", cut}}), -1},
        {"block alignment 0", Riff({{"fmt ", FmtBody(1, 2, 44100, 176400, 0, 16)}, {"data", cut}}), -1},
        {"byte rate 0", Riff({{"fmt ", FmtBody(1, 2, 44100, 0, 4, 16)}, {"data", cut}}), -1},
        {"no channels", Riff({{"fmt ", FmtBody(1, 0, 44100, 176400, 4, 16)}, {"data", cut}}), -1},
        {"unknown format tag", Riff({{"fmt ", FmtBody(0x7A7A, 2, 44100, 176400, 4, 16)}, {"data", cut}}), -1},
        {"extensible with a foreign GUID",
         Riff({{"fmt ", test::ExtensibleFmtBody(2, 44100, 16, 1, false)}, {"data", cut}}), -1},
        {"PCM with bits wider than the alignment",
         Riff({{"fmt ", FmtBody(1, 2, 44100, 176400, 4, 24)}, {"data", cut}}), -1},
        {"extensible PCM", Riff({{"fmt ", test::ExtensibleFmtBody(2, 44100, 16, 1)}, {"data", cut}}), 250,
         cut},
    };
    test::ScratchDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case reuses one path; each file object is destroyed at the end of its iteration,
        // before the next write.
        const std::string path = dir.File("edge.wav");
        test::WriteFileBytes(path, c.bytes);
        test::TWaveSourceFile file(path);
        if (c.frames < 0) {
            EXPECT_FALSE(file.Opened());
            continue;
        }
        ASSERT_TRUE(file.Opened());
        EXPECT_EQ(file.Count(), c.frames);
        // Every accepted case has 4-byte frames.
        EXPECT_EQ(file.Info().BlockAlign, 4);
        if (!c.data.empty()) {
            int32_t status = ZR_FAIL;
            // Asks for 10 frames past the end. Since Read trims to Delivered, equality shows the
            // read stops at the last frame and still reports ZR_OK.
            EXPECT_EQ(file.Read(0, static_cast<int32_t>(c.frames) + 10, &status), c.data);
            EXPECT_EQ(status, ZR_OK);
        }
    }
}

TEST(WaveSource, RecordsAreChecked) {
    test::ScratchDir dir;
    const auto data = Pattern(4000);
    test::WriteFileBytes(dir.File("a.wav"), Riff({{"fmt ", kPcmFmt}, {"data", data}}));
    test::TWaveSourceFile file(dir.File("a.wav"));
    ASSERT_TRUE(file.Opened());
    const TZRFunctionTable& t = file.Table();
    const TZRHandle h = file.Handle();

    TZRFileInfoRecord fileInfo{};
    // 12 bytes is too small a file record and is refused.
    fileInfo.Size = 12;
    EXPECT_EQ(t.GetFileInfo(h, &fileInfo), ZR_FAIL);
    fileInfo.Size = sizeof fileInfo;
    ASSERT_EQ(t.GetFileInfo(h, &fileInfo), ZR_OK);
    EXPECT_EQ(fileInfo.Streams, ZR_STREAM_AUDIO_BIT);

    TZRAudioInfoRecord audio{};
    // 28 bytes is too small an audio record.
    audio.Size = 28;
    EXPECT_EQ(t.GetStreamInfo(h, ZR_STREAMTYPE_AUDIO, &audio), ZR_FAIL);
    TZRVideoInfoRecord video{};
    video.Size = sizeof video;
    // A full video record is still refused, since the file holds only an audio stream.
    EXPECT_EQ(t.GetStreamInfo(h, ZR_STREAMTYPE_VIDEO, &video), ZR_FAIL);

    // Each read below writes into this one buffer.
    std::vector<uint8_t> buffer(4000, 0xEE);
    auto request = [&](int64_t first, int32_t wanted, int32_t destinationSize) {
        TZRAudioReadRequest r{};
        r.Size = sizeof r;
        ZRSplit64(first, r.FirstSampleLow, r.FirstSampleHigh);
        r.Wanted = wanted;
        r.DestinationSize = destinationSize;
        r.Destination = buffer.data();
        return r;
    };
    // A read request with the status and frame count it must give.
    const struct {
        const char* name;
        TZRAudioReadRequest r;
        int32_t status;
        int32_t delivered;
    } reads[] = {
        {"whole", request(0, 1000, 4000), ZR_OK, 1000},
        {"destination smaller than wanted", request(0, 1000, 403), ZR_OK, 100},
        {"cut at the end", request(990, 100, 4000), ZR_OK, 10},
        {"64-bit start past the end", request(int64_t{1} << 33, 10, 4000), ZR_OK, 0},
        {"no destination size", request(0, 10, 0), ZR_FAIL, 0},
    };
    // The rows run in order, so the 403-byte row gives 403 / 4 = 100 whole frames, and 990 + 100
    // is cut to 10 frames at 1000.
    for (const auto& e : reads) {
        TZRAudioReadRequest r = e.r;
        EXPECT_EQ(t.ReadData(h, ZR_STREAMTYPE_AUDIO, &r), e.status) << e.name;
        EXPECT_EQ(r.Delivered, e.delivered) << e.name;
    }
    // The 40 bytes of frames 990 to 999 from the "cut at the end" row are still at the front. So
    // the rows that delivered 0 frames wrote nothing.
    EXPECT_TRUE(std::equal(data.begin() + 990 * 4, data.end(), buffer.begin()));

    TZRAudioReadRequest bad = request(0, 10, 4000);
    // A 28-byte request record is refused.
    bad.Size = 28;
    EXPECT_EQ(t.ReadData(h, ZR_STREAMTYPE_AUDIO, &bad), ZR_FAIL);
    bad = request(0, 10, 4000);
    // A null destination is refused even with a size given.
    bad.Destination = nullptr;
    EXPECT_EQ(t.ReadData(h, ZR_STREAMTYPE_AUDIO, &bad), ZR_FAIL);
    bad = request(0, 10, 4000);
    // Requests for the video stream type are refused.
    EXPECT_EQ(t.ReadData(h, ZR_STREAMTYPE_VIDEO, &bad), ZR_FAIL);

    auto readEx = reinterpret_cast<TZRReadDataEx>(ZRWavePluginClass().GetPluginFuncEx(7));
    TZRReadOptions options{sizeof(TZRReadOptions), -1};
    TZRAudioReadRequest r = request(5, 10, 4000);
    // Frames 5 to 14 are bytes 20 to 60 of the data.
    EXPECT_EQ(readEx(h, ZR_STREAMTYPE_AUDIO, &r, &options), ZR_OK);
    EXPECT_EQ(r.Delivered, 10);
    EXPECT_TRUE(std::equal(data.begin() + 20, data.begin() + 60, buffer.begin()));
    // A 16-byte options record is refused.
    options.Size = 16;
    EXPECT_EQ(readEx(h, ZR_STREAMTYPE_AUDIO, &r, &options), ZR_FAIL);

    TZRHandle none = nullptr;
    // A missing file fails and leaves the handle null.
    EXPECT_EQ(t.OpenFile(dir.File("missing.wav").c_str(), &none), ZR_FAIL);
    EXPECT_EQ(none, nullptr);
}

// A sparse 3 GiB data chunk: sizes above 2^31 are unsigned and positions 64-bit.
TEST(WaveSource, DataBeyondTwoGiB) {
    test::ScratchDir dir;
    const std::string path = dir.File("big.wav");
    // 0xC0000000 is 3 GiB, above 2^31, so a signed 32-bit size would be negative.
    const uint32_t dataSize = 0xC0000000u;
    // Only the headers: the data chunk declares 3 GiB but has no bytes yet.
    auto header = Riff({{"fmt ", kPcmFmt}, {"data", {}, dataSize}});
    const int64_t dataStart = static_cast<int64_t>(header.size());
    // Bytes 4 to 7 hold the RIFF form size, set here to its largest value.
    header[4] = header[5] = header[6] = header[7] = 0xFF;
    test::WriteFileBytes(path, header);
    // 0xA0000000 + 28 is a frame boundary, frame 0x28000007 at 4 bytes per frame.
    const int64_t markAt = int64_t{0xA0000000} + 4 * 7;
    const uint8_t mark[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // pwrite places the mark past 2.5 GiB. ftruncate then extends the file to the full data size,
    // and the unwritten ranges read as zeros.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, mark, sizeof mark, dataStart + markAt), 8);
    ASSERT_EQ(::ftruncate(fd, dataStart + dataSize), 0);
    ::close(fd);

    test::TWaveSourceFile file(path);
    ASSERT_TRUE(file.Opened());
    // 0xC0000000 / 4 = 0x30000000 frames.
    EXPECT_EQ(file.Count(), int64_t{dataSize} / 4);
    // Four frames from the one before the mark, so the 8 mark bytes sit at offsets 4 to 11 of the
    // 16 read.
    const auto got = file.Read(markAt / 4 - 1, 4);
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + 4, got.begin() + 12), std::vector<uint8_t>(mark, mark + 8));
    // Asking 10 frames from the last one delivers that one frame of 4 bytes.
    EXPECT_EQ(file.Read(file.Count() - 1, 10).size(), 4u);
}

// G.711 mu-law expansion, written from the rule rather than taken from a table.
int16_t MuLaw(uint8_t code) {
    // Mu-law codes are stored inverted. After inversion, bit 7 is the sign, bits 4 to 6 the
    // segment and bits 0 to 3 the mantissa.
    const int u = ~code & 0xFF;
    // Adds the bias 0x84 and shifts by the segment. For code 0x00, u = 0xFF, so ((15 << 3) + 132)
    // << 7 = 32256.
    const int magnitude = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    // Removes the bias: code 0x00 gives 132 - 32256 = -32124, and code 0xFF (u = 0) gives 0.
    return static_cast<int16_t>((u & 0x80) ? 0x84 - magnitude : magnitude - 0x84);
}

// A mono mu-law stream held in memory: the decoder pulls blocks from it, and Expected expands the
// same bytes by the rule above.
struct TMuLawSource {
    static constexpr uint32_t kRate = 8000;
    // 3 * 8000 + 123 = 24123 bytes: three whole seconds and a partial one.
    std::vector<uint8_t> data = Pattern(3 * kRate + 123); // mono: one byte per sample frame
    // Tag 7 is mu-law, with 1 channel, 8000 Hz, 8000 bytes/s, alignment 1 and 8 bits.
    std::vector<uint8_t> Format() const { return FmtBody(7, 1, kRate, kRate, 1, 8); }
    TACMPullBlocks Pull() const {
        // Copies blocks from block first, clamped at the end of data, and returns only whole
        // blocks. A start at or past the end copies 0 bytes and returns 0.
        return [this](int32_t blocks, int32_t blockSize, void* to, int64_t first) -> int32_t {
            const int64_t from = first * blockSize;
            const int64_t n =
                std::clamp<int64_t>(static_cast<int64_t>(data.size()) - from, 0, int64_t{blocks} * blockSize);
            std::memcpy(to, data.data() + from, static_cast<size_t>(n));
            return static_cast<int32_t>(n / blockSize);
        };
    }
    std::vector<int16_t> Expected(int64_t first, int64_t count) const {
        std::vector<int16_t> e;
        // Stops at the end of data, so a span that runs past it gives fewer samples.
        for (int64_t i = first; i < first + count && i < static_cast<int64_t>(data.size()); ++i)
            e.push_back(MuLaw(data[static_cast<size_t>(i)]));
        return e;
    }
};

// Decodes count 16-bit samples into a buffer of count * 2 bytes. The result is trimmed to the
// count returned and the success flag is passed back.
std::vector<int16_t> Decode(TACMDecoder& d, int64_t first, int32_t count, bool* ok = nullptr) {
    std::vector<int16_t> out(static_cast<size_t>(count));
    bool success = false;
    const int32_t n = d.Decode(out.data(), count * 2, count, first, success);
    out.resize(static_cast<size_t>(n));
    if (ok) *ok = success;
    return out;
}

TEST(ACMDecoder, MuLawFollowsTheRuleAndTheWindowMovesAsDocumented) {
    TMuLawSource src;
    // The data size is given in bytes; the pull callback serves the blocks.
    TACMDecoder d(src.Format(), static_cast<int64_t>(src.data.size()), src.Pull());
    EXPECT_FALSE(d.IsPCM());
    EXPECT_EQ(d.OutputFormat().FormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(d.OutputFormat().BitsPerSample, 16);
    EXPECT_EQ(d.OutputFormat().BlockAlign, 2);
    // One byte per mono sample, so the output count equals the data bytes: 24123.
    EXPECT_EQ(d.OutputSampleCount(), static_cast<int64_t>(src.data.size()));

    // The first step decodes one second of source: [0, 8000).
    EXPECT_EQ(Decode(d, 0, 100), src.Expected(0, 100));
    EXPECT_EQ(d.Stats().Repositions, 0);
    // That one step covered the first 100 samples.
    EXPECT_EQ(d.Stats().Steps, 1);
    // 0.05 s past the window's end: decoded forward, no re-position.
    EXPECT_EQ(Decode(d, 8000 + 400, 50), src.Expected(8400, 50));
    EXPECT_EQ(d.Stats().Repositions, 0);
    // 8400 is 400 samples, or 0.05 s, beyond 8000, so the second step continues forward.
    EXPECT_EQ(d.Stats().Steps, 2);
    // 0.2 s past the end: a re-position 0.4 s before the wanted sample.
    EXPECT_EQ(Decode(d, 16000 + 1600, 50), src.Expected(17600, 50));
    // 17600 is 1600 samples, or 0.2 s, beyond 16000, which is far enough to re-position.
    EXPECT_EQ(d.Stats().Repositions, 1);
    // Near the end, then back to 0: the same samples as the first read.
    bool ok = false;
    // Only 10 samples remain before 24123, so 10 are delivered.
    EXPECT_EQ(Decode(d, d.OutputSampleCount() - 10, 100, &ok), src.Expected(d.OutputSampleCount() - 10, 10));
    // A read cut short by the end of data still reports success.
    EXPECT_TRUE(ok);
    const int64_t before = d.Stats().Repositions;
    EXPECT_EQ(Decode(d, 0, 100), src.Expected(0, 100));
    // Sample 0 lies before the window, so exactly one re-position is added.
    EXPECT_EQ(d.Stats().Repositions, before + 1);
    // A read across several steps in one call.
    EXPECT_EQ(Decode(d, 5, 20000), src.Expected(5, 20000));
    // Past the end: nothing, and nothing was there to deliver.
    EXPECT_TRUE(Decode(d, d.OutputSampleCount(), 10, &ok).empty());
    // Nothing delivered at the end still counts as success.
    EXPECT_TRUE(ok);
}

// Each construction must throw EACMDecoderError with the initialisation message.
TEST(ACMDecoder, FormatsNothingDecodesAreRefused) {
    TMuLawSource src;
    // A pull that never delivers, so the decoder has nothing to probe.
    const auto nothing = [](int32_t, int32_t, void*, int64_t) { return 0; };
    const struct {
        const char* name;
        std::vector<uint8_t> format;
        int64_t dataSize;
        TACMPullBlocks pull;
    } cases[] = {
        {"no data to probe", src.Format(), 1000, nothing},
        {"less than a block", FmtBody(0x11, 2, 44100, 44100, 1024, 4), 1000, src.Pull()},
        {"short format block", std::vector<uint8_t>(10), 1000, src.Pull()},
        {"unknown tag", FmtBody(0x4242, 1, 8000, 8000, 1, 8), 1000, src.Pull()},
        {"float of 24 bits", FmtBody(3, 1, 8000, 24000, 3, 24), 999, src.Pull()},
    };
    for (const auto& c : cases) {
        try {
            // Constructing without a throw records a failure for that case.
            TACMDecoder d(c.format, c.dataSize, c.pull);
            ADD_FAILURE() << c.name << " accepted";
        } catch (const EACMDecoderError& e) {
            EXPECT_STREQ(e.what(), "The error occurred when ACM was initialized.") << c.name;
        }
    }
}

// 8/16/24/32-bit PCM passes straight through, in its own container size.
TEST(ACMDecoder, PCMPassesThrough) {
    // 600 bytes divides evenly by the alignments 2, 4, 6 and 8.
    const auto data = Pattern(6 * 100);
    for (uint16_t bits : {8, 16, 20, 24, 32}) {
        // Bits round up to whole bytes: 20 bits takes a 24-bit container, so alignment is 2 * 3 =
        // 6.
        const uint16_t container = static_cast<uint16_t>((bits + 7) / 8 * 8);
        const uint16_t align = static_cast<uint16_t>(2 * container / 8);
        TACMDecoder d(FmtBody(1, 2, 48000, 48000u * align, align, bits), static_cast<int64_t>(data.size()),
                      [&](int32_t n, int32_t size, void* to, int64_t first) {
                          const int64_t from = first * size;
                          const int64_t bytes =
                              std::min<int64_t>(int64_t{n} * size, static_cast<int64_t>(data.size()) - from);
                          std::memcpy(to, data.data() + from, static_cast<size_t>(bytes));
                          return static_cast<int32_t>(bytes / size);
                      });
        EXPECT_TRUE(d.IsPCM());
        EXPECT_EQ(d.OutputFormat().BitsPerSample, container) << bits;
        // For example, 600 / 6 = 100 frames at 20 or 24 bits.
        EXPECT_EQ(d.OutputSampleCount(), static_cast<int64_t>(data.size()) / align) << bits;
        std::vector<uint8_t> out(data.size());
        bool ok = false;
        // Asks for far more frames than exist, starting at frame 3, so the data length decides the
        // count.
        const int32_t n = d.Decode(out.data(), static_cast<int32_t>(out.size()), 1 << 20, 3, ok);
        EXPECT_TRUE(ok);
        // For 8 bits, 300 frames minus 3 = 297.
        ASSERT_EQ(n, d.OutputSampleCount() - 3) << bits;
        // The output bytes equal the input from frame 3 on, unchanged.
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + n * align, data.begin() + 3 * align)) << bits;
    }
}

// Reads of one open file from several threads are serialised by the file's lock:
// every thread gets the samples of the positions it asked for.
TEST(WaveSource, ConcurrentReadsOfOneFile) {
    TMuLawSource src;
    test::ScratchDir dir;
    const std::string path = dir.File("mulaw.wav");
    test::WriteFileBytes(path, Riff({{"fmt ", src.Format()}, {"data", src.data}}));
    test::TWaveSourceFile file(path);
    ASSERT_TRUE(file.Opened());
    // One counter per thread; each thread writes only its own.
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // A fixed seed per thread, so the positions repeat from run to run.
            std::mt19937 rng(static_cast<uint32_t>(t + 1));
            for (int i = 0; i < 250; ++i) {
                // A start anywhere in [0, Count), so reads jump back and forth through the
                // decoder's window.
                const int64_t first = rng() % static_cast<uint32_t>(file.Count());
                std::vector<int16_t> got(300);
                TZRAudioReadRequest r{};
                r.Size = sizeof r;
                ZRSplit64(first, r.FirstSampleLow, r.FirstSampleHigh);
                r.Wanted = 300;
                // 300 samples of 16 bits each.
                r.DestinationSize = 600;
                r.Destination = got.data();
                if (file.Table().ReadData(file.Handle(), ZR_STREAMTYPE_AUDIO, &r) != ZR_OK) {
                    ++wrong[static_cast<size_t>(t)];
                    continue;
                }
                // Near the end fewer than 300 are delivered. Expected stops at the same end, so
                // the lengths still match.
                got.resize(static_cast<size_t>(r.Delivered));
                // Any sample taken from another thread's position shows up as a mismatch here.
                if (got != src.Expected(first, 300)) ++wrong[static_cast<size_t>(t)];
            }
        });
    }
    for (auto& th : threads)
        th.join();
    // All 1000 reads must succeed with the right samples.
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

} // namespace
} // namespace korvane
