#pragma once
// A window of text lines: the encode log (the last lines of the running and the
// previous encodes) and the result logs of batch runs.
#include <QWidget>

class QPlainTextEdit;

namespace korvane::gui {

class TLogWindow : public QWidget {
    Q_OBJECT
public:
    explicit TLogWindow(QWidget* parent = nullptr, int maximumLines = 300);
    void AddLine(const QString& line);
    void SetLines(const QStringList& lines);
    void Clear();
    QStringList Lines() const;

private:
    QPlainTextEdit* text_;
};

} // namespace korvane::gui
