// Reading and writing settings, project and batch files in both forms.
#include "JobFixtures.h"
#include "job/BatchEncodeList.h"
#include "job/ComponentStream.h"
#include "job/JobFiles.h"
#include "job/MPEGConfig.h"
#include "job/MPEGEncodeJob.h"
#include "streams/LargeStream.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane {
namespace {

using test::A;
using test::Cat;
using test::H;

std::string AsText(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }
std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A job with something in every corner: filters, collections, binary blocks.
TMPEGEncodeJob RichJob() {
    TMPEGEncodeJob job;
    job.MPEG.Text = "$$Super_Video_CD_PAL";
    job.MPEG.Description = "It's a \"test\"\r\nsecond line";
    job.MPEG.Video.StreamType = cfg::VideoStreamType::MPEG2;
    job.MPEG.Video.Width = 480;
    job.MPEG.Video.Width_ReadOnly = true;
    job.MPEG.Video.MVBR_Quality_P = -12.5;
    job.MPEG.Video.CQ_Quality = 0.1;
    job.MPEG.Video.QuantizeMatrix_NonIntra.fill(16);
    job.MPEG.Audio.BitRate = 224000;
    job.MPEG.System.CommentText = std::string(300, 'x');
    auto& video = job.SourceList[0].Video;
    video.SourceFileName = "/media/clip one.avi";
    video.SourceRange.Enabled = true;
    video.SourceRange.StartTime = 1.5L;
    // The value is stored as 32 bits, so the text form must bring 0xFFFFFFFF back unchanged.
    video.AspectRatio = 0xFFFFFFFFu; // written as its negative 32-bit pattern
    video.Deinterlace = jobenum::DeinterlaceType::Field_DoubleEx;
    video.DeinterlaceEx.FrameList = {{0, jobenum::DeinterlaceType::DoubleEx, 0},
                                     {3, jobenum::DeinterlaceType::TopFieldEx_Anime2, 1}};
    video.DeinterlaceEx.Cache = {1, 2, 3};
    auto& ghost = video.GhostReduction.Add();
    ghost.Method = jobenum::GhostReductionMethod::Lum;
    ghost.Offset = -7;
    auto& custom = video.ColorCorrection.Customs.Add();
    custom.SetParam(3, 2.25);
    auto& item = video.ForceIPict.Add();
    item.FrameNumber = 100;
    item.BitRate = 4000000;
    item.BitRateType = cfg::RateControlMode::VBR_Manual;
    item.ForceQuantizeMatrix = true;
    item.QuantizeMatrix_Intra.fill(9);
    auto& second = job.SourceList.Add();
    second.Audio.SourceFileName = "second.wav";
    second.Audio.Effect.Volume = 1.25L;
    job.OutputFileType = jobenum::OutputFileType::AVI;
    // A 33-byte binary block, so the binary data is written in both file forms.
    job.OutputConfig_AVI.VideoCodecConfig = std::vector<uint8_t>(33, 0x5A);
    job.OutputConfig_Wave.Format = {1, 0, 2, 0};
    job.OutputConfig_Graphic.OutputType = jobenum::GraphicOutputType::JPEG;
    return job;
}

// Everything persisted, compared through the text form (fields and order).
std::string Persisted(const TMPEGEncodeJob& job) {
    return ComponentToText(ObjectToRecord(job, TJobFileKind::Project));
}

TEST(JobFiles, HandWrittenSettingsFileReadsEveryValue) {
    const auto bytes = test::SettingsFixture();
    // The hand-counted size in the header matches the body.
    ASSERT_EQ(bytes.size() - 14, 0x1B1u);
    TMPEGConfig config;
    // Settings are loaded without a reset, so values the file does not hold keep what the object
    // had: Description and GOP_P_FrameCount survive.
    config.Description = "kept"; // settings are not reset before reading
    config.Video.GOP_P_FrameCount = 9;
    LoadObjectFromBytes(config, TJobFileKind::Settings, bytes);
    EXPECT_EQ(config.Text, "$$Video_CD_PAL");
    EXPECT_EQ(config.Description, "kept");
    EXPECT_EQ(config.Video.GOP_P_FrameCount, 9);
    EXPECT_EQ(config.Video.Width, 352);
    EXPECT_TRUE(config.Video.Width_ReadOnly);
    EXPECT_EQ(config.Video.Height, 288);
    EXPECT_EQ(config.Video.FrameRate, 3);
    EXPECT_EQ(config.Video.MVBR_Quality_B, 10.0);
    EXPECT_EQ(config.Video.RateControlMode, cfg::RateControlMode::CQ);
    EXPECT_EQ(config.Audio.BitRate, 224000);
    EXPECT_EQ(config.System.StreamType, cfg::SystemStreamType::MPEG1_VideoCD);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(config.Video.QuantizeMatrix_Intra[i], i + 1);
    EXPECT_EQ(config.Video.QuantizeMatrix_NonIntra, kSettingsDefaultNonIntraMatrix);
    // The summary text is built from the loaded values.
    EXPECT_EQ(config.GetInformationText(), "Video-CD PAL (MPEG-1 352x288 25fps CQ 50,  Layer-2 44100Hz 224kbps)");
}

// Shared expectations for the binary and the text form of the same project fixture.
void ExpectProjectFixtureValues(const TMPEGEncodeJob& job) {
    EXPECT_EQ(job.MPEG.OutputStreamType, cfg::OutputStreamType::VideoOnly);
    ASSERT_EQ(job.SourceList.Count(), 1u);
    const auto& video = job.SourceList[0].Video;
    EXPECT_EQ(video.SourceFileName, "clip.avi");
    ASSERT_EQ(video.ForceIPict.Count(), 1u);
    EXPECT_EQ(video.ForceIPict[0].FrameNumber, 10);
    EXPECT_EQ(video.ForceIPict[0].PictType, cfg::PictType::P);
    EXPECT_TRUE(video.ForceIPict[0].ForcePictType); // omitted: the declared default
    ASSERT_EQ(video.DeinterlaceEx.FrameList.size(), 1u);
    EXPECT_EQ(video.DeinterlaceEx.FrameList[0].position, 5);
    EXPECT_EQ(video.DeinterlaceEx.FrameList[0].method, jobenum::DeinterlaceType::DoubleEx); // code 15
    EXPECT_EQ(video.DeinterlaceEx.FrameList[0].flags, 1);
    EXPECT_EQ(job.OutputFileName, "out.mpg");
    EXPECT_EQ(job.OutputConfig_AVI.AudioFormat, (std::vector<uint8_t>{0xAB, 0xCD}));
    // Untouched values are the reset defaults.
    EXPECT_EQ(job.MPEG.Video.Width, 352);
    EXPECT_EQ(video.NoiseReduction, 20);
    EXPECT_TRUE(video.AutoForceIPict);
}

TEST(JobFiles, HandWrittenProjectReadsAfterReset) {
    const auto bytes = test::ProjectFixture();
    // The project fixture has a 13-byte header followed by a 0x144 = 324-byte body.
    ASSERT_EQ(bytes.size() - 13, 0x144u);
    TMPEGEncodeJob job;
    // A project is reset before reading, so the old output name, the two extra sources and the
    // width 720 are all replaced, and only one source remains.
    job.OutputFileName = "old.mpg";
    job.SourceList.Add();
    job.SourceList.Add();
    job.MPEG.Video.Width = 720;
    LoadObjectFromBytes(job, TJobFileKind::Project, bytes);
    ExpectProjectFixtureValues(job);
}

TEST(JobFiles, HandWrittenTextProjectReadsTheSame) {
    TMPEGEncodeJob job;
    LoadObjectFromBytes(job, TJobFileKind::Project, Bytes(test::ProjectTextFixture()));
    ExpectProjectFixtureValues(job);
}

TEST(JobFiles, BinaryTextBinaryGivesIdenticalBytes) {
    // Through the objects, as the program converts: every saved file comes back byte for byte.
    const auto binary = SaveObjectToBytes(RichJob(), TJobFileKind::Project, false);
    TMPEGEncodeJob viaText;
    LoadObjectFromBytes(viaText, TJobFileKind::Project, binary);
    const auto text = SaveObjectToBytes(viaText, TJobFileKind::Project, true);
    TMPEGEncodeJob back;
    LoadObjectFromBytes(back, TJobFileKind::Project, text);
    EXPECT_EQ(SaveObjectToBytes(back, TJobFileKind::Project, false), binary);

    // The hand-written files through the bare record conversion: identical except that a
    // whole float such as 10.0 is written "10" and reads back as an integer (which float
    // properties accept).
    for (const auto& file : {test::SettingsFixture(), test::ProjectFixture()}) {
        const TComponentRecord record = RecordFromFileBytes(file);
        const TComponentRecord again = ParseComponentText(ComponentToText(record));
        ASSERT_EQ(again.properties.size(), record.properties.size());
        for (size_t i = 0; i < record.properties.size(); ++i) {
            const auto& a = record.properties[i];
            const auto& b = again.properties[i];
            EXPECT_EQ(a.name, b.name);
            // A whole float that came back as an integer is compared by value instead of by its
            // bytes.
            if (a.value.type == TValueType::Extended && b.value.IsInteger()) {
                EXPECT_EQ(a.value.FloatValue(), static_cast<long double>(b.value.integer));
                continue;
            }
            std::string resource;
            TComponentRecord one, other;
            one.properties = {a};
            other.properties = {b};
            // Each property is written on its own, so a difference names the property that caused
            // it.
            EXPECT_EQ(WriteComponentBinary(one), WriteComponentBinary(other)) << a.name;
        }
    }
    // Without whole floats the record conversion is exact.
    const auto project = test::ProjectFixture();
    const TComponentRecord record = RecordFromFileBytes(project);
    // Written back under the resource name "JOB", the converted record equals the project fixture
    // byte for byte.
    EXPECT_EQ(RecordToBinaryFile(ParseComponentText(ComponentToText(record)), "JOB"), project);
}

TEST(JobFiles, BinaryAndTextProjectsLoadToEqualJobs) {
    // Both forms of the rich job must load to the same persisted text. The spot checks cover a
    // matrix value, an enum, the 32-bit aspect, a fractional double, a long double and the frame
    // list.
    const TMPEGEncodeJob rich = RichJob();
    TMPEGEncodeJob fromBinary, fromText;
    LoadObjectFromBytes(fromBinary, TJobFileKind::Project, SaveObjectToBytes(rich, TJobFileKind::Project, false));
    LoadObjectFromBytes(fromText, TJobFileKind::Project, SaveObjectToBytes(rich, TJobFileKind::Project, true));
    EXPECT_EQ(Persisted(fromBinary), Persisted(rich));
    EXPECT_EQ(Persisted(fromText), Persisted(rich));
    const auto& item = fromText.SourceList[0].Video.ForceIPict[0];
    EXPECT_EQ(item.QuantizeMatrix_Intra[17], 9);
    EXPECT_EQ(item.BitRateType, cfg::RateControlMode::VBR_Manual);
    EXPECT_EQ(fromText.SourceList[0].Video.AspectRatio, 0xFFFFFFFFu);
    EXPECT_EQ(fromText.MPEG.Video.CQ_Quality, 0.1);
    EXPECT_EQ(fromText.SourceList[1].Audio.Effect.Volume, 1.25L);
    EXPECT_EQ(fromText.SourceList[0].Video.DeinterlaceEx.FrameList, rich.SourceList[0].Video.DeinterlaceEx.FrameList);
}

TEST(JobFiles, SavingATemplateTwiceGivesIdenticalText) {
    test::ScratchDir dir;
    TMPEGConfig config;
    config.Text = "$$Video_CD_NTSC";
    // A 71-character description ending in a quote is included in the text template.
    config.Description = std::string(70, 'd') + "'";
    config.Video.CQ_Quality_B = 33.3;
    config.SaveToFile(dir.File("a.mcf"));
    const auto first = test::ReadFileBytes(dir.File("a.mcf"));
    EXPECT_EQ(AsText(first).rfind("object TMPEGConfigFile\r\n", 0), 0u); // templates are text
    TMPEGConfig reloaded;
    reloaded.LoadFromFile(dir.File("a.mcf"));
    reloaded.SaveToFile(dir.File("b.mcf"));
    // Saving, reloading and saving again gives the identical text.
    EXPECT_EQ(test::ReadFileBytes(dir.File("b.mcf")), first);
}

TEST(JobFiles, BatchListRoundTripsWithItsJobs) {
    TBatchEncodeList list;
    // The list is saved in each form and loaded into a list that already holds an item. Exactly
    // the two saved items must come back, and Working is not restored.
    auto& a = list.Add();
    a.Job.OutputFileName = "a.mpg";
    a.Encoded = true;
    a.InformationText = "Succeeded";
    auto& b = list.Add();
    b.Job.Assign(RichJob());
    b.Working = true; // run state is not persisted
    for (bool text : {false, true}) {
        TBatchEncodeList back;
        back.Add(); // loading empties the list first
        LoadObjectFromBytes(back, TJobFileKind::BatchList, SaveObjectToBytes(list, TJobFileKind::BatchList, text));
        ASSERT_EQ(back.Count(), 2u);
        EXPECT_EQ(back[0].Job.OutputFileName, "a.mpg");
        EXPECT_TRUE(back[0].Encoded);
        EXPECT_EQ(back[0].InformationText, "Succeeded");
        EXPECT_EQ(Persisted(back[1].Job), Persisted(b.Job));
        EXPECT_FALSE(back[1].Working);
    }
}

TEST(JobFiles, WrongRootClassIsIllegalStreamFormat) {
    TMPEGConfig config;
    const auto settingsText = SaveObjectToBytes(config, TJobFileKind::Settings, true);
    TBatchEncodeList list;
    list.Add();
    // Each case has a wrong root class for the kind asked for, or is no job file at all. Every one
    // must fail with "Illegal stream format" before anything is reset, so the job's output name
    // and the list's single item stay as they were.
    const std::vector<std::pair<std::vector<uint8_t>, TJobFileKind>> cases = {
        {settingsText, TJobFileKind::Project},
        {SaveObjectToBytes(config, TJobFileKind::Settings, false), TJobFileKind::Project},
        {SaveObjectToBytes(list, TJobFileKind::BatchList, false), TJobFileKind::Project}, // same resource "JOB"
        {SaveObjectToBytes(TMPEGEncodeJob(), TJobFileKind::Project, true), TJobFileKind::BatchList},
        {Bytes("objekt TMPEGEncodeJobFile\r\nend\r\n"), TJobFileKind::Project},
        {Bytes(""), TJobFileKind::Settings},
        {H("FF 0A 00"), TJobFileKind::Settings},
    };
    for (const auto& [bytes, kind] : cases) {
        TMPEGEncodeJob job;
        job.OutputFileName = "unchanged";
        try {
            if (kind == TJobFileKind::Project) LoadObjectFromBytes(job, kind, bytes);
            else if (kind == TJobFileKind::BatchList) LoadObjectFromBytes(list, kind, bytes);
            else LoadObjectFromBytes(config, kind, bytes);
            ADD_FAILURE() << "accepted: " << AsText(bytes).substr(0, 40);
        } catch (const EComponentStreamError& e) {
            EXPECT_STREQ(e.what(), "Illegal stream format");
        }
        EXPECT_EQ(job.OutputFileName, "unchanged"); // the check comes before the reset
    }
    EXPECT_EQ(list.Count(), 1u);
}

TEST(JobFiles, HeaderNamesAreComparedWithoutCase) {
    TMPEGEncodeJob job;
    // Leading spaces and any letter case in "object" and in the class name are accepted.
    LoadObjectFromBytes(job, TJobFileKind::Project, Bytes("  OBJECT tmpegencodejobfile\r\n  Job.OutputFileName = 'x'\r\nEND\r\n"));
    EXPECT_EQ(job.OutputFileName, "x");
}

TEST(JobFiles, SinglePropertyErrorsAreAbsorbed) {
    // Each bad property is skipped on its own and reading goes on. Width and StreamType keep their
    // reset values, while the valid Height, FrameRate and CQ_Quality lines after them are read.
    const std::string text = "object TMPEGEncodeJobFile\r\n"
                             "  Job.Future.Thing = 5\r\n"                         // unknown path
                             "  Job.MPEG.Video.Width = 'wide'\r\n"                // wrong kind
                             "  Job.MPEG.Video.StreamType = MPEGVideoEncoder_StreamType_MPEG9\r\n" // no such value
                             "  Job.MPEG.Video.Height = 576\r\n"
                             "  Job.MPEG.Unknown = (\r\n    1\r\n    2)\r\n"
                             "  Job.MPEG.Video.FrameRate = 3\r\n"
                             "  Job.MPEG.Video.CQ_Quality = 7\r\n" // floats accept integers
                             "  Job.SourceList = <>\r\n"           // empty: one default item afterwards
                             "end\r\n";
    TMPEGEncodeJob job;
    LoadObjectFromBytes(job, TJobFileKind::Project, Bytes(text));
    EXPECT_EQ(job.MPEG.Video.Width, 352);
    EXPECT_EQ(job.MPEG.Video.StreamType, cfg::VideoStreamType::MPEG1);
    EXPECT_EQ(job.MPEG.Video.Height, 576);
    EXPECT_EQ(job.MPEG.Video.FrameRate, 3);
    EXPECT_EQ(job.MPEG.Video.CQ_Quality, 7.0);
    EXPECT_EQ(job.SourceList.Count(), 1u);
}

TEST(JobFiles, ForceIPictDefaultsAreOmittedAndRestored) {
    TMPEGEncodeJob job;
    auto& item = job.SourceList[0].Video.ForceIPict.Add();
    item.FrameNumber = 7;
    const std::string text = AsText(SaveObjectToBytes(job, TJobFileKind::Project, true));
    const size_t at = text.find("FrameNumber = 7");
    ASSERT_NE(at, std::string::npos);
    // Takes the text from the item's FrameNumber line up to its "end>", so only that item's
    // properties are searched.
    const std::string itemText = text.substr(at, text.find("end>", at) - at);
    for (const char* name : {"ForcePictType", "BitRate", "IPStillImage", "QuantizeMatrix_"})
        EXPECT_EQ(itemText.find(name), std::string::npos) << name << " in\n" << itemText;
    EXPECT_NE(itemText.find("FrameQuality = 0"), std::string::npos); // floats are always written
    TMPEGEncodeJob back;
    // Omitted values come back as their declared defaults: ForcePictType true, BitRate 0 and
    // IPStillImage false.
    LoadObjectFromBytes(back, TJobFileKind::Project, Bytes(text));
    const auto& b = back.SourceList[0].Video.ForceIPict[0];
    EXPECT_TRUE(b.ForcePictType);
    EXPECT_EQ(b.BitRate, 0);
    EXPECT_FALSE(b.IPStillImage);
    // Tag of the root is never written; Name neither.
    EXPECT_EQ(text.find("Tag ="), std::string::npos);
    EXPECT_EQ(text.find(" Name ="), std::string::npos);
}

TEST(JobFiles, LegacyVideoPropertiesConvert) {
    struct Case {
        const char* lines;
        cfg::VideoEncodeMode mode;
        bool readOnly;
        bool cantSelExt;
    };
    // Old files held Interlace and PullDown32 instead of VideoEncodeMode. PullDown32_ReadOnly
    // alone sets CantSelExtType, but together with PullDown32 = True it sets the read-only flag
    // instead.
    const Case cases[] = {
        {"Interlace = True", cfg::VideoEncodeMode::Interlace, false, false},
        {"Interlace = False", cfg::VideoEncodeMode::Progressive, false, false},
        {"PullDown32 = True", cfg::VideoEncodeMode::Progressive_32Pulldown, false, false},
        {"Interlace_ReadOnly = True", cfg::VideoEncodeMode::Progressive, true, false},
        {"PullDown32_ReadOnly = True", cfg::VideoEncodeMode::Progressive, false, true},
        {"PullDown32 = True\r\n  MPEG.Video.PullDown32_ReadOnly = True", cfg::VideoEncodeMode::Progressive_32Pulldown,
         true, false},
    };
    for (const auto& c : cases) {
        TMPEGConfig config;
        const std::string text = std::string("object TMPEGConfigFile\r\n  MPEG.Video.") + c.lines + "\r\nend\r\n";
        LoadObjectFromBytes(config, TJobFileKind::Settings, Bytes(text));
        EXPECT_EQ(config.Video.VideoEncodeMode, c.mode) << c.lines;
        EXPECT_EQ(config.Video.VideoEncodeMode_ReadOnly, c.readOnly) << c.lines;
        EXPECT_EQ(config.Video.VideoEncodeMode_CantSelExtType, c.cantSelExt) << c.lines;
        // Never written back.
        const std::string saved = AsText(SaveObjectToBytes(config, TJobFileKind::Settings, true));
        EXPECT_EQ(saved.find("Interlace ="), std::string::npos);
        EXPECT_EQ(saved.find("PullDown32"), std::string::npos);
    }
}

TEST(JobFiles, LegacyDeinterlaceExAndKilobitAudioRates) {
    // An audio rate of 196608 = 192 × 1024 is read as 192 kbit/s and stored as 192000. The
    // separate DeinterlaceEx properties fill the DeinterlaceEx group.
    const std::string text = "object TMPEGEncodeJobFile\r\n"
                             "  Job.MPEG.Audio.BitRate = 196608\r\n"
                             "  Job.SourceList = <\r\n    item\r\n"
                             "      Video.EnableDeinterlaceEx = True\r\n"
                             "      Video.DeinterlaceEx_FrameRate1 = 2\r\n"
                             "      Video.DeinterlaceEx_FrameRate2 = 3\r\n"
                             "    end>\r\n"
                             "end\r\n";
    TMPEGEncodeJob job;
    LoadObjectFromBytes(job, TJobFileKind::Project, Bytes(text));
    EXPECT_EQ(job.MPEG.Audio.BitRate, 192000);
    EXPECT_TRUE(job.SourceList[0].Video.DeinterlaceEx.Enabled);
    EXPECT_EQ(job.SourceList[0].Video.DeinterlaceEx.FrameRate1, 2);
    EXPECT_EQ(job.SourceList[0].Video.DeinterlaceEx.FrameRate2, 3);
}

TEST(JobFiles, FrameListStoresStableCodesAndAcceptsOtherEntrySizes) {
    TMPEGEncodeJob_Source_Video_DeinterlaceEx ex;
    ex.FrameList = {{2, jobenum::DeinterlaceType::DoubleEx, 0}, {9, jobenum::DeinterlaceType::TopFieldEx_Anime2, 1}};
    // The encoded list starts with the entry size and the entry count, each as 4 little-endian
    // bytes. Each 6-byte entry then holds a 4-byte position, a 1-byte method code and a 1-byte
    // flags value.
    EXPECT_EQ(ex.EncodeFrameList(), H("06000000 02000000 02000000 0F 00 09000000 0C 01"));
    struct Case {
        std::vector<uint8_t> data;
        std::vector<TDeinterlaceFrameEntry> expected;
    };
    const Case cases[] = {
        // 4-byte entries: position only; method and flags zeroed.
        {H("04000000 02000000 07000000 08000000"),
         {{7, jobenum::DeinterlaceType::None, 0}, {8, jobenum::DeinterlaceType::None, 0}}},
        // 8-byte entries are read as their first 6 bytes; the last one may end there.
        {H("08000000 01000000 03000000 10 01"), {{3, jobenum::DeinterlaceType::Field_DoubleEx, 1}}},
        // Every entry starts a whole entry size after the one before.
        {H("08000000 02000000 03000000 10 01 AAAA 09000000 0C 00 BBBB"),
         {{3, jobenum::DeinterlaceType::Field_DoubleEx, 1}, {9, jobenum::DeinterlaceType::TopFieldEx_Anime2, 0}}},
        // A code above 16 reads as None.
        {H("06000000 01000000 03000000 11 00"), {{3, jobenum::DeinterlaceType::None, 0}}},
        {H("06000000 00000000"), {}},
    };
    for (const auto& c : cases) {
        // The same object is reused, and each decode replaces FrameList rather than adding to it.
        ex.DecodeFrameList(c.data);
        EXPECT_EQ(ex.FrameList, c.expected);
    }
    // Two 8-byte entries need more than two 6-byte ones.
    EXPECT_THROW(ex.DecodeFrameList(H("08000000 02000000 03000000 10 01 09000000 0C 00")), EComponentStreamError);
}

TEST(JobFiles, DamagedFilesFailWithAClearMessage) {
    // Damaged variants of the good project fixture must each throw EComponentStreamError with a
    // message longer than 10 characters.
    const auto good = test::ProjectFixture();
    std::vector<std::vector<uint8_t>> damaged;
    // Cuts the 337-byte fixture at several points, from one byte past its 13-byte header onward.
    for (size_t cut : {14u, 20u, 60u, 200u, 300u}) damaged.emplace_back(good.begin(), good.begin() + cut);
    // A binary block claiming 4 GB.
    auto huge = good;
    const std::vector<uint8_t> listLen = H("0A 0E 00 00 00");
    // Finds the first place where a byte 0A is followed by the 4-byte length 14, and sets that
    // length to 0xFFFFFFFF.
    auto at = std::search(huge.begin(), huge.end(), listLen.begin(), listLen.end());
    ASSERT_NE(at, huge.end());
    at[1] = 0xFF, at[2] = 0xFF, at[3] = 0xFF, at[4] = 0xFF;
    damaged.push_back(huge);
    // A frame list whose count exceeds its data.
    auto count = good;
    const std::vector<uint8_t> n1 = H("06 00 00 00  01 00 00 00");
    auto c = std::search(count.begin(), count.end(), n1.begin(), n1.end());
    ASSERT_NE(c, count.end());
    // Sets the frame list's count, the 4 bytes after its entry size 6, to 0x7FFFFFFF.
    c[4] = 0xFF, c[5] = 0xFF, c[6] = 0xFF, c[7] = 0x7F;
    damaged.push_back(count);
    // Lists nested far beyond any real file.
    auto deep = Cat({H("FF 0A 00"), A("JOB"), H("00 30 10 00 00 00 00"), A("TPF0"), H("12"), A("TMPEGEncodeJobFile"),
                H("00 01"), A("x")});
    // After a hand-built header come 5000 bytes of value 1, and loading must still end with an
    // error.
    for (int i = 0; i < 5000; ++i) deep.push_back(1);
    damaged.push_back(deep);
    for (const auto& bytes : damaged) {
        TMPEGEncodeJob job;
        try {
            LoadObjectFromBytes(job, TJobFileKind::Project, bytes);
            ADD_FAILURE() << "damaged file accepted (" << bytes.size() << " bytes)";
        } catch (const EComponentStreamError& e) {
            EXPECT_GT(std::string(e.what()).size(), 10u);
        }
        EXPECT_EQ(job.SourceList.Count(), 1u); // a project always keeps one source
    }
}

TEST(JobFiles, SaveKeepsTheOldFileWhenWritingFails) {
    test::ScratchDir dir;
    const std::string name = dir.File("keep.kvp");
    test::WriteFileBytes(name, Bytes("old contents"));
    // A child process with a tiny file-size limit: every write past it fails.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
        // child.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64, 64};
        setrlimit(RLIMIT_FSIZE, &limit);
        // The status stays 3 if neither branch runs, becomes 1 if the save reports success, and
        // becomes 0 if it throws.
        int status = 3;
        try {
            RichJob().SaveToFile(name, false);
            status = 1; // reported success
        } catch (const std::exception&) {
            status = 0;
        }
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed save was reported as success";
    EXPECT_EQ(AsText(test::ReadFileBytes(name)), "old contents");
    // No temporary file is left behind.
    int entries = 0;
    if (DIR* d = opendir(dir.Path().c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (std::string(e->d_name) != "." && std::string(e->d_name) != "..")) ++entries;
        closedir(d);
    }
    EXPECT_EQ(entries, 1);
    // And a save that works replaces the file.
    RichJob().SaveToFile(name, false);
    TMPEGEncodeJob back;
    back.LoadFromFile(name);
    EXPECT_EQ(Persisted(back), Persisted(RichJob()));
}

TEST(JobFiles, StreamsLoadFromTheCurrentPosition) {
    TLargeMemoryStream stream;
    const auto bytes = test::SettingsFixture();
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // LoadFromStream reads from the stream's current position, so the position is set back to 0
    // after writing.
    stream.SetPosition(0);
    TMPEGConfig config;
    config.LoadFromStream(stream);
    EXPECT_EQ(config.Video.Height, 288);
    TLargeMemoryStream out;
    config.SaveToStream(out, false);
    // Saving to a stream in binary form writes as many bytes as SaveObjectToBytes does.
    EXPECT_EQ(out.GetSize(), static_cast<int64_t>(SaveObjectToBytes(config, TJobFileKind::Settings, false).size()));
}

TEST(JobFiles, DetectsKindAndForm) {
    TBatchEncodeList list;
    struct Case {
        std::vector<uint8_t> bytes;
        TJobFileKind kind;
        bool binary;
    };
    const Case cases[] = {
        {test::SettingsFixture(), TJobFileKind::Settings, true},
        {test::ProjectFixture(), TJobFileKind::Project, true},
        {Bytes(test::ProjectTextFixture()), TJobFileKind::Project, false},
        {SaveObjectToBytes(list, TJobFileKind::BatchList, false), TJobFileKind::BatchList, true},
        {SaveObjectToBytes(list, TJobFileKind::BatchList, true), TJobFileKind::BatchList, false},
    };
    for (const auto& c : cases) {
        // The kind, and whether the file is binary, are told from the bytes alone.
        const auto d = DetectJobFile(c.bytes);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->kind, c.kind);
        EXPECT_EQ(d->binary, c.binary);
    }
    // A RIFF header is not taken for any job file, so no value is returned.
    EXPECT_FALSE(DetectJobFile(Bytes("RIFF....WAVE")).has_value());
}

} // namespace
} // namespace korvane
