/*
 * Implements the GUI services with Qt's message boxes and file dialogs, QProcess and the POSIX
 * priority call. GuiServices() hands out a test's installed services when there are any, and
 * otherwise a single static Qt implementation, so callers never receive null.
 */
#include "gui/Services.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>

#include <algorithm>
#include <sys/resource.h>

namespace korvane::gui {

namespace {

class TQtServices final : public TGuiServices {
public:
    TAnswer Ask(QWidget* parent, const QString& title, const QString& text, TQuestion question) override {
        QMessageBox::StandardButtons buttons;
        switch (question) {
        case TQuestion::YesNo:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case TQuestion::YesNoCancel:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        case TQuestion::OkCancel:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        }
        // Any button other than Yes, No or Ok comes back as Cancel.
        switch (QMessageBox::question(parent, title, text, buttons)) {
        case QMessageBox::Yes:
            return TAnswer::Yes;
        case QMessageBox::No:
            return TAnswer::No;
        case QMessageBox::Ok:
            return TAnswer::Ok;
        default:
            return TAnswer::Cancel;
        }
    }
    void Show(QWidget* parent, const QString& title, const QString& text, TMessageKind kind) override {
        switch (kind) {
        case TMessageKind::Information:
            QMessageBox::information(parent, title, text);
            break;
        case TMessageKind::Warning:
            QMessageBox::warning(parent, title, text);
            break;
        case TMessageKind::Error:
            QMessageBox::critical(parent, title, text);
            break;
        }
    }
    QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }
    QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                              const QString& filter) override {
        return QFileDialog::getOpenFileNames(parent, caption, folder, filter);
    }
    QString SaveFileName(QWidget* parent, const QString& caption, const QString& fileName,
                         const QString& filter) override {
        // The windows ask about replacing a file themselves, with their own wording.
        return QFileDialog::getSaveFileName(parent, caption, fileName, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
    QString SaveFileNameWithFilter(QWidget* parent, const QString& caption, const QString& fileName,
                                   const QString& filter, int* filterIndex) override {
        QString chosen;
        // chosen receives the text of the selected filter, not its index.
        const QString name = QFileDialog::getSaveFileName(parent, caption, fileName, filter, &chosen,
                                                          QFileDialog::DontConfirmOverwrite);
        // The index is the position of the chosen text among the ";;"-separated filters. For "A
        // (*.a);;B (*.b)" with "B (*.b)" chosen, this gives 1. An unmatched text (indexOf -1) is
        // reported as 0.
        if (filterIndex) *filterIndex = std::max(0, static_cast<int>(filter.split(";;").indexOf(chosen)));
        return name;
    }
    QString FolderName(QWidget* parent, const QString& caption, const QString& folder) override {
        return QFileDialog::getExistingDirectory(parent, caption, folder);
    }
    QDateTime Now() override { return QDateTime::currentDateTime(); }
    // An empty sound name falls back to the system beep.
    void PlayFinishSound(const QString& soundFileName) override {
        if (soundFileName.isEmpty()) {
            QApplication::beep();
            return;
        }
        // A player from the usual sound packages, by argument vector; no shell.
        QProcess::startDetached("paplay", {soundFileName}) ||
            QProcess::startDetached("aplay", {"-q", soundFileName});
    }
    // True means only that systemctl was started; its exit status is not awaited.
    bool Shutdown() override { return QProcess::startDetached("systemctl", {"poweroff"}); }
    // Sets the nice value of the calling process (who 0 with PRIO_PROCESS). The result of
    // setpriority is not looked at.
    void SetProcessPriority(int niceValue) override { setpriority(PRIO_PROCESS, 0, niceValue); }
};

// The default services, used whenever gServices is null.
TQtServices gQtServices;
TGuiServices* gServices = nullptr;

} // namespace

TGuiServices& GuiServices() {
    // Installed services take precedence over the Qt ones for as long as they are installed.
    return gServices ? *gServices : gQtServices;
}

void SetGuiServices(TGuiServices* services) {
    gServices = services;
}

} // namespace korvane::gui
