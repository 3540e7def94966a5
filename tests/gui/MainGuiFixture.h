/*
 * Stands in for the person at the keyboard. TFakeServices replaces the program's questions,
 * dialogs, sounds and shutdown with queues that a test fills before a call, and with lists that
 * record what the window asked or showed for the test to check afterwards. MainWindowTest installs
 * that fake with SetGuiServices before each test and removes it afterwards, points XDG_CONFIG_HOME
 * at the test's scratch folder, and resets the environment options. WaitFor keeps the Qt event
 * loop turning, so signals from an encode run are delivered while a test waits, and MakeClip runs
 * ffmpeg to write source clips into the same folder.
 */
#pragma once
// What the main window's tests share: services that answer for a person, a
// private configuration folder, and small media files made with ffmpeg.
#include "app/Messages.h"
#include "app/Option.h"
#include "gui/GuiText.h"
#include "gui/Services.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace korvane::gui::test {

struct TAsked {
    QString title, text;
};

class TFakeServices final : public TGuiServices {
public:
    std::deque<TAnswer> answers; // then Yes
    std::deque<QString> openNames, saveNames;
    std::deque<int> saveFilters;
    std::vector<TAsked> asked, shown;
    std::vector<QString> openFolders, saveProposals;
    int sounds = 0, shutdowns = 0;
    std::vector<int> priorities;

    std::function<void()> onAsk; // runs inside each question

    // Records the question before onAsk runs, so onAsk already finds it in asked; then takes the
    // front queued answer, or Yes once the queue is empty.
    TAnswer Ask(QWidget*, const QString& title, const QString& text, TQuestion) override {
        asked.push_back({title, text});
        if (onAsk) onAsk();
        if (answers.empty()) return TAnswer::Yes;
        const TAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void Show(QWidget*, const QString& title, const QString& text, TMessageKind) override {
        shown.push_back({title, text});
    }
    // Records the folder it was offered, then returns the next queued name, or an empty name once
    // openNames runs out.
    QString OpenFileName(QWidget*, const QString&, const QString& folder, const QString&) override {
        openFolders.push_back(folder);
        return Next(openNames);
    }
    // Draws on the same openNames queue as OpenFileName; an empty name gives an empty list, so at
    // most one file is returned.
    QStringList OpenFileNames(QWidget*, const QString&, const QString&, const QString&) override {
        const QString n = Next(openNames);
        return n.isEmpty() ? QStringList{} : QStringList{n};
    }
    QString SaveFileName(QWidget*, const QString&, const QString& proposal, const QString&) override {
        saveProposals.push_back(proposal);
        return Next(saveNames);
    }
    QString SaveFileNameWithFilter(QWidget* p, const QString& c, const QString& proposal, const QString& f,
                                   int* index) override {
        // A null index leaves the filter queue untouched; otherwise the front filter is taken, or
        // 0 when none is queued. The name comes from SaveFileName, so the proposal is recorded
        // there too.
        if (index) {
            *index = saveFilters.empty() ? 0 : saveFilters.front();
            if (!saveFilters.empty()) saveFilters.pop_front();
        }
        return SaveFileName(p, c, proposal, f);
    }
    QString FolderName(QWidget*, const QString&, const QString&) override { return {}; }
    QDateTime Now() override { return QDateTime::currentDateTime(); }
    void PlayFinishSound(const QString&) override { ++sounds; }
    bool Shutdown() override {
        ++shutdowns;
        return true;
    }
    void SetProcessPriority(int nice) override { priorities.push_back(nice); }

private:
    static QString Next(std::deque<QString>& q) {
        if (q.empty()) return {};
        QString n = q.front();
        q.pop_front();
        return n;
    }
};

// Every test: fake services, English texts, a configuration folder of its own.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Configuration written during the test goes to the scratch folder, which is removed with
        // the fixture.
        setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
        SetGuiServices(&services);
        InstallGuiCatalogue();
        SelectLanguage(kLanguageEnglish);
        // The defaults, not what an earlier test of this program left in force.
        SetEnvironment(TEnvironmentOptions());
    }
    void TearDown() override { SetGuiServices(nullptr); }

    // Runs the event loop until done() or the time-out (ms); false on time-out.
    template <typename F> static bool WaitFor(F done, int timeoutMs = 60000) {
        QElapsedTimer t;
        t.start();
        // The time-out is checked before each pass, so a done() that never turns true returns
        // false shortly after timeoutMs; the 2 ms sleep keeps the loop from spinning.
        while (!done()) {
            if (t.elapsed() > timeoutMs) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }

    // A clip made by ffmpeg: size "WxH", rate "30000/1001", frames, with sound or not.
    std::string MakeClip(const std::string& name, const std::string& size, const std::string& rate,
                         int frames, bool sound) {
        const std::string path = dir.File(name);
        std::vector<std::string> args = {
            "ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=" + rate};
        // The sine source is a second lavfi input and does not end by itself, so -shortest below
        // cuts the sound to the video's length.
        if (sound) args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000"});
        args.insert(args.end(), {"-frames:v", std::to_string(frames), "-c:v", "mjpeg", "-q:v", "8"});
        if (sound) args.insert(args.end(), {"-c:a", "pcm_s16le", "-shortest"});
        args.push_back(path);
        const auto r = korvane::test::Run(args);
        // EXPECT, not ASSERT: a failed ffmpeg run is reported, but the path is still returned to
        // the caller.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return path;
    }

    korvane::test::ScratchDir dir;
    TFakeServices services;
};

} // namespace korvane::gui::test
