// The main window joined to the batch window: "Add to batch" lands in the start-up's
// list, a batch run marks the main window busy and shows the item being encoded,
// and a run of the main window's own keeps a batch from starting.
#include "BatchFakeServices.h"
#include "app/Messages.h"
#include "app/Option.h"
#include "app/StartUp.h"
#include "gui/DesktopProgram.h"
#include "gui/MainWindow.h"
#include "gui/batch/BatchWindow.h"
#include "support/TestSupport.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>

namespace korvane {
namespace {

using gui::TBatchWindow;
using gui::TDesktopWindows;
using gui::TMainWindow;

class DesktopWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
        gui::InstallBatchCatalogue();
        SelectLanguage(kLanguageEnglish);
        TEnvironmentOptions env;
        env.TempFolderName = dir_.Path();
        SetEnvironment(env);
        const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25",
                                  "-frames:v", "30", "-c:v", "rawvideo", "-pix_fmt", "bgr24", F("a.avi")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    // The scratch folder goes away with the test: later tests get the defaults.
    void TearDown() override { SetEnvironment(TEnvironmentOptions()); }
    std::string F(const std::string& name) const { return dir_.File(name); }

    TMPEGEncodeJob Job(const std::string& output) { return test::SmallVideoJob(F("a.avi"), F(output)); }


    test::ScratchDir dir_;
    test::FakeServices services_;
};

TEST_F(DesktopWindowsTest, BatchRunsThroughTheMainWindowsState) {
    TMainWindow window;
    window.SetCurrentJobFile(QString::fromStdString(F("CurrentCfg.kvp")));
    window.SetJob(Job("own.mpg"));
    TStartUpState state;
    TDesktopWindows windows(window, state);
    EXPECT_EQ(windows.BatchIfMade(), nullptr);

    emit window.addToBatchRequested(Job("item.mpg"));
    ASSERT_EQ(state.Batch.Count(), 1u);
    EXPECT_EQ(state.Batch[0].Job.OutputFileName, F("item.mpg"));
    ASSERT_NE(windows.BatchIfMade(), nullptr);
    emit window.batchWindowRequested();
    TBatchWindow& batch = windows.Batch();
    EXPECT_TRUE(batch.isVisible());

    // While the item encodes the main window is busy and shows the item's output.
    auto* output = window.findChild<QLineEdit*>("OutputFileNameEdit");
    ASSERT_NE(output, nullptr);
    QString shownDuringRun;
    bool busyDuringRun = false;
    QObject::connect(&batch, &TBatchWindow::itemStarted, &window, [&](int) {
        QTimer::singleShot(0, &window, [&] {
            shownDuringRun = output->text();
            busyDuringRun = window.Busy();
        });
    });
    QSignalSpy finished(&batch, &TBatchWindow::runFinished);
    batch.Run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 60000));
    EXPECT_TRUE(busyDuringRun);
    EXPECT_EQ(shownDuringRun.toStdString(), F("item.mpg"));
    EXPECT_FALSE(window.Busy());
    EXPECT_EQ(output->text().toStdString(), F("own.mpg"));
    EXPECT_TRUE(state.Batch[0].Encoded);
    EXPECT_EQ(window.Job().OutputFileName, F("own.mpg"));

    // The main window's own run: a batch is refused and the window stays busy.
    emit window.addToBatchRequested(Job("second.mpg"));
    emit window.ownRunChanged(true);
    window.SetBusy(true);
    services_.messages.clear();
    batch.Run();
    EXPECT_FALSE(batch.Running());
    EXPECT_TRUE(services_.messages.join('\n').contains("Currently encoding"))
        << services_.messages.join('\n').toStdString();
    EXPECT_TRUE(window.Busy());
    emit window.ownRunChanged(false);
    window.SetBusy(false);
}

} // namespace
} // namespace korvane
