#pragma once
// The environment options dialog: folders, preview, priorities, external tools,
// processor and thread options, sources and the finish sound. It starts from the
// process's options and, on OK, checks every value, applies it to the running
// program and writes the environment file.
#include "app/Option.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace korvane::gui {

// Adds the texts of the options dialog to the catalogue (once is enough).
void InstallOptionsCatalogue();

class TOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit TOptionsDialog(QWidget* parent = nullptr);

    // The values the controls hold, over the process's other options.
    TEnvironmentOptions Values() const;
    // Why the values can not be taken ("" when they can).
    QString Problem() const;
    QTabWidget* Pages() const { return pages_; }

    // The controls, by the key they edit (tests set them as a person would).
    struct TToolControls {
        QCheckBox* use;
        QLineEdit* fileName;
    };
    QLineEdit *outputFolder, *tempFolder, *soundFile;
    QCheckBox *saveEncodeLog, *previewAutoResize, *enableMux, *disableCache, *enableSound;
    QSpinBox *previewFrequency, *previewWidth, *previewHeight, *jpegQuality;
    QComboBox *bitRateStep, *priorityActive, *priorityNonActive;
    TToolControls layer2, layer3, resampler;
    QCheckBox *useMMX, *useMMX2, *useSSE, *useSSE2, *use3DNow, *useMultiProcessor;
    QCheckBox *videoPipeline, *analyzePipeline, *fetchVideo, *fetchVideoCheck, *fetchAudio;
    QSpinBox *fetchSize, *fetchSizeAudio; // MiB
    QCheckBox *dv411to444, *dvColorSpaceEnabled;
    QComboBox* dvColorSpace;
    QTableWidget* sources; // name, priority, enabled

public slots:
    void accept() override;

private:
    QWidget* GeneralPage();
    QWidget* ToolPage();
    QWidget* ProcessorPage();
    QWidget* SourcePage();
    QWidget* SoundPage();
    void Load(const TEnvironmentOptions& options);
    // Puts the source rows' priorities and enabled flags into the plug-in list.
    void ApplySources() const;

    QTabWidget* pages_;
};

// Shows the dialog; true when the user confirmed and the values were applied.
bool RunOptionsDialog(QWidget* parent);

} // namespace korvane::gui
