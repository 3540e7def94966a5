// The batch window over the real encode run: three items with a failure, a stop
// during the second item, "finish after this one" with the shutdown warning, and
// the state file saved after every change and every item. Outputs are checked by
// ffprobe's decode.
#include "BatchFakeServices.h"
#include "app/Messages.h"
#include "app/Option.h"
#include "gui/batch/BatchWindow.h"
#include "job/BatchEncodeList.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace korvane {
namespace {

using gui::TBatchWindow;

// Counts non-overlapping occurrences; used to count result lines in the result window's text.
int Count(const QString& text, const QString& what) {
    return text.count(what);
}

class BatchWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // StateFile below lies inside this folder, so each test starts without a saved batch and
        // reads back only what its own window wrote.
        setenv("XDG_CONFIG_HOME", dir_.File("config").c_str(), 1);
        gui::InstallBatchCatalogue();
        SelectLanguage(kLanguageEnglish);
        TEnvironmentOptions env;
        // Temporary files of the encode go into the scratch folder, which is removed with the
        // test.
        env.TempFolderName = dir_.Path();
        // The path need not exist: the fake only records the name, and the tests compare against
        // it.
        env.EncodeFinish = "/finish.wav";
        SetEnvironment(env);
    }
    // The scratch folder goes away with the test: later tests get the defaults.
    void TearDown() override { SetEnvironment(TEnvironmentOptions()); }

    std::string F(const std::string& name) const { return dir_.File(name); }

    void Video(const std::string& name, int frames) {
        // The built-in test pattern written as uncompressed frames, so each source has exactly the
        // requested number of frames.
        const auto r = test::Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc=size=64x48:rate=25", "-frames:v", std::to_string(frames), "-c:v",
                                  "rawvideo", "-pix_fmt", "bgr24", F(name)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    // An MPEG-1 video-only job at 25 fps.
    TMPEGEncodeJob Job(const std::string& video, const std::string& output) {
        return test::SmallVideoJob(F(video), F(output));
    }


    // out1..out3.mpg from a.avi, b.avi, a.avi.
    void ThreeItems(TBatchEncodeList& list) {
        // Eight and six frames let the frame counts tell outputs from a.avi apart from the one
        // from b.avi.
        Video("a.avi", 8);
        Video("b.avi", 6);
        list.Add().Job.Assign(Job("a.avi", "out1.mpg"));
        list.Add().Job.Assign(Job("b.avi", "out2.mpg"));
        list.Add().Job.Assign(Job("a.avi", "out3.mpg"));
    }

    int Frames(const std::string& file) {
        const std::string out = test::Probe(
            file, {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"});
        const size_t at = out.find("nb_read_frames=");
        // Reads the number after the 15-character key; -1 when ffprobe printed no count, as for a
        // missing or undecodable file.
        return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 15);
    }

    bool Exists(const std::string& file) { return std::ifstream(file).good(); }

    // Runs the list to its end (the result window or the shutdown closes it).
    void RunToEnd(TBatchWindow& w) {
        // The spy is made before Run so a quickly signalled finish is not missed.
        QSignalSpy finished(&w, &TBatchWindow::runFinished);
        w.Run();
        // Run returns while the encode goes on; qWaitFor keeps processing events so updates from
        // the run reach the window.
        ASSERT_TRUE(w.Running());
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 60000));
        EXPECT_FALSE(w.Running());
    }

    TBatchEncodeList Saved() {
        TBatchEncodeList saved;
        // Reads the list back from disk, independent of the in-memory list the window edits.
        saved.LoadFromFile(StateFile());
        return saved;
    }
    std::string StateFile() const { return F("config/korvane/CurrentBatch.kvb"); }

    test::ScratchDir dir_;
    test::FakeServices services_;
};

// An encoder that holds the item writing holdOutput until release() is true, then
// encodes it for real.
gui::TBatchEncoderFactory Holding(std::string holdOutput, std::function<bool()> release) {
    // Each call of the factory builds the real encoder for the given run options and wraps it.
    return [holdOutput, release](const TEncodeRunBatchOptions& options) {
        const TBatchEncoder real = EncodeRunBatchEncoder(options);
        return [real, holdOutput, release](const TMPEGEncodeJob& job) {
            // Only the job with the named output is held; every other job goes straight to the
            // real encoder.
            if (job.OutputFileName == holdOutput) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                // Polls every 5 ms and gives up after 30 seconds, so a release that never comes
                // makes the test fail instead of hang.
                while (!release() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // After the hold the real encoder runs the job as usual.
            return real(job);
        };
    };
}

TEST_F(BatchWindowTest, ThreeItemsWithAFailureThenARerunTakesOnlyTheFailedOne) {
    TBatchEncodeList list;
    ThreeItems(list);
    // Hiding b.avi makes the second item fail to open while the first and third can still be
    // encoded.
    ASSERT_EQ(rename(F("b.avi").c_str(), F("b.hidden").c_str()), 0);
    TBatchWindow w(list, QString::fromStdString(StateFile()));
    w.SetResultLogFileName(QString::fromStdString(F("ResultLog.txt")));
    w.show();
    // Spies and the status collector are set up before the run so every signal of it is recorded.
    QSignalSpy busy(&w, &TBatchWindow::busyChanged);
    QSignalSpy started(&w, &TBatchWindow::itemStarted);
    QStringList statuses;
    QObject::connect(&w, &TBatchWindow::statusChanged, [&](const QString& s) { statuses << s; });
    RunToEnd(w);

    ASSERT_EQ(list.Count(), 3u);
    EXPECT_TRUE(list[0].Encoded);
    EXPECT_FALSE(list[1].Encoded);
    EXPECT_TRUE(list[2].Encoded);
    EXPECT_EQ(list[0].InformationText, "Succeeded");
    // The failure text names the missing source file.
    EXPECT_NE(list[1].InformationText.find(F("b.avi")), std::string::npos) << list[1].InformationText;
    EXPECT_EQ(list[2].InformationText, "Succeeded");
    // Column 2 of the row shows the same information text as the list item.
    EXPECT_EQ(w.List()->topLevelItem(1)->text(2).toStdString(), list[1].InformationText);
    // The row's check box follows the item's Encoded flag.
    EXPECT_EQ(w.List()->topLevelItem(0)->checkState(0), Qt::Checked);
    EXPECT_EQ(Frames(F("out1.mpg")), 8);
    EXPECT_EQ(Frames(F("out3.mpg")), 8);
    EXPECT_FALSE(Exists(F("out2.mpg")));
    // While the second item runs, one item is left after it, hence "Remaining 1".
    EXPECT_TRUE(
        statuses.contains(QString::fromStdString("Outputting to " + F("out2.mpg") + " ... (Remaining 1)")))
        << statuses.join('\n').toStdString();
    // The status line is empty once the run has ended.
    EXPECT_EQ(w.StatusText(), "");
    ASSERT_EQ(started.count(), 3);
    // itemStarted carries the item's index, here 1 for the failing item.
    EXPECT_EQ(started[1][0].toInt(), 1);
    // busyChanged fires exactly twice: true when the run starts, false when it ends.
    ASSERT_EQ(busy.count(), 2);
    EXPECT_TRUE(busy[0][0].toBool());
    EXPECT_FALSE(busy[1][0].toBool());

    // The result window shows every block; the file it came from is gone once shown.
    ASSERT_NE(w.ResultWindow(), nullptr);
    EXPECT_TRUE(w.ResultWindow()->isVisible());
    EXPECT_EQ(w.ResultWindow()->windowTitle(), "Result of batch encode");
    const QString log = w.ResultWindow()->Text();
    EXPECT_EQ(Count(log, "  Result: Succeeded"), 2) << log.toStdString();
    EXPECT_EQ(Count(log, "  Result: "), 3) << log.toStdString();
    // The log file written during the run is deleted once its text is in the result window.
    EXPECT_FALSE(Exists(F("ResultLog.txt")));
    // The finish sound plays once with the configured path, even though one item failed.
    EXPECT_EQ(services_.sounds, QStringList{"/finish.wav"});

    // The state after the run is on disk.
    TBatchEncodeList saved = Saved();
    ASSERT_EQ(saved.Count(), 3u);
    EXPECT_TRUE(saved[0].Encoded);
    EXPECT_FALSE(saved[1].Encoded);
    EXPECT_TRUE(saved[2].Encoded);

    // A second run takes only the failed item.
    ASSERT_EQ(rename(F("b.hidden").c_str(), F("b.avi").c_str()), 0);
    statuses.clear();
    RunToEnd(w);
    EXPECT_EQ(statuses.filter("Outputting to ").size(), 1) << statuses.join('\n').toStdString();
    EXPECT_EQ(Frames(F("out2.mpg")), 6);
    for (size_t i = 0; i < list.Count(); ++i)
        EXPECT_TRUE(list[i].Encoded) << i;
    EXPECT_TRUE(Saved()[1].Encoded);

    // Everything is encoded: answering No to "Encode again" runs nothing.
    services_.answers = {gui::TAnswer::No};
    QSignalSpy again(&w, &TBatchWindow::runFinished);
    w.Run();
    // Run returns at once without starting, so no runFinished signal follows.
    EXPECT_FALSE(w.Running());
    EXPECT_EQ(again.count(), 0);
    ASSERT_FALSE(services_.questions.isEmpty());
    EXPECT_TRUE(services_.questions.last().startsWith("Encode again: There are no project"))
        << services_.questions.last().toStdString();
}

TEST_F(BatchWindowTest, StopDuringTheSecondItem) {
    TBatchEncodeList list;
    ThreeItems(list);
    TBatchWindow w(list, QString::fromStdString(StateFile()));
    w.SetResultLogFileName(QString::fromStdString(F("ResultLog.txt")));
    // Item 2 is held until the abort flag is set, so the stop is certain to land while it is
    // working.
    w.SetEncoderFactory(Holding(F("out2.mpg"), [&w] { return w.AbortFlag().load(); }));
    QSignalSpy finished(&w, &TBatchWindow::runFinished);
    w.Run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list[1].Working; }, 30000));
    // The item being encoded can not be deleted.
    w.List()->topLevelItem(1)->setSelected(true);
    // Deleting a working row is refused with a message, leaving the list unchanged.
    w.DeleteSelected();
    EXPECT_EQ(list.Count(), 3u);
    ASSERT_FALSE(services_.messages.isEmpty());
    EXPECT_TRUE(
        services_.messages.last().contains("can not be deleted from list because it is currently working."));
    // Stopping asks first; No keeps running.
    services_.answers = {gui::TAnswer::No, gui::TAnswer::Yes};
    w.Abort();
    EXPECT_FALSE(w.AbortFlag().load());
    w.Abort();
    EXPECT_TRUE(w.AbortFlag().load());
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 60000));
    // The finished signal's argument is true after a stop and false in the finish-after-this test
    // below.
    EXPECT_TRUE(finished[0][0].toBool());

    EXPECT_EQ(list[0].InformationText, "Succeeded");
    EXPECT_EQ(list[1].InformationText, "Aborted by user");
    // Items after the stopped one are never started and get the not-encoded text.
    EXPECT_EQ(list[2].InformationText, "It was not encoded.");
    EXPECT_FALSE(list[1].Encoded);
    EXPECT_FALSE(list[2].Encoded);
    EXPECT_EQ(Frames(F("out1.mpg")), 8);
    EXPECT_FALSE(Exists(F("out3.mpg")));
    // A stopped run plays no finish sound and never shuts down.
    EXPECT_TRUE(services_.sounds.isEmpty());
    EXPECT_EQ(services_.shutdowns, 0);
    ASSERT_NE(w.ResultWindow(), nullptr);
    // Only item 3 carries the not-encoded line in the result window; item 2 reads as aborted.
    EXPECT_EQ(Count(w.ResultWindow()->Text(), "  Result: It was not encoded."), 1);
    // The aborted state reaches the state file as well.
    EXPECT_EQ(Saved()[1].InformationText, "Aborted by user");
}

TEST_F(BatchWindowTest, FinishAfterThisOneThenTheShutdownWarningRunsOut) {
    TBatchEncodeList list;
    ThreeItems(list);
    TBatchWindow w(list, QString::fromStdString(StateFile()));
    w.SetResultLogFileName(QString::fromStdString(F("ResultLog.txt")));
    // Steps of 1 ms let the shutdown warning count down at once.
    w.SetShutdownStepMilliseconds(1);
    // Item 1 is held until finish-after-this is set, so the request arrives while it is working.
    w.SetEncoderFactory(Holding(F("out1.mpg"), [&w] { return w.FinishAfterThisFlag().load(); }));
    QSignalSpy finished(&w, &TBatchWindow::runFinished);
    w.Run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list[0].Working; }, 30000));
    // The box is cleared at the start of a run and can be ticked while it runs.
    EXPECT_FALSE(w.ShutdownBox()->isChecked());
    w.ShutdownBox()->setChecked(true);
    // Sets the flag, which releases the held encode; item 1 completes and the run stops before
    // item 2.
    w.FinishAfterThis();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 60000));
    // Not a stop: the finished signal's argument is false.
    EXPECT_FALSE(finished[0][0].toBool());

    EXPECT_EQ(list[0].InformationText, "Succeeded");
    EXPECT_EQ(list[1].InformationText, "It was not encoded.");
    EXPECT_EQ(list[2].InformationText, "It was not encoded.");
    EXPECT_EQ(Frames(F("out1.mpg")), 8);
    EXPECT_FALSE(Exists(F("out2.mpg")));
    // The warning ran out: the machine goes down and the log stays for the next start.
    EXPECT_EQ(services_.shutdowns, 1);
    // The shutdown path opens no result window.
    EXPECT_EQ(w.ResultWindow(), nullptr);
    const std::vector<std::string> log = ReadLogFile(F("ResultLog.txt"));
    ASSERT_GE(log.size(), 3u);
    // rfind from position 0 is a starts-with test: the second log line begins with "End: " and has
    // a time after it.
    EXPECT_EQ(log[1].rfind("End: ", 0), 0u);
    EXPECT_GT(log[1].size(), 5u);
    EXPECT_EQ(std::count(log.begin(), log.end(), "  Result: It was not encoded."), 2);
    // The box is cleared again once the shutdown has been requested.
    EXPECT_FALSE(w.ShutdownBox()->isChecked());
}

TEST_F(BatchWindowTest, CancellingTheShutdownWarningPlaysTheSoundAndShowsTheResult) {
    TBatchEncodeList list;
    Video("a.avi", 4);
    list.Add().Job.Assign(Job("a.avi", "one.mpg"));
    TBatchWindow w(list, QString());
    w.SetResultLogFileName(QString::fromStdString(F("ResultLog.txt")));
    // A one-minute step keeps the warning up long enough for the key press to cancel it.
    w.SetShutdownStepMilliseconds(60000);
    // The item is held until the box is ticked, so the box is set before the run can end.
    w.SetEncoderFactory(Holding(F("one.mpg"), [&w] { return w.ShutdownBox()->isChecked(); }));
    QSignalSpy finished(&w, &TBatchWindow::runFinished);
    w.Run();
    w.ShutdownBox()->setChecked(true);
    // The warning is modal: press a key in it once it is up.
    bool cancelled = false;
    // Retries every 10 ms through single-shot timers until the modal warning is active, then
    // presses Space on it; it stops retrying once the run has finished.
    std::function<void()> pressKey = [&] {
        if (auto* warning = qobject_cast<gui::TShutdownWarning*>(QApplication::activeModalWidget())) {
            QTest::keyClick(warning, Qt::Key_Space);
            cancelled = true;
        } else if (finished.count() == 0) {
            QTimer::singleShot(10, pressKey);
        }
    };
    // The timers fire from the event processing in qWaitFor or in the warning's own modal loop.
    QTimer::singleShot(10, pressKey);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 60000));
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(services_.shutdowns, 0);
    // Cancelling plays the finish sound once, shows the result window and deletes the log file.
    EXPECT_EQ(services_.sounds.size(), 1);
    ASSERT_NE(w.ResultWindow(), nullptr);
    EXPECT_FALSE(Exists(F("ResultLog.txt")));
    EXPECT_EQ(Frames(F("one.mpg")), 4);
}

TEST_F(BatchWindowTest, AnItemAddedDuringARunIsEncodedInTheSameRun) {
    Video("a.avi", 4);
    TBatchEncodeList list;
    list.Add().Job.Assign(Job("a.avi", "first.mpg"));
    TBatchWindow w(list, QString::fromStdString(StateFile()));
    w.SetResultLogFileName(QString());
    std::atomic<bool> added{false};
    w.SetEncoderFactory(Holding(F("first.mpg"), [&added] { return added.load(); }));
    QSignalSpy finished(&w, &TBatchWindow::runFinished);
    w.Run();
    ASSERT_TRUE(QTest::qWaitFor([&] { return list[0].Working; }, 30000));
    // Added while item 1 is held; the state file already holds both items before the held encode
    // is released.
    w.AddJob(Job("a.avi", "second.mpg"));
    EXPECT_EQ(Saved().Count(), 2u);
    // Releases the first item; the same run then picks up the new one.
    added = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() > 0; }, 60000));
    EXPECT_TRUE(list[0].Encoded);
    EXPECT_TRUE(list[1].Encoded);
    EXPECT_EQ(Frames(F("second.mpg")), 4);
}

TEST_F(BatchWindowTest, DroppedFilesAreAddedAndOthersPassedOver) {
    Video("a.avi", 4);
    Job("a.avi", "d.mpg").SaveToFile(F("d.kvp"), false);
    // junk.txt is neither a project nor a list and is passed over without a message.
    test::WriteFileBytes(F("junk.txt"), {'x'});
    TBatchEncodeList list;
    TBatchWindow w(list, QString::fromStdString(StateFile()));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(F("junk.txt"))),
                  QUrl::fromLocalFile(QString::fromStdString(F("d.kvp")))});
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // Straight to the window: the application routes drops only during a real drag.
    static_cast<QObject&>(w).event(&drop);
    // Only the project file became a row.
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list[0].Job.OutputFileName, F("d.mpg"));
    EXPECT_EQ(Saved().Count(), 1u);
    EXPECT_TRUE(services_.messages.isEmpty());
}

TEST_F(BatchWindowTest, StateFileFollowsEveryChange) {
    Video("a.avi", 4);
    TMPEGEncodeJob project = Job("a.avi", "p.mpg");
    project.SaveToFile(F("p.kvp"), true);
    TBatchEncodeList other;
    other.Add().Job.Assign(Job("a.avi", "l1.mpg"));
    other.Add().Job.Assign(Job("a.avi", "l2.mpg"));
    other[1].Encoded = true;
    other.SaveToFile(F("L.kvb"));

    TBatchEncodeList list;
    TBatchWindow w(list, QString::fromStdString(StateFile()));
    // An empty list has nothing to run.
    w.Run();
    EXPECT_FALSE(w.Running());
    ASSERT_FALSE(services_.messages.isEmpty());
    EXPECT_TRUE(services_.messages.last().endsWith("No project has registered."));

    w.AddJob(Job("a.avi", "j.mpg"));
    ASSERT_EQ(Saved().Count(), 1u);
    // A project file and a batch list through the add button.
    services_.files = {QString::fromStdString(F("p.kvp")), QString::fromStdString(F("L.kvb"))};
    w.AddFiles();
    ASSERT_EQ(list.Count(), 4u);
    {
        TBatchEncodeList saved = Saved();
        ASSERT_EQ(saved.Count(), 4u);
        EXPECT_EQ(saved[1].Job.OutputFileName, F("p.mpg"));
        EXPECT_EQ(saved[3].Job.OutputFileName, F("l2.mpg"));
        // The list's Encoded flag on its second item survives the import.
        EXPECT_TRUE(saved[3].Encoded);
    }
    // Neither a list nor a project: a message, nothing added.
    test::WriteFileBytes(F("junk.kvp"), {'n', 'o'});
    services_.files = {QString::fromStdString(F("junk.kvp"))};
    w.AddFiles();
    EXPECT_EQ(list.Count(), 4u);
    // An unreadable file is reported by name and nothing is added.
    EXPECT_TRUE(services_.messages.last().contains("junk.kvp"));

    // Moving down and up.
    w.List()->topLevelItem(0)->setSelected(true);
    // MoveSelected(1) moves the selected row 0 down to 1; MoveSelected(-1) moves it back.
    w.MoveSelected(1);
    EXPECT_EQ(Saved()[1].Job.OutputFileName, F("j.mpg"));
    w.MoveSelected(-1);
    EXPECT_EQ(Saved()[0].Job.OutputFileName, F("j.mpg"));
    // A row dragged onto the last row.
    w.MoveRow(0, 3);
    EXPECT_EQ(Saved()[3].Job.OutputFileName, F("j.mpg"));
    EXPECT_EQ(w.List()->topLevelItem(3)->text(0).toStdString(), F("j.mpg"));
    w.MoveRow(3, 0);
    EXPECT_EQ(Saved()[0].Job.OutputFileName, F("j.mpg"));

    // The row's check box is the encoded mark.
    w.List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // Ticking the box sets Encoded and saves it at once.
    EXPECT_TRUE(list[0].Encoded);
    EXPECT_TRUE(Saved()[0].Encoded);

    // The row menu's changes clear the mark; a new output kind asks for its file.
    w.ChangeOutputStreamType(cfg::OutputStreamType::System_VideoAudio);
    EXPECT_FALSE(list[0].Encoded);
    EXPECT_EQ(Saved()[0].Job.MPEG.OutputStreamType, cfg::OutputStreamType::System_VideoAudio);
    w.List()->topLevelItem(0)->setCheckState(0, Qt::Checked);
    // The new output kind asks for its file, and the fake hands over this name.
    services_.files = {QString::fromStdString(F("j.avi"))};
    w.ChangeOutputKind(jobenum::OutputFileType::AVI);
    {
        TBatchEncodeList saved = Saved();
        EXPECT_FALSE(saved[0].Encoded);
        EXPECT_EQ(saved[0].Job.OutputFileType, jobenum::OutputFileType::AVI);
        EXPECT_EQ(saved[0].Job.OutputConfig_AVI.OutputFileName, F("j.avi"));
        // The MPEG output name stays as it was; only the AVI setting gets the new file.
        EXPECT_EQ(saved[0].Job.OutputFileName, F("j.mpg"));
    }
    EXPECT_TRUE(w.List()->topLevelItem(0)->text(0).contains("j.avi"));

    // Deleting asks; No keeps the rows.
    services_.answers = {gui::TAnswer::No};
    // Row 0, j.mpg, is still selected; with No the state file keeps all four rows.
    w.DeleteSelected();
    EXPECT_EQ(Saved().Count(), 4u);
    services_.answers = {gui::TAnswer::Yes};
    w.DeleteSelected();
    EXPECT_EQ(services_.questions.last(), "Delete project: Delete selected project?");
    ASSERT_EQ(Saved().Count(), 3u);
    // After Yes the selected j.mpg is gone and p.mpg moves up to row 0.
    EXPECT_EQ(Saved()[0].Job.OutputFileName, F("p.mpg"));

    // Saving and loading a list in text form.
    w.SaveList(QString::fromStdString(F("copy.kvb")), true);
    const std::vector<uint8_t> text = test::ReadFileBytes(F("copy.kvb"));
    ASSERT_FALSE(text.empty());
    // The text form carries the list's type name in readable text.
    EXPECT_NE(std::string(text.begin(), text.end()).find("TKorvaneBatchEncodeList"), std::string::npos);
    services_.answers = {gui::TAnswer::Yes};
    // Clearing asks first; Yes is scripted, and the saved list becomes empty.
    w.ClearList();
    EXPECT_EQ(Saved().Count(), 0u);
    w.LoadList(QString::fromStdString(F("copy.kvb")));
    EXPECT_EQ(Saved().Count(), 3u);
    // Loading fills both the list and the tree with the three saved rows.
    EXPECT_EQ(w.List()->topLevelItemCount(), 3);
}

TEST_F(BatchWindowTest, AStateFileThatCanNotBeWrittenIsReported) {
    // A regular file named plain stands where a folder is needed, so the state file under it can
    // not be created.
    test::WriteFileBytes(F("plain"), {'x'});
    TBatchEncodeList list;
    TBatchWindow w(list, QString::fromStdString(F("plain/CurrentBatch.kvb")));
    w.AddJob(TMPEGEncodeJob());
    // The job is still added to the list; only saving it is reported.
    EXPECT_EQ(list.Count(), 1u);
    ASSERT_FALSE(services_.messages.isEmpty());
    EXPECT_TRUE(services_.messages.last().contains("can not be saved"))
        << services_.messages.last().toStdString();
}

} // namespace
} // namespace korvane
