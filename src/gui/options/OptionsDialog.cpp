/*
 * Builds the environment options dialog as five tab pages of Qt controls and moves values between
 * them and the process's options. The constructor creates every page first, so each control
 * pointer is set, and only then does Load copy Environment() into the controls. Values() reads the
 * controls back over a fresh copy of Environment(), so options without a control pass through
 * unchanged, and Problem() validates that copy. On OK, accept() keeps the dialog open while
 * Problem() reports anything. Otherwise it installs the values, switches the active processor
 * kernels, writes the source table into the plug-in list and saves the environment file.
 */
#include "gui/options/OptionsDialog.h"

#include "app/Messages.h"
#include "base/Format.h"
#include "gui/Services.h"
#include "platform/PosixFile.h"
#include "sources/PluginList.h"
#include "video/kernels/FuncSet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane::gui {

namespace {

// Looks the English key up through Msg and decodes the result as UTF-8; the keys used with it are
// the ones listed in OptionsCatalogue.cpp.
QString T(const char* english) {
    return QString::fromUtf8(Msg(english));
}

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

// Trims surrounding white space before converting to UTF-8, so a path typed as " /tmp " is stored
// and checked as "/tmp", and a field holding only blanks counts as empty.
std::string Local(const QString& text) {
    return text.trimmed().toUtf8().toStdString();
}

// 1 << 20 = 1048576 bytes; the read-ahead budgets are stored in bytes but edited in whole MiB.
constexpr int kMiB = 1 << 20;

// A line edit with a "..." button that fills it from a dialog.
QWidget* WithBrowse(QWidget* parent, QLineEdit* edit, std::function<QString(const QString&)> browse) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(edit, 1);
    auto* button = new QPushButton("...", box);
    // The button is as wide as the "..." text plus 24 pixels of padding; the edit, added with
    // stretch 1, takes the rest of the row.
    button->setFixedWidth(button->fontMetrics().horizontalAdvance("...") + 24);
    // The browse callback receives the field's current text as its starting point. An empty
    // result, as from a cancelled dialog, leaves the field untouched. The connection's context is
    // the row widget, so the connection ends when that widget is destroyed.
    QObject::connect(button, &QPushButton::clicked, box, [edit, browse] {
        const QString chosen = browse(edit->text());
        if (!chosen.isEmpty()) edit->setText(chosen);
    });
    row->addWidget(button);
    return box;
}

// The item data 0, 1 and 2 are the values stored in TaskPriority_Active and
// TaskPriority_NonActive; the shown text is only the label.
void FillPriority(QComboBox* combo) {
    combo->addItem(T("Idle"), 0);
    combo->addItem(T("Normal"), 1);
    combo->addItem(T("High"), 2);
}

// Selects the item whose data equals value. A stored value with no matching item falls back to the
// first item: a bit-rate step of 500 shows "1 bit/s" and is saved back as 1 on OK.
void SelectData(QComboBox* combo, int value) {
    const int index = combo->findData(value);
    combo->setCurrentIndex(index < 0 ? 0 : index);
}

// The history keeps the newest name first, once.
void Remember(THistoryList& history, const std::string& name) {
    // An empty name is not recorded at all.
    if (name.empty()) return;
    // Any earlier copy is removed before the insert, so history [a, b, c] with name b becomes [b,
    // a, c]; the list is then cut to its 20 newest entries.
    history.erase(std::remove(history.begin(), history.end(), name), history.end());
    history.insert(history.begin(), name);
    if (history.size() > 20) history.resize(20);
}

// The hint of a source row: its name, its last load error, its patterns and its library.
QString SourceHint(TZRPluginListItem& item) {
    std::string patterns;
    // Patterns are joined with semicolons, so two patterns p and q read "p;q". An item that can
    // not be loaded shows the error heading in their place.
    if (item.Loadable()) {
        for (const std::string& p : item.Patterns())
            patterns += (patterns.empty() ? "" : ";") + p;
    } else {
        patterns = Msg("An error occurred");
    }
    // Built-in sources have no library file, so a fixed label is shown on the path line.
    const std::string path = item.Internal() ? std::string("Korvane built-in") : item.LibraryFileName();
    return Q(Format(Msg("%s\n%s\nsupported file extention: %s\npath: %s"), item.ShortName(), item.LoadError(),
                    patterns, path));
}

} // namespace

// The pages must be built before Load, because Load dereferences every control pointer the pages
// set; Environment() supplies the starting values.
TOptionsDialog::TOptionsDialog(QWidget* parent) : QDialog(parent), pages_(new QTabWidget(this)) {
    setWindowTitle(T("Environment options"));
    pages_->addTab(GeneralPage(), T("General"));
    pages_->addTab(ToolPage(), T("External tools"));
    pages_->addTab(ProcessorPage(), T("Processor"));
    pages_->addTab(SourcePage(), T("Sources"));
    pages_->addTab(SoundPage(), T("Sound"));
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(T("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(T("Cancel"), QDialogButtonBox::RejectRole);
    // OK is routed to this class's accept override, which validates the values and may keep the
    // dialog open. Cancel goes straight to QDialog::reject and changes nothing.
    connect(buttons, &QDialogButtonBox::accepted, this, &TOptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);
    Load(Environment());
    // Room for folder and program paths.
    resize(std::max(640, sizeHint().width()), sizeHint().height());
}

QWidget* TOptionsDialog::GeneralPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);

    auto* folders = new QGroupBox(T("Folders"), page);
    auto* folderForm = new QFormLayout(folders);
    outputFolder = new QLineEdit(folders);
    tempFolder = new QLineEdit(folders);
    folderForm->addRow(T("Output folder (empty: beside the source)"),
                       WithBrowse(folders, outputFolder, [this](const QString& now) {
                           return GuiServices().FolderName(this, T("Select folder for output file."), now);
                       }));
    folderForm->addRow(T("Temporary folder"), WithBrowse(folders, tempFolder, [this](const QString& now) {
                           return GuiServices().FolderName(this, T("Select folder for temporal file."), now);
                       }));
    saveEncodeLog = new QCheckBox(T("Always save encode log to file Aut&omatically"), folders);
    folderForm->addRow(saveEncodeLog);
    layout->addWidget(folders);

    auto* preview = new QGroupBox(T("Preview"), page);
    auto* previewForm = new QFormLayout(preview);
    previewFrequency = new QSpinBox(preview);
    // These ranges bound what Values() can return: a preview every 0 to 100000 pictures, preview
    // sides of 16 to 8192 and JPEG quality of 1 to 100. Qt clamps a loaded value outside its range
    // to the nearest end.
    previewFrequency->setRange(0, 100000);
    previewForm->addRow(T("Show every n-th picture (0: no preview)"), previewFrequency);
    previewWidth = new QSpinBox(preview);
    previewWidth->setRange(16, 8192);
    previewHeight = new QSpinBox(preview);
    previewHeight->setRange(16, 8192);
    auto* size = new QWidget(preview);
    auto* sizeRow = new QHBoxLayout(size);
    sizeRow->setContentsMargins(0, 0, 0, 0);
    sizeRow->addWidget(previewWidth);
    sizeRow->addWidget(new QLabel("x", size));
    sizeRow->addWidget(previewHeight);
    sizeRow->addStretch();
    previewForm->addRow(T("Preview size"), size);
    previewAutoResize = new QCheckBox(T("Resize the main window to the preview size"), preview);
    previewForm->addRow(previewAutoResize);
    layout->addWidget(preview);

    auto* other = new QGroupBox(T("Encoding"), page);
    auto* otherForm = new QFormLayout(other);
    priorityActive = new QComboBox(other);
    FillPriority(priorityActive);
    priorityNonActive = new QComboBox(other);
    FillPriority(priorityNonActive);
    otherForm->addRow(T("Priority while the program is active"), priorityActive);
    otherForm->addRow(T("Priority while the program is not active"), priorityNonActive);
    // The item data is the step in bit/s written to MPEGVideoBitRateEditStep; only 1 and 1000 are
    // offered.
    bitRateStep = new QComboBox(other);
    bitRateStep->addItem("1 bit/s", 1);
    bitRateStep->addItem("1000 bit/s", 1000);
    otherForm->addRow(T("Step of the bit-rate fields"), bitRateStep);
    jpegQuality = new QSpinBox(other);
    jpegQuality->setRange(1, 100);
    otherForm->addRow(T("JPEG quality of image output"), jpegQuality);
    enableMux = new QCheckBox(T("Offer the streams inside MPEG system files as sources"), other);
    otherForm->addRow(enableMux);
    disableCache = new QCheckBox(T("Open files without the system's file cache"), other);
    otherForm->addRow(disableCache);
    layout->addWidget(other);
    layout->addStretch();
    return page;
}

QWidget* TOptionsDialog::ToolPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    // Builds one group per external tool and returns its two controls by value; the three results
    // land in layer2, layer3 and resampler, which Load, Values and Problem read. The browse lambda
    // captures the title literal, which has static storage, and translates it when the button is
    // clicked.
    const auto tool = [&](const char* title, const char* useText) {
        auto* group = new QGroupBox(T(title), page);
        auto* form = new QVBoxLayout(group);
        TToolControls c{new QCheckBox(T(useText), group), new QLineEdit(group)};
        form->addWidget(c.use);
        form->addWidget(WithBrowse(group, c.fileName, [this, title](const QString& now) {
            return GuiServices().OpenFileName(this, T(title), now, T("All files (*)"));
        }));
        layout->addWidget(group);
        return c;
    };
    layer2 = tool("Layer II audio encoder", "Use an external Layer II audio encoder");
    layer3 = tool("Layer III audio encoder", "Use an external Layer III audio encoder");
    resampler = tool("Sampling-rate converter", "Use an external sampling-rate converter");
    layout->addWidget(new QLabel(T("A tool is a program given by its absolute path."), page));
    layout->addStretch();
    return page;
}

QWidget* TOptionsDialog::ProcessorPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    auto* kernels = new QGroupBox(T("Processor"), page);
    auto* grid = new QVBoxLayout(kernels);
    // DetectProcessor reports the features this machine has, and Available is tested against each
    // CPUFlag bit in turn.
    const TProcessorInfo& cpu = DetectProcessor();
    const auto flag = [&](const char* text, uint8_t bit) {
        auto* box = new QCheckBox(T(text), kernels);
        // Only what this processor has can be chosen.
        box->setEnabled((cpu.Available & bit) != 0);
        grid->addWidget(box);
        return box;
    };
    // Load may still check a box that is disabled here, from stored options; Values() then reports
    // it as off through its cpu lambda.
    useMMX = flag("Use MMX", CPUFlag_MMX);
    useMMX2 = flag("Use MMX2", CPUFlag_MMX2);
    useSSE = flag("Use SSE", CPUFlag_SSE);
    useSSE2 = flag("Use SSE2", CPUFlag_SSE2);
    use3DNow = flag("Use 3DNow!", CPUFlag_3DNow);
    useMultiProcessor = flag("Use several processors", CPUFlag_MultiProcessor);
    layout->addWidget(kernels);

    auto* threads = new QGroupBox(T("Multithread"), page);
    auto* form = new QFormLayout(threads);
    videoPipeline = new QCheckBox(T("Encode video in a pipeline"), threads);
    analyzePipeline = new QCheckBox(T("Analyse video in a pipeline"), threads);
    fetchVideo = new QCheckBox(T("Read video ahead"), threads);
    fetchSize = new QSpinBox(threads);
    // The MiB bounds come from integer division of the byte limits, so a limit that is not a whole
    // MiB is rounded down.
    fetchSize->setRange(kMinFetchSize / kMiB, kMaxFetchSize / kMiB);
    fetchSize->setSuffix(" MiB");
    fetchVideoCheck = new QCheckBox(T("Stop reading ahead when memory runs low"), threads);
    fetchAudio = new QCheckBox(T("Read audio ahead"), threads);
    fetchSizeAudio = new QSpinBox(threads);
    fetchSizeAudio->setRange(kMinFetchSize / kMiB, kMaxFetchSize / kMiB);
    fetchSizeAudio->setSuffix(" MiB");
    form->addRow(videoPipeline);
    form->addRow(analyzePipeline);
    form->addRow(fetchVideo);
    form->addRow(T("Video read-ahead budget"), fetchSize);
    form->addRow(fetchVideoCheck);
    form->addRow(fetchAudio);
    form->addRow(T("Audio read-ahead budget"), fetchSizeAudio);
    layout->addWidget(threads);
    layout->addStretch();
    return page;
}

QWidget* TOptionsDialog::SourcePage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    sources = new QTableWidget(page);
    sources->setColumnCount(3);
    sources->setHorizontalHeaderLabels({T("Source"), T("Priority"), T("Enabled")});
    sources->verticalHeader()->setVisible(false);
    sources->horizontalHeader()->setStretchLastSection(true);
    sources->setColumnWidth(0, 220);
    // SortedItem(i) yields the rows in the list's priority order.
    TZRPluginList& list = ZRPluginList();
    const int32_t count = list.Count();
    sources->setRowCount(count);
    // Rows in priority order; the spin boxes edit copies, applied only on OK.
    for (int32_t i = 0; i < count; ++i) {
        TZRPluginListItem& item = list.SortedItem(i);
        auto* name = new QTableWidgetItem(Q(item.ShortName()));
        // There is no ItemIsEditable flag, so the name can not be edited; ApplySources finds each
        // row's plug-in again by this text.
        name->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        name->setToolTip(SourceHint(item));
        sources->setItem(i, 0, name);
        // The priority is a cell widget, not item data. ApplySources reads it back with a
        // static_cast, so column 1 must hold a QSpinBox in every row.
        auto* priority = new QSpinBox(sources);
        priority->setRange(-1000000, 1000000);
        priority->setValue(item.Priority());
        sources->setCellWidget(i, 1, priority);
        auto* enabled = new QTableWidgetItem;
        // Column 2 holds only a check box, and its check state becomes the plug-in's enabled flag
        // on OK.
        enabled->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        enabled->setCheckState(item.Enabled() ? Qt::Checked : Qt::Unchecked);
        sources->setItem(i, 2, enabled);
    }
    layout->addWidget(sources, 1);

    auto* dv = new QGroupBox(T("DV decoding of AVI files"), page);
    auto* form = new QFormLayout(dv);
    dv411to444 = new QCheckBox(T("Convert 4:1:1 DV to 4:4:4"), dv);
    dvColorSpaceEnabled = new QCheckBox(T("Choose the DV colour space"), dv);
    dvColorSpace = new QComboBox(dv);
    // The item data 0, 1 and 2 are the values stored in AVI_DVCodecColorSpace.
    dvColorSpace->addItem(T("Full range"), 0);
    dvColorSpace->addItem(T("Studio range (BT.601)"), 1);
    dvColorSpace->addItem(T("Analog YUV"), 2);
    form->addRow(dv411to444);
    form->addRow(dvColorSpaceEnabled);
    form->addRow(T("DV colour space"), dvColorSpace);
    layout->addWidget(dv);
    return page;
}

QWidget* TOptionsDialog::SoundPage() {
    auto* page = new QWidget(this);
    auto* layout = new QVBoxLayout(page);
    enableSound = new QCheckBox(T("Play a sound when an encode or batch finishes"), page);
    soundFile = new QLineEdit(page);
    layout->addWidget(enableSound);
    // The form is created without a parent; addLayout below reparents it into the page layout.
    auto* form = new QFormLayout;
    form->addRow(T("Sound file"), WithBrowse(page, soundFile, [this](const QString& now) {
                     return GuiServices().OpenFileName(this, T("Sound file"), now, T("Sound file (*.wav)"));
                 }));
    layout->addLayout(form);
    layout->addStretch();
    return page;
}

// Combo boxes go through SelectData and the fetch budgets through the MiB conversion; every other
// option is set directly on its control.
void TOptionsDialog::Load(const TEnvironmentOptions& o) {
    outputFolder->setText(Q(o.OutputFolderName));
    tempFolder->setText(Q(o.TempFolderName));
    saveEncodeLog->setChecked(o.SaveEncodeLog);
    previewFrequency->setValue(o.PreviewFrequency);
    previewWidth->setValue(o.PreviewWidth);
    previewHeight->setValue(o.PreviewHeight);
    previewAutoResize->setChecked(o.PreviewAutoResizeWindow);
    SelectData(priorityActive, o.TaskPriority_Active);
    SelectData(priorityNonActive, o.TaskPriority_NonActive);
    SelectData(bitRateStep, o.MPEGVideoBitRateEditStep);
    jpegQuality->setValue(o.JPEGCompressionQuality);
    enableMux->setChecked(o.VideoAudioInputEnableMux);
    disableCache->setChecked(o.DisableOSFileCacheMode);
    const auto tool = [](TToolControls& c, const TExternalToolOption& t) {
        c.use->setChecked(t.Use);
        c.fileName->setText(Q(t.FileName));
    };
    tool(layer2, o.MPEGAudioEncoder2);
    tool(layer3, o.MPEGAudioEncoder3);
    tool(resampler, o.Resampler);
    useMMX->setChecked(o.UseMMX);
    useMMX2->setChecked(o.UseMMX2);
    useSSE->setChecked(o.UseSSE);
    useSSE2->setChecked(o.UseSSE2);
    use3DNow->setChecked(o.Use3DNow);
    useMultiProcessor->setChecked(o.UseMultiProcessor);
    videoPipeline->setChecked(o.Multithread_EnableVideoPipeline);
    analyzePipeline->setChecked(o.Multithread_EnableVideoAnalyzePipeline);
    fetchVideo->setChecked(o.Multithread_EnableFetchVideo);
    // Bytes are shown as whole MiB, rounding down: a stored budget of 3670016 bytes (3.5 MiB)
    // shows 3, and OK writes back 3145728.
    fetchSize->setValue(o.Multithread_FetchSize / kMiB);
    fetchVideoCheck->setChecked(o.Multithread_FetchSizeVideoCheck);
    fetchAudio->setChecked(o.Multithread_EnableFetchAudio);
    fetchSizeAudio->setValue(o.Multithread_FetchSize_Audio / kMiB);
    dv411to444->setChecked(o.AVI_EnableDVCodec411to444);
    dvColorSpaceEnabled->setChecked(o.AVI_EnableDVCodecColorSpace);
    SelectData(dvColorSpace, o.AVI_DVCodecColorSpace);
    enableSound->setChecked(o.EnableEncodeFinish);
    soundFile->setText(Q(o.EncodeFinish));
}

// Starts from a copy of the current Environment(), so options with no control keep their process
// values, and clears Warnings so no old warnings are carried into the new environment. Being const
// and returning a copy, it changes nothing until accept passes the result to SetEnvironment.
TEnvironmentOptions TOptionsDialog::Values() const {
    TEnvironmentOptions o = Environment();
    o.Warnings.clear();
    o.OutputFolderName = Local(outputFolder->text());
    o.TempFolderName = Local(tempFolder->text());
    o.SaveEncodeLog = saveEncodeLog->isChecked();
    o.PreviewFrequency = previewFrequency->value();
    o.PreviewWidth = previewWidth->value();
    o.PreviewHeight = previewHeight->value();
    o.PreviewAutoResizeWindow = previewAutoResize->isChecked();
    o.TaskPriority_Active = priorityActive->currentData().toInt();
    o.TaskPriority_NonActive = priorityNonActive->currentData().toInt();
    o.MPEGVideoBitRateEditStep = bitRateStep->currentData().toInt();
    o.JPEGCompressionQuality = jpegQuality->value();
    o.VideoAudioInputEnableMux = enableMux->isChecked();
    o.DisableOSFileCacheMode = disableCache->isChecked();
    // Each call also moves the tool's file name to the front of its history through Remember.
    // Problem() calls Values() as well, but on a throwaway copy, so only the copy accept()
    // installs keeps that change.
    const auto tool = [](const TToolControls& c, TExternalToolOption& t) {
        t.Use = c.use->isChecked();
        t.FileName = Local(c.fileName->text());
        Remember(t.History, t.FileName);
    };
    tool(layer2, o.MPEGAudioEncoder2);
    tool(layer3, o.MPEGAudioEncoder3);
    tool(resampler, o.Resampler);
    // Only what the processor has stays on.
    const auto cpu = [](const QCheckBox* box) { return box->isEnabled() && box->isChecked(); };
    o.UseMMX = cpu(useMMX);
    o.UseMMX2 = cpu(useMMX2);
    o.UseSSE = cpu(useSSE);
    o.UseSSE2 = cpu(useSSE2);
    o.Use3DNow = cpu(use3DNow);
    o.UseMultiProcessor = cpu(useMultiProcessor);
    o.Multithread_EnableVideoPipeline = videoPipeline->isChecked();
    o.Multithread_EnableVideoAnalyzePipeline = analyzePipeline->isChecked();
    o.Multithread_EnableFetchVideo = fetchVideo->isChecked();
    o.Multithread_FetchSize = fetchSize->value() * kMiB;
    o.Multithread_FetchSizeVideoCheck = fetchVideoCheck->isChecked();
    o.Multithread_EnableFetchAudio = fetchAudio->isChecked();
    o.Multithread_FetchSize_Audio = fetchSizeAudio->value() * kMiB;
    o.AVI_EnableDVCodec411to444 = dv411to444->isChecked();
    o.AVI_EnableDVCodecColorSpace = dvColorSpaceEnabled->isChecked();
    o.AVI_DVCodecColorSpace = dvColorSpace->currentData().toInt();
    o.EnableEncodeFinish = enableSound->isChecked();
    o.EncodeFinish = Local(soundFile->text());
    return o;
}

// Checks run in a fixed order, and only the first failure is returned: output folder, temporary
// folder, the three tools, then the sound file. An empty QString means every check passed.
QString TOptionsDialog::Problem() const {
    const TEnvironmentOptions o = Values();
    // The output folder may be left empty, since its label says files then go beside the source.
    // Once it is given, it must be an existing directory.
    if (!o.OutputFolderName.empty() && !platform::DirectoryExists(o.OutputFolderName))
        return Q(Format(Msg("%s is not a folder."), o.OutputFolderName));
    // The temporary folder is required; an empty field fails with the folder message and an empty
    // name.
    if (o.TempFolderName.empty() || !platform::DirectoryExists(o.TempFolderName))
        return Q(Format(Msg("%s is not a folder."), o.TempFolderName));
    const std::pair<const TExternalToolOption*, const char*> tools[] = {
        {&o.MPEGAudioEncoder2, "Layer II audio encoder"},
        {&o.MPEGAudioEncoder3, "Layer III audio encoder"},
        {&o.Resampler, "Sampling-rate converter"},
    };
    // A tool named must be one we can run, whether it is switched on or not.
    for (const auto& [tool, title] : tools) {
        // A tool is skipped only when it is both switched off and unnamed, so a tool switched on
        // with an empty path is still passed to ToolPathProblem.
        if (!tool->Use && tool->FileName.empty()) continue;
        const std::string problem = ToolPathProblem(tool->FileName);
        // The message is prefixed with the translated tool title, as in "Layer II audio encoder: "
        // followed by the text ToolPathProblem returned.
        if (!problem.empty()) return Q(Format("%s: %s", Msg(title), problem));
    }
    // The sound file is checked only when the sound is switched on and a path is given.
    if (o.EnableEncodeFinish && !o.EncodeFinish.empty() && !platform::RegularFileExists(o.EncodeFinish))
        return Q(Format(Msg("%s is not a file."), o.EncodeFinish));
    return {};
}

// Each row is matched to its plug-in by the short name in column 0, not by row index, so the rows
// need not stay in the list's order. A name that is no longer found is skipped.
void TOptionsDialog::ApplySources() const {
    TZRPluginList& list = ZRPluginList();
    for (int row = 0; row < sources->rowCount(); ++row) {
        TZRPluginListItem* item = list.FindByShortName(Local(sources->item(row, 0)->text()));
        if (!item) continue;
        item->SetEnabled(sources->item(row, 2)->checkState() == Qt::Checked);
        const auto* priority = static_cast<const QSpinBox*>(sources->cellWidget(row, 1));
        // SetPriority is called only for priorities the user changed; rows left untouched are not
        // passed to it.
        if (priority->value() != item->Priority()) list.SetPriority(*item, priority->value());
    }
}

// Problem() runs first. While it reports something, a warning is shown and the dialog stays open
// with the user's edits.
void TOptionsDialog::accept() {
    try {
        const QString problem = Problem();
        if (!problem.isEmpty()) {
            GuiServices().Show(this, windowTitle(), problem, TMessageKind::Warning);
            return;
        }
        // Values() is taken again here, so the history updates made by Remember are the ones
        // installed.
        const TEnvironmentOptions values = Values();
        SetEnvironment(values);
        // The processor choices are copied into TCPUOptions and turned into the flags passed to
        // SetActiveFlags, so the chosen kernels are switched as part of OK.
        TCPUOptions cpu;
        cpu.UseMMX = values.UseMMX;
        cpu.UseMMX2 = values.UseMMX2;
        cpu.UseSSE = values.UseSSE;
        cpu.UseSSE2 = values.UseSSE2;
        cpu.Use3DNow = values.Use3DNow;
        cpu.UseMultiProcessor = values.UseMultiProcessor;
        SetActiveFlags(FlagsFromCPUOptions(cpu));
        ApplySources();
        try {
            SaveEnvironment();
        } catch (const std::exception& e) {
            // The values are in use; only the file is behind.
            GuiServices().Show(this, windowTitle(),
                               Q(Format(Msg("The settings can not be saved: %s"), e.what())),
                               TMessageKind::Warning);
        }
        // This is reached after a failed save as well. Only an exception from the steps above
        // keeps the dialog open, and it shows an error box instead.
        QDialog::accept();
    } catch (const std::exception& e) {
        GuiServices().Show(this, T("Application error"), Q(e.what()), TMessageKind::Error);
    }
}

// The catalogue is installed before the dialog is constructed because the constructor looks up
// every label through T.
bool RunOptionsDialog(QWidget* parent) {
    InstallOptionsCatalogue();
    TOptionsDialog dialog(parent);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace korvane::gui
