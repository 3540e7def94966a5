/*
 * A fake window-services object that registers itself as the process-wide services while it lives,
 * so questions, messages, dialogs, sounds and shutdowns raised by the code under test reach it
 * instead of real windows. Tests fill `answers` and `files` before the call that consumes them,
 * then read `questions`, `messages`, `sounds` and `shutdowns` afterwards. Registration is one
 * global pointer, and the destructor clears it unconditionally, so only one instance should be
 * alive at a time.
 */
#pragma once
// Window services for the batch and options tests: scripted answers, remembered
// messages, sounds and shutdowns, and file dialogs that return what the test chose.
#include "gui/Services.h"
#include "job/MPEGEncodeJob.h"

#include <QStringList>

#include <deque>

namespace korvane::test {

class FakeServices final : public gui::TGuiServices {
public:
    FakeServices() { gui::SetGuiServices(this); }
    ~FakeServices() override { gui::SetGuiServices(nullptr); }

    gui::TAnswer Ask(QWidget*, const QString& title, const QString& text, gui::TQuestion) override {
        questions << title + ": " + text;
        // With nothing scripted every confirmation is answered Yes, so tests that never set
        // answers go straight through.
        if (answers.empty()) return gui::TAnswer::Yes;
        const gui::TAnswer a = answers.front();
        answers.pop_front();
        return a;
    }
    void Show(QWidget*, const QString& title, const QString& text, gui::TMessageKind) override {
        messages << title + ": " + text;
    }
    QString OpenFileName(QWidget*, const QString&, const QString&, const QString&) override {
        // All single-file dialogs share one queue: each call takes the front name, and an empty
        // queue gives an empty string.
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QStringList OpenFileNames(QWidget*, const QString&, const QString&, const QString&) override {
        // Hands over and empties the whole queue, so a later single-file call in the same test
        // gets nothing.
        QStringList all = files;
        files.clear();
        return all;
    }
    QString SaveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QString FolderName(QWidget*, const QString&, const QString&) override {
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QDateTime Now() override { return QDateTime::currentDateTime(); }
    void PlayFinishSound(const QString& name) override { sounds << name; }
    bool Shutdown() override {
        // Counts the request and reports success, letting the caller carry on as if the machine
        // were going down.
        ++shutdowns;
        return true;
    }
    void SetProcessPriority(int) override {}

    std::deque<gui::TAnswer> answers; // default Yes when empty
    QStringList questions, messages, sounds, files;
    int shutdowns = 0;
};

// A 64x48 MPEG-1 video-only job at 25 fps (constant quality) from video to output.
inline TMPEGEncodeJob SmallVideoJob(const std::string& video, const std::string& output) {
    TMPEGEncodeJob job;
    job.MPEG.Video.Width = 64;
    job.MPEG.Video.Height = 48;
    job.MPEG.Video.FrameRate = 3;
    job.MPEG.Video.RateControlMode = cfg::RateControlMode::CQ;
    job.MPEG.Video.CQ_MaxBitRate = 1800000;
    job.MPEG.Video.MaxBitRate = 1800000;
    job.MPEG.System.StreamType = cfg::SystemStreamType::MPEG1;
    job.MPEG.OutputStreamType = cfg::OutputStreamType::System_VideoOnly;
    job.FirstSource().Video.SourceFileName = video;
    job.OutputFileName = output;
    return job;
}

} // namespace korvane::test
