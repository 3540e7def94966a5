/*
 * Encodes the same 40 moving 176x144 pictures with the plain encoder and with several mixes of
 * pipeline thread and analysis threads, and requires every mix to write exactly the same bytes. A
 * stream that throws once a byte limit is passed then checks that each configuration reports a
 * writing error while feeding or finishing. Configurations with a pipeline or analysis threads
 * must raise the error again on a second EndEncode.
 */
#include "streams/LargeStream.h"
#include "streams/StreamErrors.h"
#include "video/MPEGVideoEncoder.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace korvane {
namespace {

TMPEGVideoEncoder_Config ThreadConfig(bool pipeline, int32_t analyze) {
    TMPEGVideoEncoder_Config c = test::CQVideoConfig(176, 144, true, 2, 2);
    c.EnableVideoPipeline = pipeline;
    c.AnalyzeThreadCount = analyze;
    return c;
}

// A moving, textured picture so that P and B pictures carry real vectors.
std::vector<uint8_t> Moving(int w, int h, int n) {
    // One 4:2:0 planar buffer holds the luma plane and then both chroma planes: 176*144 = 25344
    // luma bytes plus 12672 chroma bytes, 38016 in all.
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[y * w + x] =
                static_cast<uint8_t>(128 + 60 * std::sin((x + 3 * n) * 0.21) * std::cos((y - n) * 0.17));
    // Chroma bytes start right after the luma plane and cycle through 110..149, shifted by the
    // picture number.
    for (size_t i = static_cast<size_t>(w) * h; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(110 + (i + n) % 40);
    return p;
}

void Feed(TMPEGVideoEncoder& enc, int frames) {
    for (int n = 0; n < frames; ++n) {
        std::vector<uint8_t> pixels = Moving(176, 144, n);
        TMPEGVideoEncoder_Picture pic;
        pic.Image.Format = MPEGVideoEncoder_ImageFormat_YUV420Planar;
        pic.Image.Width = 176;
        pic.Image.Height = 144;
        pic.Image.Pixels = pixels.data();
        enc.EncodePicture(pic);
    }
}

std::vector<uint8_t> Encode(bool pipeline, int32_t analyze, int frames) {
    TLargeMemoryStream out;
    {
        // The encoder lives in its own scope, so it is destroyed before the stream's bytes are
        // read back.
        TMPEGVideoEncoder enc(&out, ThreadConfig(pipeline, analyze));
        enc.BeginEncode();
        Feed(enc, frames);
        enc.EndEncode();
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(out.GetSize()));
    // Rewind before reading, because the encoder leaves the position at the end of what it wrote.
    out.SetPosition(0);
    out.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
}

TEST(EncoderThreads, SameBytesWithAnyThreads) {
    const std::vector<uint8_t> plain = Encode(false, 0, 40);
    // Guards against the comparisons passing on empty or trivial output.
    ASSERT_GT(plain.size(), 1000u);
    const struct {
        bool pipeline;
        int32_t analyze;
    } configs[] = {{true, 0}, {false, 1}, {true, 1}, {false, 2}, {true, 3}, {true, 4}};
    for (const auto& c : configs)
        EXPECT_EQ(Encode(c.pipeline, c.analyze, 40), plain) << c.pipeline << "/" << c.analyze;
}

// Fails every write after the first `limit` bytes, as a full disk would.
class TFailingStream : public TLargeMemoryStream {
public:
    explicit TFailingStream(int64_t limit) : limit_(limit) {}
    int32_t Write(const void* buffer, int32_t count) override {
        // The check comes before counting, so writes up to exactly the limit succeed and a write
        // that would cross it stores nothing and throws.
        if (written_ + count > limit_) throw EWriteError();
        written_ += count;
        return TLargeMemoryStream::Write(buffer, count);
    }

private:
    int64_t limit_, written_ = 0;
};

TEST(EncoderThreads, WriteFailureEndsWithAnError) {
    const struct {
        bool pipeline;
        int32_t analyze;
    } configs[] = {{false, 0}, {true, 0}, {false, 2}, {true, 2}};
    for (const auto& c : configs) {
        SCOPED_TRACE(testing::Message() << c.pipeline << "/" << c.analyze);
        // 120 pictures are expected to pass 30000 bytes, so some write must fail.
        TFailingStream out(30000);
        TMPEGVideoEncoder enc(&out, ThreadConfig(c.pipeline, c.analyze));
        enc.BeginEncode();
        bool raised = false;
        std::string message;
        try {
            Feed(enc, 120);
            enc.EndEncode();
        } catch (const std::exception& e) {
            raised = true;
            message = e.what();
        }
        EXPECT_TRUE(raised);
        // The text of the error raised for the failed write must contain "writing".
        EXPECT_NE(message.find("writing"), std::string::npos) << message;
        if (c.pipeline || c.analyze > 0) {
            // The failure stays: finishing again raises it instead of waiting.
            EXPECT_THROW(enc.EndEncode(), EMPEGVideoEncoderError);
        }
    }
}

} // namespace
} // namespace korvane
