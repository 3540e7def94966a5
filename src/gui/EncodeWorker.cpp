/*
 * Runs one encode job on its own std::thread and reports back through Qt signals. Start refuses
 * while running_ is set, joins any thread left by an earlier run, resets the abort and preview
 * flags, then hands Body a heap copy of the job. Body connects the settings and callbacks to
 * EncodeJob, turns its result or exception into an outcome, clears running_ and emits finished
 * last. The destructor raises abort_ and joins, so the thread never outlives the object.
 */
#include "gui/EncodeWorker.h"

#include "app/ExternalToolSettings.h"
#include "job/outputs/OutputRun.h"
#include "app/Option.h"
#include "base/MPEGError.h"
#include "gui/PictureImage.h"

#include <chrono>

namespace korvane::gui {

TEncodeSettings EnvironmentEncodeSettings() {
    TEncodeSettings s;
    s.Run = EnvironmentRunOptions(Environment());
    s.PreviewFrequency = Environment().PreviewFrequency;
    return s;
}

TEncodeWorker::TEncodeWorker(QObject* parent) : QObject(parent) {}

TEncodeWorker::~TEncodeWorker() {
    abort_.store(true);
    Wait();
}

void TEncodeWorker::Wait() {
    if (thread_.joinable()) thread_.join();
}

bool TEncodeWorker::Start(const TMPEGEncodeJob& job, const TEncodeSettings& settings) {
    if (running_.load()) return false;
    // running_ may already be false while the old thread is still joinable; assigning a new thread
    // to a joinable std::thread calls std::terminate, so it is joined first.
    Wait();
    abort_.store(false);
    previewPending_.store(false);
    running_.store(true);
    // The copy is moved into the thread's lambda, so later edits to the caller's job cannot reach
    // the run.
    auto copy = std::make_unique<TMPEGEncodeJob>(job);
    thread_ =
        std::thread([this, copy = std::move(copy), settings]() mutable { Body(std::move(copy), settings); });
    return true;
}

void TEncodeWorker::Body(std::unique_ptr<TMPEGEncodeJob> job, TEncodeSettings settings) {
    TEncodeOutcome outcome = TEncodeOutcome::Succeeded;
    QString message;
    qint64 frames = 0;
    const auto onLog = [this](const std::string& line) { emit logLine(QString::fromStdString(line)); };
    auto lastProgress = std::chrono::steady_clock::time_point{};
    try {
        TEncodeRunOptions options = settings.Run;
        options.PreviewFrequency = settings.PreviewFrequency;
        options.Overwrite = settings.Overwrite;
        // EncodeJob polls this flag; RequestStop and the destructor set it from other threads.
        options.Abort = &abort_;
        options.OnLog = onLog;
        options.OnProgress = [&](const TEncodeRunProgress& p) {
            // A few updates a second are all a person can read.
            const auto now = std::chrono::steady_clock::now();
            // At most one update every 40 ms, but the final one (Position equal to Maximum) always
            // passes so the bar reaches its end; calls at 0, 10 and 45 ms emit at 0 and 45.
            if (p.Position < p.Maximum && now - lastProgress < std::chrono::milliseconds(40)) return;
            lastProgress = now;
            emit progress(p.Position, p.Maximum, p.Frame, p.FrameCount, p.ElapsedSeconds, p.EncodeSeconds);
        };
        if (settings.PreviewFrequency > 0)
            options.OnPreview = [this](const TMPEGVideoEncoder_YUVImage& image, int64_t) {
                // Only one picture waits for the window at a time.
                if (previewPending_.exchange(true)) return;
                emit preview(ImageFromYUV(image));
            };
        // Every output kind through the one dispatch the command line and the batch use.
        const TEncodeRunResult r = EncodeJob(*job, options);
        frames = r.FramesEncoded;
        // An abort can arrive as a result flag or as EAbort; both give Aborted with an empty
        // message.
        if (r.Aborted) outcome = TEncodeOutcome::Aborted;
    } catch (const EAbort&) {
        outcome = TEncodeOutcome::Aborted;
    } catch (const std::exception& e) {
        outcome = TEncodeOutcome::Failed;
        message = QString::fromStdString(e.what());
    } catch (...) {
        outcome = TEncodeOutcome::Failed;
        message = QStringLiteral("Unknown error");
    }
    job.reset(); // frees a temporary source before the window hears of the end
    // running_ is cleared before finished, so a slot on finished sees Running() false and may
    // Start again.
    running_.store(false);
    emit finished(static_cast<int>(outcome), message, frames);
}

} // namespace korvane::gui
