#pragma once
// Everything a window asks of a person or of the machine goes through these
// services, so the tests can answer questions, pick files and read the clock
// without anyone at the screen. The program installs the Qt ones at start-up;
// tests install their own fakes with SetGuiServices.
#include <QDateTime>
#include <QString>
#include <QStringList>

class QWidget;

namespace korvane::gui {

enum class TAnswer { Yes, No, Cancel, Ok };

enum class TQuestion {
    YesNo,       // answers Yes or No
    YesNoCancel, // answers Yes, No or Cancel
    OkCancel,    // answers Ok or Cancel
};

enum class TMessageKind { Information, Warning, Error };

class TGuiServices {
public:
    virtual ~TGuiServices() = default;
    // Message boxes; parent may be null.
    virtual TAnswer Ask(QWidget* parent, const QString& title, const QString& text, TQuestion question) = 0;
    virtual void Show(QWidget* parent, const QString& title, const QString& text, TMessageKind kind) = 0;
    // File dialogs; an empty result means cancelled. filter is Qt's "Name (*.ext)" form.
    virtual QString OpenFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    virtual QStringList OpenFileNames(QWidget* parent, const QString& caption, const QString& folder,
                                      const QString& filter) = 0;
    virtual QString SaveFileName(QWidget* parent, const QString& caption, const QString& fileName,
                                 const QString& filter) = 0;
    // A save dialog that also tells which filter (0-based) was chosen; the default
    // asks SaveFileName and reports the first filter.
    virtual QString SaveFileNameWithFilter(QWidget* parent, const QString& caption, const QString& fileName,
                                           const QString& filter, int* filterIndex) {
        if (filterIndex) *filterIndex = 0;
        return SaveFileName(parent, caption, fileName, filter);
    }
    virtual QString FolderName(QWidget* parent, const QString& caption, const QString& folder) = 0;
    // The clock (elapsed times, log stamps).
    virtual QDateTime Now() = 0;
    // The end of an encode: the finish sound, and shutting the machine down when asked.
    virtual void PlayFinishSound(const QString& soundFileName) = 0;
    virtual bool Shutdown() = 0;
    // The process's scheduling priority (nice value, 0 = normal).
    virtual void SetProcessPriority(int niceValue) = 0;
};

// The services in use (the Qt ones unless a test installed others).
TGuiServices& GuiServices();
// Installs services (not owned; null restores the Qt ones).
void SetGuiServices(TGuiServices* services);

} // namespace korvane::gui
