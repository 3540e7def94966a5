#pragma once
// Texts between the catalogue (UTF-8 std::string) and Qt, and the one way every
// window reports an exception that reached a slot or an event handler.
#include <QString>

#include <functional>
#include <string>

class QWidget;

namespace korvane::gui {

// The catalogue's text for english in the process's language.
QString Tr(const char* english);
inline QString Q(const std::string& text) {
    return QString::fromStdString(text);
}
inline std::string S(const QString& text) {
    return text.toStdString();
}

// An error's text as the application error box shows it: a full stop added
// unless the text already ends with one.
QString ApplicationErrorText(const QString& text);
// Shows text in the application error box ("Application error").
void ShowApplicationError(QWidget* parent, const QString& text);
// Runs body; an exception is shown as an application error, a user abort is
// silent. Nothing escapes. Returns false when body raised.
bool Guarded(QWidget* parent, const std::function<void()>& body);

// Registers the desktop windows' texts with the catalogue (once per process).
void InstallGuiCatalogue();

} // namespace korvane::gui
