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
    bool notify(QObject* receiver, QEvent* event) override {
        bool result = false;
        Guarded(nullptr, [&] { result = QApplication::notify(receiver, event); });
        return result;
    }
};

void PrintError(const std::string& text) {
    std::fprintf(stderr, "korvane: %s\n", ApplicationErrorText(Q(text)).toLocal8Bit().constData());
}

} // namespace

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
    for (int i = 1; i < arguments.size(); ++i)
        args.push_back(S(arguments[i]));
    const TParameter parameter(args);
    const bool close = parameter.HasSwitch("close");

    try {
        TMainWindow window;
        TStartUpState state;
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
                if (!own) batchAbort.store(true);
                return TBatchItemResult{TBatchItemOutcome::Aborted, {}};
            case TEncodeOutcome::Failed:
                break;
            }
            return TBatchItemResult{TBatchItemOutcome::Failed, S(message)};
        };
        // The batch window works on the start-up's list; it comes when first asked for.
        std::unique_ptr<TBatchWindow> batchWindow;
        bool ownRun = false;
        const auto batch = [&]() -> TBatchWindow& {
            if (batchWindow) return *batchWindow;
            // A list named on the command line or a damaged current list is never saved over.
            const QString saveFile = state.BatchFromFile || state.CurrentBatchDamaged
                                         ? QString()
                                         : Q(CurrentBatchFileName());
            batchWindow = std::make_unique<TBatchWindow>(state.Batch, saveFile);
            TBatchWindow* b = batchWindow.get();
            b->SetOtherEncodeRunning(ownRun);
            QObject::connect(b, &TBatchWindow::busyChanged, &window, [&window](bool busy) {
                window.SetBusy(busy);
                if (!busy) window.ShowOtherJob(nullptr);
            });
            QObject::connect(b, &TBatchWindow::itemStarted, &window, [&state, &window](int row) {
                if (row >= 0 && static_cast<size_t>(row) < state.Batch.Count())
                    window.ShowOtherJob(&state.Batch[static_cast<size_t>(row)].Job);
            });
            QObject::connect(b, &TBatchWindow::statusChanged, &window,
                             [&window](const QString& text) { window.statusBar()->showMessage(text); });
            QObject::connect(b, &TBatchWindow::logLine, &window, [&window](const QString& line) {
                if (window.LogWindow()) window.LogWindow()->AddLine(line);
            });
            QObject::connect(&window, &TMainWindow::stopRequested, b, &TBatchWindow::Abort);
            return *b;
        };
        QObject::connect(&window, &TMainWindow::ownRunChanged, &window, [&](bool running) {
            ownRun = running;
            if (batchWindow) batchWindow->SetOtherEncodeRunning(running);
        });
        QObject::connect(&window, &TMainWindow::batchWindowRequested, &window, [&] {
            TBatchWindow& b = batch();
            b.show();
            b.raise();
            b.activateWindow();
        });
        QObject::connect(&window, &TMainWindow::addToBatchRequested, &window,
                         [&](const TMPEGEncodeJob& job) { batch().AddJob(job); });
        QObject::connect(&window, &TMainWindow::optionsRequested, &window, [&window] {
            RunOptionsDialog(&window);
        });

        hooks.Abort = &batchAbort;
        hooks.OnStatus = [&](const std::string& status) { window.statusBar()->showMessage(Q(status)); };

        const int code = RunStartUp(parameter, hooks, state);
        if (!windowRan && close) {
            // Unattended: the job goes back to its file without any question.
            try {
                platform::EnsureUserConfigFolder();
                state.CurrentJob.SaveToFile(CurrentJobFileName(), false);
            } catch (const std::exception& e) {
                PrintError(e.what());
            }
        }
        return code;
    } catch (const std::exception& e) {
        if (close)
            PrintError(e.what());
        else
            ShowApplicationError(nullptr, Q(e.what()));
        return 1;
    }
}

} // namespace korvane::gui
