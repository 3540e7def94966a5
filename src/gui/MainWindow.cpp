/*
 * Runs the main window. job_ holds the project being edited, the file fields and stream-type box
 * mirror it through Refresh, and the menu, button and drop handlers change it, many of them run
 * through Guarded. Encoding goes to a TEncodeWorker, whose log, progress, preview and finished
 * signals come back queued to this window. SetBusy marks a run and disables the controls that
 * change the job. A handler that needs its own ending stores it in runDone_ before StartRun, and
 * OnFinished consumes it. A close asked for during a run sets closeAfterRun_, and the later
 * SetBusy(false) then closes the window.
 */
#include "gui/MainWindow.h"

#include "app/BatchEncode.h"
#include "app/EncodeCommand.h"
#include "app/Messages.h"
#include "app/Option.h"
#include "base/Format.h"
#include "gui/GuiText.h"
#include "gui/JobEditing.h"
#include "gui/JobPreviewForm.h"
#include "gui/LogWindow.h"
#include "gui/PictureImage.h"
#include "gui/Services.h"
#include "job/DataReader.h"
#include "job/JobFiles.h"
#include "platform/PosixFile.h"
#include "platform/UserFolders.h"
#include "sources/PluginList.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace korvane::gui {

namespace {

using jobenum::OutputFileType;

// A filter of the form "Name(*.a;*.b)|*.a;*.b|..." as Qt's "Name (*.a *.b);;...".
QString QtFilter(const std::string& filter) {
    const QStringList parts = Q(filter).split(QLatin1Char('|'));
    QStringList entries;
    // Parts are taken in name/pattern pairs, and an unpaired last part is skipped. For example
    // "MPEG Video stream(*.m1v;*.m2v)|*.m1v;*.m2v|All files(*.*)|*.*" becomes "MPEG Video stream
    // (*.m1v *.m2v);;All files (*)".
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString name = parts[i];
        const int paren = name.indexOf(QLatin1Char('('));
        // The pattern list in the name is dropped, because the patterns are written back after it
        // in Qt's form.
        if (paren >= 0) name = name.left(paren).trimmed();
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "*.*" would miss files with no extension, so it becomes "*".
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        entries << QStringLiteral("%1 (%2)").arg(name, patterns);
    }
    return entries.join(QStringLiteral(";;"));
}

std::string AllFiles() {
    return Msg("All files(*.*)|*.*");
}

// "\r" ends lines in the message texts.
QString Lines(const std::string& text) {
    QString t = Q(text);
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return t;
}

bool AskYes(QWidget* parent, const char* title, const std::string& text) {
    // Only an explicit Yes counts; any other answer is false.
    return GuiServices().Ask(parent, Tr(title), Lines(text), TQuestion::YesNo) == TAnswer::Yes;
}

// The overwrite question for a file that exists; true to go on.
bool MayWrite(QWidget* parent, const std::string& name) {
    // A file that does not exist yet needs no question.
    if (!platform::FileExists(name)) return true;
    return AskYes(parent, "Overwrite",
                  Format(Msg("File \"%s\" already exists.\rDo you want to Overwrite?"), name));
}

std::string DefaultProjectFile() {
    return platform::UserConfigFolder() + "Default.kvp";
}

// A name without an extension gets extension.
std::string WithExtension(const std::string& name, const std::string& extension) {
    const size_t slash = name.find_last_of('/');
    const size_t dot = name.find_last_of('.');
    // A dot counts only after the last slash. So "clips.v/take" gets the extension, while
    // "take.mpg" and "clips.v/take.mpg" are kept as they are.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) return name;
    return name + extension;
}

// Refuses an output that is one of the job's sources.
void RefuseSourceAsOutput(const TMPEGEncodeJob& job, const std::string& output) {
    // Both the video and the audio name of every source are checked, and empty names are skipped.
    // The throw stops the calling handler before any overwrite question or run.
    for (size_t i = 0; i < job.SourceList.Count(); ++i)
        for (const std::string* in :
             {&job.SourceList[i].Video.SourceFileName, &job.SourceList[i].Audio.SourceFileName})
            if (!in->empty() && platform::SameFile(*in, output))
                throw std::runtime_error(
                    Format(Msg("The output file %s is the source file %s."), output, *in));
}

std::string MPEGFilter(const TMPEGEncodeJob& job) {
    const std::string ext = job.MPEG.GetDefaultExtension();
    std::string name;
    // All three system variants fall to the default branch. With extension e, the result is
    // "Name(*.e)|*.e|" followed by the all-files entry.
    switch (job.MPEG.OutputStreamType) {
    case cfg::OutputStreamType::VideoOnly:
        name = Msg("MPEG Video stream");
        break;
    case cfg::OutputStreamType::AudioOnly:
        name = Msg("MPEG Audio stream");
        break;
    default:
        name = Msg("MPEG System stream");
        break;
    }
    return Format("%s(*.%s)|*.%s|", name, ext, ext) + AllFiles();
}

int NiceOfPriority(int32_t priority) {
    // The menu level 0 (Idle) gives 19, level 2 (High) gives -5, and level 1 (Normal) or any
    // stored value outside the menu gives 0. ApplyPriority passes the result to
    // SetProcessPriority.
    switch (priority) {
    case 0:
        return 19;
    case 2:
        return -5;
    default:
        return 0;
    }
}

// Environment changes made by the menus, saved at once; a failure is shown.
template <typename F> void ChangeEnvironment(QWidget* parent, F change) {
    TEnvironmentOptions options = Environment();
    // The change is applied in memory before the save. If saving fails, the new value still holds
    // for this session, and only the error is shown.
    change(options);
    SetEnvironment(options);
    try {
        platform::EnsureUserConfigFolder();
        SaveEnvironment();
    } catch (const std::exception& e) {
        GuiServices().Show(parent, Tr("Korvane"),
                           Q(Format(Msg("The settings could not be saved: %s"), e.what())),
                           TMessageKind::Error);
    }
}

} // namespace

TMainWindow::TMainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("MainForm");
    setWindowTitle(QStringLiteral("Korvane"));
    setAcceptDrops(true);
    currentJobFile_ = Q(CurrentJobFileName());
    templateFolder_ = Q(korvane::TemplateFolder());

    // The queued connections run each slot later, from this window's event loop, not inside the
    // call that emits. logWindow_ is created just after, before any run can start and emit.
    worker_ = new TEncodeWorker(this);
    connect(
        worker_, &TEncodeWorker::logLine, this, [this](const QString& line) { logWindow_->AddLine(line); },
        Qt::QueuedConnection);
    connect(worker_, &TEncodeWorker::progress, this, &TMainWindow::OnProgress, Qt::QueuedConnection);
    connect(worker_, &TEncodeWorker::preview, this, &TMainWindow::OnPreview, Qt::QueuedConnection);
    connect(worker_, &TEncodeWorker::finished, this, &TMainWindow::OnFinished, Qt::QueuedConnection);
    logWindow_ = new TLogWindow(this);

    // The widgets must exist before SetBusy and Refresh, which enable them and fill them from the
    // job.
    BuildMenus();
    BuildControls();
    SetBusy(false);
    Refresh();
}

TMainWindow::~TMainWindow() {
    // A window destroyed during a run (a failing test, the end of the program) stops it first.
    worker_->RequestStop();
    // The worker stops, and this waits for it, before the widgets its queued signals reach are
    // destroyed along with the window.
    worker_->Wait();
}

void TMainWindow::BuildMenus() {
    // Each menu slot runs through Guarded, like the button handlers. Handlers that throw, such as
    // SetPreviewSize with a bad size, rely on this.
    const auto add = [this](QMenu* menu, const char* text, auto slot, const QKeySequence& key = {}) {
        QAction* action = menu->addAction(Tr(text));
        if (!key.isEmpty()) action->setShortcut(key);
        connect(action, &QAction::triggered, this, [this, slot] { Guarded(this, [&] { slot(); }); });
        return action;
    };
    QMenu* file = menuBar()->addMenu(Tr("&File"));
    // jobActions_ collects the actions that SetBusy disables during a run. Save project, Set as
    // default and Exit stay out of it, so they stay usable while encoding.
    jobActions_ << add(
        file, "&New project", [this] { NewProject(); }, QKeySequence::New);
    jobActions_ << add(
        file, "&Open project...", [this] { OpenProject(); }, QKeySequence::Open);
    add(
        file, "&Save project...", [this] { SaveProject(); }, QKeySequence::Save);
    file->addSeparator();
    QMenu* output = file->addMenu(Tr("Output &file"));
    jobActions_ << add(output, "&MPEG file...", [this] { OutputFile(OutputFileType::MPEG); });
    jobActions_ << add(output, "&AVI file...", [this] { OutputFile(OutputFileType::AVI); });
    jobActions_ << add(output, "&WAVE file...", [this] { OutputFile(OutputFileType::WAVE); });
    jobActions_ << add(output, "&Image sequence...", [this] { OutputFile(OutputFileType::Graphic); });
    file->addSeparator();
    add(file, "Set current project as &default", [this] { SetAsDefault(); });
    file->addSeparator();
    add(
        file, "E&xit", [this] { close(); }, QKeySequence::Quit);

    QMenu* batch = menuBar()->addMenu(Tr("&Batch"));
    add(
        batch, "&Batch list...", [this] { emit batchWindowRequested(); }, QKeySequence(Qt::CTRL | Qt::Key_B));
    QMenu* addMenu = batch->addMenu(Tr("&Add current project"));
    const struct {
        const char* text;
        OutputFileType kind;
        QKeyCombination key;
    } kinds[] = {{"&MPEG file", OutputFileType::MPEG, Qt::CTRL | Qt::ALT | Qt::Key_M},
                 {"&AVI file", OutputFileType::AVI, Qt::CTRL | Qt::ALT | Qt::Key_A},
                 {"&WAVE file", OutputFileType::WAVE, Qt::CTRL | Qt::ALT | Qt::Key_W},
                 {"Image &sequence", OutputFileType::Graphic, Qt::CTRL | Qt::ALT | Qt::Key_B}};
    for (const auto& k : kinds) {
        const OutputFileType kind = k.kind;
        add(
            addMenu, k.text,
            [this, kind] {
                // The batch receives a copy carrying the chosen output type. job_ keeps its own
                // type.
                TMPEGEncodeJob copy(job_);
                copy.OutputFileType = kind;
                emit addToBatchRequested(copy);
            },
            QKeySequence(k.key));
    }

    QMenu* tools = menuBar()->addMenu(Tr("&Tools"));
    add(
        tools, "&Preview...", [this] { ShowPreviewWindow(); }, QKeySequence(Qt::CTRL | Qt::Key_P));
    // The windows below come with later work; their entries are shown, not yet usable.
    for (const char* later : {"MPEG &tool...", "&Video filters...", "Per-&frame settings..."})
        tools->addAction(Tr(later))->setEnabled(false);

    QMenu* option = menuBar()->addMenu(Tr("&Option"));
    add(option, "&Environment options...", [this] { emit optionsRequested(); });
    QMenu* previewMenu = option->addMenu(Tr("&Preview settings"));
    auto* sizes = new QActionGroup(this);
    // Check state: the user entry (w < 0) is checked for a stored positive size other than 320 x
    // 240, "No preview" for a stored width of 0 or less, and 320 x 240 for an exact match. For
    // example, a stored 640 x 480 checks "User size...".
    const auto sizeAction = [&](const char* text, int w, int h) {
        // The captured -1 for the user entry makes SetPreviewSize ask for the size each time it is
        // chosen.
        QAction* a = add(previewMenu, text, [this, w, h] { SetPreviewSize(w, h); });
        a->setCheckable(true);
        sizes->addAction(a);
        const TEnvironmentOptions& env = Environment();
        a->setChecked(
            w < 0 ? env.PreviewWidth > 0 && !(env.PreviewWidth == 320 && env.PreviewHeight == 240)
                  : (w == 0 ? env.PreviewWidth <= 0 : env.PreviewWidth == w && env.PreviewHeight == h));
        return a;
    };
    sizeAction("&No preview", 0, 0);
    sizeAction("&320 x 240", 320, 240);
    sizeAction("&User size...", -1, -1);
    previewMenu->addSeparator();
    add(previewMenu, "Preview &frequency...", [this] {
        bool ok = false;
        // Accepts 0 to 1000 in steps of 1. Cancel leaves the setting as it is.
        const int value = QInputDialog::getInt(this, Tr("Preview frequency"), Tr("Show every n-th picture:"),
                                               Environment().PreviewFrequency, 0, 1000, 1, &ok);
        if (ok) ChangeEnvironment(this, [value](TEnvironmentOptions& o) { o.PreviewFrequency = value; });
    });
    // The triggered slot is empty; the toggled connection below saves the state. The start state
    // is set before that connection exists, so building the menu saves nothing.
    QAction* autoResize = add(previewMenu, "&Resize window automatically", [] {});
    autoResize->setCheckable(true);
    autoResize->setChecked(Environment().PreviewAutoResizeWindow);
    connect(autoResize, &QAction::toggled, this, [this](bool on) {
        ChangeEnvironment(this, [on](TEnvironmentOptions& o) { o.PreviewAutoResizeWindow = on; });
    });

    QMenu* priority = option->addMenu(Tr("Task &priority"));
    const char* levels[] = {"Idle", "Normal", "High"};
    // The "When active" submenu (active = 1) comes first. Each level index matches both levels[]
    // and the stored TaskPriority value that NiceOfPriority reads.
    for (int active = 1; active >= 0; --active) {
        QMenu* sub = priority->addMenu(Tr(active ? "When &active" : "When &inactive"));
        auto* group = new QActionGroup(this);
        for (int level = 0; level < 3; ++level) {
            QAction* a = sub->addAction(Tr(levels[level]));
            a->setCheckable(true);
            group->addAction(a);
            const TEnvironmentOptions& env = Environment();
            a->setChecked((active ? env.TaskPriority_Active : env.TaskPriority_NonActive) == level);
            // The new level is saved and then applied at once, choosing the active or inactive
            // value by whether this window has focus right now.
            connect(a, &QAction::triggered, this, [this, active, level] {
                ChangeEnvironment(this, [&](TEnvironmentOptions& o) {
                    (active ? o.TaskPriority_Active : o.TaskPriority_NonActive) = level;
                });
                ApplyPriority(isActiveWindow());
            });
        }
    }

    QMenu* log = option->addMenu(Tr("Encode &log"));
    add(
        log, "&Show encode log", [this] { ShowLogWindow(); }, QKeySequence(Qt::CTRL | Qt::Key_L));
    saveLogAction_ = log->addAction(Tr("Always save encode log to file Aut&omatically"));
    saveLogAction_->setCheckable(true);
    // As with the resize option, the state is set before the toggled connection, so it is not
    // saved again on start.
    saveLogAction_->setChecked(Environment().SaveEncodeLog);
    connect(saveLogAction_, &QAction::toggled, this, [this](bool on) {
        ChangeEnvironment(this, [on](TEnvironmentOptions& o) { o.SaveEncodeLog = on; });
    });

    QMenu* language = option->addMenu(Tr("&Language"));
    auto* languages = new QActionGroup(this);
    const struct {
        const char* text;
        int32_t id;
    } ids[] = {{"Default", 0}, {"English", kLanguageEnglish}, {"日本語", kLanguageJapanese}};
    bool anyChecked = false;
    const int32_t current = GetLanguage();
    for (const auto& l : ids) {
        // The Japanese entry is shown as written, in its own script, while the others go through
        // Tr.
        QAction* a = language->addAction(l.id == kLanguageJapanese ? QString::fromUtf8(l.text) : Tr(l.text));
        a->setCheckable(true);
        a->setData(l.id);
        languages->addAction(a);
        if (l.id == current) {
            a->setChecked(true);
            anyChecked = true;
        }
        const int32_t id = l.id;
        connect(a, &QAction::triggered, this, [this, id] { Guarded(this, [&] { ChooseLanguage(id); }); });
    }
    // A stored language that matches no entry leaves "Default", the first action, checked.
    if (!anyChecked) languages->actions().first()->setChecked(true);

    QMenu* help = menuBar()->addMenu(Tr("&Help"));
    add(help, "&About Korvane...", [this] {
        GuiServices().Show(
            this, Tr("About Korvane"),
            Q(Format(Msg("Korvane %s\rMPEG-1/MPEG-2 encoder"), KORVANE_VERSION)).replace('\r', '\n'),
            TMessageKind::Information);
    });
}

void TMainWindow::BuildControls() {
    auto* central = new QWidget(this);
    auto* columns = new QHBoxLayout(central);
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);

    auto* files = new QGroupBox(Tr("Files"), central);
    auto* grid = new QGridLayout(files);
    // fileRow puts label, edit and Browse button in one grid row. The browse button's object name
    // comes from the edit's name, so "InputVideoFileNameEdit" gives "InputVideoFileNameBrowse".
    const auto fileRow = [&](int row, const char* label, const char* editName, QLineEdit*& edit,
                             QPushButton*& browse, auto onBrowse, auto onEdit) {
        grid->addWidget(new QLabel(Tr(label), files), row, 0);
        edit = new QLineEdit(files);
        edit->setObjectName(editName);
        edit->setMinimumWidth(340);
        grid->addWidget(edit, row, 1);
        browse = new QPushButton(Tr("Browse..."), files);
        browse->setObjectName(QString::fromLatin1(editName).replace("Edit", "Browse"));
        grid->addWidget(browse, row, 2);
        connect(browse, &QPushButton::clicked, this,
                [this, onBrowse] { Guarded(this, [&] { onBrowse(); }); });
        connect(edit, &QLineEdit::textEdited, this, [this, onEdit](const QString& text) {
            // textEdited fires only on typing, not on Refresh's setText. Edits made while Refresh
            // fills the fields, during a run, or while another job is shown are dropped, so they
            // never write into job_.
            if (updating_ > 0 || busy_ || shownJob_) return;
            Guarded(this, [&] { onEdit(S(text)); });
        });
    };
    fileRow(
        0, "Video source:", "InputVideoFileNameEdit", videoEdit_, videoBrowse_, [this] { BrowseVideo(); },
        [this](const std::string& t) { job_.FirstSource().Video.SourceFileName = t; });
    fileRow(
        1, "Audio source:", "InputAudioFileNameEdit", audioEdit_, audioBrowse_, [this] { BrowseAudio(); },
        [this](const std::string& t) { job_.FirstSource().Audio.SourceFileName = t; });
    fileRow(
        2, "Output file:", "OutputFileNameEdit", outputEdit_, outputBrowse_, [this] { BrowseOutput(); },
        [this](const std::string& t) { job_.OutputFileName = t; });
    grid->addWidget(new QLabel(Tr("Stream type:"), files), 3, 0);
    streamType_ = new QComboBox(files);
    streamType_->setObjectName("OutputStreamType");
    // The item order matches the cfg::OutputStreamType values 0 to 4. Refresh sets the index by
    // casting the enum, and SetOutputStreamType casts it back.
    for (const char* t :
         {"Video only", "Audio only", "System (video only)", "System (audio only)", "System (video + audio)"})
        streamType_->addItem(Tr(t));
    grid->addWidget(streamType_, 3, 1, 1, 2);
    // activated fires only on a user choice, so Refresh setting the index does not feed back into
    // SetOutputStreamType.
    connect(streamType_, &QComboBox::activated, this,
            [this](int index) { Guarded(this, [&] { SetOutputStreamType(index); }); });
    left->addWidget(files);

    auto* settings = new QGroupBox(Tr("MPEG settings"), central);
    auto* settingsLayout = new QVBoxLayout(settings);
    settingsText_ = new QLabel(settings);
    settingsText_->setObjectName("MPEGConfigInformationText");
    settingsText_->setWordWrap(true);
    // Keeps room for two lines, so the group does not jump when the information text wraps.
    settingsText_->setMinimumHeight(settingsText_->fontMetrics().lineSpacing() * 2);
    settingsLayout->addWidget(settingsText_);
    auto* settingsButtons = new QHBoxLayout;
    settingsEdit_ = new QPushButton(Tr("&Edit..."), settings);
    settingsEdit_->setObjectName("MPEGConfigEditButton");
    settingsEdit_->setEnabled(false); // the settings dialog comes later
    settingsLoad_ = new QPushButton(Tr("&Load..."), settings);
    settingsLoad_->setObjectName("MPEGConfigLoadButton");
    settingsSave_ = new QPushButton(Tr("Sa&ve..."), settings);
    settingsSave_->setObjectName("MPEGConfigSaveButton");
    connect(settingsLoad_, &QPushButton::clicked, this, [this] { Guarded(this, [&] { LoadSettings(); }); });
    connect(settingsSave_, &QPushButton::clicked, this, [this] { Guarded(this, [&] { SaveSettings(); }); });
    settingsButtons->addWidget(settingsEdit_);
    settingsButtons->addWidget(settingsLoad_);
    settingsButtons->addWidget(settingsSave_);
    settingsButtons->addStretch(1);
    settingsLayout->addLayout(settingsButtons);
    left->addWidget(settings);

    auto* run = new QGroupBox(Tr("Encode"), central);
    auto* runLayout = new QGridLayout(run);
    encodeButton_ = new QPushButton(Tr("En&code"), run);
    encodeButton_->setObjectName("EncodeButton");
    stopButton_ = new QPushButton(Tr("S&top"), run);
    stopButton_->setObjectName("StopButton");
    connect(encodeButton_, &QPushButton::clicked, this, [this] { Guarded(this, [&] { Encode(); }); });
    connect(stopButton_, &QPushButton::clicked, this, [this] { Guarded(this, [&] { Stop(); }); });
    shutdownBox_ = new QCheckBox(Tr("Shut down after finish encoding"), run);
    shutdownBox_->setObjectName("EncodeDoneShutdown");
    runLayout->addWidget(encodeButton_, 0, 0);
    runLayout->addWidget(stopButton_, 0, 1);
    runLayout->addWidget(shutdownBox_, 0, 2, 1, 4);
    gauge_ = new QProgressBar(run);
    gauge_->setObjectName("StreamProgressGauge");
    gauge_->setTextVisible(false);
    runLayout->addWidget(gauge_, 1, 0, 1, 4);
    progressLabel_ = new QLabel(QStringLiteral("0/0"), run);
    progressLabel_->setObjectName("StreamProgressLabel");
    // The width fits "000000/000000", so the label keeps its size as the counts grow.
    progressLabel_->setMinimumWidth(
        progressLabel_->fontMetrics().horizontalAdvance(QStringLiteral("000000/000000")));
    progressLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    runLayout->addWidget(progressLabel_, 1, 4, 1, 2);
    // The caption goes at the given column and the value at the next one, in row 2. Each value
    // starts at DurationText(0).
    const auto timeLabel = [&](int column, const char* caption, const char* name) {
        runLayout->addWidget(new QLabel(Tr(caption), run), 2, column);
        auto* value = new QLabel(Q(DurationText(0)), run);
        value->setObjectName(name);
        runLayout->addWidget(value, 2, column + 1);
        return value;
    };
    processTime_ = timeLabel(0, "Elapsed:", "ProcessTimeLabel");
    leftTime_ = timeLabel(2, "Remaining:", "LeftTimeLabel");
    sourceTime_ = timeLabel(4, "Source time:", "SrcTimeLabel");
    left->addWidget(run);
    left->addStretch(1);

    previewBox_ = new QLabel(central);
    previewBox_->setObjectName("OutputViewBox");
    previewBox_->setAlignment(Qt::AlignCenter);
    previewBox_->setStyleSheet(QStringLiteral("background-color: black;"));
    columns->addWidget(previewBox_, 0, Qt::AlignTop);
    const TEnvironmentOptions& env = Environment();
    // Applies the stored size. A width of 0 or less hides the box, as "No preview" does.
    SetPreviewSize(env.PreviewWidth, env.PreviewHeight);

    status_ = new QLabel(this);
    status_->setObjectName("StatusLine");
    statusBar()->addWidget(status_, 1);
    setCentralWidget(central);
}

void TMainWindow::SetPreviewSize(int width, int height) {
    if (width < 0) {
        // The user's own size, "width x height".
        bool ok = false;
        const TEnvironmentOptions& env = Environment();
        const QString text =
            QInputDialog::getText(this, Tr("Size setting"), Tr("Size e.g.: 320 x 240"), QLineEdit::Normal,
                                  Q(Format("%d x %d", env.PreviewWidth, env.PreviewHeight)), &ok);
        if (!ok) return;
        // "640 x 480" splits into "640 " and " 480", which are trimmed to 640 and 480. "640x480x2"
        // gives three parts, so both sizes stay 0 and the throw below reports the expected form.
        const QStringList parts = text.split(QLatin1Char('x'));
        bool okW = false, okH = false;
        width = parts.size() == 2 ? parts[0].trimmed().toInt(&okW) : 0;
        height = parts.size() == 2 ? parts[1].trimmed().toInt(&okH) : 0;
        // Each side must parse and lie between 16 and 4096. Otherwise the throw leaves the stored
        // size and the box unchanged.
        if (!okW || !okH || width < 16 || height < 16 || width > 4096 || height > 4096)
            throw std::runtime_error(Msg("Size e.g.: 320 x 240"));
    }
    // The settings are saved only when the size really changes.
    if (width != Environment().PreviewWidth || height != Environment().PreviewHeight)
        ChangeEnvironment(this, [&](TEnvironmentOptions& o) {
            o.PreviewWidth = width;
            o.PreviewHeight = height;
        });
    previewBox_->setVisible(width > 0 && height > 0);
    if (width > 0 && height > 0) previewBox_->setFixedSize(width, height);
    // isVisible is false while the constructor runs, so the window is resized only for changes
    // made once it is shown.
    if (Environment().PreviewAutoResizeWindow && isVisible()) adjustSize();
}

void TMainWindow::Refresh() {
    // updating_ is a counter, not a flag, so nested Refresh calls keep the edit handlers muted
    // until the outermost one ends.
    ++updating_;
    const TMPEGEncodeJob& job = ShownJob();
    const bool hasSource = job.SourceList.Count() > 0;
    videoEdit_->setText(hasSource ? Q(job.SourceList[0].Video.SourceFileName) : QString());
    audioEdit_->setText(hasSource ? Q(job.SourceList[0].Audio.SourceFileName) : QString());
    outputEdit_->setText(Q(job.OutputFileName));
    // The combo index equals the enum value; see the item order in BuildControls.
    streamType_->setCurrentIndex(static_cast<int>(job.MPEG.OutputStreamType));
    streamType_->setEnabled(!busy_ && !job.MPEG.OutputStreamType_ReadOnly);
    try {
        // A settings information error is shown in the label instead of stopping the refresh.
        settingsText_->setText(Q(job.MPEG.GetInformationText()));
    } catch (const std::exception& e) {
        settingsText_->setText(Q(e.what()));
    }
    --updating_;
}

void TMainWindow::SetBusy(bool busy) {
    busy_ = busy;
    for (QWidget* w :
         std::initializer_list<QWidget*>{videoEdit_, audioEdit_, outputEdit_, videoBrowse_, audioBrowse_,
                                         outputBrowse_, settingsLoad_, encodeButton_})
        w->setEnabled(!busy);
    // The stream type stays locked after a run when the shown job marks it read-only.
    streamType_->setEnabled(!busy && !ShownJob().MPEG.OutputStreamType_ReadOnly);
    for (QAction* a : jobActions_)
        a->setEnabled(!busy);
    stopButton_->setEnabled(busy);
    // The close is deferred to the event loop, so it happens after the current handler returns and
    // closeEvent sees busy_ already false.
    if (!busy && closeAfterRun_) QTimer::singleShot(0, this, &QWidget::close);
}

void TMainWindow::SetJob(const TMPEGEncodeJob& job) {
    job_ = job;
    Refresh();
    ShowFirstPicture();
}

void TMainWindow::ShowOtherJob(const TMPEGEncodeJob* job) {
    // Only the pointer is stored. While it is set, typing in the file fields does not change job_.
    shownJob_ = job;
    Refresh();
}

bool TMainWindow::RefuseWhenBusy() {
    // Returns true, after the warning, when a run is going; callers then return without changing
    // anything.
    if (!busy_) return false;
    GuiServices().Show(this, Tr("Korvane"), Tr("Currently encoding"), TMessageKind::Warning);
    return true;
}

// Used on close: failures are reported and give false instead of throwing, so closeEvent still
// accepts. false picks the form of SaveProject's first filter entry, not the text form.
bool TMainWindow::SaveCurrentJob() {
    try {
        platform::EnsureUserConfigFolder();
        job_.SaveToFile(S(currentJobFile_), false);
        return true;
    } catch (const std::exception& e) {
        GuiServices().Show(
            this, Tr("Korvane"),
            Q(Format(Msg("The current project could not be saved to %s: %s"), S(currentJobFile_), e.what())),
            TMessageKind::Error);
        return false;
    }
}

void TMainWindow::NewProject() {
    if (RefuseWhenBusy()) return;
    if (!AskYes(this, "Reset project", Msg("Do you want reset current project?"))) return;
    // A default job, overlaid by the default project file when one exists. That file is the one
    // SetAsDefault writes.
    TMPEGEncodeJob fresh;
    const std::string defaults = DefaultProjectFile();
    if (platform::RegularFileExists(defaults)) fresh.LoadFromFile(defaults);
    job_ = fresh;
    ClearPreview();
    Refresh();
}

void TMainWindow::OpenProject() {
    if (RefuseWhenBusy()) return;
    const QString name = GuiServices().OpenFileName(this, Tr("Open project"), QString(),
                                                    QtFilter(Msg("Project file(*.kvp)|*.kvp|") + AllFiles()));
    if (!name.isEmpty()) LoadProject(name);
}

bool TMainWindow::LoadProject(const QString& fileName) {
    if (RefuseWhenBusy()) return false;
    // Loading into a separate job means a failing LoadFromFile throws to the caller and leaves
    // job_ and the preview as they were.
    TMPEGEncodeJob loaded;
    loaded.LoadFromFile(S(fileName));
    SetJob(loaded);
    return true;
}

void TMainWindow::SaveProject() {
    const std::string proposal =
        job_.OutputFileName.empty() ? "Untitled.kvp" : ReplaceExtension(job_.OutputFileName, ".kvp");
    int filterIndex = 0;
    QString name = GuiServices().SaveFileNameWithFilter(
        this, Tr("Save project"), Q(proposal),
        QtFilter(Msg("Project file(*.kvp)|*.kvp|Project file, text form(*.kvp)|*.kvp")), &filterIndex);
    if (name.isEmpty()) return;
    const std::string file = WithExtension(S(name), ".kvp");
    if (!MayWrite(this, file)) return;
    // Filter index 1, "text form", saves with true. Saving is allowed during a run, because it
    // only reads job_.
    job_.SaveToFile(file, filterIndex == 1);
}

void TMainWindow::LoadSettings() {
    if (RefuseWhenBusy()) return;
    const QString name =
        GuiServices().OpenFileName(this, Tr("Load MPEG settings"), templateFolder_,
                                   QtFilter(Msg("MPEG setting file(*.mcf)|*.mcf|") + AllFiles()));
    if (name.isEmpty()) return;
    // The file is loaded over a copy of the current settings, so a failure leaves job_.MPEG
    // untouched. FollowDefaultExtension then updates job_ for the new settings.
    TMPEGConfig settings(job_.MPEG);
    settings.LoadFromFile(S(name));
    job_.MPEG = settings;
    FollowDefaultExtension(job_);
    Refresh();
}

void TMainWindow::SaveSettings() {
    const QString name = GuiServices().SaveFileName(
        this, Tr("Save MPEG settings"), templateFolder_ + QStringLiteral("Untitled.mcf"),
        QtFilter(Msg("MPEG setting file(*.mcf)|*.mcf|") + AllFiles()));
    if (name.isEmpty()) return;
    const std::string file = WithExtension(S(name), ".mcf");
    if (!MayWrite(this, file)) return;
    job_.MPEG.SaveToFile(file, true);
}

void TMainWindow::SetAsDefault() {
    if (!AskYes(
            this, "Warning",
            Msg("Set current project as default?\r\rThe default project will be load when you start with new "
                "project.")))
        return;
    platform::EnsureUserConfigFolder();
    job_.SaveToFile(DefaultProjectFile(), false);
}

namespace {

// The open filter of a source kind (1 video, 2 audio): the MPEG streams when sources
// may be taken from inside MPEG files, then every plug-in's own.
std::string SourceFilter(int kind, const char* mpegFilter, const char* pluginCaption) {
    // The MPEG stream entry is offered only when taking sources from inside MPEG files is enabled.
    // The plug-in entries always follow.
    std::string filter = Environment().VideoAudioInputEnableMux ? mpegFilter : "";
    return filter + ZRPluginList().BuildOpenFilter(kind, Msg(pluginCaption), AllFiles());
}

} // namespace

void TMainWindow::BrowseVideo() {
    if (RefuseWhenBusy()) return;
    const std::string filter = SourceFilter(1,
                                            "MPEG Video stream(*.m1v;*.m2v;*.mpv;*.vbs;*.mpg;*.mpeg;*.m2p)|"
                                            "*.m1v;*.m2v;*.mpv;*.vbs;*.mpg;*.mpeg;*.m2p|",
                                            "Compressible video source(%s)");
    const QString name =
        GuiServices().OpenFileName(this, Tr("Open video source"), QString(), QtFilter(filter));
    if (!name.isEmpty()) SetVideoSource(name);
}

void TMainWindow::BrowseAudio() {
    if (RefuseWhenBusy()) return;
    const std::string filter = SourceFilter(2,
                                            "MPEG Audio stream(*.mp1;*.mp2;*.mp3;*.mpa;*.abs;*.mpg;*.mpeg;*.m2p)|"
                                            "*.mp1;*.mp2;*.mp3;*.mpa;*.abs;*.mpg;*.mpeg;*.m2p|",
                                            "Compressible audio source(%s)");
    const QString name =
        GuiServices().OpenFileName(this, Tr("Open audio source"), QString(), QtFilter(filter));
    if (!name.isEmpty()) SetAudioSource(name);
}

void TMainWindow::BrowseOutput() {
    if (RefuseWhenBusy()) return;
    // Always asks in the MPEG form and only stores the name. Unlike OutputFile, it starts no run.
    const QString name = AskOutputFile(OutputFileType::MPEG);
    if (name.isEmpty()) return;
    job_.OutputFileName = S(name);
    Refresh();
}

void TMainWindow::SetVideoSource(const QString& fileName) {
    if (RefuseWhenBusy()) return;
    // The change is made on a copy, so a source that ChooseVideoSource rejects throws and leaves
    // job_ as it was. The first picture is shown only after success.
    TMPEGEncodeJob changed(job_);
    ChooseVideoSource(changed, S(fileName), Environment().OutputFolderName);
    job_ = changed;
    Refresh();
    ShowFirstPicture();
}

void TMainWindow::SetAudioSource(const QString& fileName) {
    if (RefuseWhenBusy()) return;
    TMPEGEncodeJob changed(job_);
    ChooseAudioSource(changed, S(fileName));
    job_ = changed;
    Refresh();
}

void TMainWindow::SetOutputStreamType(int index) {
    // Indices outside the five combo entries are ignored.
    if (RefuseWhenBusy() || index < 0 || index > 4) return;
    job_.MPEG.OutputStreamType = static_cast<cfg::OutputStreamType>(index);
    FollowDefaultExtension(job_);
    Refresh();
}

bool TMainWindow::OpenDroppedFile(const QString& fileName) {
    if (RefuseWhenBusy()) return false;
    const std::string name = S(fileName);
    std::optional<TDetectedJobFile> detected;
    try {
        // A file that cannot be read or recognised as a job file is not an error here; it is tried
        // as a source below.
        detected = DetectJobFile(ReadJobFile(name));
    } catch (const std::exception&) {
    }
    bool taken = false;
    std::string lastError;
    // attempt runs its body only until one succeeds, and keeps the last error message. Example: a
    // WAVE file throws as video source and then succeeds as audio source, so it is taken.
    const auto attempt = [&](auto body) {
        if (taken) return;
        try {
            body();
            taken = true;
        } catch (const std::exception& e) {
            lastError = e.what();
        }
    };
    if (detected && detected->kind == TJobFileKind::Project) attempt([&] { LoadProject(fileName); });
    if (detected && detected->kind == TJobFileKind::Settings)
        attempt([&] {
            TMPEGConfig settings(job_.MPEG);
            settings.LoadFromFile(name);
            job_.MPEG = settings;
            FollowDefaultExtension(job_);
        });
    if (!detected) {
        attempt([&] { SetVideoSource(fileName); });
        attempt([&] { SetAudioSource(fileName); });
    }
    // A file detected as a job file of neither kind is never attempted, so lastError stays empty
    // and the generic message is thrown.
    if (!taken) throw std::runtime_error(lastError.empty() ? Msg("Invalid video source") : lastError);
    raise();
    activateWindow();
    Refresh();
    encodeButton_->setFocus();
    return true;
}

void TMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TMainWindow::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first dropped URL is used, and only when it is a local file.
    if (urls.isEmpty() || !urls.first().isLocalFile()) return;
    event->acceptProposedAction();
    const QString name = urls.first().toLocalFile();
    Guarded(this, [&] { OpenDroppedFile(name); });
}

bool TMainWindow::StartRun(const TMPEGEncodeJob& job, bool overwrite) {
    TEncodeSettings settings = EnvironmentEncodeSettings();
    settings.Overwrite = overwrite;
    // isVisibleTo(this) is false only when the box itself is hidden (No preview). So a window that
    // is merely not shown still gets preview pictures, while a hidden box asks for none.
    if (!previewBox_->isVisible() && !previewBox_->isVisibleTo(this)) settings.PreviewFrequency = 0;
    // Kept for OnProgress, which turns the frame count into source time.
    sourceRate_ = job.MPEG.Video.FramesPerSecond();
    // An invalid time lets the first remaining-time estimate of this run show at once.
    lastLeftUpdate_ = QDateTime();
    gauge_->setRange(0, 1);
    gauge_->setValue(0);
    progressLabel_->setText(QStringLiteral("0/0"));
    for (QLabel* l : {processTime_, leftTime_, sourceTime_})
        l->setText(Q(DurationText(0)));
    // A black picture at the output size replaces the last run's picture. max(1, ...) keeps a zero
    // width or height from making a null image.
    if (job.MPEG.UsesVideo()) {
        QImage black(std::max(1, int(job.MPEG.Video.Width)), std::max(1, int(job.MPEG.Video.Height)),
                     QImage::Format_RGB888);
        black.fill(Qt::black);
        OnPreview(black);
    }
    const bool started = worker_->Start(job, settings);
    // ownRunChanged(true) is sent only when the worker accepted the job. OnFinished sends the
    // matching false.
    if (started) emit ownRunChanged(true);
    return started;
}

void TMainWindow::Encode() {
    if (RefuseWhenBusy()) return;
    // Busy before any question, so a second Encode cannot slip in.
    SetBusy(true);
    bool started = false;
    // The guard's destructor clears busy on every early exit: an empty output name, a source used
    // as output, a declined overwrite, or a failed start. It stays silent once the run has
    // started.
    struct TIdleUnlessStarted {
        TMainWindow* w;
        bool& started;
        ~TIdleUnlessStarted() {
            if (!started) w->SetBusy(false);
        }
    } idle{this, started};
    const std::string output = job_.GetOutputFileName(job_.OutputFileType);
    if (output.empty()) throw std::runtime_error(Msg("No output file name is specified."));
    RefuseSourceAsOutput(job_, output);
    if (!MayWrite(this, output)) return;
    shutdownBox_->setChecked(false);
    status_->clear();
    // Overwrite is passed as true because the question was already asked above.
    started = StartRun(job_, true);
    if (started) stopButton_->setFocus();
}

QString TMainWindow::AskOutputFile(OutputFileType kind) {
    const std::string base =
        !job_.OutputFileName.empty() ? job_.OutputFileName
        : (job_.SourceList.Count() > 0 && !job_.SourceList[0].Video.SourceFileName.empty())
            ? job_.SourceList[0].Video.SourceFileName
            : std::string("Untitled");
    std::string filter, extension;
    switch (kind) {
    case OutputFileType::MPEG:
        filter = MPEGFilter(job_);
        extension = "." + job_.MPEG.GetDefaultExtension();
        break;
    case OutputFileType::AVI:
        filter = Msg("AVI file(*.avi)|*.avi|") + AllFiles();
        extension = ".avi";
        break;
    case OutputFileType::WAVE:
        filter = Msg("Wave file(*.wav)|*.wav|") + AllFiles();
        extension = ".wav";
        break;
    case OutputFileType::Graphic:
        filter = Msg(
            "Sequence BMP file(*.bmp)|*.bmp|Sequence PPM file(*.ppm)|*.ppm|Sequence TGA file(*.tga)|*.tga|"
            "Sequence JPEG file(*.jpg)|*.jpg");
        extension = ".bmp";
        break;
    }
    int filterIndex = 0;
    const QString name = GuiServices().SaveFileNameWithFilter(
        this, Tr("Output file"), Q(ReplaceExtension(base, extension)), QtFilter(filter), &filterIndex);
    if (name.isEmpty()) return {};
    // For image sequences the chosen filter decides the extension, clamped to the four entries.
    // Choosing "Sequence TGA" (index 2) for "shot" gives "shot.tga", while a name already typed
    // with an extension keeps it.
    if (kind == OutputFileType::Graphic) {
        static const char* const kExtensions[] = {".bmp", ".ppm", ".tga", ".jpg"};
        extension = kExtensions[std::clamp(filterIndex, 0, 3)];
    }
    return Q(WithExtension(S(name), extension));
}

void TMainWindow::OutputFile(OutputFileType kind) {
    if (RefuseWhenBusy()) return;
    SetBusy(true);
    bool started = false;
    // The same guard as in Encode: busy is cleared on any exit before the run starts.
    struct TIdleUnlessStarted {
        TMainWindow* w;
        bool& started;
        ~TIdleUnlessStarted() {
            if (!started) w->SetBusy(false);
        }
    } idle{this, started};
    const QString name = AskOutputFile(kind);
    if (name.isEmpty()) return;
    TMPEGEncodeJob run(job_);
    run.OutputFileType = kind;
    const std::string file = S(name);
    switch (kind) {
    case OutputFileType::MPEG:
        // Only the MPEG name stays in the run copy; job_.OutputFileName is unchanged. The AVI,
        // WAVE and image names below are written to both, so job_ remembers them.
        run.OutputFileName = file;
        break;
    case OutputFileType::AVI:
        run.OutputConfig_AVI.OutputFileName = job_.OutputConfig_AVI.OutputFileName = file;
        break;
    case OutputFileType::WAVE:
        run.OutputConfig_Wave.OutputFileName = job_.OutputConfig_Wave.OutputFileName = file;
        break;
    case OutputFileType::Graphic: {
        const std::string ext = file.substr(file.size() - 4);
        // The type follows the last four characters: "shot.tga" gives TGA, and any ending other
        // than .ppm, .tga or .jpg gives BMP.
        const auto type = ext == ".ppm"   ? jobenum::GraphicOutputType::PPM
                          : ext == ".tga" ? jobenum::GraphicOutputType::TGA
                          : ext == ".jpg" ? jobenum::GraphicOutputType::JPEG
                                          : jobenum::GraphicOutputType::BMP;
        for (TMPEGEncodeJob* j : {&run, &job_}) {
            j->OutputConfig_Graphic.OutputFileName = file;
            j->OutputConfig_Graphic.OutputType = type;
        }
        break;
    }
    }
    const std::string written = run.GetOutputFileName(kind);
    RefuseSourceAsOutput(run, written);
    if (!MayWrite(this, written)) return;
    // The box is cleared before each run, so only a tick made during this run leads to the
    // shutdown question.
    shutdownBox_->setChecked(false);
    status_->setText(Q(Format(Msg("Outputting file %s ..."), run.GetOutputDisplayName(kind))));
    // OnFinished calls this once the run ends. A failure is shown, a stop ends quietly, and only
    // success goes on to the shutdown question or the finish sound.
    runDone_ = [this](int outcome, const QString& message) {
        status_->clear();
        if (outcome == int(TEncodeOutcome::Failed)) ShowApplicationError(this, message);
        if (outcome != int(TEncodeOutcome::Succeeded)) return;
        if (shutdownBox_->isChecked() &&
            AskYes(this, "Warning", Msg("The computer will be shut down. Are you sure?"))) {
            GuiServices().Shutdown();
            return;
        }
        const TEnvironmentOptions& env = Environment();
        if (env.EnableEncodeFinish) GuiServices().PlayFinishSound(Q(env.EncodeFinish));
    };
    started = StartRun(run, true);
    // A callback left behind after a failed start would otherwise run at the end of some later
    // run.
    if (!started) runDone_ = nullptr;
}

// Waits in a nested event loop, so the window stays responsive. runDone_ holds references to
// result, message and loop, and it quits the loop from OnFinished. The result stays Failed when a
// run is already going or the start fails.
TEncodeOutcome TMainWindow::EncodeAndWait(const TMPEGEncodeJob& job, QString* message) {
    if (busy_) {
        if (message) *message = Tr("Currently encoding");
        return TEncodeOutcome::Failed;
    }
    SetBusy(true);
    TEncodeOutcome result = TEncodeOutcome::Failed;
    QEventLoop loop;
    runDone_ = [&](int outcome, const QString& text) {
        result = static_cast<TEncodeOutcome>(outcome);
        if (message) *message = text;
        loop.quit();
    };
    if (!StartRun(job, true)) {
        runDone_ = nullptr;
        SetBusy(false);
        return TEncodeOutcome::Failed;
    }
    loop.exec();
    // OnFinished leaves the sound to this method, because a runDone_ was set.
    if (result == TEncodeOutcome::Succeeded) {
        const TEnvironmentOptions& env = Environment();
        if (env.EnableEncodeFinish) GuiServices().PlayFinishSound(Q(env.EncodeFinish));
    }
    return result;
}

bool TMainWindow::AskAbort() {
    if (!AskYes(this, "Abort", Msg("Abort encoding ?"))) return false;
    worker_->RequestStop();
    // The stop button is disabled, so the question is not asked twice. Busy stays until
    // OnFinished.
    stopButton_->setEnabled(false);
    return true;
}

void TMainWindow::Stop() {
    if (!busy_) return;
    if (worker_->Running()) {
        AskAbort();
        return;
    }
    // Busy without a run of ours: a batch of the batch window; it asks its own questions.
    emit stopRequested();
}

void TMainWindow::OnProgress(qint64 position, qint64 maximum, qint64 frame, qint64 frameCount, double elapsed,
                             double encodeSeconds) {
    // Keeps the gauge range within int. For example, a maximum of 5,000,000 gives scale 6 and
    // range 0 to 833,333, and position 3,000,000 then shows 500,000.
    const int scale = maximum > 1000000 ? int(maximum / 1000000 + 1) : 1;
    gauge_->setRange(0, int(std::max<qint64>(1, maximum / scale)));
    // The gauge only moves forward; a smaller position leaves it where it is.
    if (position / scale > gauge_->value()) gauge_->setValue(int(position / scale));
    progressLabel_->setText(QStringLiteral("%1/%2").arg(frame).arg(frameCount));
    processTime_->setText(Q(DurationText(static_cast<int64_t>(elapsed))));
    if (sourceRate_ > 0) sourceTime_->setText(Q(DurationText(static_cast<int64_t>(frame / sourceRate_))));
    // The remaining time moves at most once a second, except in the first ten.
    const QDateTime now = GuiServices().Now();
    if (position > 0 &&
        (encodeSeconds < 10 || !lastLeftUpdate_.isValid() || lastLeftUpdate_.msecsTo(now) >= 1000)) {
        lastLeftUpdate_ = now;
        // Remaining time is the time per unit so far times the units left, rounded up. Example: 30
        // s for 1,000 of 4,000 gives 90 s.
        const double left = std::ceil(encodeSeconds / double(position) * double(maximum - position));
        leftTime_->setText(Q(DurationText(static_cast<int64_t>(std::max(0.0, left)))));
    }
    // At the end the remaining time reads zero, whatever the last estimate was.
    if (position >= maximum && maximum > 0) leftTime_->setText(Q(DurationText(0)));
}

void TMainWindow::OnPreview(const QImage& picture) {
    // The worker is told the picture was taken before any early return, whether or not it is
    // drawn.
    worker_->PreviewTaken();
    if (!previewBox_->isVisibleTo(this) || picture.isNull()) return;
    // Scaled to the box's fixed size, keeping the aspect ratio.
    previewBox_->setPixmap(QPixmap::fromImage(
        picture.scaled(previewBox_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

QImage TMainWindow::PreviewPicture() const {
    const QPixmap pixmap = previewBox_->pixmap();
    return pixmap.isNull() ? QImage() : pixmap.toImage();
}

void TMainWindow::ClearPreview() {
    previewBox_->clear();
}

void TMainWindow::ShowFirstPicture() {
    try {
        if (!job_.MPEG.UsesVideo() || job_.SourceList.Count() == 0 ||
            job_.SourceList[0].Video.SourceFileName.empty())
            return;
        // Reads frame 0 of the first source through the job's data reader. The frame's own picture
        // is preferred, and the local buffer is used when it has none.
        TMPEGEncodeJob_DataReader reader(job_, DataReaderOutput_MPEG, DataReader_Video);
        if (!reader.HasVideo() || reader.OutputFrameCount() <= 0) return;
        TDIB picture;
        TDataReaderFrame frame;
        reader.GetVideoFrame(&picture, frame, 0);
        OnPreview(ImageFromDIB(frame.Picture ? *frame.Picture : picture));
    } catch (const std::exception&) {
        // A source that cannot show its first picture may still be chosen.
    }
}

void TMainWindow::OnFinished(int outcome, const QString& message, qint64) {
    // The worker has ended; this waits for it before the next run may start.
    worker_->Wait();
    // The callback is moved out and cleared before it runs, so it may set a new runDone_ and start
    // another run.
    auto done = std::move(runDone_);
    runDone_ = nullptr;
    // The window is idle before the callback runs; with closeAfterRun_ set, this also schedules
    // the close. closing is read before the callback may change anything.
    SetBusy(false);
    const bool closing = closeAfterRun_;
    if (done) {
        Guarded(this, [&] { done(outcome, message); });
    } else if (outcome == int(TEncodeOutcome::Failed)) {
        ShowApplicationError(this, message);
    } else if (outcome == int(TEncodeOutcome::Succeeded)) {
        const TEnvironmentOptions& env = Environment();
        if (env.EnableEncodeFinish) GuiServices().PlayFinishSound(Q(env.EncodeFinish));
    }
    shutdownBox_->setChecked(false);
    // No focus is moved into a window that is about to close.
    if (!closing) encodeButton_->setFocus();
    emit ownRunChanged(false);
    emit encodeFinished(outcome);
}

void TMainWindow::closeEvent(QCloseEvent* event) {
    bool accept = true;
    Guarded(this, [&] {
        if (busy_) {
            accept = false;
            // The window closes once the run has ended its streams and returned.
            if (closeAfterRun_ ||
                (worker_->Running() ? worker_->StopRequested() || AskAbort() : (emit stopRequested(), false)))
                closeAfterRun_ = true;
            return;
        }
        // A failed save of the current project is reported but does not keep the window open.
        SaveCurrentJob();
        if (previewWindow_) previewWindow_->close();
        logWindow_->close();
    });
    if (accept)
        event->accept();
    else
        event->ignore();
}

void TMainWindow::changeEvent(QEvent* event) {
    // The process priority is re-applied whenever focus moves, so the active and inactive levels
    // follow the window.
    if (event->type() == QEvent::ActivationChange) Guarded(this, [&] { ApplyPriority(isActiveWindow()); });
    QMainWindow::changeEvent(event);
}

void TMainWindow::ApplyPriority(bool active) {
    const TEnvironmentOptions& env = Environment();
    GuiServices().SetProcessPriority(
        NiceOfPriority(active ? env.TaskPriority_Active : env.TaskPriority_NonActive));
}

void TMainWindow::ShowLogWindow() {
    logWindow_->show();
    logWindow_->raise();
}

void TMainWindow::ShowPreviewWindow() {
    // The preview form is made once and reused. Each open loads the current job again.
    if (!previewWindow_) previewWindow_ = new TJobPreviewForm(this);
    previewWindow_->Open(job_);
    previewWindow_->show();
    previewWindow_->raise();
}

void TMainWindow::ChooseLanguage(int32_t languageID) {
    try {
        // The config folder must exist before the choice is stored. On failure the restart notice
        // is skipped.
        platform::EnsureUserConfigFolder();
        SetLanguage(languageID);
    } catch (const std::exception& e) {
        GuiServices().Show(this, Tr("Korvane"),
                           Q(Format(Msg("The settings could not be saved: %s"), e.what())),
                           TMessageKind::Error);
        return;
    }
    GuiServices().Show(this, Tr("Switch language"),
                       Tr("To make language setting change effective, restart Korvane."),
                       TMessageKind::Information);
}

} // namespace korvane::gui
