// The plug-in list: loading external libraries through the per-user list, refusing
// the ones that misbehave, sorted order, the two-pass open and shared open files.
#include "SourceTestSupport.h"
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

namespace korvane {
namespace {

using test::TestPluginPath;

// ---------------------------------------------------------------------------
// In-process sources with fixed behaviour, registered as built-in records.

struct FakeSource {
    // A null description makes FakeInfo return ZR_FAIL, standing for a source whose information
    // call fails; the filter is then never read.
    const char* description;
    const char* filter;
    // One stream-type mask is reported by FakeInfo as supported and by FakeFileInfo as present in
    // every opened file; the tests use 1 for video and 2 for audio.
    int32_t streams; // supported and present
    bool accepts;    // whether open succeeds
    // Counts calls to FakeOpen, refused ones included, so a test can tell whether a source was
    // tried at all.
    int opens = 0;   // open attempts
};
// Keyed by the template Id, so each instantiation of FakeInfo, FakeOpen and FakeFunc finds its own
// record. Entries outlive a test, and at() throws for an Id that no FakeRecord call has stored.
std::map<int, FakeSource> g_fakes;

// Copies the fake's fields into the information record at interface version 2; snprintf cuts each
// text to the fixed buffer and always ends it with a terminator.
template <int Id> int32_t FakeInfo(TZRPluginInfoRecord* info) {
    const FakeSource& f = g_fakes.at(Id);
    if (!f.description) return ZR_FAIL; // an information call that fails
    info->InterfaceVersion = 2;
    info->PluginVersion = 1;
    info->StreamTypes = f.streams;
    std::snprintf(info->Description, sizeof info->Description, "%s", f.description);
    std::snprintf(info->Filter, sizeof info->Filter, "%s", f.filter);
    return ZR_OK;
}
int32_t FakeClose(TZRHandle) {
    return ZR_OK;
}
// The attempt is counted before the outcome is decided. The FakeSource itself becomes the handle,
// so FakeFileInfo can read its stream mask without any file.
template <int Id> int32_t FakeOpen(const char*, TZRHandle* handle) {
    FakeSource& f = g_fakes.at(Id);
    ++f.opens;
    *handle = &f;
    return f.accepts ? ZR_OK : ZR_FAIL;
}
// Only valid for handles made by FakeOpen, because it casts the handle back to a FakeSource.
int32_t FakeFileInfo(TZRHandle handle, TZRFileInfoRecord* info) {
    info->Streams = static_cast<FakeSource*>(handle)->streams;
    return ZR_OK;
}
// Any type other than ZR_STREAMTYPE_VIDEO is filled as audio; the records are fixed and the same
// for every fake.
int32_t FakeStreamInfo(TZRHandle, int32_t type, void* record) {
    if (type == ZR_STREAMTYPE_VIDEO) {
        auto* v = static_cast<TZRVideoInfoRecord*>(record);
        *v = {32, 5, 0, 30, 1, 8, 8, 24};
    } else {
        auto* a = static_cast<TZRAudioInfoRecord*>(record);
        *a = {32, 100, 0, 44100, 1, 2, 16, 4};
    }
    return ZR_OK;
}
// Every read fails; these fakes only exercise how the list chooses and opens a source.
int32_t FakeRead(TZRHandle, int32_t, void*) {
    return ZR_FAIL;
}
// Only OpenFile differs per Id; close, file information, stream information and read are shared by
// all fakes.
template <int Id> int32_t FakeFunc(TZRFunctionTable* t) {
    t->OpenFile = FakeOpen<Id>;
    t->CloseFile = FakeClose;
    t->GetFileInfo = FakeFileInfo;
    t->GetStreamInfo = FakeStreamInfo;
    t->ReadData = FakeRead;
    return ZR_OK;
}
// Stores the source under Id before building the record, so registering again resets that fake,
// its open counter included.
template <int Id> TZR_PluginClass FakeRecord(const char* shortName, int32_t priority, FakeSource source) {
    g_fakes[Id] = source;
    TZR_PluginClass record;
    record.GetPluginInfo = FakeInfo<Id>;
    record.GetPluginFunc = FakeFunc<Id>;
    record.ShortName = shortName;
    record.Priority = priority;
    return record;
}

// Walks the whole sorted order, built-in records included.
std::vector<std::string> SortedNames(TZRPluginList& list) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.Count(); ++i)
        names.push_back(list.SortedItem(i).ShortName());
    return names;
}

// The lists made by Create begin with the built-in sources; these tests look at
// the libraries found after them.
int32_t BuiltinCount(TZRPluginList& list) {
    // Counts only the leading run of internal items and stops at the first external one.
    int32_t n = 0;
    while (n < list.Count() && list.Item(n).Internal())
        ++n;
    return n;
}

// Keeps the sorted order and drops the internal items.
std::vector<std::string> SortedExternalNames(TZRPluginList& list) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < list.Count(); ++i)
        if (!list.SortedItem(i).Internal()) names.push_back(list.SortedItem(i).ShortName());
    return names;
}

// A fresh XDG_CONFIG_HOME holding plugins.ini (and korvane.ini when given).
class ConfigHome {
public:
    // Writes plugins.ini with keys P0, P1 and so on under [ZRPlugin] in list order, writes
    // korvane.ini only when text is given, then points XDG_CONFIG_HOME at the scratch directory.
    ConfigHome(const std::vector<std::string>& libraries, const std::string& environment = {}) {
        std::filesystem::create_directories(dir_.File("korvane"));
        std::string text = "; the test's plug-ins\n[ZRPlugin]\n";
        for (size_t i = 0; i < libraries.size(); ++i)
            text += "P" + std::to_string(i) + "=" + libraries[i] + "\n";
        test::WriteFileBytes(dir_.File("korvane/plugins.ini"), {text.begin(), text.end()});
        if (!environment.empty())
            test::WriteFileBytes(dir_.File("korvane/korvane.ini"), {environment.begin(), environment.end()});
        // Whether the variable was set is kept apart from its value, so the destructor can tell an
        // unset variable from an empty one.
        const char* old = std::getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        if (old) old_ = old;
        ::setenv("XDG_CONFIG_HOME", dir_.Path().c_str(), 1);
    }
    // Runs before dir_ is destroyed, so the variable never names a removed directory while this
    // object lives.
    ~ConfigHome() {
        if (hadOld_)
            ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
    }
    const test::ScratchDir& Dir() const { return dir_; }

private:
    test::ScratchDir dir_;
    std::string old_;
    bool hadOld_ = false;
};

// ---------------------------------------------------------------------------

TEST(PluginList, LoadsTheListedLibrariesAndRefusesTheOnesThatMisbehave) {
    // Each case is one library variant and the exact LoadError text it should give.
    struct Case {
        std::string variant;
        std::string error; // "" = loads
    };
    // The items are expected after the built-ins in this order, matching the P0, P1 and so on keys
    // written by ConfigHome.
    const std::vector<Case> cases = {
        {"good", ""},
        {"missing_func", "This is not ZRAPI plug-in."},
        {"info_fails", "The plug-in information can not be read."},
        {"unterminated", "The plug-in information is damaged (text without terminator)."},
        {"old_version", "The plug-in uses another interface version (2)."},
        {"old_table", "This is not ZRAPI plug-in."},
        {"absent", "The file can not be loaded."},
    };
    std::vector<std::string> libraries;
    for (const Case& c : cases)
        libraries.push_back(TestPluginPath(c.variant));
    // An eighth entry names the good library again; the count check below expects seven items, so
    // a repeated path adds nothing.
    libraries.push_back(TestPluginPath("good")); // listed twice: one item
    ConfigHome home(libraries);
    // Default paths read plugins.ini from the XDG_CONFIG_HOME that home has just set.
    const auto list = TZRPluginList::Create(TZRPluginListPaths::Default());
    const int32_t builtins = BuiltinCount(*list);
    // ASSERT rather than EXPECT, so the loop below never indexes past the list.
    ASSERT_EQ(list->Count() - builtins, static_cast<int32_t>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        TZRPluginListItem& item = list->Item(builtins + static_cast<int32_t>(i));
        SCOPED_TRACE(cases[i].variant);
        EXPECT_FALSE(item.Internal());
        EXPECT_EQ(item.ShortName(), "zrtest_" + cases[i].variant);
        EXPECT_EQ(item.Loadable(), cases[i].error.empty());
        EXPECT_EQ(item.LoadError(), cases[i].error);
        // Each library is loaded to read its information and unloaded again, whether or not it was
        // refused.
        EXPECT_EQ(item.LoadCount(), 0); // unloaded again after the first look
    }
    // The first case is the good variant, so it sits right after the built-ins.
    TZRPluginListItem& good = list->Item(builtins);
    EXPECT_EQ(good.Description(), "Korvane test source");
    // The patterns come from the filter text the library reports, in its order.
    EXPECT_EQ(good.Patterns(), (std::vector<std::string>{"*.zrt", "*.zrt2", "*.zrtx"}));
    // The usable library first; the refused ones sort as if they accepted any file.
    EXPECT_EQ(SortedExternalNames(*list).front(), "zrtest_good");
}

TEST(PluginList, ProgramFolderPluginsAndEnvironmentSettings) {
    // Settings live under [ZRAPI] as short name, dot, setting; the extra key applies to the
    // library found in the program folder.
    ConfigHome home({TestPluginPath("good")}, "[ZRAPI]\nzrtest_good.Priority=7\nzrtest_good.Enabled=0\n"
                                              "extra.Priority=-3\n");
    test::ScratchDir program;
    // Two copies of one library: only the one with the .zrp extension is expected to be picked up,
    // hence two external items.
    std::filesystem::copy_file(TestPluginPath("good"), program.File("extra.zrp"));
    std::filesystem::copy_file(TestPluginPath("good"), program.File("ignored.so"));
    TZRPluginListPaths paths = TZRPluginListPaths::Default();
    paths.ProgramFolder = program.Path();
    const auto list = TZRPluginList::Create(paths);
    const int32_t b = BuiltinCount(*list);
    // Libraries from plugins.ini come before those found in the program folder.
    ASSERT_EQ(list->Count() - b, 2);
    EXPECT_EQ(list->Item(b + 1).ShortName(), "extra");
    EXPECT_EQ(list->Item(b).Priority(), 7);
    EXPECT_FALSE(list->Item(b).Enabled());
    EXPECT_EQ(list->Item(b + 1).Priority(), -3);
    EXPECT_TRUE(list->Item(b + 1).Enabled());
    // zrtest_good at priority 7 sorts before extra at -3 even though it is disabled, so Enabled
    // plays no part in the order.
    EXPECT_EQ(SortedExternalNames(*list), (std::vector<std::string>{"zrtest_good", "extra"}));

    // Settings are written back under the same keys.
    platform::TIniFile ini;
    // Raising extra to 9 puts it above zrtest_good at 7, as the last check of this test expects.
    list->SetPriority(list->Item(b + 1), 9);
    // Written into an empty in-memory ini; Enabled is stored as the text "0".
    list->SaveSettings(ini);
    EXPECT_EQ(ini.ReadInteger("ZRAPI", "extra.Priority", 0), 9);
    EXPECT_EQ(ini.ReadString("ZRAPI", "zrtest_good.Enabled", ""), "0");
    EXPECT_EQ(SortedExternalNames(*list), (std::vector<std::string>{"extra", "zrtest_good"}));
}

TEST(PluginList, SortedOrderRules) {
    // A list built directly holds no built-ins until they are registered.
    TZRPluginList list;
    // A filter of *.* counts as taking any file, which puts anyfile in the later part of its
    // priority group.
    list.RegisterBuiltin(FakeRecord<1>("anyfile", 0, {"Alpha reader", "All(*.*)|*.*", 3, false}));
    list.RegisterBuiltin(FakeRecord<2>("beta", 0, {"beta reader", "B(*.b)|*.b", 3, false}));
    list.RegisterBuiltin(FakeRecord<3>("high", 1, {"Gamma reader", "C(*.c)|*.c", 3, false}));
    list.RegisterBuiltin(FakeRecord<4>("alpha", 0, {"ALPHA2 reader", "D(*.d)|*.d", 3, false}));
    // A null description makes its information call fail, so this source cannot be loaded.
    list.RegisterBuiltin(FakeRecord<5>("broken", 0, {nullptr, "", 3, false}));
    list.RegisterBuiltin(FakeRecord<6>("low", -1, {"Aardvark", "E(*.e)|*.e", 3, false}));
    list.AddExternal(TestPluginPath("good"));
    // Trace of the expected order: high alone at priority 1; at priority 0 the named-extension
    // sources alpha ("ALPHA2 reader") and beta ("beta reader") come by description, then the
    // external zrtest_good; then the any-file or unloadable ones, internal broken and anyfile
    // before the external zrtest_info_fails; low at -1 comes last.
    list.AddExternal(TestPluginPath("info_fails"));
    // Priority first; at equal priority sources of named extensions before those that
    // take any file (or cannot be loaded), internal before external, then description.
    EXPECT_EQ(SortedNames(list), (std::vector<std::string>{"high", "alpha", "beta", "zrtest_good", "broken",
                                                           "anyfile", "zrtest_info_fails", "low"}));
    // Priority 2 is above high's 1, so low moves to the front.
    list.SetPriority(*list.FindByShortName("low"), 2);
    EXPECT_EQ(SortedNames(list).front(), "low");
    // FakeRecord rebuilds an equal record for Id 6; removing it drops the count from 8 to 7.
    list.UnregisterBuiltin(FakeRecord<6>("low", -1, {"Aardvark", "E(*.e)|*.e", 3, false}));
    EXPECT_EQ(list.FindByShortName("low"), nullptr);
    EXPECT_EQ(list.Count(), 7);
}

TEST(PluginList, TwoPassOpenByPriorityGroup) {
    struct Case {
        std::string name;
        // Stream-type mask the caller wants, with the same bits as FakeSource::streams.
        int32_t mask;
        std::string openedBy; // "" = fails
        bool byExtension;
    };
    const std::vector<Case> cases = {
        {"clip.vid", 1, "vid", true},   // first pass: extension
        {"clip.VID", 1, "vid", true},   // extensions compare without case
        {"clip.aud", 1, "late", false}, // the audio source lacks video; the later video source takes it
        {"clip.aud", 2, "aud", true},
        {"clip.xyz", 2, "aud", false},  // second pass: any source of the stream type
        {"clip.xyz", 1, "late", false}, // "vid" is tried again in the second pass and refuses
        {"clip.off", 1, "late", false}, // disabled source never tried
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " mask " + std::to_string(c.mask));
        TZRPluginList list;
        // A fresh list per case, so each case starts with zeroed open counters and no shared open
        // files.
        list.RegisterBuiltin(FakeRecord<11>("vid", 0, {"Video", "V(*.vid)|*.vid", 1, false}));
        list.RegisterBuiltin(FakeRecord<12>("aud", 0, {"Audio", "A(*.aud)|*.aud", 2, true}));
        list.RegisterBuiltin(FakeRecord<13>("late", -1, {"Late", "L(*.late)|*.late", 3, true}));
        list.RegisterBuiltin(FakeRecord<14>("off", 0, {"Off", "O(*.off)|*.off", 3, true}));
        // Disabled before any open; the check on g_fakes[14].opens expects it never to be tried.
        list.FindByShortName("off")->SetEnabled(false);
        // "vid" accepts only what it matched by extension in these cases.
        g_fakes[11].accepts = c.name.size() > 4 && (c.name.substr(c.name.size() - 4) == ".vid" ||
                                                    c.name.substr(c.name.size() - 4) == ".VID");
        if (c.openedBy.empty()) {
            EXPECT_THROW(list.OpenFile(c.name, c.mask), EZRFileError);
            continue;
        }
        // Trace for clip.aud with mask 1: in group 0 the extension pass skips aud, which has no
        // video, and the any-source pass tries vid, which refuses; off is disabled. Group -1 has
        // no .aud match, so late opens it in its second pass and ByExtension is false.
        TZRFile* file = list.OpenFile(c.name, c.mask);
        EXPECT_EQ(file->Item().ShortName(), c.openedBy);
        EXPECT_EQ(file->ByExtension(), c.byExtension);
        EXPECT_EQ(g_fakes[14].opens, 0);
        list.ReleaseFile(file);
        // Releasing the only reference removes the file from the list of open files.
        EXPECT_EQ(list.OpenFileCount(), 0);
    }
}

TEST(PluginList, HigherPriorityGroupFallbackComesBeforeLowerGroupExtensionMatch) {
    TZRPluginList list;
    // ext is the only source whose extension matches, but it sits in the lower priority group.
    list.RegisterBuiltin(FakeRecord<21>("ext", 0, {"Ext", "X(*.x)|*.x", 1, true}));
    list.RegisterBuiltin(FakeRecord<22>("first", 5, {"First", "F(*.f)|*.f", 1, true}));
    // Group 5 is searched in both passes before group 0 is looked at, so first takes the file
    // without an extension match.
    TZRFile* file = list.OpenFile("clip.x", 1);
    EXPECT_EQ(file->Item().ShortName(), "first");
    EXPECT_FALSE(file->ByExtension());
    list.ReleaseFile(file);
    // Zeroed so the count checked at the end covers only the second open.
    g_fakes[21].opens = 0;
    // With first refusing, group 5 yields nothing and the extension pass of group 0 takes the
    // file.
    g_fakes[22].accepts = false;
    file = list.OpenFile("clip.x", 1);
    EXPECT_EQ(file->Item().ShortName(), "ext");
    EXPECT_TRUE(file->ByExtension());
    // ext is tried exactly once, by its extension match.
    EXPECT_EQ(g_fakes[21].opens, 1);
    list.ReleaseFile(file);
}

TEST(PluginList, OpenFilterListsEveryUsableSource) {
    // a and c give video and b gives audio; c's pattern differs from a's only by case.
    TZRPluginList list;
    list.RegisterBuiltin(FakeRecord<31>("a", 0, {"A", "A file(*.a;*.aa)|*.a;*.aa", 1, true}));
    list.RegisterBuiltin(FakeRecord<32>("b", 0, {"B", "B file(*.b)|*.b|All(*.*)|*.*", 2, true}));
    list.RegisterBuiltin(FakeRecord<33>("c", 0, {"C", "C file(*.A)|*.A", 1, true}));
    // Mask 1 leaves out b. The %s gets each distinct pattern once, and *.A is dropped as a repeat
    // of *.a, so extensions compare without case. Each source's own filter follows, then the tail.
    EXPECT_EQ(
        list.BuildOpenFilter(1, "Supported files(%s)", "All files(*.*)|*.*"),
        "Supported files(*.a;*.aa)|*.a;*.aa|A file(*.a;*.aa)|*.a;*.aa|C file(*.A)|*.A|All files(*.*)|*.*");
    // Without %s the pattern list is appended after a bar; b's *.* does not enter the supported
    // list, and an empty tail adds nothing.
    EXPECT_EQ(list.BuildOpenFilter(2, "All supported", ""), "All supported|*.b|B file(*.b)|*.b|All(*.*)|*.*");
}

class TestPluginFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The baseline is taken after the library is added, so handle counts reflect only the
        // files the test opens.
        ASSERT_NE(list_.AddExternal(TestPluginPath("good")), nullptr);
        baseline_ = test::OpenHandles();
        ASSERT_GE(baseline_, 0);
    }
    // Writes a file in the test plug-in's format with header h and returns its name.
    std::string File(const std::string& name, const zrtest::Header& h) {
        return test::WriteZrt(dir_.File(name), h);
    }
    TZRPluginList list_;
    test::ScratchDir dir_;
    int baseline_ = 0;
};

TEST_F(TestPluginFiles, SharedOpenFileClosesWithTheLastRelease) {
    const std::string name = File("a.zrt", {});
    TZRFile* first = list_.OpenFile(name, 1);
    // The same name padded with spaces and asked for another stream type returns the same object,
    // so names are trimmed before open files are shared.
    TZRFile* second = list_.OpenFile("  " + name + " ", 2);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->ReferenceCount(), 2);
    // Two references but only one handle at the system level.
    EXPECT_EQ(test::OpenHandles(), baseline_ + 1);
    // The first release only drops a reference; the file stays listed and open.
    list_.ReleaseFile(first);
    EXPECT_EQ(list_.OpenFileCount(), 1);
    list_.ReleaseFile(second);
    EXPECT_EQ(list_.OpenFileCount(), 0);
    EXPECT_EQ(test::OpenHandles(), baseline_);
    // With its last file closed, the library is unloaded again.
    EXPECT_EQ(list_.Item(0).LoadCount(), 0);

    // An open video-only file cannot serve a request for audio.
    zrtest::Header videoOnly;
    // A streams value of 1 gives a file holding only video.
    videoOnly.streams = 1;
    const std::string other = File("v.zrt", videoOnly);
    TZRFile* video = list_.OpenFile(other, 1);
    // The already open file lacks audio, so the request throws instead of sharing it.
    EXPECT_THROW(list_.OpenFile(other, 2), EZRFileError);
    list_.ReleaseFile(video);
    EXPECT_EQ(test::OpenHandles(), baseline_);
}

TEST_F(TestPluginFiles, DoubtfulInformationIsRefusedAndTheHandleClosed) {
    struct Case {
        const char* what;
        zrtest::Header header;
        const char* reason;
    };
    // Builds a default header and applies one change to it.
    const auto with = [](auto change) {
        zrtest::Header h;
        change(h);
        return h;
    };
    // Default header fields show through in the texts: width 0 gives "0x8", a height of 0xFFFFFFF0
    // reads as -16, rate 25 with scale 0, and all bits set in frames reads as -1.
    const std::vector<Case> cases = {
        {"file info fails", with([](auto& h) { h.faults = zrtest::FaultFileInfoFails; }),
         "the file information can not be read"},
        {"stream info fails", with([](auto& h) { h.faults = zrtest::FaultStreamInfoFails; }),
         "the video information can not be read"},
        {"width 0", with([](auto& h) { h.width = 0; }), "video size 0x8 out of range"},
        {"negative height", with([](auto& h) { h.height = 0xFFFFFFF0u; }), "video size 16x-16 out of range"},
        {"huge", with([](auto& h) { h.width = h.height = 30000; }), "video size 30000x30000 out of range"},
        {"scale 0", with([](auto& h) { h.scale = 0; }), "video rate 25 / scale 0"},
        {"rate 0", with([](auto& h) { h.rate = 0; }), "video rate 0 / scale 1"},
        {"no frames", with([](auto& h) { h.frames = 0; }), "video frame count 0 out of range"},
        {"negative frames", with([](auto& h) { h.frames = ~uint64_t(0); }),
         "video frame count -1 out of range"},
        {"audio scale 0", with([](auto& h) { h.faults = zrtest::FaultAudioScaleZero; }),
         "audio rate 8000 / scale 0"},
        {"block align", with([](auto& h) { h.faults = zrtest::FaultBlockAlign; }),
         "audio block alignment 5 does not match 2 channels of 16 bits"},
        {"zero channels", with([](auto& h) { h.channels = 0; }), "audio channel count 0 out of range"},
        {"12 bits", with([](auto& h) { h.bits = 12; }), "audio bits per sample 12 unsupported"},
        {"no streams", with([](auto& h) { h.streams = 0; }), "the file has none of the wanted streams"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = File("bad.zrt", c.header);
        try {
            // Mask 3 asks for video and audio, so the audio checks apply as well.
            list_.OpenFile(name, 3);
            ADD_FAILURE() << "opened";
        } catch (const EZRFileOpenError& e) {
            EXPECT_EQ(std::string(e.what()), "File " + name + " can not be opened.");
            ASSERT_EQ(e.Reasons.size(), 1u);
            // Each reason is prefixed with the short name of the source that refused.
            EXPECT_EQ(e.Reasons[0], std::string("zrtest_good: ") + c.reason);
        }
        // After each refusal the handle is closed, no open file is left and the library is
        // unloaded.
        EXPECT_EQ(test::OpenHandles(), baseline_);
        EXPECT_EQ(list_.OpenFileCount(), 0);
        EXPECT_EQ(list_.Item(0).LoadCount(), 0);
    }
}

TEST_F(TestPluginFiles, ReadsThatOverDeliverOrThrowFail) {
    struct Case {
        uint32_t faults;
        bool audioOk;
        bool videoOk;
    };
    // Over-delivering fails only audio; a throwing read fails both kinds of read.
    for (const Case c : {Case{0, true, true}, Case{zrtest::FaultOverDeliver, false, true},
                         Case{zrtest::FaultReadThrows, false, false}}) {
        SCOPED_TRACE(c.faults);
        zrtest::Header h;
        h.faults = c.faults;
        TZRFile* file = list_.OpenFile(File("r.zrt", h), 3);
        // Four bytes past the 400 requested hold 0xEE, to catch writes past the stated size.
        std::vector<uint8_t> samples(400 + 4, 0xEE);
        // Any value other than 0 or 100 left here shows that the read did not set it.
        int32_t delivered = -5;
        // 100 sample frames from frame 10 into 400 bytes, 4 bytes per frame with the default
        // header.
        EXPECT_EQ(file->ReadAudio(10, 100, samples.data(), 400, delivered), c.audioOk);
        EXPECT_EQ(delivered, c.audioOk ? 100 : 0);
        EXPECT_EQ(samples[400], 0xEE);
        // 16 pixels of 3 bytes over 8 rows is 384 bytes, and the stride 48 is one 16-pixel row.
        std::vector<uint8_t> image(16 * 3 * 8);
        TZRReadOptions options{8, -1};
        EXPECT_EQ(file->ReadVideo(3, image.data(), 48, &options), c.videoOk);
        // Frame 10 is past the 10 frames 0 to 9, so it is refused without calling the source.
        EXPECT_FALSE(file->ReadVideo(10, image.data(), 48, &options)); // past the end: never asked
        list_.ReleaseFile(file);
    }
}

} // namespace
} // namespace korvane
