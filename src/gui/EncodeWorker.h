#pragma once
// One encode at a time on a thread of its own, over a private copy of the job, so
// the window stays responsive and nothing the user does can change the job under
// a running encode. Log lines, progress and preview pictures leave the thread as
// signals; connect them queued (the window's thread shows them).
#include "job/EncodeRun.h"
#include "job/MPEGEncodeJob.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace korvane::gui {

enum class TEncodeOutcome { Succeeded = 0, Failed = 1, Aborted = 2 };

// What a run takes from the environment, read on the window's thread.
struct TEncodeSettings {
    TEncodeRunOptions Run; // the environment's values (no callbacks)
    int32_t PreviewFrequency = 0;
    bool Overwrite = false;
};
// The environment's current values.
TEncodeSettings EnvironmentEncodeSettings();

class TEncodeWorker : public QObject {
    Q_OBJECT
public:
    explicit TEncodeWorker(QObject* parent = nullptr);
    // Stops a run still going and waits for it.
    ~TEncodeWorker() override;

    bool Running() const { return running_.load(); }
    // Starts a run of a copy of job to its OutputFileType; false while one runs.
    bool Start(const TMPEGEncodeJob& job, const TEncodeSettings& settings);
    // Sets the stop flag; the run ends its streams and finishes as Aborted.
    void RequestStop() { abort_.store(true); }
    bool StopRequested() const { return abort_.load(); }
    const std::atomic<bool>& AbortFlag() const { return abort_; }
    // Joins the thread of a finished run (finished() has been sent).
    void Wait();
    // The window took the last preview: the next one may be sent.
    void PreviewTaken() { previewPending_.store(false); }

signals:
    void logLine(const QString& line);
    void progress(qint64 position, qint64 maximum, qint64 frame, qint64 frameCount, double elapsedSeconds,
                  double encodeSeconds);
    void preview(const QImage& picture);
    // Sent last, from the run's thread.
    void finished(int outcome, const QString& message, qint64 framesEncoded);

private:
    void Body(std::unique_ptr<TMPEGEncodeJob> job, TEncodeSettings settings);

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<bool> abort_{false};
    std::atomic<bool> previewPending_{false};
};

} // namespace korvane::gui
