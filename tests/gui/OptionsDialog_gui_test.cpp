// The environment options dialog: every control's value goes through OK into
// korvane.ini and comes back in a new dialog; bad folders and tools are refused
// with a message and nothing is written; Cancel changes nothing.
#include "BatchFakeServices.h"
#include "app/Messages.h"
#include "app/Option.h"
#include "gui/options/OptionsDialog.h"
#include "platform/IniFile.h"
#include "platform/PosixFile.h"
#include "platform/UserFolders.h"
#include "sources/PluginList.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sys/stat.h>

namespace korvane {
namespace {

using gui::TOptionsDialog;

// Prepares a fresh environment for each test of TOptionsDialog: the config home points into a
// scratch folder, options are reset to defaults, and the files the checks need are created there.
// A test edits the dialog's controls, calls accept or reject, then reads the environment file back
// through FromFile or TIniFile, or reads the plugin list. accept checks folders, tools and the
// sound file, reports a failure once through the fake services' messages and writes nothing; on
// success it writes the file and updates the running options. Because the environment file starts
// out absent, any file seen afterwards was written by an accepted dialog.
class OptionsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The environment file is written under the config home, so pointing it here keeps each
        // test's korvane.ini apart.
        setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
        gui::InstallOptionsCatalogue();
        SelectLanguage(kLanguageEnglish);
        // Resets the running options to their defaults, so values checked later can only come from
        // the dialog.
        SetEnvironment(TEnvironmentOptions());
        ::mkdir(F("tmp").c_str(), 0700);
        // The fixture files: tool passes the executable check, plain is a non-executable regular
        // file, tmp is a folder, and ding.wav starts with RIFF bytes.
        Executable("tool");
        test::WriteFileBytes(F("plain"), {'x'});
        test::WriteFileBytes(F("ding.wav"), {'R', 'I', 'F', 'F'});
    }

    std::string F(const std::string& name) const { return dir_.File(name); }
    QString QF(const std::string& name) const { return QString::fromStdString(F(name)); }

    // A shell script header plus mode 0755, so the dialog's checks see an executable regular file.
    void Executable(const std::string& name) {
        test::WriteFileBytes(F(name), {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'});
        ::chmod(F(name).c_str(), 0755);
    }

    // A fresh options object read from the file on disk, separate from the running program's copy.
    TEnvironmentOptions FromFile() {
        const platform::TIniFile ini(platform::EnvironmentFileName());
        TEnvironmentOptions o;
        o.Read(ini);
        return o;
    }

    test::ScratchDir dir_;
    test::FakeServices services_;
};

TEST_F(OptionsDialogTest, ValuesRoundTripThroughTheEnvironmentFile) {
    {
        TOptionsDialog d;
        d.outputFolder->setText(QString::fromStdString(dir_.Path()));
        d.tempFolder->setText(QF("tmp"));
        d.saveEncodeLog->setChecked(true);
        d.previewFrequency->setValue(5);
        d.previewWidth->setValue(400);
        d.previewHeight->setValue(300);
        d.previewAutoResize->setChecked(false);
        d.priorityActive->setCurrentIndex(2);
        d.priorityNonActive->setCurrentIndex(1);
        d.bitRateStep->setCurrentIndex(0);
        d.jpegQuality->setValue(90);
        d.enableMux->setChecked(true);
        d.disableCache->setChecked(true);
        d.layer2.use->setChecked(true);
        d.layer2.fileName->setText(QF("tool"));
        d.resampler.fileName->setText(QF("tool"));
        d.videoPipeline->setChecked(true);
        d.fetchVideo->setChecked(true);
        d.fetchSize->setValue(32);
        d.fetchAudio->setChecked(true);
        d.fetchSizeAudio->setValue(8);
        d.dv411to444->setChecked(true);
        d.dvColorSpaceEnabled->setChecked(true);
        d.dvColorSpace->setCurrentIndex(2);
        d.enableSound->setChecked(false);
        d.soundFile->setText(QF("ding.wav"));
        // On success accept writes the file and sets the result; on failure the message lists why.
        d.accept();
        EXPECT_EQ(d.result(), QDialog::Accepted) << services_.messages.join('\n').toStdString();
    }
    EXPECT_TRUE(services_.messages.isEmpty()) << services_.messages.join('\n').toStdString();

    const TEnvironmentOptions o = FromFile();
    EXPECT_TRUE(o.Warnings.empty());
    EXPECT_EQ(o.OutputFolderName, dir_.Path());
    EXPECT_EQ(o.TempFolderName, F("tmp"));
    EXPECT_TRUE(o.SaveEncodeLog);
    EXPECT_EQ(o.PreviewFrequency, 5);
    EXPECT_EQ(o.PreviewWidth, 400);
    EXPECT_EQ(o.PreviewHeight, 300);
    EXPECT_FALSE(o.PreviewAutoResizeWindow);
    EXPECT_EQ(o.TaskPriority_Active, 2);
    EXPECT_EQ(o.TaskPriority_NonActive, 1);
    // The combo's first entry stores step 1: the stored value is the item data, not the index.
    EXPECT_EQ(o.MPEGVideoBitRateEditStep, 1);
    EXPECT_EQ(o.JPEGCompressionQuality, 90);
    EXPECT_TRUE(o.VideoAudioInputEnableMux);
    EXPECT_TRUE(o.DisableOSFileCacheMode);
    EXPECT_TRUE(o.MPEGAudioEncoder2.Use);
    EXPECT_EQ(o.MPEGAudioEncoder2.FileName, F("tool"));
    // Accepting puts the tool's name into that encoder's history.
    EXPECT_EQ(o.MPEGAudioEncoder2.History, THistoryList{F("tool")});
    EXPECT_FALSE(o.MPEGAudioEncoder3.Use);
    // The resampler's file name is saved even though its use box stays off.
    EXPECT_FALSE(o.Resampler.Use);
    EXPECT_EQ(o.Resampler.FileName, F("tool"));
    EXPECT_TRUE(o.Multithread_EnableVideoPipeline);
    EXPECT_TRUE(o.Multithread_EnableFetchVideo);
    // The spin box counts megabytes and the file stores bytes: 32 << 20 is 33554432.
    EXPECT_EQ(o.Multithread_FetchSize, 32 << 20);
    EXPECT_TRUE(o.Multithread_EnableFetchAudio);
    EXPECT_EQ(o.Multithread_FetchSize_Audio, 8 << 20);
    EXPECT_TRUE(o.AVI_EnableDVCodec411to444);
    EXPECT_TRUE(o.AVI_EnableDVCodecColorSpace);
    EXPECT_EQ(o.AVI_DVCodecColorSpace, 2);
    // Turning the sound off keeps the chosen file name.
    EXPECT_FALSE(o.EnableEncodeFinish);
    EXPECT_EQ(o.EncodeFinish, F("ding.wav"));
    // The running program has them too.
    EXPECT_EQ(Environment().PreviewFrequency, 5);

    // The keys as they stand in the file.
    const platform::TIniFile ini(platform::EnvironmentFileName());
    // Section and key names are fixed by the file format; booleans are written as 1.
    EXPECT_EQ(ini.ReadString("Option", "TaskPriority_Active", ""), "2");
    EXPECT_EQ(ini.ReadString("ExternalTool", "UseMPEGAudioEncoder2", ""), "1");
    EXPECT_EQ(ini.ReadString("CPUOption", "Multithread.FetchSize", ""), std::to_string(32 << 20));
    EXPECT_EQ(ini.ReadString("ZRAPI", "AVI.DVCodecColorSpace", ""), "2");

    // A new dialog shows what was saved.
    TOptionsDialog again;
    EXPECT_EQ(again.tempFolder->text(), QF("tmp"));
    EXPECT_EQ(again.previewFrequency->value(), 5);
    EXPECT_EQ(again.priorityActive->currentIndex(), 2);
    // The new dialog selects by stored data, so value 1 shows again as the step.
    EXPECT_EQ(again.bitRateStep->currentData().toInt(), 1);
    EXPECT_TRUE(again.layer2.use->isChecked());
    EXPECT_EQ(again.layer2.fileName->text(), QF("tool"));
    EXPECT_EQ(again.fetchSize->value(), 32);
    EXPECT_EQ(again.dvColorSpace->currentData().toInt(), 2);
    EXPECT_FALSE(again.enableSound->isChecked());
}

TEST_F(OptionsDialogTest, BadFoldersAndToolsAreRefusedAndNothingIsWritten) {
    struct Case {
        const char* name;
        std::function<void(TOptionsDialog&)> set;
        const char* message; // part of the message
    };
    // Each case changes one control on a fresh dialog; the expected text is only part of the
    // message.
    const Case cases[] = {
        {"relative tool",
         [&](TOptionsDialog& d) { d.layer2.use->setChecked(true), d.layer2.fileName->setText("lame"); },
         "is not an absolute path"},
        {"tool not executable", [&](TOptionsDialog& d) { d.layer3.fileName->setText(QF("plain")); },
         "is not executable"},
        {"tool is a folder", [&](TOptionsDialog& d) { d.resampler.fileName->setText(QF("tmp")); },
         "is not a regular file"},
        {"tool missing", [&](TOptionsDialog& d) { d.resampler.use->setChecked(true); },
         "no program is named"},
        {"temporary folder missing", [&](TOptionsDialog& d) { d.tempFolder->setText(QF("nowhere")); },
         "is not a folder"},
        {"output folder is a file", [&](TOptionsDialog& d) { d.outputFolder->setText(QF("plain")); },
         "is not a folder"},
        {"sound file missing", [&](TOptionsDialog& d) { d.soundFile->setText(QF("gone.wav")); },
         "is not a file"},
    };
    for (const Case& c : cases) {
        services_.messages.clear();
        TOptionsDialog d;
        c.set(d);
        d.accept();
        // A refused accept leaves the dialog open, shows exactly one message and leaves the
        // environment file absent.
        EXPECT_NE(d.result(), QDialog::Accepted) << c.name;
        ASSERT_EQ(services_.messages.size(), 1) << c.name;
        EXPECT_TRUE(services_.messages[0].contains(c.message))
            << c.name << ": " << services_.messages[0].toStdString();
        EXPECT_FALSE(platform::RegularFileExists(platform::EnvironmentFileName())) << c.name;
    }
}

// Edits to the sources table go to the plugin list only on accept; reject drops them.
TEST_F(OptionsDialogTest, SourcePrioritiesApplyOnOkOnly) {
    TOptionsDialog d;
    ASSERT_GT(d.sources->rowCount(), 0);
    const std::string name = d.sources->item(0, 0)->text().toStdString();
    TZRPluginListItem* item = ZRPluginList().FindByShortName(name);
    ASSERT_NE(item, nullptr);
    const int32_t before = item->Priority();
    const bool enabledBefore = item->Enabled();
    EXPECT_FALSE(d.sources->item(0, 0)->toolTip().isEmpty());
    auto* priority = qobject_cast<QSpinBox*>(d.sources->cellWidget(0, 1));
    ASSERT_NE(priority, nullptr);
    // Both the priority and the enabled box are changed so that reject is shown to undo either.
    priority->setValue(before + 7);
    d.sources->item(0, 2)->setCheckState(enabledBefore ? Qt::Unchecked : Qt::Checked);
    d.reject();
    EXPECT_EQ(item->Priority(), before);
    EXPECT_EQ(item->Enabled(), enabledBefore);

    TOptionsDialog ok;
    auto* p = qobject_cast<QSpinBox*>(ok.sources->cellWidget(0, 1));
    // The table lists plugins in the same order for a new dialog, so row 0 is the same plugin.
    ASSERT_EQ(ok.sources->item(0, 0)->text().toStdString(), name);
    p->setValue(before + 7);
    ok.accept();
    ASSERT_EQ(ok.result(), QDialog::Accepted);
    EXPECT_EQ(item->Priority(), before + 7);
    const platform::TIniFile ini(platform::EnvironmentFileName());
    // The file stores the priority under the plugin's short name in the ZRAPI section.
    EXPECT_EQ(ini.ReadInteger("ZRAPI", name + ".Priority", -1), before + 7);
    // The plugin list is shared by the whole process, so the old priority is restored for later
    // tests.
    ZRPluginList().SetPriority(*item, before);
}

} // namespace
} // namespace korvane
