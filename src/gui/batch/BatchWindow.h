#pragma once
// The batch window: the list of queued jobs, its editing, and a run of the list
// whose encodes happen on a worker thread. The window keeps the list: the worker
// only ever sees a copy of one job, and every change of the list (the run's
// bookkeeping included) happens on the window's thread, so items can be added,
// removed and moved while a batch runs.
#include "app/BatchEncode.h"

#include <QDialog>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace korvane::gui {

// Adds the texts of the batch window to the catalogue (once is enough).
void InstallBatchCatalogue();

// Builds the encoder of one job from the run's options (stop flag, log, progress);
// tests wrap the real one to hold an item at a chosen moment.
using TBatchEncoderFactory = std::function<TBatchEncoder(const TEncodeRunBatchOptions&)>;

// The result log of a run: a read-only text window.
class TBatchLogWindow : public QDialog {
    Q_OBJECT
public:
    TBatchLogWindow(const QString& title, const std::vector<std::string>& lines, QWidget* parent);
    QString Text() const;

private:
    QPlainTextEdit* text_;
};

// The shutdown warning: counts down 60 steps; Cancel, a key or a click cancels.
class TShutdownWarning : public QDialog {
    Q_OBJECT
public:
    explicit TShutdownWarning(QWidget* parent, int stepMilliseconds = 500);
    int Steps() const { return steps_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Step();
    QProgressBar* bar_;
    QLabel* text_;
    int steps_ = 0;
};

class TBatchWindow : public QWidget {
    Q_OBJECT
public:
    // list must outlive the window; saveFileName receives the list after every change
    // and after every item ("" = never saved).
    TBatchWindow(TBatchEncodeList& list, QString saveFileName, QWidget* parent = nullptr);
    ~TBatchWindow() override;

    // Appends a copy of the job.
    void AddJob(const TMPEGEncodeJob& job);
    // Appends the items of a batch list file, or the file as a project; raises when it is neither.
    void AddFile(const QString& fileName);
    // Replaces the list by the file's list.
    void LoadList(const QString& fileName);
    // Saves the list (the text form when asked); raises on failure.
    void SaveList(const QString& fileName, bool textForm) const;

    bool Running() const { return run_ != nullptr; }
    // Another encode (the main window's) is running: a batch can not start.
    void SetOtherEncodeRunning(bool running) { otherEncodeRunning_ = running; }
    // For tests: the encoder, the result log file ("" = none) and the shutdown warning's pace.
    void SetEncoderFactory(TBatchEncoderFactory factory) { encoderFactory_ = std::move(factory); }
    void SetResultLogFileName(QString fileName) { resultLogFileName_ = std::move(fileName); }
    void SetShutdownStepMilliseconds(int ms) { shutdownStepMs_ = ms; }
    const std::atomic<bool>& AbortFlag() const { return abort_; }
    const std::atomic<bool>& FinishAfterThisFlag() const { return finishAfterThis_; }
    const TBatchRunResult& LastResult() const { return lastResult_; }
    TBatchLogWindow* ResultWindow() const { return resultWindow_; }
    QString StatusText() const;
    QTreeWidget* List() const { return tree_; }
    QCheckBox* ShutdownBox() const { return shutdown_; }

public slots:
    // The buttons.
    void Run();
    void Abort();
    void FinishAfterThis();
    void AddFiles();
    void DeleteSelected();
    void ClearList();
    void MoveSelected(int delta);
    // Moves the item of row from to row to (what dragging a row onto another does).
    void MoveRow(int from, int to);
    void LoadDialog();
    void SaveDialog();
    void ToggleEncodedSelected();
    void SaveSelectedAsProject();
    // The one selected row: its output kind (asks for the output file of that kind)
    // and its stream type; both clear the encoded mark.
    void ChangeOutputKind(jobenum::OutputFileType kind);
    void ChangeOutputStreamType(cfg::OutputStreamType type);

signals:
    void busyChanged(bool busy);
    // The run's status line (empty when idle) and the current item's progress (0..1).
    void statusChanged(const QString& text);
    void progressChanged(double fraction);
    void logLine(const QString& line);
    // A run took the item of this row (the main window shows its job).
    void itemStarted(int row);
    // The run ended; aborted when the user stopped it.
    void runFinished(bool aborted);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void Refresh();
    void RefreshRow(int index);
    void UpdateButtons();
    void SaveState();
    void StartRun();
    void NextItem();
    void ItemDone(const TBatchItemResult& result);
    void EndRun();
    void SetStatus(const QString& text);
    std::vector<int> SelectedRows() const;
    // The one selected row that may be edited, or null (with the reason shown when working).
    TBatchEncodeItem* EditableSelection();
    // Runs body, showing any exception as the application error.
    void Guard(const std::function<void()>& body);

    TBatchEncodeList& list_;
    QString saveFileName_;
    QString resultLogFileName_;
    TBatchEncoderFactory encoderFactory_;
    int shutdownStepMs_ = 500;
    bool otherEncodeRunning_ = false;
    bool starting_ = false;
    bool closeAfterRun_ = false;
    bool refreshing_ = false;

    QTreeWidget* tree_;
    QLabel* status_;
    QProgressBar* progress_;
    QCheckBox* shutdown_;
    QPushButton *add_, *delete_, *clear_, *up_, *down_, *load_, *save_, *runButton_, *abortButton_,
        *finishButton_, *close_;
    TBatchLogWindow* resultWindow_ = nullptr;

    std::unique_ptr<TBatchRun> run_;
    TBatchRunResult lastResult_;
    std::atomic<bool> abort_{false};
    std::atomic<bool> finishAfterThis_{false};
    std::thread worker_;
};

} // namespace korvane::gui
