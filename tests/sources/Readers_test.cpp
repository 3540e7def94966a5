// The video and audio readers over the test plug-in: ranges, clamping, the frame
// cache, the quality flag, silence padding and shared open files.
#include "SourceTestSupport.h"
#include "sources/PassThrough.h"
#include "sources/VideoReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvane {
namespace {

// Each test gets the good plug-in registered and pass-through switched off, and ends checking that
// no file handle was left open.
class Readers : public ::testing::Test {
protected:
    void SetUp() override {
        test::RegisterGoodPlugin();
        SetMuxPassThroughEnabled(false); // whatever the user's environment file says
        baseline_ = test::OpenHandles();
    }
    void TearDown() override {
        EXPECT_EQ(test::OpenHandles(), baseline_); // every reader closed its file
        SetMuxPassThroughEnabled(false);
    }
    std::string File(const std::string& name, const zrtest::Header& h = {}) {
        return test::WriteZrt(dir_.File(name), h);
    }
    test::ScratchDir dir_;
    int baseline_ = 0;
};

// Which frame of the test file an image shows (-1 when it is none of them).
int64_t FrameShown(const TDIB& image, int64_t frames, bool quality = true) {
    // Frames are tried in order and the first whose generated pattern matches every pixel wins;
    // each pixel is read as 3 bytes at 3 times x into its scan line, so the image must be 24-bit.
    for (int64_t n = 0; n < frames; ++n) {
        bool same = true;
        for (int32_t y = 0; y < image.Height() && same; ++y)
            for (int32_t x = 0; x < image.Width() && same; ++x) {
                uint8_t bgr[3];
                zrtest::Pixel(n, x, y, quality, bgr);
                same = std::equal(bgr, bgr + 3, image.ScanLine(y) + 3 * x);
            }
        if (same) return n;
    }
    return -1;
}

TEST_F(Readers, EmptyNameGivesAReaderWithoutStream) {
    // A name of spaces only counts as empty.
    for (const std::string name : {"", "   "}) {
        TVideoReader video(name);
        EXPECT_EQ(video.Kind(), SourceReaderKind_None);
        EXPECT_FALSE(video.HasStream());
        TDIB image;
        try {
            video.ReadFrame(image, 0);
            ADD_FAILURE();
        } catch (const EVideoError& e) {
            EXPECT_STREQ(e.what(), "The stream does not support reading video.");
        }
        TAudioReader audio(name);
        EXPECT_FALSE(audio.HasStream());
        uint8_t buffer[16];
        // Unlike the video read, an audio read with no stream returns 0 instead of throwing.
        EXPECT_EQ(audio.ReadSamples(4, buffer, sizeof buffer, 0), 0);
    }
}

TEST_F(Readers, UnopenableFilesRaise) {
    zrtest::Header deep;
    deep.bitsPerPixel = 32; // the source opens it, the video reader refuses it
    test::WriteFileBytes(dir_.File("plain.txt"), {'h', 'e', 'l', 'l', 'o'});
    // A missing file, a depth the reader refuses and a file no source reads all give the same
    // message.
    const std::vector<std::string> names = {dir_.File("missing.zrt"), File("deep.zrt", deep),
                                            dir_.File("plain.txt")};
    for (const std::string& name : names) {
        try {
            TVideoReader reader(name);
            ADD_FAILURE() << name;
        } catch (const EVideoError& e) {
            EXPECT_EQ(std::string(e.what()), "File \"" + name + "\" can not open, or unsupported.");
        }
    }
    zrtest::Header videoOnly;
    videoOnly.streams = 1;
    // A file without audio cannot back an audio reader.
    EXPECT_THROW(TAudioReader(File("video.zrt", videoOnly)), EVideoError);
    // The 32-bit file still has audio.
    TAudioReader audio(dir_.File("deep.zrt"));
    // The depth refusal is the video reader's alone; the same file opens for audio.
    EXPECT_TRUE(audio.CanDecode());
}

TEST_F(Readers, VideoInformationAndFrames) {
    zrtest::Header h;
    // 30000 over 1001 is about 29.97 frames per second.
    h.rate = 30000;
    h.scale = 1001;
    TVideoReader reader(File("v.zrt", h));
    EXPECT_EQ(reader.Kind(), SourceReaderKind_Source);
    EXPECT_EQ(reader.Width(), 16);
    EXPECT_EQ(reader.Height(), 8);
    EXPECT_NEAR(double(reader.FramesPerSecond()), 29.97, 0.001);
    // The default file has 10 frames, so the last is 9 and the full range counts 10.
    EXPECT_EQ(reader.LastFrame(), 9);
    EXPECT_EQ(reader.RangeCount(), 10);
    TDIB image;
    for (int64_t n = 0; n < 10; ++n) {
        ASSERT_TRUE(reader.ReadFrame(image, n));
        EXPECT_EQ(FrameShown(image, 10), n);
    }
}

TEST_F(Readers, VideoRangesClampFrameNumbers) {
    struct Case {
        int64_t start, end;
        int64_t n;
        int64_t frame;    // shown frame
        int64_t rangeEnd; // after SetRange
    };
    // n is counted from the range start and clamped into the range and the source: 2..5 with n 3
    // shows 2+3=5; an end below the start, or -1, means the last frame 9; an end of 50 stays, but
    // frame 20 shows 9; an end of INT64_MAX is stored as 2 to the 62nd.
    const std::vector<Case> cases = {
        {2, 5, 0, 2, 5},    {2, 5, 3, 5, 5},
        {2, 5, -3, 2, 5},   {2, 5, 10, 5, 5},
        {4, 1, 0, 4, 9},    {4, 1, 100, 9, 9},
        {0, 50, 20, 9, 50}, {9, 9, -1, 9, 9},
        {3, -1, 6, 9, 9},   {0, INT64_MAX, INT64_MAX, 9, int64_t(1) << 62},
    };
    TVideoReader reader(File("r.zrt"));
    TDIB image;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end << " n " << c.n);
        reader.SetRange(c.start, c.end);
        EXPECT_EQ(reader.RangeStart(), c.start);
        EXPECT_EQ(reader.RangeEnd(), c.rangeEnd);
        EXPECT_EQ(reader.RangeCount(), c.rangeEnd - c.start + 1);
        ASSERT_TRUE(reader.ReadFrame(image, c.n));
        EXPECT_EQ(FrameShown(image, 10), c.frame);
        // GetFrame applies the same clamping as ReadFrame.
        ASSERT_TRUE(reader.GetFrame(image, c.n));
        EXPECT_EQ(FrameShown(image, 10), c.frame);
    }
    // A start past the source is an empty range, refused.
    EXPECT_THROW(reader.SetRange(10, 20), EVideoError);
    EXPECT_THROW(reader.SetRange(12, -1), EVideoError);
    // A negative start reads nothing for frames before the source.
    reader.SetRange(-5, 3);
    EXPECT_FALSE(reader.ReadFrame(image, 0));
    ASSERT_TRUE(reader.ReadFrame(image, 6));
    EXPECT_EQ(FrameShown(image, 10), 1);
}

TEST_F(Readers, CacheAndQualityFlag) {
    zrtest::Header h;
    // Every odd frame fails to read.
    h.faults = zrtest::FaultOddFramesFail;
    TVideoReader reader(File("c.zrt", h));
    // The item comes back holding a reference, which the caller must Release.
    TImageCacheItem* first = reader.GetCachedFrame(2);
    EXPECT_FALSE(first->Failed);
    EXPECT_EQ(FrameShown(first->Image, 10), 2);
    first->Release();
    TImageCacheItem* again = reader.GetCachedFrame(2);
    // The same pointer shows that the second call was served from the cache.
    EXPECT_EQ(again, first);
    again->Release();
    TImageCacheItem* odd = reader.GetCachedFrame(3);
    // A failed read is cached as Failed, not as Invalid.
    EXPECT_TRUE(odd->Failed);
    EXPECT_FALSE(odd->Invalid);
    odd->Release();
    TDIB image;
    EXPECT_FALSE(reader.GetFrame(image, 3));
    ASSERT_TRUE(reader.GetFrame(image, 4));
    EXPECT_EQ(FrameShown(image, 10), 4);

    // Without quality the plug-in's extended read delivers other pictures; the cache
    // is dropped, so nothing of the earlier reads is handed out again.
    reader.SetQuality(false);
    ASSERT_TRUE(reader.GetFrame(image, 2));
    EXPECT_EQ(FrameShown(image, 10, false), 2);
    EXPECT_EQ(FrameShown(image, 10, true), -1);
    reader.SetQuality(true);
    ASSERT_TRUE(reader.ReadFrame(image, 2));
    EXPECT_EQ(FrameShown(image, 10, true), 2);
}

std::vector<uint8_t> Expected(int64_t first, int64_t count, const zrtest::Header& h) {
    // Builds reference bytes interleaved by sample frame, then channel, with bits/8 bytes per
    // sample.
    const uint32_t bytes = h.bits / 8;
    std::vector<uint8_t> out(size_t(count) * h.channels * bytes);
    for (int64_t i = 0; i < count; ++i)
        for (uint32_t c = 0; c < h.channels; ++c)
            zrtest::SampleBytes(first + i, c, h.bits, out.data() + (size_t(i) * h.channels + c) * bytes);
    return out;
}

TEST_F(Readers, AudioRangesArePaddedWithSilence) {
    struct Case {
        uint32_t bits, channels;
        int64_t start, end; // range
        int64_t first;      // relative to the range
        int32_t wanted;
        // The three parts add up to wanted, in sample frames.
        int64_t silentBefore, data, silentAfter; // sample frames of each part
    };
    // The source has 4000 sample frames.
    const std::vector<Case> cases = {
        {16, 2, 0, -1, 100, 50, 0, 50, 0},       {16, 2, 0, -1, -30, 50, 30, 20, 0},
        {16, 2, 0, -1, 3990, 50, 0, 10, 40},     {8, 1, 0, -1, -10, 30, 10, 20, 0},
        {8, 1, 100, 199, 90, 30, 0, 10, 20},     {24, 3, -20, 10, 0, 40, 20, 11, 9},
        {32, 2, 3000, 5000, 990, 30, 0, 10, 20}, {16, 1, 0, 5, -100, 20, 20, 0, 0},
    };
    // Traces: range 100..199 from 90 gives samples 190..199, then 20 silent frames past the range
    // end; range -20..10 from 0 gives 20 silent frames before the source, samples 0..10, then 9
    // past the end; range 3000..5000 from 990 gives 3990..3999, then silence past the source's
    // end.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << " bits, range " << c.start << ".." << c.end << " from " << c.first);
        zrtest::Header h;
        h.bits = c.bits;
        h.channels = c.channels;
        TAudioReader reader(File("a" + std::to_string(c.bits) + ".zrt", h));
        EXPECT_EQ(reader.Format().BitsPerSample, int32_t(c.bits));
        EXPECT_EQ(reader.Format().SamplesPerSec, 8000);
        EXPECT_EQ(reader.LastSample(), 3999);
        reader.SetRange(c.start, c.end);
        // Bytes per sample frame, channels times bits/8.
        const int32_t block = reader.Format().BlockAlign();
        // Seven bytes past the request keep 0xEE, for the check at the end of each case.
        std::vector<uint8_t> buffer(size_t(c.wanted) * block + 7, 0xEE);
        ASSERT_EQ(reader.ReadSamples(c.wanted, buffer.data(), int32_t(buffer.size()), c.first), c.wanted);
        // 8-bit PCM is unsigned, so its silence is the midpoint 0x80; wider samples are signed and
        // silent at 0.
        const uint8_t silence = c.bits == 8 ? 0x80 : 0;
        size_t at = 0;
        for (; at < size_t(c.silentBefore) * block; ++at)
            ASSERT_EQ(buffer[at], silence) << at;
        // Data begins at the range start plus the first index plus the silent frames before it.
        const auto data = Expected(c.start + c.first + c.silentBefore, c.data, h);
        ASSERT_TRUE(std::equal(data.begin(), data.end(), buffer.begin() + at));
        at += data.size();
        for (; at < size_t(c.wanted) * block; ++at)
            ASSERT_EQ(buffer[at], silence) << at;
        EXPECT_EQ(buffer[at], 0xEE); // nothing written past the request
    }
}

TEST_F(Readers, AudioReadsAreLimitedToTheDestinationAndSurviveBadSources) {
    zrtest::Header h;
    TAudioReader reader(File("l.zrt", h));
    std::vector<uint8_t> buffer(41, 0xEE);
    // 41 bytes hold 10 whole 4-byte frames, so 100 wanted becomes 10 and the odd byte stays
    // untouched.
    EXPECT_EQ(reader.ReadSamples(100, buffer.data(), 41, 0), 10); // 4-byte frames
    EXPECT_EQ(buffer[40], 0xEE);
    // Start 4000 is past the last sample, 3999.
    EXPECT_THROW(reader.SetRange(4000, 5000), EVideoError);

    // A source that hands out small pieces is asked again; one that claims more than
    // asked is not trusted (silence instead).
    h.faults = zrtest::FaultSmallPieces;
    TAudioReader pieces(File("p.zrt", h));
    std::vector<uint8_t> all(1000 * 4);
    ASSERT_EQ(pieces.ReadSamples(1000, all.data(), int32_t(all.size()), 500), 1000);
    EXPECT_EQ(all, Expected(500, 1000, h));
    h.faults = zrtest::FaultOverDeliver;
    TAudioReader over(File("o.zrt", h));
    ASSERT_EQ(over.ReadSamples(1000, all.data(), int32_t(all.size()), 0), 1000);
    // Default 16-bit samples are silent at 0, so every byte is expected to be zero.
    EXPECT_EQ(all, std::vector<uint8_t>(all.size(), 0));
}

TEST_F(Readers, ReadersOfOneFileShareItsSource) {
    const std::string name = File("s.zrt");
    auto video = std::make_unique<TVideoReader>(name);
    auto audio = std::make_unique<TAudioReader>(name);
    auto second = std::make_unique<TVideoReader>(name);
    // Readers of one name share one open file, which holds one reference per reader.
    EXPECT_EQ(video->File(), audio->File());
    EXPECT_EQ(video->File(), second->File());
    EXPECT_EQ(video->File()->ReferenceCount(), 3);
    EXPECT_EQ(test::OpenHandles(), baseline_ + 1);
    video.reset();
    audio.reset();
    // The second video reader still holds a reference, so the handle stays open.
    EXPECT_EQ(test::OpenHandles(), baseline_ + 1);
    TDIB image;
    ASSERT_TRUE(second->ReadFrame(image, 1));
    EXPECT_EQ(FrameShown(image, 10), 1);
    second.reset();
    EXPECT_EQ(test::OpenHandles(), baseline_);
}

TEST_F(Readers, ReadsOfOneFileFromManyThreadsNeverOverlap) {
    zrtest::Header h;
    // The fault makes the test source fail any read that overlaps another, so concurrent calls
    // into it would show up as failures.
    h.faults = zrtest::FaultOverlapFails;
    const std::string name = File("t.zrt", h);
    TVideoReader first(name), second(name);
    TAudioReader audio(name);
    std::atomic<int> failures{0};
    const auto video = [&](TVideoReader& reader) {
        TDIB image;
        for (int i = 0; i < 60; ++i)
            if (!reader.ReadFrame(image, i % 10) || FrameShown(image, 10) != i % 10) ++failures;
    };
    // Two video readers and one audio reader on one name share a single source, which is what the
    // threads contend on.
    std::thread a(video, std::ref(first)), b(video, std::ref(second));
    std::thread c([&] {
        std::vector<uint8_t> buffer(400);
        for (int i = 0; i < 60; ++i)
            if (audio.ReadSamples(100, buffer.data(), 400, i * 10) != 100 ||
                buffer != Expected(i * 10, 100, h))
                ++failures;
    });
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(Readers, MuxNames) {
    const std::string name = File("m.zrt");
    // Without the option the name is taken as it stands (no such file).
    SetMuxPassThroughEnabled(false);
    // With the option off, the whole text is taken as a file name, and no such file exists.
    EXPECT_THROW(TVideoReader("mux://" + name), EVideoError);
    // With it, a file that is no MPEG stream goes on to the sources.
    SetMuxPassThroughEnabled(true);
    // The prefix is matched without case and the spaces after it are dropped; FileName reports the
    // bare name.
    TVideoReader reader("MUX:// " + name);
    EXPECT_EQ(reader.Kind(), SourceReaderKind_Source);
    EXPECT_EQ(reader.FileName(), name);
    TAudioReader audio("mux://" + name);
    EXPECT_EQ(audio.Kind(), SourceReaderKind_Source);
}

} // namespace
} // namespace korvane
