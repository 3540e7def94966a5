/*
 * Edits a batch list that it holds by reference and runs its items one after another. The tree
 * rows mirror the list by position, and each change to the list is written to saveFileName_ at
 * once. A run goes Run → StartRun → NextItem, which encodes a copy of the item on a thread, then
 * ItemDone back on the GUI thread, then NextItem again, until the run has no item left and EndRun
 * finishes it. Abort and "finish after this one" are atomics shared with the run and the encoder.
 * Guard wraps the handlers so that an exception shows an error box.
 */
#include "gui/batch/BatchWindow.h"

#include "app/Messages.h"
#include "app/Option.h"
#include "base/Format.h"
#include "gui/Services.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace korvane::gui {

namespace {

// Looks the English text up through Msg and decodes the result as UTF-8.
QString T(const char* english) {
    return QString::fromUtf8(Msg(english));
}

// UTF-8 bytes for the core's file and list functions.
std::string Local(const QString& text) {
    return text.toUtf8().toStdString();
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Where the project dialogs start.
QString ProjectFolder() {
    // The first entry named "ProjectOpenDialog" wins. Without one, the folder is empty and Qt
    // chooses where the dialog starts.
    for (const auto& [name, folder] : Environment().DialogFolders)
        if (name == "ProjectOpenDialog") return Q(folder);
    return {};
}

// The list view: a row dragged onto another row asks the window to move its item
// there; files dragged in from outside go to the window. The view never moves rows
// itself, so the rows always mirror the list.
class TBatchTree final : public QTreeWidget {
public:
    // move receives top-level row indexes. files receives any drop whose source is not this view.
    TBatchTree(QWidget* parent, std::function<void(int from, int to)> move,
               std::function<void(QDropEvent*)> files)
        : QTreeWidget(parent), move_(std::move(move)), files_(std::move(files)) {
        setDragEnabled(true);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        // Internal row drags are turned on here, but dropEvent below carries them out itself.
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
    }

protected:
    // Only this view's own rows and URL drags are accepted; any other drag is refused.
    void dragEnterEvent(QDragEnterEvent* event) override {
        if (event->source() == this || event->mimeData()->hasUrls())
            event->acceptProposedAction();
        else
            event->ignore();
    }
    // The same test runs on each move, so a drag accepted on entry is not refused over some other
    // row.
    void dragMoveEvent(QDragMoveEvent* event) override {
        if (event->source() == this || event->mimeData()->hasUrls())
            event->acceptProposedAction();
        else
            event->ignore();
    }
    void dropEvent(QDropEvent* event) override {
        if (event->source() != this) {
            files_(event);
            return;
        }
        // The dragged row is taken as the current item, so only that row moves even when several
        // rows are selected.
        const int from = indexOfTopLevelItem(currentItem());
        QTreeWidgetItem* target = itemAt(event->position().toPoint());
        // A drop below the last row targets the last index. With 5 rows this is 4; with none it is
        // -1, which the check below rejects.
        const int to = target ? indexOfTopLevelItem(target) : topLevelItemCount() - 1;
        // Ignored, so the view does not remove the dragged row on its own.
        event->setDropAction(Qt::IgnoreAction);
        event->accept();
        if (from >= 0 && to >= 0 && from != to) move_(from, to);
    }

private:
    std::function<void(int, int)> move_;
    std::function<void(QDropEvent*)> files_;
};

} // namespace

// ---- result log window ----

TBatchLogWindow::TBatchLogWindow(const QString& title, const std::vector<std::string>& lines, QWidget* parent)
    : QDialog(parent), text_(new QPlainTextEdit(this)) {
    // Lines are joined with '\n' and never wrapped, so each log line keeps its own row.
    setWindowTitle(title);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    QStringList all;
    for (const std::string& line : lines)
        all << Q(line);
    text_->setPlainText(all.join('\n'));
    auto* close = new QPushButton(T("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(close);
    layout->addLayout(row);
    resize(560, 420);
}

QString TBatchLogWindow::Text() const {
    return text_->toPlainText();
}

// ---- shutdown warning ----

namespace {
// Length of the shutdown countdown in timer steps. The remaining-time text counts each step as 500
// ms, so 60 steps read as 30 seconds whatever the timer interval is.
constexpr int kShutdownSteps = 60;
}

TShutdownWarning::TShutdownWarning(QWidget* parent, int stepMilliseconds)
    : QDialog(parent), bar_(new QProgressBar(this)), text_(new QLabel(this)) {
    setWindowTitle(T("Shut down the computer..."));
    setModal(true);
    setMinimumWidth(320);
    bar_->setRange(0, kShutdownSteps);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    text_->setAlignment(Qt::AlignCenter);
    auto* cancel = new QPushButton(T("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(T("Shut down the computer..."), this));
    layout->addWidget(bar_);
    layout->addWidget(text_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(cancel);
    layout->addLayout(row);
    // Drawn once before the timer starts, so the dialog opens showing 0 and 30 seconds.
    Step();
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this] {
        ++steps_;
        Step();
    });
    // An interval of zero or less becomes 1 ms.
    timer->start(std::max(1, stepMilliseconds));
}

void TShutdownWarning::Step() {
    bar_->setValue(steps_);
    // After 10 steps the text shows (60-10)*500/1000 = 25. At step 59 the division truncates to 0.
    text_->setText(Q(Format(Msg("Remaining %d sec"), (kShutdownSteps - steps_) * 500 / 1000)));
    // 60*55 is 3300, so the colours switch from step 34 on, once the bar covers more than 55 % of
    // its width.
    if (steps_ * 100 > kShutdownSteps * 55) {
        // The bar has passed the text: keep it readable.
        QPalette p = text_->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        text_->setPalette(p);
        text_->setAutoFillBackground(true);
        p.setColor(QPalette::Window, palette().color(QPalette::Highlight));
        text_->setPalette(p);
    }
    // Reaching the last step accepts the dialog. EndRun takes Accepted as the go-ahead to shut
    // down.
    if (steps_ >= kShutdownSteps) accept();
}

// Any key, Escape included, cancels the countdown, and so does any mouse press.
void TShutdownWarning::keyPressEvent(QKeyEvent*) {
    reject();
}

void TShutdownWarning::mousePressEvent(QMouseEvent*) {
    reject();
}

// ---- batch window ----

TBatchWindow::TBatchWindow(TBatchEncodeList& list, QString saveFileName, QWidget* parent)
    : QWidget(parent, Qt::Window), list_(list), saveFileName_(std::move(saveFileName)),
      resultLogFileName_(Q(ResultLogFileName())) {
    setWindowTitle(T("Batch encode"));
    setAcceptDrops(true);

    // Row moves go through Guard like the buttons. External drops on the tree go to the window's
    // own dropEvent, so the tree and the window handle dropped files the same way.
    tree_ = new TBatchTree(
        this, [this](int from, int to) { Guard([&] { MoveRow(from, to); }); },
        [this](QDropEvent* event) { dropEvent(event); });
    tree_->setColumnCount(3);
    tree_->setHeaderLabels({T("Output"), T("Format"), T("Information")});
    tree_->setRootIsDecorated(false);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    tree_->header()->setStretchLastSection(true);
    tree_->setColumnWidth(0, 260);
    tree_->setColumnWidth(1, 260);
    // The actions are enabled by the selection count. Toggle needs at least one row; the others
    // need exactly one, as EditableSelection requires.
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        const size_t selected = SelectedRows().size();
        QAction* toggle = menu.addAction(T("Toggle encoded"), this, &TBatchWindow::ToggleEncodedSelected);
        toggle->setEnabled(selected > 0);
        QAction* save = menu.addAction(T("Save project as..."), this, &TBatchWindow::SaveSelectedAsProject);
        save->setEnabled(selected == 1);
        QMenu* kinds = menu.addMenu(T("Output kind"));
        kinds->setEnabled(selected == 1);
        const std::pair<const char*, jobenum::OutputFileType> kindItems[] = {
            {"MPEG file", jobenum::OutputFileType::MPEG},
            {"AVI file", jobenum::OutputFileType::AVI},
            {"WAVE file", jobenum::OutputFileType::WAVE},
            {"Image files", jobenum::OutputFileType::Graphic},
        };
        for (const auto& [text, kind] : kindItems)
            kinds->addAction(T(text), this, [this, kind = kind] { Guard([&] { ChangeOutputKind(kind); }); });
        QMenu* types = menu.addMenu(T("Output stream type"));
        types->setEnabled(selected == 1);
        const std::pair<const char*, cfg::OutputStreamType> typeItems[] = {
            {"Video only (elementary stream)", cfg::OutputStreamType::VideoOnly},
            {"Audio only (elementary stream)", cfg::OutputStreamType::AudioOnly},
            {"System stream: video only", cfg::OutputStreamType::System_VideoOnly},
            {"System stream: audio only", cfg::OutputStreamType::System_AudioOnly},
            {"System stream: video and audio", cfg::OutputStreamType::System_VideoAudio},
        };
        for (const auto& [text, type] : typeItems)
            types->addAction(T(text), this,
                             [this, type = type] { Guard([&] { ChangeOutputStreamType(type); }); });
        menu.addSeparator();
        menu.addAction(T("Select all"), tree_, &QTreeWidget::selectAll);
        menu.exec(tree_->viewport()->mapToGlobal(at));
    });
    // The check box of a row is the item's "encoded" mark.
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        // refreshing_ is set while RefreshRow writes the rows, so changes made by the code are not
        // taken as user clicks. The check box lives in column 0.
        if (refreshing_ || column != 0) return;
        Guard([&] {
            const int index = tree_->indexOfTopLevelItem(row);
            if (index < 0 || static_cast<size_t>(index) >= list_.Count()) return;
            TBatchEncodeItem& item = list_[static_cast<size_t>(index)];
            const bool checked = row->checkState(0) == Qt::Checked;
            // itemChanged also fires for changes of text and icon; nothing to do when the mark is
            // unchanged.
            if (checked == item.Encoded) return;
            if (item.Working) {
                GuiServices().Show(this, windowTitle(),
                                   Q(Format(Msg("%s can not be edited because it is currently working."),
                                            JobDisplayName(item.Job))),
                                   TMessageKind::Warning);
            } else {
                item.Encoded = checked;
                SaveState();
            }
            // Also puts the box back to the item's mark after a refused change to a working item.
            RefreshRow(index);
        });
    });

    // Each button's click runs its member function through Guard, so an exception thrown by a
    // handler shows an error box instead of leaving the event loop.
    const auto button = [this](const char* text, auto slot) {
        auto* b = new QPushButton(T(text), this);
        connect(b, &QPushButton::clicked, this, [this, slot] { Guard([&] { (this->*slot)(); }); });
        return b;
    };
    add_ = button("&Add...", &TBatchWindow::AddFiles);
    delete_ = button("&Delete", &TBatchWindow::DeleteSelected);
    clear_ = button("C&lear", &TBatchWindow::ClearList);
    up_ = new QPushButton(T("Move &up"), this);
    connect(up_, &QPushButton::clicked, this, [this] { Guard([&] { MoveSelected(-1); }); });
    down_ = new QPushButton(T("Move d&own"), this);
    connect(down_, &QPushButton::clicked, this, [this] { Guard([&] { MoveSelected(1); }); });
    load_ = button("&Load...", &TBatchWindow::LoadDialog);
    save_ = button("&Save...", &TBatchWindow::SaveDialog);
    runButton_ = button("&Run", &TBatchWindow::Run);
    abortButton_ = button("A&bort", &TBatchWindow::Abort);
    finishButton_ = button("&Finish after this one", &TBatchWindow::FinishAfterThis);
    finishButton_->setToolTip(T("Finish encoding after this encoding process."));
    close_ = new QPushButton(T("Close"), this);
    // Goes through closeEvent, which keeps the window open while a run is going.
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    shutdown_ = new QCheckBox(T("Shut down after finish encoding"), this);
    status_ = new QLabel(this);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    progress_ = new QProgressBar(this);
    // Progress in tenths of a percent: a fraction of 0.4567 shows as 456.
    progress_->setRange(0, 1000);
    progress_->setValue(0);
    progress_->setTextVisible(false);

    auto* side = new QVBoxLayout;
    for (QPushButton* b : {add_, delete_, clear_, up_, down_, load_, save_})
        side->addWidget(b);
    side->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(tree_, 1);
    top->addLayout(side);

    auto* runRow = new QHBoxLayout;
    runRow->addWidget(runButton_);
    runRow->addWidget(abortButton_);
    runRow->addWidget(finishButton_);
    runRow->addWidget(shutdown_);
    runRow->addStretch();
    runRow->addWidget(close_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addLayout(runRow);
    layout->addWidget(progress_);
    layout->addWidget(status_);
    resize(1200, 420);

    Refresh();
    UpdateButtons();
}

TBatchWindow::~TBatchWindow() {
    // The encoder holds a pointer to abort_, so it can return; the join then waits for the thread
    // before the members it uses are destroyed.
    abort_.store(true);
    if (worker_.joinable()) worker_.join();
    if (run_) {
        try {
            // The item still in progress is recorded as aborted, so the saved list shows the state
            // the run left.
            run_->Finish({TBatchItemOutcome::Aborted, {}});
            lastResult_ = run_->End();
            run_.reset();
            SaveState();
        } catch (...) {
            // Nothing may escape a destructor; the list keeps what the run recorded.
        }
    }
}

void TBatchWindow::Guard(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::exception& e) {
        GuiServices().Show(this, T("Application error"), Q(e.what()), TMessageKind::Error);
    } catch (...) {
        GuiServices().Show(this, T("Application error"), T("Unknown error"), TMessageKind::Error);
    }
}

QString TBatchWindow::StatusText() const {
    return status_->text();
}

void TBatchWindow::SetStatus(const QString& text) {
    status_->setText(text);
    emit statusChanged(text);
}

// Sorted ascending: DeleteSelected relies on this to delete from the back, and MoveSelected to
// read the single row.
std::vector<int> TBatchWindow::SelectedRows() const {
    std::vector<int> rows;
    for (QTreeWidgetItem* row : tree_->selectedItems())
        rows.push_back(tree_->indexOfTopLevelItem(row));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void TBatchWindow::RefreshRow(int index) {
    QTreeWidgetItem* row = tree_->topLevelItem(index);
    if (!row || static_cast<size_t>(index) >= list_.Count()) return;
    const TBatchEncodeItem& item = list_[static_cast<size_t>(index)];
    // The previous flag is restored instead of cleared, so this also works inside Refresh, which
    // has the flag set already.
    const bool was = refreshing_;
    refreshing_ = true;
    row->setText(0, Q(JobDisplayName(item.Job)));
    row->setText(1, Q(JobDescription(item.Job)));
    row->setText(2, Q(item.InformationText));
    // Without ItemIsUserCheckable the encoded box would be neither shown nor clickable.
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    row->setCheckState(0, item.Encoded ? Qt::Checked : Qt::Unchecked);
    row->setIcon(0, item.Working ? style()->standardIcon(QStyle::SP_MediaPlay) : QIcon());
    for (int column = 0; column < 3; ++column)
        row->setToolTip(column, row->text(column));
    refreshing_ = was;
}

void TBatchWindow::Refresh() {
    refreshing_ = true;
    // Row i always shows list_[i]. Rows are added or removed only at the end to match the count,
    // and then every row is rewritten.
    while (static_cast<size_t>(tree_->topLevelItemCount()) > list_.Count())
        delete tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1);
    while (static_cast<size_t>(tree_->topLevelItemCount()) < list_.Count())
        tree_->addTopLevelItem(new QTreeWidgetItem);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        RefreshRow(i);
    refreshing_ = false;
    // Show whole names, but keep room for the other columns.
    for (int column : {0, 1}) {
        tree_->resizeColumnToContents(column);
        // Column 0 is kept between 120 and 360 pixels, column 1 between 120 and 560. A 500-pixel
        // name column becomes 360; an 80-pixel one becomes 120.
        tree_->setColumnWidth(column, std::clamp(tree_->columnWidth(column), 120, column == 0 ? 360 : 560));
    }
}

void TBatchWindow::UpdateButtons() {
    // starting_ counts as running while Run is still asking its questions.
    const bool running = Running() || starting_;
    runButton_->setEnabled(!running);
    load_->setEnabled(!running);
    clear_->setEnabled(!running);
    // Abort and Finish are disabled once they have been requested, and stay so until the next run.
    abortButton_->setEnabled(Running() && !abort_.load());
    finishButton_->setEnabled(Running() && !abort_.load() && !finishAfterThis_.load());
}

void TBatchWindow::SaveState() {
    // Without a state file nothing is saved.
    if (saveFileName_.isEmpty()) return;
    try {
        const std::filesystem::path target(Local(saveFileName_));
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
        // A failed save only shows a warning; the edit in memory stays and nothing is thrown.
        list_.SaveToFile(target.string(), false);
    } catch (const std::exception& e) {
        GuiServices().Show(this, windowTitle(),
                           Q(Format(Msg("%s can not be saved: %s"), Local(saveFileName_), e.what())),
                           TMessageKind::Warning);
    }
}

void TBatchWindow::AddJob(const TMPEGEncodeJob& job) {
    // The list gets its own copy of the job.
    TBatchEncodeItem& item = list_.Add();
    item.Job.Assign(job);
    Refresh();
    SaveState();
}

void TBatchWindow::AddFile(const QString& fileName) {
    const std::string name = Local(fileName);
    TBatchEncodeList loaded;
    bool isList = false;
    // A file that the list loader rejects with an exception is tried as a project. A failed
    // project load is thrown on to the caller.
    try {
        loaded.LoadFromFile(name);
        isList = true;
    } catch (const std::exception&) {
        // Not a batch list: try it as a project below.
    }
    if (isList) {
        for (size_t i = 0; i < loaded.Count(); ++i) {
            TBatchEncodeItem& item = list_.Add();
            item.Assign(loaded[i]);
            // Imported items begin neither working nor tried; their encoded mark is kept.
            item.Working = false;
            item.Tried = false;
        }
    } else {
        TMPEGEncodeJob job;
        job.LoadFromFile(name);
        list_.Add().Job.Assign(job);
    }
    Refresh();
    SaveState();
}

void TBatchWindow::LoadList(const QString& fileName) {
    // The list may not be replaced while a run is working through it.
    if (Running()) throw std::runtime_error(Msg("Currently encoding"));
    TBatchEncodeList loaded;
    loaded.LoadFromFile(Local(fileName));
    list_.Assign(loaded);
    Refresh();
    SaveState();
}

void TBatchWindow::SaveList(const QString& fileName, bool textForm) const {
    list_.SaveToFile(Local(fileName), textForm);
}

void TBatchWindow::AddFiles() {
    const QStringList files = GuiServices().OpenFileNames(
        this, T("Add project"), ProjectFolder(),
        T("Project file (*.kvp)") + ";;" + T("Batch list (*.kvb)") + ";;" + T("All files (*)"));
    // Each file is tried on its own, so one that fails to load does not stop the rest.
    for (const QString& file : files) {
        try {
            AddFile(file);
        } catch (const std::exception& e) {
            GuiServices().Show(this, T("Add project"),
                               Q(Format(Msg("%s can not be loaded as a project: %s"), Local(file), e.what())),
                               TMessageKind::Warning);
        }
    }
}

void TBatchWindow::DeleteSelected() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) return;
    // One working item among the selection cancels the whole deletion, before any question is
    // asked.
    for (int r : rows) {
        const TBatchEncodeItem& item = list_[static_cast<size_t>(r)];
        if (item.Working) {
            GuiServices().Show(
                this, windowTitle(),
                Q(Format(Msg("%s can not be deleted from list because it is currently working."),
                         JobDisplayName(item.Job))),
                TMessageKind::Warning);
            return;
        }
    }
    if (GuiServices().Ask(this, T("Delete project"), T("Delete selected project?"), TQuestion::YesNo) !=
        TAnswer::Yes)
        return;
    // Deleting from the highest index down keeps the lower indexes valid: for rows {1, 3}, row 3
    // goes first.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        list_.Delete(static_cast<size_t>(*it));
    tree_->clearSelection();
    Refresh();
    SaveState();
}

void TBatchWindow::ClearList() {
    if (list_.Count() == 0) return;
    if (GuiServices().Ask(this, T("Clear"), T("Clear the list?"), TQuestion::YesNo) != TAnswer::Yes) return;
    // Counts down for the same reason; working items stay in the list.
    for (size_t i = list_.Count(); i-- > 0;)
        if (!list_[i].Working) list_.Delete(i);
    tree_->clearSelection();
    Refresh();
    SaveState();
}

void TBatchWindow::MoveSelected(int delta) {
    const std::vector<int> rows = SelectedRows();
    // Moves only a single selection. Row 0 moved up gives to = -1, which MoveRow ignores.
    if (rows.size() == 1) MoveRow(rows[0], rows[0] + delta);
}

void TBatchWindow::MoveRow(int from, int to) {
    if (from < 0 || to < 0 || static_cast<size_t>(from) >= list_.Count() ||
        static_cast<size_t>(to) >= list_.Count())
        return;
    list_.Move(static_cast<size_t>(from), static_cast<size_t>(to));
    Refresh();
    tree_->clearSelection();
    // The selection and current item follow the moved item to its new row.
    tree_->topLevelItem(to)->setSelected(true);
    tree_->setCurrentItem(tree_->topLevelItem(to));
    SaveState();
}

void TBatchWindow::LoadDialog() {
    const QString file =
        GuiServices().OpenFileName(this, T("Load batch list"), QString(), T("Batch list (*.kvb)"));
    if (!file.isEmpty()) LoadList(file);
}

void TBatchWindow::SaveDialog() {
    QMenu menu(this);
    QAction* binary = menu.addAction(T("Save batch list..."));
    QAction* text = menu.addAction(T("Save batch list as text..."));
    QAction* chosen = menu.exec(save_->mapToGlobal(QPoint(0, save_->height())));
    // Closing the menu without a choice gives null, and nothing is saved.
    if (chosen != binary && chosen != text) return;
    const QString file =
        GuiServices().SaveFileName(this, T("Save batch list"), QString(), T("Batch list (*.kvb)"));
    if (file.isEmpty()) return;
    QString name = file;
    // The extension is added only when the name has none: "list" becomes "list.kvb", while
    // "list.txt" is kept as it is. The text form gets ".kvb" too.
    if (QFileInfo(name).suffix().isEmpty()) name += ".kvb";
    SaveList(name, chosen == text);
}

void TBatchWindow::ToggleEncodedSelected() {
    for (int r : SelectedRows()) {
        TBatchEncodeItem& item = list_[static_cast<size_t>(r)];
        // Working items are passed over without a message, unlike a click on their check box.
        if (item.Working) continue;
        item.Encoded = !item.Encoded;
    }
    Refresh();
    SaveState();
}

// Returns null for no selection, for more than one selected row, or for a working item (after a
// warning).
TBatchEncodeItem* TBatchWindow::EditableSelection() {
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1) return nullptr;
    TBatchEncodeItem& item = list_[static_cast<size_t>(rows[0])];
    if (item.Working) {
        GuiServices().Show(
            this, windowTitle(),
            Q(Format(Msg("%s can not be edited because it is currently working."), JobDisplayName(item.Job))),
            TMessageKind::Warning);
        return nullptr;
    }
    return &item;
}

void TBatchWindow::ChangeOutputKind(jobenum::OutputFileType kind) {
    TBatchEncodeItem* item = EditableSelection();
    if (!item) return;
    static const std::pair<jobenum::OutputFileType, const char*> kinds[] = {
        {jobenum::OutputFileType::MPEG, ".mpg"},
        {jobenum::OutputFileType::AVI, ".avi"},
        {jobenum::OutputFileType::WAVE, ".wav"},
        {jobenum::OutputFileType::Graphic, ".bmp"},
    };
    QString extension;
    // A kind that is not in the table leaves the extension empty.
    for (const auto& [k, ext] : kinds)
        if (k == kind) extension = ext;
    QString proposal = Q(item->Job.GetOutputFileName(kind));
    // When the job has no name for that kind, the MPEG output name is proposed with the extension
    // swapped: "/v/clip.mpg" for AVI becomes "/v/clip.avi". completeBaseName keeps inner dots, so
    // "a.b.mpg" gives "a.b".
    if (proposal.isEmpty() && !item->Job.OutputFileName.empty()) {
        const QFileInfo info(Q(item->Job.OutputFileName));
        proposal = info.path() + "/" + info.completeBaseName() + extension;
    }
    const QString file = GuiServices().SaveFileName(this, T("Output file"), proposal, T("All files (*)"));
    if (file.isEmpty()) return;
    SetOutputFileName(item->Job, kind, Local(file));
    item->Job.OutputFileType = kind;
    // The changed item counts as not encoded, so the next run encodes it.
    item->Encoded = false;
    Refresh();
    SaveState();
}

void TBatchWindow::ChangeOutputStreamType(cfg::OutputStreamType type) {
    TBatchEncodeItem* item = EditableSelection();
    if (!item) return;
    item->Job.MPEG.OutputStreamType = type;
    item->Encoded = false;
    Refresh();
    SaveState();
}

void TBatchWindow::SaveSelectedAsProject() {
    const std::vector<int> rows = SelectedRows();
    if (rows.size() != 1) return;
    const TBatchEncodeItem& item = list_[static_cast<size_t>(rows[0])];
    QString proposal = Q(item.Job.OutputFileName);
    const QFileInfo info(proposal);
    // Proposes the output name with ".kvp"; an empty output name leaves the proposal empty.
    if (!proposal.isEmpty()) proposal = info.path() + "/" + info.completeBaseName() + ".kvp";
    const QString file =
        GuiServices().SaveFileName(this, T("Save project"), proposal, T("Project file (*.kvp)"));
    if (file.isEmpty()) return;
    item.Job.SaveToFile(Local(file), false);
}

// ---- running ----

void TBatchWindow::Run() {
    // A second call while a run is starting or going does nothing.
    if (Running() || starting_) return;
    // Busy before any question, so a second run cannot start meanwhile.
    starting_ = true;
    UpdateButtons();
    // Every busyChanged(true) is balanced by a later busyChanged: here when no run starts, in
    // EndRun when one does, and in the catch below.
    emit busyChanged(true);
    bool go = false;
    try {
        // While otherEncodeRunning_ is set, the run is refused with an error.
        if (otherEncodeRunning_) {
            GuiServices().Show(this, windowTitle(), T("Currently encoding"), TMessageKind::Error);
        } else if (PendingCount(list_, false) == 0) {
            if (list_.Count() == 0) {
                GuiServices().Show(this, windowTitle(), T("No project has registered."), TMessageKind::Error);
            } else if (GuiServices().Ask(this, T("Encode again"),
                                         T("There are no project which has not executed. Do you wish to "
                                           "re-execute all the pprojects?"),
                                         TQuestion::YesNo) == TAnswer::Yes) {
                for (size_t i = 0; i < list_.Count(); ++i)
                    list_[i].Encoded = false;
                go = true;
            }
        } else {
            go = true;
        }
        if (go) StartRun();
    } catch (...) {
        // Reports busy only when a run object was actually made, then rethrows to Guard.
        starting_ = false;
        UpdateButtons();
        emit busyChanged(Running());
        throw;
    }
    starting_ = false;
    UpdateButtons();
    if (!go) emit busyChanged(false);
}

void TBatchWindow::StartRun() {
    // The flags are cleared for each run, because the previous run leaves them set.
    abort_.store(false);
    finishAfterThis_.store(false);
    TBatchRunOptions options;
    options.LogFileName = Local(resultLogFileName_);
    options.Abort = &abort_;
    options.FinishAfterThis = &finishAfterThis_;
    options.OnStatus = [this](const std::string& status) { SetStatus(Q(status)); };
    try {
        // A failure to create the log folder or the run shows a warning and retries without a log
        // file. A second failure is thrown on.
        if (!options.LogFileName.empty()) {
            const std::filesystem::path log(options.LogFileName);
            if (log.has_parent_path()) std::filesystem::create_directories(log.parent_path());
        }
        run_ = std::make_unique<TBatchRun>(list_, options);
    } catch (const std::exception& e) {
        // Without the file the log is still kept in memory and shown at the end.
        GuiServices().Show(this, windowTitle(), Q(e.what()), TMessageKind::Warning);
        options.LogFileName.clear();
        run_ = std::make_unique<TBatchRun>(list_, options);
    }
    // The shutdown box is unticked at each start, so it has to be ticked during the run for it to
    // count.
    shutdown_->setChecked(false);
    UpdateButtons();
    NextItem();
}

void TBatchWindow::NextItem() {
    // Next hands out the next item to encode, or null when the run is over.
    TBatchEncodeItem* item = run_->Next();
    Refresh();
    UpdateButtons();
    if (!item) {
        EndRun();
        return;
    }
    // The worker encodes its own copy: nothing the window does can change it.
    auto job = std::make_shared<TMPEGEncodeJob>();
    job->Assign(item->Job);
    TEncodeRunBatchOptions encodeOptions;
    encodeOptions.Abort = &abort_;
    // The encoder calls these from the worker thread. The text is converted there, and the queued
    // call then touches the widgets and emits on the window's thread.
    encodeOptions.OnLog = [this](const std::string& line) {
        QMetaObject::invokeMethod(
            this, [this, text = Q(line)] { emit logLine(text); }, Qt::QueuedConnection);
    };
    encodeOptions.OnProgress = [this](double fraction) {
        QMetaObject::invokeMethod(
            this,
            [this, fraction] {
                progress_->setValue(static_cast<int>(fraction * 1000));
                emit progressChanged(fraction);
            },
            Qt::QueuedConnection);
    };
    // A set encoderFactory_ replaces the default encoder.
    const TBatchEncoder encoder =
        encoderFactory_ ? encoderFactory_(encodeOptions) : EncodeRunBatchEncoder(encodeOptions);
    progress_->setValue(0);
    // The item is found by address, because Next returns a pointer rather than an index.
    for (size_t i = 0; i < list_.Count(); ++i)
        if (&list_[i] == item) emit itemStarted(static_cast<int>(i));
    // ItemDone joins the previous thread before calling NextItem. Assigning over a std::thread
    // that is still joinable would terminate the program.
    worker_ = std::thread([this, job, encoder] {
        const TBatchItemResult result = TBatchRun::Encode(encoder, *job);
        // The result goes back to the GUI thread, where ItemDone continues the run.
        QMetaObject::invokeMethod(
            this, [this, result] { ItemDone(result); }, Qt::QueuedConnection);
    });
}

void TBatchWindow::ItemDone(const TBatchItemResult& result) {
    Guard([&] {
        // The thread has posted its result, so this join returns as soon as the thread function
        // ends.
        if (worker_.joinable()) worker_.join();
        // No run left means the run has already ended, so the result is dropped.
        if (!run_) return;
        run_->Finish(result);
        progress_->setValue(0);
        Refresh();
        SaveState();
        // Each finished item starts the next; the chain stops when Next returns null and EndRun is
        // called.
        NextItem();
    });
}

void TBatchWindow::EndRun() {
    lastResult_ = run_->End();
    run_.reset();
    Refresh();
    SaveState();
    SetStatus(QString());
    UpdateButtons();
    emit busyChanged(false);

    const std::string logFile = Local(resultLogFileName_);
    bool shutdownNow = false;
    // Only a run that was not aborted, with the box ticked, leads to the countdown; cancelling the
    // countdown falls through to the normal end.
    if (shutdown_->isChecked() && !lastResult_.Aborted) {
        TShutdownWarning warning(this, shutdownStepMs_);
        shutdownNow = warning.exec() == QDialog::Accepted;
    }
    shutdown_->setChecked(false);
    // When shutting down, the log is written to disk and neither shown nor deleted. runFinished
    // reports false, as for a run that was not aborted.
    if (shutdownNow) {
        // The log stays on disk; the next start shows it.
        if (!logFile.empty() && !lastResult_.Log.empty()) {
            try {
                WriteLogFile(logFile, lastResult_.Log);
            } catch (const std::exception&) {
                // The machine goes down either way; the log was appended item by item.
            }
        }
        if (!GuiServices().Shutdown())
            GuiServices().Show(this, windowTitle(), T("The computer could not be shut down."),
                               TMessageKind::Warning);
        emit runFinished(false);
        return;
    }
    if (!lastResult_.Aborted) {
        const TEnvironmentOptions& env = Environment();
        // The sound plays only when it is enabled; with an empty sound name the services beep.
        if (env.EnableEncodeFinish) GuiServices().PlayFinishSound(Q(env.EncodeFinish));
    }
    // A previous result window is replaced; deleting null does nothing.
    delete resultWindow_;
    resultWindow_ = new TBatchLogWindow(T("Result of batch encode"), lastResult_.Log, this);
    resultWindow_->setWindowFlag(Qt::Window);
    resultWindow_->show();
    // Shown now, so it is not shown again at the next start.
    if (!logFile.empty()) ::unlink(logFile.c_str());
    emit runFinished(lastResult_.Aborted);
    // Set by closeEvent. The close succeeds now because the run has ended.
    if (closeAfterRun_) {
        closeAfterRun_ = false;
        close();
    }
}

void TBatchWindow::Abort() {
    if (!Running() || abort_.load()) return;
    if (GuiServices().Ask(this, T("Abort"), T("Abort encoding ?"), TQuestion::YesNo) != TAnswer::Yes) return;
    // The run and the encoder both watch abort_, so the current item stops and the run ends
    // through ItemDone.
    abort_.store(true);
    UpdateButtons();
}

void TBatchWindow::FinishAfterThis() {
    if (!Running()) return;
    // The current item is allowed to finish, and the run then ends.
    finishAfterThis_.store(true);
    UpdateButtons();
}

void TBatchWindow::closeEvent(QCloseEvent* event) {
    if (!Running()) {
        event->accept();
        return;
    }
    // The run must return before the window goes: stop it and close at its end.
    event->ignore();
    Guard([&] {
        if (GuiServices().Ask(this, T("Abort"), T("Abort encoding ?"), TQuestion::YesNo) != TAnswer::Yes)
            return;
        // The window closes from EndRun once the worker has returned.
        abort_.store(true);
        closeAfterRun_ = true;
        UpdateButtons();
    });
}

void TBatchWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Drags without URLs are not accepted, so they cannot be dropped here.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TBatchWindow::dropEvent(QDropEvent* event) {
    bool added = false;
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only local files can be added; other URLs are skipped.
        if (!url.isLocalFile()) continue;
        try {
            AddFile(url.toLocalFile());
            added = true;
        } catch (const std::exception&) {
            // A dropped file that is neither a list nor a project is passed over.
        }
    }
    if (added) {
        // Brought to the front only when at least one file was added.
        raise();
        activateWindow();
    }
    event->acceptProposedAction();
}

} // namespace korvane::gui
