/*
 * A top-level window around a read-only, unwrapped, fixed-font plain-text view. Lines are appended
 * one at a time, replaced as a whole, cleared, or read back split on newlines.
 */
#include "gui/LogWindow.h"

#include "gui/GuiText.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace korvane::gui {

TLogWindow::TLogWindow(QWidget* parent, int maximumLines) : QWidget(parent, Qt::Window) {
    setObjectName("LogWindow");
    setWindowTitle(Tr("Encode log"));
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // A positive limit keeps only the newest lines, dropping the oldest as new ones arrive. Zero
    // or less keeps every line.
    if (maximumLines > 0) text_->setMaximumBlockCount(maximumLines);
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(text_);
    resize(560, 320);
}

void TLogWindow::AddLine(const QString& line) {
    text_->appendPlainText(line);
}

void TLogWindow::SetLines(const QStringList& lines) {
    text_->setPlainText(lines.join(QLatin1Char('\n')));
}

void TLogWindow::Clear() {
    text_->clear();
}

QStringList TLogWindow::Lines() const {
    const QString all = text_->toPlainText();
    // An empty view gives an empty list, because splitting "" would give one empty string.
    return all.isEmpty() ? QStringList{} : all.split(QLatin1Char('\n'));
}

} // namespace korvane::gui
