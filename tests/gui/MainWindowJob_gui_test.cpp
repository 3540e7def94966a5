// The main window edits its job: sources, output names, stream types, projects,
// settings files and dropped files, with the questions a person is asked.
#include "MainGuiFixture.h"

#include "app/EncodeCommand.h"
#include "app/Option.h"
#include "gui/JobEditing.h"
#include "gui/MainWindow.h"
#include "job/JobFiles.h"
#include "platform/UserFolders.h"

#include <QAction>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include <filesystem>

namespace korvane::gui::test {
namespace {

using cfg::OutputStreamType;

// Drives TMainWindow and the free job-editing functions ChooseVideoSource and DerivedName with
// clips from the fixture's MakeClip, then checks the resulting TMPEGEncodeJob and the controls
// that show it. Template loads a shipped .mcf settings file from the template folder, Drop
// delivers a file URL to the window as a user drop would, and ReadText loads a saved file so its
// first word can tell text form from binary form. Questions, messages and file dialogs go to the
// fixture's services object: a test queues answers, file names and filter choices there before a
// call and afterwards reads back what was asked, proposed or shown. Each test builds its own
// window and job.
TMPEGConfig Template(const std::string& name) {
    TMPEGConfig config;
    config.LoadFromFile(korvane::TemplateFolder() + name + ".mcf");
    return config;
}

// The mime data lives on this stack frame and the event only points at it, so the event has to be
// handled before the function returns; the point 10,10 just has to fall inside the window.
void Drop(QWidget* target, const std::string& file) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(Q(file))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window's handler: no drag is in progress on the offscreen platform.
    static_cast<QObject*>(target)->event(&drop);
}

// Bytes are copied unchanged, so a binary file gives a string with zero bytes inside; the tests
// only compare such strings or look at how they start.
std::string ReadText(const std::string& path) {
    const auto bytes = korvane::test::ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

TEST_F(MainWindowTest, ChoosingAn480LineNTSCClipAdaptsSettingsOutputAndStreamType) {
    // A 720x480 clip at 30000/1001 with three frames; with the last argument true the clip has
    // sound, which is why the audio source below is the same file.
    const std::string clip = MakeClip("clip.avi", "720x480", "30000/1001", 3, true);
    TMainWindow window;
    window.SetVideoSource(Q(clip));
    const TMPEGEncodeJob& job = window.Job();
    EXPECT_EQ(job.MPEG.Video.Width, 720);
    EXPECT_EQ(job.MPEG.Video.Height, 480);
    EXPECT_EQ(job.MPEG.Video.FrameRate, 4);
    // A 480-line source at the NTSC rate switches the encode mode to interlace and marks the first
    // source as interlaced.
    EXPECT_EQ(job.MPEG.Video.VideoEncodeMode, cfg::VideoEncodeMode::Interlace);
    EXPECT_TRUE(job.SourceList[0].Video.InterlaceImage);
    EXPECT_EQ(job.SourceList[0].Video.SourceFileName, clip);
    EXPECT_EQ(job.SourceList[0].Audio.SourceFileName, clip);
    EXPECT_EQ(job.MPEG.OutputStreamType, OutputStreamType::System_VideoAudio);
    // The window starts with no output name, so the name goes beside the clip with the system
    // stream's extension: clip.avi becomes clip.mpg.
    EXPECT_EQ(job.OutputFileName, dir.File("clip.mpg"));
    // The controls show the job.
    EXPECT_EQ(window.findChild<QLineEdit*>("InputVideoFileNameEdit")->text(), Q(clip));
    EXPECT_EQ(window.findChild<QLineEdit*>("OutputFileNameEdit")->text(), Q(dir.File("clip.mpg")));
    EXPECT_EQ(window.findChild<QComboBox*>("OutputStreamType")->currentIndex(), 4);
    EXPECT_FALSE(window.PreviewPicture().isNull()); // the first picture is shown
}

// DerivedName(current, source, extension, folder) keeps the source's base name, puts the extension
// in place of its last extension, and picks the folder in this order: the source's folder when the
// current name has none, else the option's folder, else the current name's folder.
TEST(JobEditingRules, OutputNamesFollowTheSource) {
    struct Case {
        std::string current, source, extension, folder, expected;
    } cases[] = {
        {"", "/v/clip.avi", ".mpg", "/out", "/v/clip.mpg"},             // no folder: beside the source
        {"/old/x.mpg", "/v/clip.avi", ".mpg", "/out", "/out/clip.mpg"}, // the option's folder
        {"/old/x.mpg", "/v/clip.avi", ".mpg", "", "/old/clip.mpg"},     // the current folder
        {"x.mpg", "/v/clip.tar.avi", ".m1v", "", "/v/clip.tar.m1v"},
        {"/old/x.mpg", "/v.d/clip", ".mpg", "/out/", "/out/clip.mpg"},
    };
    // Traced: the fourth case has a current name with no folder and no option folder, so it lands
    // beside the source, and only the last suffix of clip.tar.avi is replaced. The fifth case has
    // a dot only in the folder name, so .mpg is appended to clip, and the trailing slash of /out/
    // is not doubled.
    for (const Case& c : cases)
        EXPECT_EQ(DerivedName(c.current, c.source, c.extension, c.folder), c.expected)
            << c.current << " " << c.source;
}

TEST_F(MainWindowTest, OutputFolderOptionAndLockedWidth) {
    // The last argument false gives a clip without sound.
    const std::string clip = MakeClip("clip.avi", "720x480", "30000/1001", 2, false);
    const std::string outFolder = dir.File("out");
    std::filesystem::create_directory(outFolder);
    TMPEGEncodeJob job;
    job.OutputFileName = dir.File("elsewhere/old.mpg");
    // With no sound track the audio source stays empty and the stream type becomes video-only. Its
    // extension .m1v replaces .mpg, and the option's folder wins over the old name's elsewhere
    // folder.
    ChooseVideoSource(job, clip, outFolder);
    EXPECT_EQ(job.OutputFileName, outFolder + "/clip.m1v"); // video only: elementary stream
    EXPECT_EQ(job.MPEG.OutputStreamType, OutputStreamType::VideoOnly);
    EXPECT_TRUE(job.SourceList[0].Audio.SourceFileName.empty());

    TMPEGEncodeJob vcd;
    // With the Video CD NTSC template the picture size stays at the template's 352x240 and does
    // not follow the 720x480 source.
    vcd.MPEG = Template("Video_CD_NTSC");
    ChooseVideoSource(vcd, clip, "");
    EXPECT_EQ(vcd.MPEG.Video.Width, 352);
    EXPECT_EQ(vcd.MPEG.Video.Height, 240);
}

TEST_F(MainWindowTest, InvalidSourcesAreRefusedAndTheJobStays) {
    const std::string junk = dir.File("junk.avi");
    // A few text bytes under an .avi name: the extension alone does not make a file a usable
    // source.
    korvane::test::WriteFileBytes(junk, {'n', 'o', 't', ' ', 'a', 'v', 'i'});
    TMainWindow window;
    const TMPEGEncodeJob before = window.Job();
    EXPECT_THROW(window.SetVideoSource(Q(junk)), std::exception);
    EXPECT_THROW(window.SetAudioSource(Q(junk)), std::exception);
    // Both refusals throw before the job changes, so the output name that a good source would have
    // derived is still the old one.
    EXPECT_EQ(window.Job().OutputFileName, before.OutputFileName);
    // Dropped, the error is shown instead of thrown.
    Drop(&window, junk);
    // A drop goes through the window's own error handling, so the failure ends up in the services'
    // list of shown messages under this title.
    ASSERT_FALSE(services.shown.empty());
    EXPECT_EQ(services.shown.back().title, "Application error");
}

TEST_F(MainWindowTest, DroppedFilesAreTakenAsProjectSettingsOrSource) {
    const std::string clip = MakeClip("clip.avi", "176x120", "25", 3, true);
    TMainWindow window;
    // A source.
    Drop(&window, clip);
    EXPECT_EQ(window.Job().SourceList[0].Video.SourceFileName, clip);
    EXPECT_EQ(window.Job().MPEG.Video.Width, 176);

    // A settings file loads the settings only.
    const std::string mcf = korvane::TemplateFolder() + "Video_CD_PAL.mcf";
    // A dropped .mcf replaces only the MPEG settings, so the PAL Video CD template's 352x288 takes
    // over while the source list keeps the clip.
    Drop(&window, mcf);
    EXPECT_EQ(window.Job().MPEG.Video.Width, 352);
    EXPECT_EQ(window.Job().MPEG.Video.Height, 288);
    EXPECT_EQ(window.Job().SourceList[0].Video.SourceFileName, clip);

    // A project replaces the job.
    TMPEGEncodeJob other;
    other.OutputFileName = dir.File("other.mpg");
    // The .kvp extension is what makes the drop load a whole project rather than a source or
    // settings.
    other.SaveToFile(dir.File("other.kvp"));
    Drop(&window, dir.File("other.kvp"));
    EXPECT_EQ(window.Job().OutputFileName, dir.File("other.mpg"));
    // The saved job had no source set, so either an empty list or an empty first entry is
    // accepted.
    EXPECT_TRUE(window.Job().SourceList.Count() == 0 ||
                window.Job().SourceList[0].Video.SourceFileName.empty());
    // None of the three drops produced a message.
    EXPECT_TRUE(services.shown.empty());
}

TEST_F(MainWindowTest, NewProjectAsksAndLoadsTheDefaultProject) {
    const std::string clip = MakeClip("clip.avi", "176x120", "25", 2, false);
    TMainWindow window;
    window.SetVideoSource(Q(clip));
    // The first question is answered No, so the job, including its source, must stay.
    services.answers = {TAnswer::No};
    window.NewProject();
    ASSERT_EQ(services.asked.size(), 1u);
    EXPECT_EQ(services.asked[0].title, "Reset project");
    EXPECT_EQ(services.asked[0].text, "Do you want reset current project?");
    EXPECT_EQ(window.Job().SourceList[0].Video.SourceFileName, clip);

    // The answer queue is now empty, and the reset goes ahead: the output name derived from the
    // clip is cleared.
    window.NewProject(); // Yes
    EXPECT_TRUE(window.Job().OutputFileName.empty());

    // "Set current project as default" asks, then a new project starts from it.
    TMPEGEncodeJob withDefault;
    withDefault.OutputFileName = dir.File("default-out.mpg");
    window.SetJob(withDefault);
    // This writes Default.kvp to the user config folder only after its warning question, which the
    // empty answer queue lets through.
    window.SetAsDefault();
    EXPECT_EQ(services.asked.back().title, "Warning");
    EXPECT_TRUE(std::filesystem::exists(platform::UserConfigFolder() + "Default.kvp"));
    window.SetJob(TMPEGEncodeJob{});
    // The window's job is blank first, so the output name seen afterwards can only come from the
    // default project.
    window.NewProject();
    EXPECT_EQ(window.Job().OutputFileName, dir.File("default-out.mpg"));
}

TEST_F(MainWindowTest, OpenAndSaveProjectWithTheirPrompts) {
    const std::string clip = MakeClip("clip.avi", "176x120", "25", 2, true);
    TMainWindow window;
    window.SetVideoSource(Q(clip));

    // Save proposes the output name with ".kvp"; the second filter writes the text form.
    const std::string project = dir.File("p.kvp");
    // The save dialog returns a name without extension; .kvp is added, so p becomes p.kvp. Filter
    // index 1 is the second filter.
    services.saveNames = {Q(dir.File("p"))};
    services.saveFilters = {1};
    window.SaveProject();
    ASSERT_EQ(services.saveProposals.size(), 1u);
    EXPECT_EQ(services.saveProposals[0], Q(dir.File("clip.kvp")));
    ASSERT_TRUE(std::filesystem::exists(project));
    // rfind with start 0 only matches at the beginning, so this checks that the file starts with
    // the word object.
    EXPECT_EQ(ReadText(project).rfind("object ", 0), 0u) << "text form expected";
    EXPECT_TRUE(services.asked.empty());

    // Saving over it asks; No keeps the old file.
    const std::string before = ReadText(project);
    // Changing the stream type makes the next save differ from the file on disk, so an unchanged
    // file shows that nothing was written.
    window.SetOutputStreamType(0);
    services.saveNames = {Q(project)};
    services.answers = {TAnswer::No};
    window.SaveProject();
    ASSERT_EQ(services.asked.size(), 1u);
    EXPECT_EQ(services.asked[0].title, "Overwrite");
    EXPECT_EQ(services.asked[0].text,
              Q("File \"" + project + "\" already exists.\nDo you want to Overwrite?"));
    EXPECT_EQ(ReadText(project), before);
    services.saveNames = {Q(project)};
    // With no queued answer or filter left, the overwrite is accepted and the default filter
    // writes the binary form.
    window.SaveProject(); // Yes, binary form
    EXPECT_NE(ReadText(project), before);

    // Open replaces the job.
    window.SetJob(TMPEGEncodeJob{});
    services.openNames = {Q(project)};
    window.OpenProject();
    EXPECT_EQ(window.Job().SourceList[0].Video.SourceFileName, clip);
    // Stream type index 0, chosen before the last save, comes back as VideoOnly.
    EXPECT_EQ(window.Job().MPEG.OutputStreamType, OutputStreamType::VideoOnly);
    // A cancelled dialog changes nothing.
    window.OpenProject();
    EXPECT_EQ(window.Job().SourceList[0].Video.SourceFileName, clip);
}

TEST_F(MainWindowTest, LoadAndSaveSettingsStartInTheTemplateFolder) {
    const std::string clip = MakeClip("clip.avi", "176x120", "25", 2, true);
    TMainWindow window;
    window.SetVideoSource(Q(clip));
    ASSERT_FALSE(window.TemplateFolder().isEmpty());
    EXPECT_TRUE(std::filesystem::exists(S(window.TemplateFolder()) + "Video_CD_NTSC.mcf"));

    // The open dialog's starting folder is recorded in openFolders and must be the template
    // folder.
    services.openNames = {window.TemplateFolder() + "MPEG-2.mcf"};
    window.LoadSettings();
    ASSERT_EQ(services.openFolders.size(), 1u);
    EXPECT_EQ(services.openFolders[0], window.TemplateFolder());
    EXPECT_EQ(window.Job().MPEG.Video.StreamType, cfg::VideoStreamType::MPEG2);
    // The output name's extension follows the settings.
    EXPECT_EQ(window.Job().OutputFileName, dir.File("clip." + window.Job().MPEG.GetDefaultExtension()));

    // Saved settings are the text form and load back to the same settings.
    const std::string saved = dir.File("mine.mcf");
    // As with projects, the extension is added: mine becomes mine.mcf.
    services.saveNames = {Q(dir.File("mine"))};
    window.SaveSettings();
    ASSERT_TRUE(std::filesystem::exists(saved));
    EXPECT_EQ(ReadText(saved).rfind("object ", 0), 0u);
    TMPEGConfig back;
    back.LoadFromFile(saved);
    // Equal information texts stand for equal settings after the text-form round trip.
    EXPECT_EQ(back.GetInformationText(), window.Job().MPEG.GetInformationText());

    // A damaged settings file leaves the job's settings alone, and says so.
    korvane::test::WriteFileBytes(dir.File("bad.mcf"), {'x'});
    const std::string info = window.Job().MPEG.GetInformationText();
    Drop(&window, dir.File("bad.mcf"));
    EXPECT_EQ(window.Job().MPEG.GetInformationText(), info);
    EXPECT_FALSE(services.shown.empty());
}

TEST_F(MainWindowTest, StreamTypeChoiceChangesTheExtension) {
    const std::string clip = MakeClip("clip.avi", "176x120", "25", 2, true);
    TMainWindow window;
    window.SetVideoSource(Q(clip));
    // Each stream type swaps in its own extension: .m1v for video-only, .mp2 for audio-only, .mpg
    // for system streams.
    window.SetOutputStreamType(int(OutputStreamType::VideoOnly));
    EXPECT_EQ(window.Job().OutputFileName, dir.File("clip.m1v"));
    window.SetOutputStreamType(int(OutputStreamType::AudioOnly));
    EXPECT_EQ(window.Job().OutputFileName, dir.File("clip.mp2"));
    window.SetOutputStreamType(int(OutputStreamType::System_VideoAudio));
    EXPECT_EQ(window.Job().OutputFileName, dir.File("clip.mpg"));
}

} // namespace
} // namespace korvane::gui::test

namespace korvane::gui::test {
namespace {

TEST_F(MainWindowTest, LanguageChoiceIsSavedAndAsksForARestart) {
    TMainWindow window;
    // The choice is stored and reported with a restart message; it does not switch the running
    // program's language.
    window.ChooseLanguage(kLanguageJapanese);
    ASSERT_EQ(services.shown.size(), 1u);
    EXPECT_EQ(services.shown[0].title, "Switch language");
    EXPECT_EQ(services.shown[0].text, "To make language setting change effective, restart Korvane.");
    EXPECT_EQ(GetLanguage(), kLanguageJapanese);
    // The running program keeps its language; the file holds the choice.
    EXPECT_EQ(CurrentLanguage(), kLanguageEnglish);
    const std::string ini = ReadText(platform::EnvironmentFileName());
    // The environment file must hold the chosen language under the LanguageID key.
    EXPECT_NE(ini.find("LanguageID=1041"), std::string::npos) << ini;
    // Choosing 0 is accepted and stored as 0.
    window.ChooseLanguage(0);
    EXPECT_EQ(GetLanguage(), 0);
}

TEST_F(MainWindowTest, MenusAskOtherWindowsThroughSignals) {
    TMainWindow window;
    TMPEGEncodeJob own;
    own.OutputFileName = dir.File("x.mpg");
    window.SetJob(own);
    int batchWindows = 0, options = 0;
    std::vector<jobenum::OutputFileType> added;
    // Each menu action only emits a signal; the counters show each emission happened once.
    QObject::connect(&window, &TMainWindow::batchWindowRequested, [&] { ++batchWindows; });
    QObject::connect(&window, &TMainWindow::optionsRequested, [&] { ++options; });
    // Adding to the batch sends the window's current job, with its output file type set by the
    // menu item that was used.
    QObject::connect(&window, &TMainWindow::addToBatchRequested, [&](const TMPEGEncodeJob& job) {
        EXPECT_EQ(job.OutputFileName, dir.File("x.mpg"));
        added.push_back(job.OutputFileType);
    });
    // Returns false when no enabled action has exactly this text, which is how disabled menu
    // entries are told apart.
    const auto trigger = [&](const QString& text) {
        for (QAction* a : window.findChildren<QAction*>())
            if (a->text() == text && a->isEnabled()) {
                a->trigger();
                return true;
            }
        return false;
    };
    EXPECT_TRUE(trigger("&Batch list..."));
    EXPECT_TRUE(trigger("&Environment options..."));
    EXPECT_TRUE(trigger("&MPEG file"));
    EXPECT_TRUE(trigger("&WAVE file"));
    EXPECT_EQ(batchWindows, 1);
    EXPECT_EQ(options, 1);
    EXPECT_EQ(added, (std::vector<jobenum::OutputFileType>{jobenum::OutputFileType::MPEG,
                                                           jobenum::OutputFileType::WAVE}));
    // The shortcuts of "add current project".
    for (QAction* a : window.findChildren<QAction*>()) {
        // Only the image-sequence entry's shortcut is checked: Ctrl+Alt+B.
        if (a->text() == "Image &sequence") {
            EXPECT_EQ(a->shortcut(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_B));
        }
    }
    // The windows of later work are present but not usable yet.
    EXPECT_FALSE(trigger("MPEG &tool..."));
}

} // namespace
} // namespace korvane::gui::test
