/*
 * Turns catalogue texts into QString and routes exceptions from window code into one application
 * error box shown through GuiServices.
 */
#include "gui/GuiText.h"

#include "app/Messages.h"
#include "base/MPEGError.h"
#include "gui/Services.h"

namespace korvane::gui {

QString Tr(const char* english) {
    return QString::fromUtf8(Msg(english));
}

QString ApplicationErrorText(const QString& text) {
    // Trimmed first so trailing spaces cannot hide a stop: " Disk full " becomes "Disk full.".
    QString t = text.trimmed();
    if (!t.endsWith(QLatin1Char('.')) && !t.endsWith(QChar(0x3002))) t += QLatin1Char('.');
    return t;
}

void ShowApplicationError(QWidget* parent, const QString& text) {
    GuiServices().Show(parent, Tr("Application error"), ApplicationErrorText(text), TMessageKind::Error);
}

bool Guarded(QWidget* parent, const std::function<void()>& body) {
    try {
        body();
        return true;
    } catch (const EAbort&) {
        return false;
    } catch (const std::exception& e) {
        // Showing the box may itself throw; that is swallowed so nothing escapes Guarded.
        try {
            ShowApplicationError(parent, QString::fromStdString(e.what()));
        } catch (...) {
        }
        return false;
    } catch (...) {
        try {
            ShowApplicationError(parent, QStringLiteral("Unknown error"));
        } catch (...) {
        }
        return false;
    }
}

} // namespace korvane::gui
