// Pictures of the main window, idle and encoding, in English and Japanese, for a
// person to look at: build/screenshots/main-<state>-<language>.png.
#include "MainGuiFixture.h"

#include "gui/MainWindow.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>

namespace korvane::gui::test {
namespace {

// Puts the pictures in a screenshots folder next to the folder holding the korvane tool, creates
// it if it is absent, and returns the absolute path with the '..' resolved.
QString ScreenshotFolder() {
    const QString folder = QFileInfo(Q(korvane::test::Tool("korvane"))).absolutePath() + "/../screenshots";
    QDir().mkpath(folder);
    return QDir(folder).absolutePath();
}

// The parameter is a language code; TearDown switches back to English so that later tests start
// with English texts.
class MainScreenshotsTest : public MainWindowTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void TearDown() override {
        SelectLanguage(kLanguageEnglish);
        MainWindowTest::TearDown();
    }
};

TEST_P(MainScreenshotsTest, IdleAndEncoding) {
    const int32_t language = GetParam();
    const QString suffix = language == kLanguageJapanese ? "ja" : "en";
    SelectLanguage(language);
    const std::string clip = MakeClip("clip.avi", "720x480", "30000/1001", 150, true);
    TMainWindow window;
    window.SetVideoSource(Q(clip));
    window.show();
    QApplication::processEvents();
    // Every label is as wide as its text needs (nothing cut off).
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        // Empty, word-wrapped and hidden labels are skipped, because their width need not fit one
        // line of text.
        if (label->text().isEmpty() || label->wordWrap() || !label->isVisible()) continue;
        // One pixel less than the measured advance is still accepted.
        EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()) - 1)
            << S(label->objectName()) << " " << S(label->text());
    }
    const QString idle = ScreenshotFolder() + "/main-idle-" + suffix + ".png";
    ASSERT_TRUE(window.grab().save(idle));

    QSignalSpy finished(&window, &TMainWindow::encodeFinished);
    window.Encode();
    // Waits until the count before the '/' reaches 20 (as in "20/150"), or until the run ends
    // early, so the second picture shows a run that is under way.
    ASSERT_TRUE(WaitFor([&] {
        return window.findChild<QLabel*>("StreamProgressLabel")->text().section('/', 0, 0).toInt() >= 20 ||
               finished.count() > 0;
    }));
    QApplication::processEvents();
    const QString encoding = ScreenshotFolder() + "/main-encoding-" + suffix + ".png";
    ASSERT_TRUE(window.grab().save(encoding));
    // Stop raises the abort question; with no answers queued, the fake answers Yes.
    window.Stop();
    ASSERT_TRUE(WaitFor([&] { return finished.count() > 0; }, 120000));
    EXPECT_GT(QFileInfo(idle).size(), 1000);
    EXPECT_GT(QFileInfo(encoding).size(), 1000);
}

// The instances are named English and Japanese instead of by their index.
INSTANTIATE_TEST_SUITE_P(Languages, MainScreenshotsTest,
                         ::testing::Values(kLanguageEnglish, kLanguageJapanese), [](const auto& info) {
                             return info.param == kLanguageJapanese ? "Japanese" : "English";
                         });

} // namespace
} // namespace korvane::gui::test
