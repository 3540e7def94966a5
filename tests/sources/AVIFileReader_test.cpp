// The AVI parser on files built byte by byte: index kinds, and damaged structures
// that must give a clear error or be skipped, never an out-of-range read.
#include "AVIBuilder.h"
#include "AVITestSupport.h"
#include "sources/avi/AVIFileReader.h"
#include "sources/avi/AVIPixels.h"

#include <gtest/gtest.h>

namespace korvane::test {
namespace {

// Copies the built bytes into a fresh memory stream and seeks back to offset 0, so the reader
// starts parsing at the RIFF header. The size is cast to int32_t, so this suits only test files
// under 2 GiB.
std::unique_ptr<TLargeMemoryStream> Memory(const Bytes& bytes) {
    auto m = std::make_unique<TLargeMemoryStream>();
    m->Write(bytes.data(), static_cast<int32_t>(bytes.size()));
    m->Seek(0, soFromBeginning);
    return m;
}

// Builds a 24-bit picture with each row padded to a multiple of 4 bytes. For example, w=4 gives
// (12+3)/4*4 = 12 bytes a row and 24 bytes for h=2, while w=5 gives 15 rounded up to 16. Bytes
// step by 7 from the seed, so different seeds give different frames.
Bytes Picture(int w, int h, uint8_t seed) {
    Bytes b(size_t((w * 3 + 3) / 4 * 4) * h);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

// Builds count "00db" chunks whose seeds step by 11. A frame is marked key when its index is a
// multiple of keyEvery, so keyEvery=2 marks frames 0, 2 and 4 out of five.
std::vector<TestChunk> Frames(int count, int w, int h, int keyEvery = 1) {
    std::vector<TestChunk> c;
    for (int i = 0; i < count; ++i)
        c.push_back({"00db", Picture(w, h, uint8_t(i * 11)), i % keyEvery == 0});
    return c;
}

TEST(AVIFileReader, EveryIndexKindFindsTheSameChunks) {
    const auto frames = Frames(5, 4, 2, 2);
    struct Case {
        TestIndex index;
        uint32_t flags;
        TAVIIndexKind kind;
        bool keyFlags;
    };
    // The fourth case keeps a relative idx1 but passes flags 0, and is expected to come out
    // Scanned like the file with no index at all. Key flags are compared only in the cases that
    // read an index.
    for (const auto& c : {Case{TestIndex::Relative, 0x10, TAVIIndexKind::Idx1, true},
                          Case{TestIndex::Absolute, 0x10, TAVIIndexKind::Idx1, true},
                          Case{TestIndex::OpenDML, 0x10, TAVIIndexKind::OpenDML, true},
                          Case{TestIndex::Relative, 0, TAVIIndexKind::Scanned, false},
                          Case{TestIndex::None, 0x10, TAVIIndexKind::Scanned, false}}) {
        SCOPED_TRACE(AVIIndexKindName(c.kind));
        const Bytes file = BuildAVI(VideoStrl(4, 2, 5), {}, frames, c.index, 0, c.flags);
        auto m = Memory(file);
        TAVIFileReader r(m.get());
        EXPECT_EQ(r.IndexKind(), c.kind);
        const int32_t v = r.FindStream(AVIFourCC("vids"));
        ASSERT_EQ(v, 0);
        ASSERT_EQ(r.ChunkCount(v), 5);
        Bytes data;
        for (int i = 0; i < 5; ++i) {
            r.ReadChunk(r.Chunk(v, i), data);
            EXPECT_EQ(data, frames[i].data) << i;
            if (c.keyFlags) {
                EXPECT_EQ(r.Chunk(v, i).Key, frames[i].key) << i;
            }
        }
        // A chunk number past the count throws EAVIFileError, while a stream number past the count
        // throws std::out_of_range, so the two lookups fail with different exception types.
        EXPECT_THROW(r.Chunk(v, 5), EAVIFileError);
        EXPECT_THROW(r.Stream(1), std::out_of_range);
    }
}

TEST(AVIFileReader, EmptyChunksAndKeyFrames) {
    // With keyEvery=4, frames 0 and 4 start as key frames. After emptying 2 and 3 and unmarking 4,
    // frame 0 is the only key frame and 2 and 3 are the only empty chunks.
    auto frames = Frames(8, 4, 2, 4);
    frames[2].data.clear();
    frames[3].data.clear();
    frames[4].key = false; // the key frame at 4 is not marked
    auto m = Memory(BuildAVI(VideoStrl(4, 2, 8), {}, frames, TestIndex::Relative));
    TAVIFileReader r(m.get());
    // LastNonEmptyFrame steps back past empty chunks: from 3 or 2 it lands on 1, while 5 holds
    // data and is returned as it is.
    EXPECT_EQ(r.LastNonEmptyFrame(0, 3), 1);
    EXPECT_EQ(r.LastNonEmptyFrame(0, 2), 1);
    EXPECT_EQ(r.LastNonEmptyFrame(0, 5), 5);
    // With frame 4 unmarked, the search back from 7 for a key frame reaches 0.
    EXPECT_EQ(r.KeyFrameAtOrBefore(0, 7), 0);
    // NextNonEmptyFrame looks after the given frame: from 1 it skips the empty 2 and 3 to reach 4,
    // and from 7, the last frame, it finds nothing and gives -1.
    EXPECT_EQ(r.NextNonEmptyFrame(0, 1), 4);
    EXPECT_EQ(r.NextNonEmptyFrame(0, 7), -1);
}

TEST(AVIFileReader, BrokenStructuresAreRefused) {
    const auto frames = Frames(2, 4, 2);
    const Bytes strf = Chunk("strf", BitmapInfo(4, 2, 24, 0));
    // Wraps the given hdrl chunks in a RIFF "AVI " list whose movi holds one frame and no index,
    // so a case can vary just the header contents.
    auto headerOnly = [&](const std::vector<Bytes>& hdrl) {
        return List("RIFF", "AVI ",
                    {List("LIST", "hdrl", hdrl), List("LIST", "movi", {Chunk("00db", frames[0].data)})});
    };
    // Nests a JUNK chunk inside 120 hdrl lists; the reader must refuse this depth with
    // EAVIFileError when opening.
    auto deep = Chunk("JUNK", {});
    for (int i = 0; i < 120; ++i)
        deep = List("LIST", "hdrl", {deep});
    const std::vector<std::pair<std::string, Bytes>> cases = {
        {"stream count 0", BuildAVI(VideoStrl(4, 2, 2), {}, frames, TestIndex::Relative, 0)},
        {"stream count 100", BuildAVI(VideoStrl(4, 2, 2), {}, frames, TestIndex::Relative, 100)},
        {"three stream lists, two declared",
         BuildAVI(VideoStrl(4, 2, 2), {VideoStrl(4, 2, 2), VideoStrl(4, 2, 2)}, frames, TestIndex::Relative,
                  2)},
        {"stream list before the main header",
         headerOnly({List("LIST", "strl", VideoStrl(4, 2, 2)), Avih(1, 0x10, 2, 4, 2)})},
        {"no movi",
         List("RIFF", "AVI ",
              {List("LIST", "hdrl", {Avih(1, 0, 1, 4, 2), List("LIST", "strl", VideoStrl(4, 2, 1))})})},
        {"not AVI", List("RIFF", "WAVE", {})},
        {"lists nested too deeply", List("RIFF", "AVI ", {deep})},
        {"tiny", Bytes{'R', 'I', 'F', 'F'}},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        Bytes b = bytes;
        // This case is also patched so the avih field is zero: std::search finds the first "avih",
        // +8 skips its four-byte id and four-byte size, and the next four bytes are zeroed.
        if (name == "stream count 0") {
            // avih's stream count lies 24 bytes into its data.
            const std::string tag = "avih";
            auto it = std::search(b.begin(), b.end(), tag.begin(), tag.end());
            ASSERT_NE(it, b.end());
            std::memset(&*it + 8 + 24, 0, 4);
        }
        auto m = Memory(b);
        // The constructor itself must throw, so every case here is refused while opening, not on a
        // later read.
        EXPECT_THROW(TAVIFileReader r(m.get()), EAVIFileError);
    }
}

TEST(AVIFileReader, StrayHeadersAndShortFormatsAreSkipped) {
    const auto frames = Frames(2, 4, 2);
    // A stream header and format outside any stream list are ignored.
    const Bytes stray =
        List("RIFF", "AVI ",
             {List("LIST", "hdrl",
                   {Avih(1, 0, 2, 4, 2), Strh("auds", "", 1, 8000, 100, 1),
                    Chunk("strf", WaveFormat(1, 1, 8000, 8)), List("LIST", "strl", VideoStrl(4, 2, 2))}),
              List("LIST", "movi", {Chunk("00db", frames[0].data), Chunk("00db", frames[1].data)})});
    auto m = Memory(stray);
    TAVIFileReader r(m.get());
    EXPECT_EQ(r.StreamCount(), 1);
    EXPECT_EQ(r.FindStream(AVIFourCC("vids")), 0);
    EXPECT_EQ(r.ChunkCount(0), 2);

    // A video format under 40 bytes and an audio format under 16 drop their streams;
    // a short stream header is zero-filled.
    const Bytes shortFormats =
        BuildAVI({Strh("vids", "", 1, 25, 2, 0), Chunk("strf", Bytes(39, 1))},
                 {{Strh("auds", "", 1, 8000, 0, 1, 30), Chunk("strf", Bytes(15, 1))},
                  {Strh("auds", "", 1, 8000, 0, 1, 30), Chunk("strf", WaveFormat(1, 1, 8000, 8))}},
                 {{"00db", frames[0].data}, {"02wb", Bytes(10, 0x80)}}, TestIndex::Relative);
    auto m2 = Memory(shortFormats);
    TAVIFileReader r2(m2.get());
    // The dropped video stream is not found, and the usable audio keeps number 2 rather than
    // moving up to 1, so stream numbers follow list order even when earlier streams are dropped.
    EXPECT_EQ(r2.FindStream(AVIFourCC("vids")), -1);
    EXPECT_EQ(r2.FindStream(AVIFourCC("auds")), 2);
    EXPECT_EQ(r2.Stream(2).Header.Length, 0u); // beyond the 30 stored bytes
    EXPECT_EQ(r2.Stream(2).Header.Rate, 8000u);
    // The single 10-byte "02wb" chunk makes up the whole audio byte count.
    EXPECT_EQ(r2.AudioByteCount(2), 10);
}

TEST(AVIFileReader, SizesAndOffsetsOutsideTheFileFailCleanly) {
    const auto frames = Frames(3, 4, 2);
    Bytes file = BuildAVI(VideoStrl(4, 2, 3), {}, frames, TestIndex::Relative);
    // idx1 entry 1: size near 4 GiB; entry 2: offset past the end of the file.
    const std::string tag = "idx1";
    auto it = std::search(file.begin(), file.end(), tag.begin(), tag.end());
    ASSERT_NE(it, file.end());
    // entries points past idx1's id and size. Each entry is 16 bytes, so entries+16+12 is entry
    // 1's size field and entries+32+8 is entry 2's offset field.
    uint8_t* entries = &*it + 8;
    PutLE<uint32_t>(entries + 16 + 12, 0xFFFFFFF0u);
    PutLE<uint32_t>(entries + 32 + 8, 0x7FFFFFF0u);
    auto m = Memory(file);
    TAVIFileReader r(m.get());
    // The bad values get past the open, which still lists three chunks; they are caught only when
    // each chunk is read.
    ASSERT_EQ(r.ChunkCount(0), 3);
    Bytes data;
    EXPECT_NO_THROW(r.ReadChunk(r.Chunk(0, 0), data));
    EXPECT_THROW(r.ReadChunk(r.Chunk(0, 1), data), EAVIFileError);
    EXPECT_THROW(r.ReadChunk(r.Chunk(0, 2), data), EAVIFileError);

    // A chunk in "movi" that claims nearly 4 GiB ends the walk of a scanned file.
    Bytes scanned = BuildAVI(VideoStrl(4, 2, 3), {}, frames, TestIndex::None);
    const std::string dc = "00db";
    // The inner search finds the first "00db", and the outer one starts a byte later to find the
    // second; +4 is that chunk's size field.
    auto second = std::search(std::search(scanned.begin(), scanned.end(), dc.begin(), dc.end()) + 1,
                              scanned.end(), dc.begin(), dc.end());
    ASSERT_NE(second, scanned.end());
    PutLE<uint32_t>(&*second + 4, 0xFFFFFFF8u);
    auto m2 = Memory(scanned);
    TAVIFileReader r2(m2.get());
    // The walk stops at the oversized chunk, keeping only the chunk before it.
    EXPECT_EQ(r2.ChunkCount(0), 1);
}

TEST(AVIFileReader, BrokenOpenDMLIndexesAreRefused) {
    const auto frames = Frames(3, 4, 2);
    const Bytes good = BuildAVI(VideoStrl(4, 2, 3), {}, frames, TestIndex::OpenDML);
    const std::string indx = "indx", ix = "ix00";
    struct Patch {
        std::string name;
        const std::string* tag;
        size_t at;
        uint32_t value;
    };
    // Each patch writes at an offset from the first occurrence of its tag, with +8 skipping the
    // chunk id and size; the value is written as 32 bits at that offset.
    const Patch patches[] = {
        {"super index entry size", &indx, 8 + 0, 3},
        {"super index entries past its chunk", &indx, 8 + 4, 1000},
        {"standard index outside the file", &indx, 8 + 24, 0x7FFFFFF0u},
        {"standard index of the wrong type", &ix, 8 + 2, 0x00000000u},
    };
    for (const auto& p : patches) {
        SCOPED_TRACE(p.name);
        Bytes b = good;
        auto it = std::search(b.begin(), b.end(), p.tag->begin(), p.tag->end());
        ASSERT_NE(it, b.end());
        // For ix00 only one byte changes, at data offset 3 (p.at+1 is 11 bytes from the tag), so
        // the value field goes unused there.
        if (p.tag == &ix)
            (&*it)[p.at + 1] = 0; // bIndexType
        else
            PutLE<uint32_t>(&*it + p.at, p.value);
        auto m = Memory(b);
        EXPECT_THROW(TAVIFileReader r(m.get()), EAVIFileError);
    }
}

TEST(AVIPixels, PalettesAreClampedAndZeroMasksRefused) {
    // 8-bit with 1000 colours claimed but 2 stored: the rest are black.
    Bytes palette = {10, 20, 30, 0, 40, 50, 60, 0};
    TAVIPictureFormat f;
    std::string why;
    // The 1000 claimed colours are clamped to a 256-entry table of 4 bytes each, with the two
    // stored colours first.
    ASSERT_TRUE(ParsePictureFormat(BitmapInfo(4, 1, 8, 0, 1000, palette), f, why));
    EXPECT_EQ(f.Palette.size(), 256u * 4);
    const Bytes pixels = {0, 1, 2, 255};
    Bytes out(12);
    // Indexes 0 and 1 map to the stored colours and indexes 2 and 255 map to black, at three
    // output bytes a pixel in the palette's own byte order.
    ConvertPicture(f, pixels.data(), out.data(), 12);
    EXPECT_EQ(out, (Bytes{10, 20, 30, 40, 50, 60, 0, 0, 0, 0, 0, 0}));
    // 1-bit with 2 colours: most significant bit first.
    ASSERT_TRUE(ParsePictureFormat(BitmapInfo(8, 1, 1, 0, 0, palette), f, why));
    // 0xA0 is 1010 0000, so the first pixels use colours 1, 0, 1: 40,50,60 then 10,20,30 then
    // 40,50,60. Eight 1-bit pixels fill 24 output bytes.
    const Bytes bits = {0xA0, 0, 0, 0};
    out.assign(24, 0);
    ConvertPicture(f, bits.data(), out.data(), 24);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 9), (Bytes{40, 50, 60, 10, 20, 30, 40, 50, 60}));

    Bytes masks;
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu})
        AppendLE<uint32_t>(masks, m);
    // Compression 3 with three 32-bit masks gives 5-6-5 fields. The stored little-endian pixel
    // 0xF81F fills the 0xF800 and 0x001F fields and leaves 0x07E0 empty, and a full five-bit field
    // scales to 255.
    ASSERT_TRUE(ParsePictureFormat(BitmapInfo(1, 1, 16, 3, 0, masks), f, why));
    const Bytes px = {0x1F, 0xF8, 0, 0}; // red and blue full
    out.assign(3, 0);
    ConvertPicture(f, px.data(), out.data(), 3);
    EXPECT_EQ(out, (Bytes{255, 0, 255}));
    Bytes zero;
    for (uint32_t m : {0xF800u, 0u, 0x001Fu})
        AppendLE<uint32_t>(zero, m);
    // A zero mask, missing masks, a zero width and an unknown compression value each make the
    // parse fail.
    EXPECT_FALSE(ParsePictureFormat(BitmapInfo(1, 1, 16, 3, 0, zero), f, why));
    EXPECT_FALSE(ParsePictureFormat(BitmapInfo(1, 1, 16, 3, 0, {}), f, why)); // masks missing
    EXPECT_FALSE(ParsePictureFormat(BitmapInfo(0, 1, 24, 0), f, why));
    EXPECT_FALSE(ParsePictureFormat(BitmapInfo(1, 1, 24, 0x12345678), f, why));
}

TEST(AVIPixels, Interpolation411BlendsTowardsTheNextGroupAndKeepsTheLast) {
    // Two groups of four pixels; Y fixed at 128 so only chroma varies.
    const Bytes row = {128, 100, 128, 60, 128, 100, 128, 60, 128, 200, 128, 160, 128, 200, 128, 160};
    const auto& t = YUVToRGBTables(0);
    Bytes got(8 * 3), want(8 * 3);
    // The row is Y,U,Y,V pairs (uyvy false): pixels 0 to 3 carry U=100, V=60 and pixels 4 to 7
    // carry U=200, V=160. With interpolation, pixel k of a group takes (4-k)/4 of its own chroma
    // and k/4 of the next group's, so U for pixel 1 is (3*100+200)/4 = 125, then 150 and 175. The
    // last group has no next group and keeps 200.
    ConvertPacked422Row(row.data(), 8, got.data(), t, false, true);
    const int us[8] = {100, (300 + 200) / 4, 150, (100 + 600) / 4, 200, 200, 200, 200};
    const int vs[8] = {60, (180 + 160) / 4, 110, (60 + 480) / 4, 160, 160, 160, 160};
    for (int i = 0; i < 8; ++i) {
        const Bytes one = {128, uint8_t(us[i]), 128, uint8_t(vs[i])};
        // The expected colours come from one-pixel conversions without interpolation, each using
        // the chroma that pixel should get.
        ConvertPacked422Row(one.data(), 1, &want[size_t(i) * 3], t, false, false);
    }
    EXPECT_EQ(got, want);
    // Without interpolation pairs share their chroma.
    ConvertPacked422Row(row.data(), 8, got.data(), t, false, false);
    // Pixels 0 and 3 sit in different pairs with the same chroma and Y, so they match only when
    // pixel 3 is not blended towards 200.
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 3), Bytes(got.begin() + 9, got.begin() + 12));
}

TEST(AVISourceFile, DroppedFramesRepeatAndShortChunksFail) {
    ScratchDir dir;
    auto frames = Frames(4, 4, 2);
    frames[2].data.clear();    // dropped: repeats frame 1
    // A 4x2 picture at 24 bits is 2 rows of 12 bytes, 24 bytes in all, so 20 bytes is short.
    frames[3].data.resize(20); // shorter than its 24-byte picture
    const std::string path = dir.File("dropped.avi");
    WriteFileBytes(path, BuildAVI(VideoStrl(4, 2, 4), {}, frames, TestIndex::Relative));
    AVISourceFile file(path);
    ASSERT_TRUE(file.Opened());
    TDIB one(4, 2), two(4, 2);
    ASSERT_TRUE(file.ReadFrame(1, one));
    ASSERT_TRUE(file.ReadFrame(2, two));
    // An empty chunk yields the previous frame's picture, so frame 2 equals frame 1.
    EXPECT_EQ(PackedRows(one), PackedRows(two));
    // Bottom-up rows: the last stored row is the top.
    EXPECT_TRUE(std::equal(one.ScanLine(0), one.ScanLine(0) + 12, frames[1].data.begin() + 12));
    EXPECT_FALSE(file.ReadFrame(3, two));
    EXPECT_NE(file.LastError().find("shorter than its picture"), std::string::npos) << file.LastError();
    // Frame 4 is past the four frames.
    EXPECT_FALSE(file.ReadFrame(4, two));
    // Not an AVI, a folder, a missing file: refused.
    for (const std::string& name : {dir.Path(), dir.File("missing.avi")})
        EXPECT_FALSE(AVISourceFile(name).Opened());
}

TEST(AVISourceFile, RegistrationRecord) {
    const TZR_PluginClass& c = ZRAVIPluginClass();
    EXPECT_EQ(c.ShortName, "AVI");
    EXPECT_EQ(c.Priority, 0);
    EXPECT_FALSE(c.Disabled);
    TZRPluginInfoRecord info{};
    // A record one byte short of its size is refused; the function table 8 bytes over its size is
    // refused below as well.
    info.Size = sizeof info - 1;
    EXPECT_NE(c.GetPluginInfo(&info), ZR_OK);
    info.Size = sizeof info;
    ASSERT_EQ(c.GetPluginInfo(&info), ZR_OK);
    EXPECT_STREQ(info.Description, "AVI2(OpenDML) File Reader");
    EXPECT_STREQ(info.Filter, "AVI file(*.avi)|*.avi");
    EXPECT_EQ(info.StreamTypes, 3);
    TZRFunctionTable table{};
    table.Size = sizeof table + 8;
    EXPECT_NE(c.GetPluginFunc(&table), ZR_OK);
    ASSERT_NE(c.GetPluginFuncEx, nullptr);
    EXPECT_NE(c.GetPluginFuncEx(ZR_FUNCEX_READDATA_WITH_OPTIONS), nullptr);
    // Every code from ZR_FUNCEX_GETPLUGININFO up to ZR_FUNCEX_READDATA must have a function, while
    // code 8 gives none.
    for (uint32_t code = ZR_FUNCEX_GETPLUGININFO; code <= ZR_FUNCEX_READDATA; ++code)
        EXPECT_NE(c.GetPluginFuncEx(code), nullptr) << code;
    EXPECT_EQ(c.GetPluginFuncEx(8), nullptr);
    // The extended lookup returns the same function as the plain GetPluginInfo member.
    EXPECT_EQ(reinterpret_cast<TZRGetPluginInfo>(c.GetPluginFuncEx(ZR_FUNCEX_GETPLUGININFO)),
              c.GetPluginInfo);

    // Size fields are checked for equality; unknown handles fail.
    ScratchDir dir;
    const std::string path = dir.File("a.avi");
    WriteFileBytes(path, BuildAVI(VideoStrl(4, 2, 2), {}, Frames(2, 4, 2), TestIndex::Relative));
    table.Size = sizeof table;
    ASSERT_EQ(c.GetPluginFunc(&table), ZR_OK);
    TZRHandle h = nullptr;
    ASSERT_EQ(table.OpenFile(path.c_str(), &h), ZR_OK);
    TZRVideoInfoRecord v{};
    v.Size = sizeof v + 4;
    EXPECT_NE(table.GetStreamInfo(h, ZR_STREAMTYPE_VIDEO, &v), ZR_OK);
    v.Size = sizeof v;
    EXPECT_EQ(table.GetStreamInfo(h, ZR_STREAMTYPE_VIDEO, &v), ZR_OK);
    EXPECT_EQ(ZRJoin64(v.FrameCountLow, v.FrameCountHigh), 2);
    TZRAudioInfoRecord a{};
    a.Size = sizeof a;
    EXPECT_NE(table.GetStreamInfo(h, ZR_STREAMTYPE_AUDIO, &a), ZR_OK); // no audio
    TZRVideoReadRequest q{};
    q.Size = sizeof q - 4;
    EXPECT_NE(table.ReadData(h, ZR_STREAMTYPE_VIDEO, &q), ZR_OK);
    EXPECT_EQ(table.CloseFile(h), ZR_OK);
    // After CloseFile the handle is unknown, so closing it again and calling GetFileInfo on it
    // both fail.
    EXPECT_NE(table.CloseFile(h), ZR_OK);
    TZRFileInfoRecord fi{sizeof fi, 0};
    EXPECT_NE(table.GetFileInfo(h, &fi), ZR_OK);
}

} // namespace
} // namespace korvane::test
