/*
 * Starts the desktop program and links its windows. RunDesktopProgram selects the language and
 * installs the text catalogues before the application exists. It then builds an application whose
 * event dispatch runs under Guarded, reads the arguments and fills TStartUpHooks with closures
 * over the main window and start-up state before calling RunStartUp. TDesktopWindows follows the
 * main window's signals and creates the batch window on first need, keeping the batch window's
 * other-encode flag and the main window's busy state in step. The close switch makes a run
 * unattended: errors go to standard error and the job is saved without asking.
 */
#include "gui/DesktopProgram.h"

#include "app/BatchEncode.h"
#include "app/Messages.h"
#include "app/Option.h"
#include "app/Parameter.h"
#include "app/StartUp.h"
#include "gui/GuiText.h"
#include "gui/LogWindow.h"
#include "gui/MainWindow.h"
#include "gui/batch/BatchWindow.h"
#include "gui/options/OptionsDialog.h"
#include "gui/Services.h"
#include "platform/UserFolders.h"

#include <QApplication>
#include <QStatusBar>

#include <atomic>
#include <memory>
#include <cstdio>

namespace korvane::gui {

namespace {

// Exceptions thrown by an event handler end here instead of ending the program.
class TKorvaneApplication final : public QApplication {
public:
    using QApplication::QApplication;
    // result stays false unless QApplication::notify returns inside the guarded call.
    bool notify(QObject* receiver, QEvent* event) override {
        bool result = false;
        Guarded(nullptr, [&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

void PrintError(const std::string& text) {
    // The text goes out in the local 8-bit encoding with a korvane: prefix.
    std::fprintf(stderr, "korvane: %s\n", ApplicationErrorText(Q(text)).toLocal8Bit().constData());
}

} // namespace

TDesktopWindows::TDesktopWindows(TMainWindow& window, TStartUpState& state)
    : window_(window), state_(state) {
    // ownRun_ is kept even before the batch window exists, so Batch can pass it on when it creates
    // one.
    connect(&window, &TMainWindow::ownRunChanged, this, [this](bool running) {
        ownRun_ = running;
        if (batch_) batch_->SetOtherEncodeRunning(running);
    });
    connect(&window, &TMainWindow::batchWindowRequested, this, [this] {
        TBatchWindow& b = Batch();
        b.show();
        b.raise();
        b.activateWindow();
    });
    connect(&window, &TMainWindow::addToBatchRequested, this,
            [this](const TMPEGEncodeJob& job) { Batch().AddJob(job); });
    connect(&window, &TMainWindow::optionsRequested, this, [this] { RunOptionsDialog(&window_); });
}

TDesktopWindows::~TDesktopWindows() = default;

// The window is created on the first call and reused after that, so every connection below is made
// only once.
TBatchWindow& TDesktopWindows::Batch() {
    if (batch_) return *batch_;
    // A list named on the command line or a damaged current list is never saved over.
    const QString saveFile =
        state_.BatchFromFile || state_.CurrentBatchDamaged ? QString() : Q(CurrentBatchFileName());
    batch_ = std::make_unique<TBatchWindow>(state_.Batch, saveFile);
    TBatchWindow* b = batch_.get();
    b->SetOtherEncodeRunning(ownRun_);
    TMainWindow* w = &window_;
    connect(b, &TBatchWindow::busyChanged, w, [this, w](bool busy) {
        // A batch refused while this window encodes must not mark the window idle.
        if (ownRun_) return;
        w->SetBusy(busy);
        if (!busy) w->ShowOtherJob(nullptr);
    });
    // Rows outside the list are ignored rather than indexed.
    connect(b, &TBatchWindow::itemStarted, w, [this](int row) {
        if (row >= 0 && static_cast<size_t>(row) < state_.Batch.Count())
            window_.ShowOtherJob(&state_.Batch[static_cast<size_t>(row)].Job);
    });
    connect(b, &TBatchWindow::statusChanged, w, [w](const QString& text) { w->statusBar()->showMessage(text); });
    connect(b, &TBatchWindow::logLine, w, [w](const QString& line) {
        if (w->LogWindow()) w->LogWindow()->AddLine(line);
    });
    // Stop in the main window also aborts the batch.
    connect(w, &TMainWindow::stopRequested, b, &TBatchWindow::Abort);
    return *b;
}

int RunDesktopProgram(int argc, char** argv) {
    // The language comes first, so every text that follows is in it.
    SelectLanguage(Environment().LanguageID);
    InstallGuiCatalogue();
    InstallBatchCatalogue();
    InstallOptionsCatalogue();
    TKorvaneApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvane"));

    std::vector<std::string> args;
    const QStringList arguments = QApplication::arguments();
    // Index 0, the program path, is skipped.
    for (int i = 1; i < arguments.size(); ++i)
        args.push_back(S(arguments[i]));
    const TParameter parameter(args);
    const bool close = parameter.HasSwitch("close");

    try {
        TMainWindow window;
        TStartUpState state;
        // Raised only when a batch item's encode is aborted, and handed to the start-up as
        // hooks.Abort.
        std::atomic<bool> batchAbort{false};
        bool windowRan = false;

        TStartUpHooks hooks;
        hooks.ShowInformation = [&](const std::string& title, const std::string& text) {
            GuiServices().Show(nullptr, Q(title), Q(text), TMessageKind::Information);
        };
        hooks.ShowError = [&](const std::string& text) {
            // Unattended runs report and go on; a person gets the message box.
            if (close)
                PrintError(text);
            else
                ShowApplicationError(&window, Q(text));
        };
        hooks.ShowLog = [&](const std::string& title, const std::vector<std::string>& lines) {
            auto* log = new TLogWindow(&window, 0);
            // Parented to the window and deleted when closed, so each log shown needs no owner
            // here.
            log->setAttribute(Qt::WA_DeleteOnClose);
            log->setWindowTitle(Q(title));
            QStringList list;
            for (const std::string& line : lines)
                list << Q(line);
            log->SetLines(list);
            log->show();
        };
        hooks.RunMPEGTool = [&] {
            hooks.ShowError(Msg("The MPEG tool window is not available yet."));
            return 1;
        };
        hooks.RunMainWindow = [&] {
            // windowRan tells the unattended save below to skip the job when the window ran.
            windowRan = true;
            window.SetJob(state.CurrentJob);
            window.show();
            return QApplication::exec();
        };
        hooks.Encode = [&](const TMPEGEncodeJob& job) {
            // The start-up's own job becomes the window's; a batch item is only shown.
            const bool own = &job == &state.CurrentJob;
            if (own)
                window.SetJob(job);
            else
                window.ShowOtherJob(&job);
            window.show();
            QString message;
            const TEncodeOutcome outcome = window.EncodeAndWait(job, &message);
            if (!own) window.ShowOtherJob(nullptr);
            switch (outcome) {
            case TEncodeOutcome::Succeeded:
                return TBatchItemResult{};
            case TEncodeOutcome::Aborted:
                // Only batch items set the shared abort flag; the start-up's own job reports
                // Aborted without it.
                if (!own) batchAbort.store(true);
                return TBatchItemResult{TBatchItemOutcome::Aborted, {}};
            case TEncodeOutcome::Failed:
                break;
            }
            // Failed breaks out to here and returns the message the window gave.
            return TBatchItemResult{TBatchItemOutcome::Failed, S(message)};
        };
        // Declared after window and state, so it is destroyed before the objects it refers to; it
        // is created before RunStartUp so its connections exist when the window runs.
        TDesktopWindows windows(window, state);

        hooks.Abort = &batchAbort;
        hooks.OnStatus = [&](const std::string& status) { window.statusBar()->showMessage(Q(status)); };

        const int code = RunStartUp(parameter, hooks, state);
        if (!windowRan && close) {
            // Unattended: the job goes back to its file without any question.
            try {
                platform::EnsureUserConfigFolder();
                // Save errors are printed and do not change the returned code.
                state.CurrentJob.SaveToFile(CurrentJobFileName(), false);
            } catch (const std::exception& e) {
                PrintError(e.what());
            }
        }
        return code;
    } catch (const std::exception& e) {
        // Failures building the window or during start-up end with code 1 and are reported the way
        // ShowError does.
        if (close)
            PrintError(e.what());
        else
            ShowApplicationError(nullptr, Q(e.what()));
        return 1;
    }
}

} // namespace korvane::gui
