// Encodes from the main window: a run on its own thread, Stop, closing during a
// run, the busy state, the overwrite and same-file checks, and the window's
// responsiveness while a 720x480 clip is encoded.
#include "MainGuiFixture.h"

#include "gui/JobPreviewForm.h"
#include "gui/LogWindow.h"
#include "gui/MainWindow.h"
#include "platform/UserFolders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <filesystem>

namespace korvane::gui::test {
namespace {

// Bytes in one 176x120 yuv420p frame: a full luma plane plus two quarter-size chroma planes,
// 176*120*1.5 = 31680.
constexpr size_t kFrame176 = 176 * 120 * 3 / 2;

// Frames that ffmpeg decodes from an output, and whether it complained.
size_t DecodedFrames(const std::string& path, std::string* errors) {
    // Integer division counts only whole frames, so a trailing partial frame is not counted.
    return korvane::test::DecodeToRaw(path, "yuv420p", errors).size() / kFrame176;
}

int ShownFrame(const TMainWindow& window) {
    // Reads the number before the '/' in the progress label, so "8/400" gives 8; text that is not
    // a number gives 0.
    return window.findChild<QLabel*>("StreamProgressLabel")->text().section('/', 0, 0).toInt();
}

class MainWindowEncodeTest : public MainWindowTest {
protected:
    // A window whose job encodes a 176x120 clip of frames pictures with sound.
    void Prepare(TMainWindow& window, int frames) {
        // The window proposes an output named after the clip, with .mpg, in the same folder; a
        // failing ASSERT here returns only from Prepare.
        clip = MakeClip("clip.avi", "176x120", "25", frames, true);
        window.SetVideoSource(Q(clip));
        output = window.Job().OutputFileName;
        ASSERT_EQ(output, dir.File("clip.mpg"));
    }
    // Allows two minutes, twice WaitFor's default.
    static bool WaitFinished(QSignalSpy& spy) {
        return WaitFor([&] { return spy.count() > 0; }, 120000);
    }
    std::string clip, output;
};

TEST_F(MainWindowEncodeTest, EncodeRunsToTheEndAndReportsProgressLogAndPreview) {
    TMainWindow window;
    Prepare(window, 12);
    QSignalSpy finished(&window, &TMainWindow::encodeFinished);
    QImage preview;
    // Keeps the last preview image that the worker sent.
    QObject::connect(window.Worker(), &TEncodeWorker::preview, &window,
                     [&](const QImage& p) { preview = p; });
    window.Encode();
    EXPECT_TRUE(window.Busy());
    ASSERT_TRUE(WaitFinished(finished));
    // The first argument of the first encodeFinished emission is the outcome, compared as an int.
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(TEncodeOutcome::Succeeded));
    EXPECT_FALSE(window.Busy());
    EXPECT_TRUE(services.shown.empty()) << S(services.shown.empty() ? QString() : services.shown[0].text);
    EXPECT_EQ(services.sounds, 1); // the finish sound
    EXPECT_EQ(window.findChild<QLabel*>("StreamProgressLabel")->text(), "12/12");
    EXPECT_FALSE(window.LogWindow()->Lines().isEmpty());
    EXPECT_FALSE(preview.isNull());
    std::string errors;
    EXPECT_EQ(DecodedFrames(output, &errors), 12u);
    EXPECT_TRUE(errors.empty()) << errors;
}

TEST_F(MainWindowEncodeTest, StopGivesACompleteShorterFile) {
    TMainWindow window;
    Prepare(window, 400);
    QSignalSpy finished(&window, &TMainWindow::encodeFinished);
    window.Encode();
    // Waits for frame 8, or for an early finish, so that the stop comes mid-run with some output
    // already written.
    ASSERT_TRUE(WaitFor([&] { return ShownFrame(window) >= 8 || finished.count() > 0; }));
    services.answers = {TAnswer::Yes};
    window.Stop();
    ASSERT_EQ(services.asked.size(), 1u);
    EXPECT_EQ(services.asked[0].title, "Abort");
    EXPECT_EQ(services.asked[0].text, "Abort encoding ?");
    // Stop is disabled as soon as the abort is confirmed, before the run has finished.
    EXPECT_FALSE(window.findChild<QPushButton*>("StopButton")->isEnabled());
    ASSERT_TRUE(WaitFinished(finished));
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(TEncodeOutcome::Aborted));
    EXPECT_TRUE(services.shown.empty()); // a stop is not an error
    EXPECT_EQ(services.sounds, 0);
    std::string errors;
    const size_t frames = DecodedFrames(output, &errors);
    EXPECT_GT(frames, 0u);
    // Fewer than 400 frames shows the run was cut short; more than 0 frames and no decoder errors
    // show that what was written can be decoded.
    EXPECT_LT(frames, 400u);
    EXPECT_TRUE(errors.empty()) << errors;
    const std::string probe = korvane::test::Probe(output, {"-show_entries", "stream=codec_type"});
    EXPECT_NE(probe.find("codec_type=video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
}

TEST_F(MainWindowEncodeTest, BusyStateRefusesEveryJobChange) {
    TMainWindow window;
    Prepare(window, 400);
    QSignalSpy finished(&window, &TMainWindow::encodeFinished);
    window.Encode();
    ASSERT_TRUE(window.Busy());
    for (const char* name : {"InputVideoFileNameEdit", "InputAudioFileNameEdit", "OutputFileNameEdit"})
        EXPECT_FALSE(window.findChild<QLineEdit*>(name)->isEnabled()) << name;
    EXPECT_FALSE(window.findChild<QComboBox*>("OutputStreamType")->isEnabled());
    for (const char* name : {"EncodeButton", "MPEGConfigLoadButton", "MPEGConfigEditButton"})
        EXPECT_FALSE(window.findChild<QPushButton*>(name)->isEnabled()) << name;
    EXPECT_TRUE(window.findChild<QPushButton*>("StopButton")->isEnabled());

    const std::string before = window.Job().OutputFileName;
    // Each entry changes the job or starts a run. While the window is busy, each must show exactly
    // one "Currently encoding" message.
    const std::vector<std::function<void()>> changes = {
        [&] { window.NewProject(); },
        [&] { window.OpenProject(); },
        [&] { window.LoadProject(Q(dir.File("any.kvp"))); },
        [&] { window.LoadSettings(); },
        [&] { window.SetVideoSource(Q(clip)); },
        [&] { window.SetAudioSource(Q(clip)); },
        [&] { window.SetOutputStreamType(0); },
        [&] { window.OpenDroppedFile(Q(clip)); },
        [&] { window.Encode(); },
        [&] { window.OutputFile(jobenum::OutputFileType::WAVE); },
        [&] { window.BrowseVideo(); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        services.shown.clear();
        changes[i]();
        ASSERT_EQ(services.shown.size(), 1u) << "change " << i;
        EXPECT_EQ(services.shown[0].text, "Currently encoding") << "change " << i;
    }
    // No refused change reached a question or an open dialog, so the refusal comes first.
    EXPECT_TRUE(services.asked.empty());
    EXPECT_TRUE(services.openFolders.empty());
    EXPECT_EQ(window.Job().OutputFileName, before);
    EXPECT_EQ(window.Job().MPEG.OutputStreamType, cfg::OutputStreamType::System_VideoAudio);
    window.Stop();
    ASSERT_TRUE(WaitFinished(finished));
    // The Encode call among the changes started no second run.
    EXPECT_EQ(finished.count(), 1); // one run only
    EXPECT_TRUE(window.findChild<QPushButton*>("EncodeButton")->isEnabled());
}

TEST_F(MainWindowEncodeTest, OverwriteIsAskedWhileBusyAndASourceIsNeverTheOutput) {
    TMainWindow window;
    Prepare(window, 6);
    // A three-byte file at the output path makes Encode ask before overwriting.
    korvane::test::WriteFileBytes(output, {1, 2, 3});
    bool busyDuringQuestion = false;
    // onAsk runs inside the question, so it captures the busy state at that moment.
    services.onAsk = [&] { busyDuringQuestion = window.Busy(); };
    services.answers = {TAnswer::No};
    window.Encode();
    ASSERT_EQ(services.asked.size(), 1u);
    EXPECT_EQ(services.asked[0].title, "Overwrite");
    EXPECT_EQ(services.asked[0].text,
              Q("File \"" + output + "\" already exists.\nDo you want to Overwrite?"));
    EXPECT_TRUE(busyDuringQuestion);
    EXPECT_FALSE(window.Busy());
    EXPECT_EQ(korvane::test::ReadFileBytes(output), (std::vector<uint8_t>{1, 2, 3}));

    // The output named as the source: refused before any question, the source untouched.
    const auto clipBytes = korvane::test::ReadFileBytes(clip);
    auto* edit = window.findChild<QLineEdit*>("OutputFileNameEdit");
    edit->setText(Q(clip));
    // setText does not emit textEdited, so the signal is sent by hand, as a person's typing would
    // send it, to reach the job.
    emit edit->textEdited(Q(clip));
    ASSERT_EQ(window.Job().OutputFileName, clip);
    services.asked.clear();
    window.findChild<QPushButton*>("EncodeButton")->click(); // the button shows what Encode raises
    // Nothing asked: the source check comes before the overwrite question, although the clip does
    // exist.
    EXPECT_TRUE(services.asked.empty());
    ASSERT_EQ(services.shown.size(), 1u);
    EXPECT_EQ(services.shown[0].title, "Application error");
    EXPECT_TRUE(services.shown[0].text.contains("is the source file")) << S(services.shown[0].text);
    EXPECT_FALSE(window.Busy());
    EXPECT_EQ(korvane::test::ReadFileBytes(clip), clipBytes);
}

TEST_F(MainWindowEncodeTest, OneOffOutputKeepsTheJobsOwnOutputName) {
    TMainWindow window;
    Prepare(window, 5);
    const std::string other = dir.File("other");
    // The name is queued without an extension, and the check below expects .mpg to have been
    // added.
    services.saveNames = {Q(other)};
    QSignalSpy finished(&window, &TMainWindow::encodeFinished);
    window.OutputFile(jobenum::OutputFileType::MPEG);
    ASSERT_TRUE(WaitFinished(finished));
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(TEncodeOutcome::Succeeded));
    // The one-off run leaves the job's own output name as it was, and no file is written under
    // that name.
    EXPECT_EQ(window.Job().OutputFileName, output);
    EXPECT_FALSE(std::filesystem::exists(output));
    std::string errors;
    EXPECT_EQ(DecodedFrames(other + ".mpg", &errors), 5u);
    EXPECT_TRUE(errors.empty()) << errors;
}

TEST_F(MainWindowEncodeTest, ClosingDuringAnEncodeAsksAndWaitsForTheRun) {
    auto window = std::make_unique<TMainWindow>();
    Prepare(*window, 400);
    window->show();
    QSignalSpy finished(window.get(), &TMainWindow::encodeFinished);
    window->Encode();
    // Waits for frame 2, so that the close lands during the run.
    ASSERT_TRUE(WaitFor([&] { return ShownFrame(*window) >= 2; }));

    services.answers = {TAnswer::No};
    // Answering No to the abort question keeps the window open, and the worker keeps running with
    // no stop requested.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(services.asked.back().text, "Abort encoding ?");
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Worker()->Running());
    EXPECT_FALSE(window->Worker()->StopRequested());
    const int reached = ShownFrame(*window);
    // Progress more than two frames past the point of the close shows the run went on.
    ASSERT_TRUE(WaitFor([&] { return ShownFrame(*window) > reached + 2; })); // still encoding

    services.answers = {TAnswer::Yes};
    // After a Yes, close still returns false; the window hides later, once the run has finished.
    EXPECT_FALSE(window->close()); // closes only once the run has returned
    EXPECT_TRUE(window->Worker()->StopRequested());
    ASSERT_TRUE(WaitFinished(finished));
    ASSERT_TRUE(WaitFor([&] { return !window->isVisible(); }, 5000));
    // The own job was kept for the next start, and the stopped output is complete.
    const std::string current = platform::UserConfigFolder() + "CurrentCfg.kvp";
    ASSERT_TRUE(std::filesystem::exists(current));
    TMPEGEncodeJob kept;
    kept.LoadFromFile(current);
    EXPECT_EQ(kept.OutputFileName, output);
    std::string errors;
    EXPECT_GT(DecodedFrames(output, &errors), 0u);
    EXPECT_TRUE(errors.empty()) << errors;
}

TEST_F(MainWindowEncodeTest, ASaveThatFailsIsShown) {
    TMainWindow window;
    // A folder that does not exist makes the save fail.
    window.SetCurrentJobFile(Q(dir.File("missing-folder/CurrentCfg.kvp")));
    EXPECT_FALSE(window.SaveCurrentJob());
    ASSERT_EQ(services.shown.size(), 1u);
    EXPECT_TRUE(services.shown[0].text.contains("could not be saved")) << S(services.shown[0].text);
}

TEST_F(MainWindowEncodeTest, TheEventLoopStaysResponsiveWhileEncoding720x480) {
    TMainWindow window;
    const std::string big = MakeClip("big.avi", "720x480", "30000/1001", 20, true);
    window.SetVideoSource(Q(big));
    window.show();
    QSignalSpy finished(&window, &TMainWindow::encodeFinished);
    QElapsedTimer clock;
    qint64 last = -1, worst = 0;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    // Each tick records the gap since the previous one and keeps the longest.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (last >= 0) worst = std::max(worst, now - last);
        last = now;
        ++ticks;
    });
    // The clock and the timer start only after Encode returns, so time spent inside Encode itself
    // is not measured.
    window.Encode();
    clock.start();
    timer.start();
    // The test's own loop only waits for events, as the program's does.
    QEventLoop loop;
    QObject::connect(&window, &TMainWindow::encodeFinished, &loop, &QEventLoop::quit);
    // The loop ends after three minutes even if no finish arrives.
    QTimer::singleShot(180000, &loop, &QEventLoop::quit);
    // A run that has already finished emitted its quit before the loop existed, so exec is
    // skipped.
    if (finished.count() == 0) loop.exec();
    timer.stop();
    // The check below passes a gap under 100 ms, or a longer one under a quarter of the run: 150
    // ms in a 1000 ms run passes (600 < 1000), and 300 ms fails (1200 > 1000).
    const qint64 total = clock.elapsed();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(TEncodeOutcome::Succeeded));
    // More than five ticks shows the timer kept firing during the run.
    EXPECT_GT(ticks, 5);
    // An encode on the window's thread would stall the timer for the whole run; a
    // busy machine may delay single ticks, so a gap counts only when it is long both
    // in itself and against the run.
    EXPECT_TRUE(worst < 100 || worst * 4 < total)
        << "longest gap between timer ticks " << worst << " ms of " << total << " ms; " << ticks << " ticks";
}

} // namespace
} // namespace korvane::gui::test
