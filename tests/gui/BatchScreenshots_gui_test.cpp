// Pictures of the batch window and of every page of the options dialog, in
// English and Japanese, written to build/screenshots/ for a person to look at.
// The test checks that each picture was written and that no label is cut short.
#include "BatchFakeServices.h"
#include "app/Messages.h"
#include "app/Option.h"
#include "base/Format.h"
#include "gui/batch/BatchWindow.h"
#include "gui/options/OptionsDialog.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace korvane {
namespace {

QString ScreenshotFolder() {
    // Relative to the test binary's folder; mkpath creates any missing levels and succeeds if the
    // folder already exists.
    const QString folder = QCoreApplication::applicationDirPath() + "/../screenshots";
    QDir().mkpath(folder);
    return folder;
}

void Save(QWidget& w, const QString& name) {
    // Lets the event loop finish layout and painting, for example after a tab switch, before the
    // widget is grabbed.
    QTest::qWait(20);
    const QPixmap picture = w.grab();
    // An assertion here only leaves Save, so later pictures in the same test are still taken.
    ASSERT_FALSE(picture.isNull()) << name.toStdString();
    const QString file = ScreenshotFolder() + "/" + name + ".png";
    ASSERT_TRUE(picture.save(file, "PNG")) << file.toStdString();
}

// Buttons, check boxes and labels must have room for their whole text.
void ExpectNothingClipped(QWidget& w, const QString& where) {
    for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
        if (!b->isVisible() || b->text().isEmpty()) continue;
        // A push button's style minimum may exceed what its text needs ("..." buttons).
        QString text = b->text();
        // Mnemonic markers are not drawn, so they are removed before measuring the text.
        text.remove('&');
        // The required width is the smaller of the style minimum and the text plus 12 pixels; a
        // "..." button with a style minimum of 80 and text 20 wide needs only 32.
        const int needed =
            std::min(b->minimumSizeHint().width(), b->fontMetrics().horizontalAdvance(text) + 12);
        EXPECT_GE(b->width(), needed) << where.toStdString() << ": " << b->text().toStdString();
    }
    for (QLabel* l : w.findChildren<QLabel*>()) {
        // Hidden and empty labels are skipped, and wrapped ones too, since they grow in height
        // rather than width.
        if (!l->isVisible() || l->text().isEmpty() || l->wordWrap()) continue;
        EXPECT_GE(l->width(), l->minimumSizeHint().width())
            << where.toStdString() << ": " << l->text().toStdString();
    }
}

class BatchScreenshots : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        // Points the configuration folder into the scratch directory so options are read from and
        // written there, not from the user's own.
        setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
        gui::InstallBatchCatalogue();
        gui::InstallOptionsCatalogue();
        // The language is chosen before any window is built, so every widget is made with text
        // from the selected catalogue.
        SelectLanguage(GetParam());
        // Default environment options, so the pictures do not depend on settings left by an
        // earlier test.
        SetEnvironment(TEnvironmentOptions());
    }
    // Back to English so later tests in the same process start from the default language.
    void TearDown() override { SelectLanguage(kLanguageEnglish); }
    QString Suffix() const { return GetParam() == kLanguageJapanese ? "ja" : "en"; }

    test::ScratchDir dir_;
    // Built with the fixture, so every question or dialog the windows raise goes to the fake
    // instead of blocking the test.
    test::FakeServices services_;
};

TEST_P(BatchScreenshots, BatchWindow) {
    TBatchEncodeList list;
    const char* names[] = {"/video/holiday.mpg", "/video/concert.mpg", "/video/lecture.mpg"};
    const char* texts[] = {"Succeeded", "File \"/video/concert.avi\" can not open, or unsupported.",
                           "It was not encoded."};
    for (int i = 0; i < 3; ++i) {
        TBatchEncodeItem& item = list.Add();
        item.Job.OutputFileName = names[i];
        item.Job.FirstSource().Video.SourceFileName = std::string(names[i]) + ".avi";
        // Msg looks the text up in the installed catalogue, so the Japanese run shows the
        // translated result texts.
        item.InformationText = Msg(texts[i]);
        // Only the first row is marked encoded, so the picture shows both checked and unchecked
        // rows.
        item.Encoded = i == 0;
    }
    gui::TBatchWindow w(list, QString());
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    ExpectNothingClipped(w, "batch window");
    Save(w, "batch-window-" + Suffix());

    gui::TBatchLogWindow log(
        QString::fromUtf8(Msg("Result of batch encode")),
        // The lines as the batch runner writes them in the language in force.
        {Format(Msg("Start: %s"), "2026-12-13 08:00:00"), Format(Msg("End: %s"), "2026-12-13 08:01:00"),
         Format(Msg("Dealing time: %s"), "00:01:00")},
        nullptr);
    log.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&log));
    Save(log, "batch-result-" + Suffix());

    gui::TShutdownWarning warning(nullptr, 60000);
    warning.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&warning));
    ExpectNothingClipped(warning, "shutdown warning");
    Save(warning, "batch-shutdown-" + Suffix());
}

TEST_P(BatchScreenshots, OptionsDialogPages) {
    gui::TOptionsDialog d;
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // Each tab is made current in turn so its widgets become visible; the clipping check skips
    // hidden widgets.
    for (int i = 0; i < d.Pages()->count(); ++i) {
        d.Pages()->setCurrentIndex(i);
        ExpectNothingClipped(d, d.Pages()->tabText(i));
        // Pages are numbered from 1, giving names such as options-1-en and options-2-ja.
        Save(d, QString("options-%1-%2").arg(i + 1).arg(Suffix()));
    }
}

// The name generator gives readable test names such as
// Languages/BatchScreenshots.BatchWindow/Japanese.
INSTANTIATE_TEST_SUITE_P(Languages, BatchScreenshots, ::testing::Values(kLanguageEnglish, kLanguageJapanese),
                         [](const auto& info) {
                             return info.param == kLanguageJapanese ? "Japanese" : "English";
                         });

} // namespace
} // namespace korvane
