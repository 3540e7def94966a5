// The ini reader and writer, its atomic save, and the replay of its fuzz corpus.
#include "../../fuzz/IniFileTarget.h"
#include "platform/IniFile.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace korvane {
namespace {

using platform::TIniFile;

// Sections and keys match without regard to case. The second "[zrapi]" merges into the first,
// which is listed once under its first spelling. The later avi.priority=3 overrides -2. Values are
// trimmed, and a value keeps everything after the first '=' ("a=b"). ReadSection lists each key
// once, in first-seen order and spelling.
TEST(IniFile, ReadsSectionsAndKeysWithoutRegardToCase) {
    TIniFile ini;
    ini.LoadFromText("; comment\n[ZRAPI]\r\nAVI.Priority = -2 \nAVI.Enabled=0\n\n[Option]\nName=a=b\n"
                     "[zrapi]\nWAVE.Enabled=True\navi.priority=3\n");
    EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"ZRAPI", "Option"}));
    EXPECT_EQ(ini.ReadInteger("zrapi", "AVI.PRIORITY", 0), 3); // the last occurrence wins
    EXPECT_FALSE(ini.ReadBool("ZRAPI", "AVI.Enabled", true));
    EXPECT_TRUE(ini.ReadBool("ZRAPI", "WAVE.Enabled", false));
    EXPECT_EQ(ini.ReadString("Option", "Name", ""), "a=b");
    EXPECT_EQ(ini.ReadString("Option", "Missing", "def"), "def");
    EXPECT_EQ(ini.ReadSection("ZRAPI"),
              (std::vector<std::string>{"AVI.Priority", "AVI.Enabled", "WAVE.Enabled"}));
}

// Each text is read both as an integer with default 42 and as a boolean. Decimal and 0x or $
// hexadecimal are accepted. Hexadecimal wraps into 32 bits (0xFFFFFFFF gives -1), while decimal
// outside int32, fractions and partial prefixes give the default. Any readable integer other than
// 0 is true, and "true" and "No" are read as words.
TEST(IniFile, NumbersAndBooleans) {
    struct Case {
        const char* text;
        int32_t integer; // default 42
        int boolean;     // default -1 (shown as 2)
    };
    const std::vector<Case> cases = {
        {"12", 12, 1},
        {"-7", -7, 1},
        {"0", 0, 0},
        {"0x10", 16, 1},
        {"$FF", 255, 1},
        {"0xFFFFFFFF", -1, 1},
        {"2147483647", 2147483647, 1},
        {"-2147483648", INT32_MIN, 1},
        {"2147483648", 42, 2},
        {"99999999999", 42, 2},
        {"1.5", 42, 2},
        {"", 42, 2},
        {"abc", 42, 2},
        {"true", 42, 1},
        {"No", 42, 0},
        {"0x", 42, 2},
        {"-", 42, 2},
        {"0x1G", 42, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TIniFile ini;
        ini.LoadFromText(std::string("[S]\nK=") + c.text + "\n");
        EXPECT_EQ(ini.ReadInteger("S", "K", 42), c.integer);
        const bool def = false;
        const bool got = ini.ReadBool("S", "K", def);
        const bool gotOther = ini.ReadBool("S", "K", !def);
        // Reading with both defaults separates a real value from a fallback. Equal results show
        // the text was understood, and the value is recorded as 0 or 1. Different results show the
        // default came back, recorded as 2.
        EXPECT_EQ(got == gotOther ? int(got) : 2, c.boolean);
    }
}

// Writing "X" updates the existing "x" in place, and a newline in the value is written as a space.
// A new key goes after the section's last comment but before the blank line. A new section goes at
// the end, and WriteBool writes 1. DeleteKey and EraseSection match without regard to case, and
// erasing [B] keeps the blank line above it. An empty section name, or a key containing '=',
// throws.
TEST(IniFile, WritesKeepCommentsAndOrder) {
    TIniFile ini;
    ini.LoadFromText("; settings\n[A]\nx=1\n; keep me\n\n[B]\ny=2\n");
    ini.WriteInteger("A", "z", -5);
    ini.WriteBool("B", "flag", true);
    ini.WriteString("A", "X", "new\nline");
    ini.WriteString("C", "k", "v");
    EXPECT_EQ(ini.ToText(), "; settings\n[A]\nx=new line\n; keep me\nz=-5\n\n[B]\ny=2\nflag=1\n[C]\nk=v\n");
    ini.DeleteKey("a", "Z");
    ini.EraseSection("b");
    EXPECT_EQ(ini.ToText(), "; settings\n[A]\nx=new line\n; keep me\n\n[C]\nk=v\n");
    EXPECT_THROW(ini.WriteString("", "k", "v"), std::invalid_argument);
    EXPECT_THROW(ini.WriteString("S", "a=b", "v"), std::invalid_argument);
}

// A missing file loads as empty, and Save creates it with mode 0644. The one-entry count of the
// folder shows that no temporary file remains after the save. Saving into a missing folder throws,
// and a file one byte over MaxFileSize is refused when constructing.
TEST(IniFile, SavesThroughATemporaryFileBesideTheTarget) {
    test::ScratchDir dir;
    const std::string name = dir.File("korvane.ini");
    {
        TIniFile missing(name); // a missing file is an empty one
        EXPECT_TRUE(missing.Sections().empty());
        missing.WriteInteger("ZRAPI", "AVI.Priority", 4);
        missing.Save();
    }
    TIniFile loaded(name);
    EXPECT_EQ(loaded.ReadInteger("ZRAPI", "AVI.Priority", 0), 4);
    EXPECT_EQ(std::filesystem::status(name).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
    // Nothing but the target is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    // A folder that does not exist: an error, nothing written.
    EXPECT_THROW(loaded.SaveToFile(dir.File("no/such/folder.ini")), std::runtime_error);
    // A file too large to be settings is refused.
    test::WriteFileBytes(dir.File("big.ini"), std::vector<uint8_t>(TIniFile::MaxFileSize + 1, 'a'));
    EXPECT_THROW(TIniFile(dir.File("big.ini")), std::runtime_error);
}

std::vector<std::string> CorpusFiles() {
    return test::FuzzCorpusFiles("ini_file");
}

// Requires at least five corpus files. Each file is run through the in-process entry point, then
// all of them are passed to the fuzz program in one run, which must exit with 0.
TEST(IniFileFuzzCorpus, RunsCleanInProcessAndThroughTheFuzzProgram) {
    const auto files = CorpusFiles();
    ASSERT_GE(files.size(), 5u);
    for (const auto& f : files) {
        const auto bytes = test::ReadFileBytes(f);
        fuzz::RunIniFileInput(bytes.data(), bytes.size());
    }
    std::vector<std::string> argv = {test::Tool("ini_file_fuzz")};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto result = test::Run(argv);
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

} // namespace
} // namespace korvane
