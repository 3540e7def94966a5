// The still-image readers on files built byte by byte (variants ffmpeg does not
// write, and damaged or refused ones), and the writers read back.
#include "GraphicTestSupport.h"
#include "sources/graphic/GraphicFile.h"
#include "sources/graphic/GraphicWriters.h"
#include "streams/StreamErrors.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <unistd.h>

namespace korvane {
namespace {

// Stores v little-endian in `bytes` bytes at offset `at`, growing the buffer with zeros when
// needed: Put(b, 10, 0x1234, 2) writes 0x34 then 0x12.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
    if (b.size() < at + bytes) b.resize(at + bytes);
    for (int i = 0; i < bytes; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Describes one bitmap to build. The defaults are a 2x1, 24-bit, uncompressed picture with a
// 40-byte info header, and each case changes only the fields it tests.
struct TBmpSpec {
    uint32_t headerSize = 40;
    int32_t width = 2;
    int32_t height = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t colorsUsed = 0;
    std::vector<uint32_t> masks = {};   // in the header (52 and longer) or after a 40-byte one
    std::vector<uint32_t> palette = {}; // 0x00RRGGBB
    std::vector<uint8_t> pixels = {};   // file rows as stored
    int64_t offsetAdjust = 0;           // added to the pixel offset
};

// Lays out the 14-byte file header and the info header, then the palette and the pixels, and
// patches the pixel offset and the file size once they are known.
std::vector<uint8_t> BuildBitmap(const TBmpSpec& s) {
    std::vector<uint8_t> b(14 + s.headerSize, 0);
    b[0] = 'B', b[1] = 'M';
    Put(b, 14, s.headerSize, 4);
    // A 12-byte core header has 16-bit width and height; every other size gets 32-bit fields plus
    // the compression and colours-used words.
    if (s.headerSize == 12) {
        Put(b, 18, s.width, 2), Put(b, 20, s.height, 2), Put(b, 22, 1, 2), Put(b, 24, s.bits, 2);
    } else {
        Put(b, 18, s.width, 4), Put(b, 22, s.height, 4), Put(b, 26, 1, 2), Put(b, 28, s.bits, 2);
        Put(b, 30, s.compression, 4), Put(b, 46, s.colorsUsed, 4);
        // Masks are written from byte 54, the end of a 40-byte header. They land inside the header
        // when it is 52 bytes or longer, and are appended after it otherwise, since Put grows the
        // buffer.
        for (size_t i = 0; i < s.masks.size(); ++i)
            Put(b, 54 + 4 * i, s.masks[i], 4);
    }
    for (uint32_t c : s.palette) {
        // Entries are stored blue, green, red, with a zero fourth byte except after a core header,
        // so 0x102030 becomes 30 20 10 00.
        b.push_back(c & 0xFF), b.push_back((c >> 8) & 0xFF), b.push_back((c >> 16) & 0xFF);
        if (s.headerSize != 12) b.push_back(0);
    }
    // The pixel offset is the length so far, so offsetAdjust can point it past the data. The file
    // size is written only after the pixels are appended.
    Put(b, 10, static_cast<uint32_t>(int64_t(b.size()) + s.offsetAdjust), 4);
    b.insert(b.end(), s.pixels.begin(), s.pixels.end());
    Put(b, 2, static_cast<uint32_t>(b.size()), 4);
    return b;
}

// Decodes bytes; the packed picture, or empty when refused.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& bytes, std::string* error = nullptr) {
    TDIB image;
    try {
        // Only EInvalidGraphic counts as a refusal; any other exception escapes and fails the
        // test.
        LoadGraphic(bytes.data(), bytes.size(), image);
    } catch (const EInvalidGraphic& e) {
        if (error) *error = e.what();
        return {};
    }
    return test::Pack(image).Bytes;
}

struct TBitmapCase {
    const char* what;
    TBmpSpec spec;
    std::vector<uint8_t> expected; // BGR, top row first; empty: refused
};

TEST(GraphicFiles, BitmapVariants) {
    // Rows of a 24-bit file are padded to 4 bytes, so two 2-pixel rows take 16 bytes. Mask cases
    // read each 16-bit pixel little-endian and scale each field to 0..255. In the 4:4:4 case,
    // 0x0123 gives red 1, green 2 and blue 3, written as 0x33, 0x22, 0x11 in BGR order. The
    // truncated case lacks a pixel byte of the last row, while the unpadded case lacks only that
    // row's padding, and only the first is refused.
    const std::vector<TBitmapCase> cases = {
        {"24-bit bottom-up",
         {.height = 2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
         {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"24-bit top-down",
         {.height = -2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"last row without padding",
         {.height = 2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12}},
         {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"16-bit 5:5:5 by default", {.bits = 16, .pixels = {0x00, 0x7C, 0x1F, 0x00}}, {0, 0, 255, 255, 0, 0}},
        {"16-bit 4:4:4 bit fields",
         {.bits = 16, .compression = 3, .masks = {0xF00, 0x0F0, 0x00F}, .pixels = {0x00, 0x0F, 0x23, 0x01}},
         {0, 0, 255, 0x33, 0x22, 0x11}},
        {"16-bit 5:6:5 bit fields in a 56-byte header",
         {.headerSize = 56,
          .width = 1,
          .bits = 16,
          .compression = 3,
          .masks = {0xF800, 0x07E0, 0x001F},
          .pixels = {0xE0, 0x07, 0, 0}},
         {0, 255, 0}},
        {"32-bit masks in a 108-byte header",
         {.headerSize = 108,
          .width = 1,
          .bits = 32,
          .compression = 3,
          .masks = {0xFF, 0xFF00, 0xFF0000},
          .pixels = {10, 20, 30, 40}},
         {30, 20, 10}},
        {"32-bit 10-bit fields",
         {.width = 1,
          .bits = 32,
          .compression = 3,
          .masks = {0x3FF00000, 0x000FFC00, 0x000003FF},
          .pixels = {0x03, 0x00, 0xF8, 0x3F}},
         {0, 128, 255}},
        {"32-bit alpha bit fields",
         {.width = 1,
          .bits = 32,
          .compression = 6,
          .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
          .pixels = {1, 2, 3, 4}},
         {1, 2, 3}},
        {"zero mask",
         {.width = 1, .bits = 16, .compression = 3, .masks = {0xF800, 0, 0x1F}, .pixels = {0, 0, 0, 0}},
         {}},
        {"mask not contiguous",
         {.width = 1, .bits = 16, .compression = 3, .masks = {0xF00F, 0x0F0, 0x00F}, .pixels = {0, 0, 0, 0}},
         {}},
        {"mask wider than the pixel",
         {.width = 1, .bits = 16, .compression = 3, .masks = {0xF0000, 0x0F0, 0x00F}, .pixels = {0, 0, 0, 0}},
         {}},
        {"8-bit palette",
         {.width = 3,
          .bits = 8,
          .colorsUsed = 3,
          .palette = {0x102030, 0x405060, 0x708090},
          .pixels = {2, 0, 1, 0}},
         {0x90, 0x80, 0x70, 0x30, 0x20, 0x10, 0x60, 0x50, 0x40}},
        {"index past the palette is black",
         {.width = 2, .bits = 8, .colorsUsed = 1, .palette = {0xFFFFFF}, .pixels = {0, 9, 0, 0}},
         {255, 255, 255, 0, 0, 0}},
        {"4-bit palette, odd width",
         {.width = 3,
          .bits = 4,
          .colorsUsed = 2,
          .palette = {0x0000FF, 0x00FF00},
          .pixels = {0x10, 0x30, 0, 0}},
         {0, 255, 0, 255, 0, 0, 0, 0, 0}},
        {"2-bit palette",
         {.width = 4,
          .bits = 2,
          .colorsUsed = 4,
          .palette = {0x000000, 0x0000FF, 0x00FF00, 0xFF0000},
          .pixels = {0x1B, 0, 0, 0}},
         {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
        {"1-bit core header with 3-byte entries",
         {.headerSize = 12,
          .width = 9,
          .bits = 1,
          .palette = {0x000000, 0x112233},
          .pixels = {0xA5, 0x80, 0, 0}},
         {0x33, 0x22, 0x11, 0,    0, 0, 0x33, 0x22, 0x11, 0,    0,    0,    0,   0,
          0,    0x33, 0x22, 0x11, 0, 0, 0,    0x33, 0x22, 0x11, 0x33, 0x22, 0x11}},
        {"RLE8 refused",
         {.width = 1, .bits = 8, .compression = 1, .palette = {0}, .pixels = {1, 0, 0, 1}},
         {}},
        {"24-bit with bit fields refused", {.compression = 3, .pixels = {1, 2, 3, 4, 5, 6, 0, 0}}, {}},
        {"truncated pixels", {.height = 2, .pixels = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11}}, {}},
        {"pixel offset past the end", {.pixels = {1, 2, 3, 4, 5, 6, 0, 0}, .offsetAdjust = 100}, {}},
        {"zero width", {.width = 0, .pixels = {0, 0, 0, 0}}, {}},
        {"zero height", {.height = 0, .pixels = {0, 0, 0, 0}}, {}},
        {"too wide", {.width = TDIB::MaxSide + 1, .pixels = {0, 0, 0, 0}}, {}},
        {"unknown header size", {.headerSize = 20, .pixels = {0, 0, 0, 0, 0, 0, 0, 0}}, {}},
        {"depth 3", {.bits = 3, .pixels = {0, 0, 0, 0}}, {}},
    };
    // A refused file decodes to an empty vector, which matches an empty expected. In the 1-bit
    // case the nine bits 1 0 1 0 0 1 0 1 1 pick palette entries one per pixel, highest bit first.
    // With compression 0, a 16-bit pixel is read as 5:5:5, so 0x7C00 is full red.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(BuildBitmap(c.spec)), c.expected);
    }
}

struct TBytesCase {
    const char* what;
    std::string bytes;
    std::vector<uint8_t> expected; // empty: refused
};

TEST(GraphicFiles, PPMHeadersAndSamples) {
    // Two pixels, 1 2 3 and 4 5 6, in file order; they decode to 3 2 1 6 5 4 in BGR order.
    const std::string px = "\x01\x02\x03\x04\x05\x06";
    // Only a single space or line feed between header fields is accepted; comments, carriage
    // returns, tabs, doubled spaces, signs and the P3 form are refused. A maximum below 256 scales
    // one-byte samples, so 7 of 15 gives 119 and values above 15 clip to 255. From 256 up, each
    // sample is two bytes, high byte first, so 0x0080 of 256 gives 128. Strings holding zero bytes
    // get an explicit length so they do not stop at the first zero.
    const std::vector<TBytesCase> cases = {
        {"line feeds", "P6\n2 1\n255\n" + px, {3, 2, 1, 6, 5, 4}},
        {"spaces", "P6 2 1 255 " + px, {3, 2, 1, 6, 5, 4}},
        {"two spaces", "P6\n2  1\n255\n" + px, {}},
        {"comment line", "P6\n# made by hand\n2 1\n255\n" + px, {}},
        {"carriage return", "P6\r\n2 1\r\n255\r\n" + px, {}},
        {"tab", "P6\t2 1 255\n" + px, {}},
        {"ASCII form", "P3\n2 1\n255\n" + px, {}},
        {"sign", "P6\n+2 1\n255\n" + px, {}},
        {"maximum 0", "P6\n2 1\n0\n" + px, {}},
        {"maximum 65536", "P6\n2 1\n65536\n" + px + px, {}},
        {"truncated", "P6\n2 1\n255\n" + px.substr(0, 5), {}},
        {"zero width", "P6\n0 1\n255\n", {}},
        {"huge", "P6\n99999999999 1\n255\n" + px, {}},
        {"maximum 15, values above clipped", std::string("P6\n1 1\n15\n\x0F\x07\x30", 14), {255, 119, 255}},
        {"maximum 65535",
         std::string("P6\n1 1\n65535\n\x12\x34\x56\x78\x9A\xBC", 19),
         {(0x9ABC * 255 + 32767) / 65535, (0x5678 * 255 + 32767) / 65535, (0x1234 * 255 + 32767) / 65535}},
        {"maximum 256 is wide", std::string("P6\n1 1\n256\n\x01\x00\x00\x80\x00\x01", 17), {1, 128, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())), c.expected);
    }
}

// Joins the 18-byte header and whatever follows it.
std::vector<uint8_t> TGAFile(std::array<uint8_t, 18> header, const std::vector<uint8_t>& rest) {
    std::vector<uint8_t> b(header.begin(), header.end());
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

TEST(GraphicFiles, TGAHeaders) {
    const std::vector<uint8_t> px = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // 2x2
    // Byte 2 is the image type, 2 for uncompressed true colour. Bytes 12 and 14 hold width and
    // height 2, little-endian, byte 16 is 24 bits per pixel, and byte 17 is the descriptor, 0 for
    // bottom-up, left to right.
    const std::array<uint8_t, 18> good = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0};
    // Copies the good header with one byte replaced, so each case differs from a decodable file in
    // a single field.
    const auto with = [&](int at, uint8_t v) {
        auto h = good;
        h[at] = v;
        return h;
    };
    struct TCase {
        const char* what;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> expected;
    };
    // Three ID bytes before the pixels, paired with an ID length of 3 in byte 0, which the reader
    // must skip.
    std::vector<uint8_t> withId = {9, 9, 9};
    withId.insert(withId.end(), px.begin(), px.end());
    // Pixels are already stored BGR, so they come out unchanged except for row and column order:
    // bottom-up swaps the two rows, and descriptor bit 0x10 swaps the pixels within each row. The
    // alpha bits of the descriptor are ignored. Bit 6, a colour map, the run-length and
    // colour-mapped types, and 32 bits are all refused.
    const std::vector<TCase> cases = {
        {"bottom-up", TGAFile(good, px), {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"top-down", TGAFile(with(17, 0x20), px), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"right to left", TGAFile(with(17, 0x30), px), {4, 5, 6, 1, 2, 3, 10, 11, 12, 7, 8, 9}},
        {"alpha bits in the descriptor",
         TGAFile(with(17, 0x28), px),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"image ID skipped", TGAFile(with(0, 3), withId), {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"footer after the pixels",
         TGAFile(good,
                 [&] {
                     auto p = px;
                     // Bytes after the pixels, here a footer signature, must be ignored.
                     for (char ch : std::string("TRUEVISION-XFILE."))
                         p.push_back(static_cast<uint8_t>(ch));
                     return p;
                 }()),
         {7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}},
        {"run-length type 10", TGAFile(with(2, 10), px), {}},
        {"colour-mapped type 1", TGAFile(with(2, 1), px), {}},
        {"colour map present", TGAFile(with(1, 1), px), {}},
        {"colour map fields", TGAFile(with(5, 1), px), {}},
        {"32 bits", TGAFile(with(16, 32), px), {}},
        {"interleave bit 6", TGAFile(with(17, 0x40), px), {}},
        {"zero width", TGAFile(with(12, 0), px), {}},
        {"truncated", TGAFile(good, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), {}},
        {"image ID past the end", TGAFile(with(0, 200), px), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Decode(c.bytes), c.expected);
    }
}

TEST(GraphicFiles, JPEGErrorsComeBackAsExceptions) {
    const int32_t w = 24, h = 16;
    // CMYK and YCCK would decode to wrong colours: refused when the file is opened.
    const auto cmyk = test::MakeLibjpegFile(w, h, test::TestPattern(w, h, 4, 1), 4, JCS_CMYK, false);
    const auto ycck = test::MakeLibjpegFile(w, h, test::TestPattern(w, h, 4, 2), 4, JCS_CMYK, false, true);
    // Both ReadJPEGHeader and DetectGraphic must refuse each file, so probing a file already
    // rejects it.
    for (const auto* bytes : {&cmyk, &ycck}) {
        EXPECT_THROW(ReadJPEGHeader(bytes->data(), bytes->size()), EInvalidGraphic);
        EXPECT_THROW(DetectGraphic(bytes->data(), bytes->size()), EInvalidGraphic);
    }
    // Damaged markers: an error from the library, not the end of the process.
    const std::vector<uint8_t> garbage = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x03, 0x01, 0x02, 0x03, 0xFF, 0xD9};
    try {
        ReadJPEGHeader(garbage.data(), garbage.size());
        ADD_FAILURE() << "damaged header accepted";
    } catch (const EInvalidGraphic& e) {
        // The message must start with "JPEG error #", which rfind at position 0 checks as a
        // prefix.
        EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u) << e.what();
    }
    // Decode catches the same error and returns empty, as it also does for no bytes and for a
    // two-byte file.
    EXPECT_TRUE(Decode(garbage).empty());
    EXPECT_TRUE(Decode({}).empty());
    EXPECT_TRUE(Decode({0xFF, 0xD8}).empty());

    const auto colour = test::MakeLibjpegFile(w, h, test::TestPattern(w, h, 3, 3), 3, JCS_EXT_BGR, false);
    // A frame of another size than the series' first.
    TDIB image(w + 8, h);
    try {
        DecodeJPEG(colour.data(), colour.size(), {w + 8, h}, {image.Row0(), image.Stride()});
        ADD_FAILURE() << "decoded at the wrong size";
    } catch (const EInvalidGraphic& e) {
        EXPECT_STREQ(e.what(), "Cannot change the size of a JPEG image");
    }
    // A truncated file: the library fills in the missing part; the rows it had
    // are decoded as in the whole file.
    const int32_t tall = 64;
    const auto full = test::MakeLibjpegFile(w, tall, test::TestPattern(w, tall, 3, 4), 3, JCS_EXT_BGR, false);
    const auto whole = Decode(full);
    ASSERT_EQ(whole.size(), size_t(w) * tall * 3);
    // Finds the start-of-scan marker 0xFF 0xDA, so the cut keeps every header and drops only
    // compressed data.
    size_t scan = 0;
    while (scan + 1 < full.size() && !(full[scan] == 0xFF && full[scan + 1] == 0xDA))
        ++scan;
    ASSERT_LT(scan + 1, full.size());
    // Cuts halfway between the marker and the end of the file; with the marker at 600 in a
    // 2000-byte file, 1300 bytes are kept.
    const std::vector<uint8_t> cut(full.begin(), full.begin() + (scan + full.size()) / 2);
    std::string error;
    const auto partial = Decode(cut, &error);
    // The truncated file must still decode to a full-size picture without a refusal; the error
    // text is printed only if it does not.
    ASSERT_EQ(partial.size(), whole.size()) << error;
    // The first 16 rows, w * 3 * 16 bytes, must match the whole file's, while the pictures as a
    // whole must differ because of the filled-in tail.
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + w * 3 * 16, partial.begin()));
    EXPECT_NE(whole, partial);
}

TEST(GraphicFiles, WritersReadBackTheSamePicture) {
    // A 1x1 picture, one with odd sides, and one whose 33-pixel rows fill 99 bytes and so need a
    // pad byte in a bitmap row.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{33, 17}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        TDIB image;
        test::Unpack({w, h, test::TestPattern(w, h, 3, 4)}, image);
        const auto packed = test::Pack(image).Bytes;
        // The three lossless writers must give back exactly the packed picture.
        EXPECT_EQ(Decode(EncodeBitmap(image)), packed);
        EXPECT_EQ(Decode(EncodePPM(image)), packed);
        EXPECT_EQ(Decode(EncodeTGA(image)), packed);
        const auto jpeg = Decode(EncodeJPEG(image, 100));
        ASSERT_EQ(jpeg.size(), packed.size());
        // Quality 100 is only close, so it is compared by PSNR, and only for pictures wider than
        // one pixel.
        if (w > 1) {
            EXPECT_GT(test::Psnr(jpeg.data(), packed.data(), packed.size()), 35.0);
        }
        EXPECT_EQ(Decode(EncodeJPEG(image, 0)).size(), packed.size()); // the lowest quality still decodes
        EXPECT_EQ(Decode(EncodeJPEG(image, 1000)), jpeg);              // clamped to 100
    }
    TDIB image;
    test::Unpack({33, 17, test::TestPattern(33, 17, 3, 5)}, image);
    const auto ppm = EncodePPM(image);
    // The PPM header is the magic, the width and height, and the maximum 255, each ended by a line
    // feed, making 13 bytes for 33x17.
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 13), "P6\n33 17\n255\n");
    const auto tga = EncodeTGA(image);
    // Differs from the reader test's header only in width 33 and height 17; descriptor 0 means the
    // rows are written bottom-up.
    const std::vector<uint8_t> tgaHeader = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 33, 0, 17, 0, 24, 0};
    EXPECT_EQ(std::vector<uint8_t>(tga.begin(), tga.begin() + 18), tgaHeader);
    // Bitmap rows are padded with zeros whatever the image buffer holds there.
    for (int32_t r = 0; r < 17; ++r)
        std::memset(image.ScanLine(r) + 99, 0xEE, 1);
    // Rows of 33 pixels fill 99 bytes, so byte 99 of each buffer row is its padding, set to 0xEE
    // above; the file must hold 0 there instead.
    const auto bmp = EncodeBitmap(image);
    // 54 is the 14-byte file header plus a 40-byte info header, and each of the 17 rows takes 100
    // bytes.
    EXPECT_EQ(bmp.size(), 54u + 100 * 17);
    for (int32_t r = 0; r < 17; ++r)
        EXPECT_EQ(bmp[54 + r * 100 + 99], 0) << r;
    // An empty image is refused by both the bitmap and the JPEG writer.
    EXPECT_THROW(EncodeBitmap(TDIB()), EInvalidGraphic);
    EXPECT_THROW(EncodeJPEG(TDIB(), 80), EInvalidGraphic);
}

TEST(GraphicFiles, WritersNeverOverwriteAnInput) {
    test::ScratchDir dir;
    TDIB image;
    test::Unpack({8, 4, test::TestPattern(8, 4, 3, 6)}, image);
    const std::string input = dir.File("in.bmp");
    WriteBitmapFile(image, input);
    const auto before = test::ReadFileBytes(input);
    // A hard link and a symbolic link reach the same file under other names, so the writers must
    // compare the files themselves, not only the paths.
    ASSERT_EQ(::link(input.c_str(), dir.File("hard.bmp").c_str()), 0);
    std::filesystem::create_symlink(input, dir.File("soft.bmp"));
    TDIB other(8, 4);
    for (const char* name : {"in.bmp", "hard.bmp", "soft.bmp"}) {
        SCOPED_TRACE(name);
        const std::string out = dir.File(name);
        // Each writer takes a list of inputs; a match with any entry, including one listed after
        // an unrelated name, must throw before the input is changed.
        EXPECT_THROW(WriteBitmapFile(other, out, {input}), EGraphicOutputIsInput);
        EXPECT_THROW(WritePPMFile(other, out, {dir.File("x"), input}), EGraphicOutputIsInput);
        EXPECT_THROW(WriteTGAFile(other, out, {input}), EGraphicOutputIsInput);
        EXPECT_THROW(WriteJPEGFile(other, out, 75, {input}), EGraphicOutputIsInput);
    }
    EXPECT_EQ(test::ReadFileBytes(input), before);
    // Another name is written; an existing output is replaced whole.
    WriteTGAFile(image, dir.File("out.tga"), {input});
    WriteTGAFile(other, dir.File("out.tga"), {input});
    // The second write must leave exactly the other picture's bytes, with nothing of the first one
    // remaining.
    EXPECT_EQ(test::ReadFileBytes(dir.File("out.tga")), EncodeTGA(other));
    // A folder that does not exist: an error and nothing left behind.
    EXPECT_THROW(WriteJPEGFile(image, dir.File("missing/out.jpg"), 75), EFCreateError);
    // Counts every entry of the scratch folder, including both links.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++files;
    EXPECT_EQ(files, 4u); // in, hard, soft, out: no temporary files
}

} // namespace
} // namespace korvane
