/*
 * Tests temporary file naming and creation: MakeTempFileName's process-wide counter and its
 * fallback to TMPDIR, TTempFileStream's exclusive creation and removal on destruction, and
 * CreateNewTempFile moving past names that are taken. NumberIn reads back the counter value a
 * generated name used, so tests can predict the next names. TmpdirGuard points TMPDIR at a scratch
 * folder for one test and afterwards restores the old value, or its absence.
 */
#include "StreamTestHelpers.h"
#include "platform/PosixFile.h"
#include "streams/NoBufferingFileStream.h"
#include "streams/TempFile.h"
#include "support/TestSupport.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace korvane;
using namespace korvane::test;

namespace {

// The number MakeTempFileName put into name (prefix_N.ext).
int NumberIn(const std::string& name, const std::string& prefix) {
    // rfind takes the last occurrence, so a folder path that also contains prefix_ is passed over.
    // atoi stops at the extension's dot, so "/d/mplx_12.dat" gives 12.
    const size_t at = name.rfind(prefix + "_");
    return std::atoi(name.c_str() + at + prefix.size() + 1);
}

class TmpdirGuard {
public:
    explicit TmpdirGuard(const std::string& value) {
        // Records whether TMPDIR was set at all, since an originally unset variable must be
        // restored by unsetting it, not by setting it to empty.
        if (const char* old = std::getenv("TMPDIR")) saved_ = old, had_ = true;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpdirGuard() {
        if (had_)
            ::setenv("TMPDIR", saved_.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::string saved_;
    bool had_ = false;
};

} // namespace

TEST(MakeTempFileName, SkipsExistingNamesAndCounts) {
    ScratchDir dir;
    // The counter is process-wide: learn where it stands, then plant the next name.
    const std::string first = MakeTempFileName(dir.Path(), "mplx", "dat");
    const int k = NumberIn(first, "mplx");
    EXPECT_EQ(first, dir.Path() + "/mplx_" + std::to_string(k) + ".dat");
    // Planting the k+1 name makes the next call skip it, so the counter hands out k+2.
    WriteFileBytes(dir.File("mplx_" + std::to_string(k + 1) + ".dat"), {1});
    EXPECT_EQ(MakeTempFileName(dir.Path(), "mplx", "dat"),
              dir.File("mplx_" + std::to_string(k + 2) + ".dat"));
    // A trailing slash and a different prefix still continue the same count, giving k+3.
    EXPECT_EQ(MakeTempFileName(dir.Path() + "/", "cutstrm", "dat"),
              dir.File("cutstrm_" + std::to_string(k + 3) + ".dat"))
        << "one counter for every prefix; no doubled separator";
}

TEST(MakeTempFileName, MissingFolderMeansTheSystemTemporaryFolder) {
    ScratchDir dir;
    TmpdirGuard tmpdir(dir.Path());
    for (const std::string& folder :
         std::vector<std::string>{"", dir.Path() + "/does-not-exist", dir.File("plain-file")}) {
        if (folder == dir.File("plain-file")) WriteFileBytes(folder, {1});
        const std::string name = MakeTempFileName(folder, "vbr", "tmp");
        EXPECT_EQ(name.rfind(dir.Path() + "/vbr_", 0), 0u) << folder << " -> " << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    }
}

TEST(TempFileStream, CreatedExclusivelyAndDeletedOnDestruction) {
    ScratchDir dir;
    TmpdirGuard tmpdir(dir.Path());
    std::string name;
    {
        TTempFileStream t;
        name = t.FileName();
        EXPECT_EQ(name.rfind(dir.Path() + "/tmp_", 0), 0u) << name;
        EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0) << "exists while in use";
        // Only the owner's read and write bits may be set.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "private to its owner";
        t.WriteBuffer("data", 4);
        t.SetPosition(0);
        char b[4];
        t.ReadBuffer(b, 4);
        EXPECT_EQ(std::string(b, 4), "data");
    }
    EXPECT_FALSE(platform::FileExists(name));

    const std::string given = dir.File("given.tmp");
    {
        TTempFileStream t(given);
        EXPECT_TRUE(platform::FileExists(given));
    }
    EXPECT_FALSE(platform::FileExists(given));
    WriteFileBytes(given, {1, 2, 3});
    // An existing file under the given name makes construction throw and keeps the file's 3 bytes
    // untouched.
    EXPECT_THROW(TTempFileStream t(given), EFCreateError) << "someone else's file is never taken over";
    EXPECT_EQ(ReadFileBytes(given).size(), 3u);
}

TEST(CreateNewTempFile, MovesOnWhenTheNameIsTakenMeanwhile) {
    ScratchDir dir;
    const std::string probe = MakeTempFileName(dir.Path(), "mpa", "mpa");
    const int k = NumberIn(probe, "mpa");
    // A link planted under the next name: MakeTempFileName sees it as taken, and even
    // if it did not, exclusive creation would refuse to follow it.
    ASSERT_EQ(
        ::symlink(dir.File("victim").c_str(), dir.File("mpa_" + std::to_string(k + 1) + ".mpa").c_str()), 0);
    // Both stream classes go through one creation path via a factory function. The unary + turns
    // each captureless lambda into a plain function pointer, so both branches of ?: have the same
    // type.
    for (bool unbuffered : {false, true}) {
        SCOPED_TRACE(unbuffered);
        auto cls = unbuffered
            ? +[](const std::string& n, uint32_t f, uint16_t m) -> std::unique_ptr<TLargeFileStream> {
            return std::make_unique<TLargeNoBufferingFileStream_NonOverlaped>(n, f, m);
        }
        : +[](const std::string& n, uint32_t f, uint16_t m) -> std::unique_ptr<TLargeFileStream> {
              return std::make_unique<TLargeFileStream>(n, f, m);
          };
        auto s = CreateNewTempFile(cls, dir.Path(), "mpa", "mpa", 0);
        // The k+1 name is taken by the link, so the stream must get a different name.
        EXPECT_NE(s->FileName(), dir.File("mpa_" + std::to_string(k + 1) + ".mpa"));
        EXPECT_TRUE(platform::FileExists(s->FileName()));
        s->WriteBuffer("x", 1);
        s->Close();
    }
    // Neither class followed the link to create its target.
    EXPECT_FALSE(platform::FileExists(dir.File("victim")));
    // Created delete-on-close, the file is already gone while the stream is still held.
    auto gone = CreateNewTempFile(FileStreamClass(), dir.Path(), "tmp", "tmp", FILE_FLAG_DELETE_ON_CLOSE);
    EXPECT_FALSE(platform::FileExists(gone->FileName()));
    // A folder that refuses new files is an error, not an endless search.
    EXPECT_THROW(CreateNewTempFile(FileStreamClass(), "/proc", "tmp", "tmp", 0).reset(), EFCreateError);
}
