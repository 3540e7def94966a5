#pragma once
// The main window: one current encode job with its sources, output and settings,
// Encode and Stop, the progress of the running encode and a preview of its
// pictures. Menus open and save projects and settings, write other output kinds,
// and lead to the batch list, the options, the log and the job preview.
#include "gui/EncodeWorker.h"
#include "job/MPEGEncodeJob.h"

#include <QDateTime>
#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;

namespace korvane::gui {

class TLogWindow;
class TJobPreviewForm;

class TMainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainWindow(QWidget* parent = nullptr);
    ~TMainWindow() override;

    // The user's own job (what CurrentCfg.kvp keeps).
    const TMPEGEncodeJob& Job() const { return job_; }
    // Replaces the job, refreshes the controls and shows its first picture.
    void SetJob(const TMPEGEncodeJob& job);
    // Shows another job in the controls (a running batch item; null: the own job
    // again). The shown job is never saved as the current job.
    void ShowOtherJob(const TMPEGEncodeJob* job);

    bool Busy() const { return busy_; }
    // Marks the window busy or idle (also for a batch run of another window).
    void SetBusy(bool busy);

    // Where the job is kept between runs ("CurrentCfg.kvp" in the configuration folder).
    void SetCurrentJobFile(const QString& fileName) { currentJobFile_ = fileName; }
    // Saves the own job there; a failure is shown and reported as false.
    bool SaveCurrentJob();

    // Operations of the menus and buttons (public for the start-up and the tests).
    void NewProject();
    void OpenProject();
    bool LoadProject(const QString& fileName);
    void SaveProject();
    void LoadSettings();
    void SaveSettings();
    void SetAsDefault();
    void BrowseVideo();
    void BrowseAudio();
    void BrowseOutput();
    void SetVideoSource(const QString& fileName);
    void SetAudioSource(const QString& fileName);
    void SetOutputStreamType(int index);
    // A dropped file: a project, a settings file, a video source or an audio source.
    bool OpenDroppedFile(const QString& fileName);
    void Encode();
    void Stop();
    void OutputFile(jobenum::OutputFileType kind);
    void ShowLogWindow();
    void ShowPreviewWindow();
    void ChooseLanguage(int32_t languageID);
    // Runs job to its output kind without questions and waits for the end while
    // the window keeps working (start-up's "encode"); message receives an error.
    TEncodeOutcome EncodeAndWait(const TMPEGEncodeJob& job, QString* message);

    TLogWindow* LogWindow() const { return logWindow_; }
    TJobPreviewForm* PreviewWindow() const { return previewWindow_; }
    TEncodeWorker* Worker() const { return worker_; }
    // The folder the settings dialogs start in (the templates).
    QString TemplateFolder() const { return templateFolder_; }
    QImage PreviewPicture() const;

signals:
    void batchWindowRequested();
    void optionsRequested();
    void addToBatchRequested(const korvane::TMPEGEncodeJob& job);
    // Stop (or closing) while busy with a run that is not this window's (a batch).
    void stopRequested();
    // After every run of this window (outcome: TEncodeOutcome).
    void encodeFinished(int outcome);
    // This window's own run started (true) or ended (false).
    void ownRunChanged(bool running);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildMenus();
    void BuildControls();
    void Refresh();
    void ShowFirstPicture();
    void ClearPreview();
    const TMPEGEncodeJob& ShownJob() const { return shownJob_ ? *shownJob_ : job_; }
    bool RefuseWhenBusy();
    bool StartRun(const TMPEGEncodeJob& job, bool overwrite);
    void OnProgress(qint64 position, qint64 maximum, qint64 frame, qint64 frameCount, double elapsed,
                    double encodeSeconds);
    void OnPreview(const QImage& picture);
    void OnFinished(int outcome, const QString& message, qint64 frames);
    bool AskAbort();
    void ApplyPriority(bool active);
    QString AskOutputFile(jobenum::OutputFileType kind);
    void SetPreviewSize(int width, int height);

    TMPEGEncodeJob job_;
    const TMPEGEncodeJob* shownJob_ = nullptr;
    bool busy_ = false;
    bool closeAfterRun_ = false;
    int updating_ = 0;
    QString currentJobFile_;
    QString templateFolder_;
    // The one-off output of another kind: the MPEG name to restore afterwards.
    bool restoreOutputName_ = false;
    std::string savedOutputName_;
    std::function<void(int, const QString&)> runDone_;
    QDateTime lastLeftUpdate_;
    double lastEncodeSeconds_ = 0;
    long double sourceRate_ = 0;

    TEncodeWorker* worker_;
    TLogWindow* logWindow_;
    TJobPreviewForm* previewWindow_ = nullptr;

    QLineEdit* videoEdit_;
    QLineEdit* audioEdit_;
    QLineEdit* outputEdit_;
    QPushButton* videoBrowse_;
    QPushButton* audioBrowse_;
    QPushButton* outputBrowse_;
    QComboBox* streamType_;
    QLabel* settingsText_;
    QPushButton* settingsEdit_;
    QPushButton* settingsLoad_;
    QPushButton* settingsSave_;
    QPushButton* encodeButton_;
    QPushButton* stopButton_;
    QProgressBar* gauge_;
    QLabel* progressLabel_;
    QLabel* processTime_;
    QLabel* leftTime_;
    QLabel* sourceTime_;
    QLabel* previewBox_;
    QCheckBox* shutdownBox_;
    QLabel* status_;

    QList<QAction*> jobActions_; // disabled while busy
    QAction* saveLogAction_;
};

} // namespace korvane::gui
