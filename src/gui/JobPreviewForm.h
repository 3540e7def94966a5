#pragma once
// The job preview: plays the current job's output pictures, as the encoder would
// receive them, without encoding; with a position bar, play, pause, stop, single
// steps, three speeds, zoom and "Disable filter".
#include "job/DataReader.h"
#include "job/MPEGEncodeJob.h"

#include <QElapsedTimer>
#include <QImage>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QTimer;

namespace korvane::gui {

class TJobPreviewForm : public QWidget {
    Q_OBJECT
public:
    enum class TSpeed { Real, Low, High };

    explicit TJobPreviewForm(QWidget* parent = nullptr);
    ~TJobPreviewForm() override;

    // Builds the pipeline on a copy of job and shows frame 0; raises "Invalid
    // video source" for a job without pictures to show.
    void Open(const TMPEGEncodeJob& job);
    void Play();
    void Pause();
    void StopPlaying();
    void Step(int delta);
    void SetPosition(int64_t frame);
    void SetSpeed(TSpeed speed);
    void SetFilterDisabled(bool disabled);

    bool Playing() const;
    int64_t Position() const { return position_; }
    int64_t FrameCount() const { return frameCount_; }
    QString PositionText() const;
    QImage Picture() const { return picture_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();
    void Rebuild();
    void ShowPosition(int64_t frame);
    void Tick();
    void UpdateScale();

    std::unique_ptr<TMPEGEncodeJob> job_;
    std::unique_ptr<TMPEGEncodeJob_DataReader> reader_;
    bool filterDisabled_ = false;
    int64_t position_ = 0;
    int64_t frameCount_ = 0;
    long double rate_ = 0;
    int32_t width_ = 0, height_ = 0;
    TSpeed speed_ = TSpeed::Real;
    QImage picture_;
    int zoom_ = 1;
    // Real speed: the play clock, the start of the previous tick and its duration.
    double clockMs_ = 0;
    int64_t clockStart_ = 0;
    QElapsedTimer wall_;
    qint64 previousTickStart_ = 0, previousTickEnd_ = 0, previousTickLength_ = 0;
    // High speed: pictures shown in the last second.
    int shownThisSecond_ = 0;
    qint64 secondStart_ = 0;

    QTimer* timer_;
    QLabel* pictureBox_;
    QLabel* positionLabel_;
    QSlider* positionBar_;
    QPushButton *play_, *pause_, *stop_, *previous_, *next_, *copy_;
    QRadioButton *real_, *low_, *high_;
    QCheckBox* disableFilter_;
    QComboBox* zoomBox_;
    bool updating_ = false;
};

} // namespace korvane::gui
