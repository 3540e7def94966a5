/*
 * A preview window that pulls output frames from a TMPEGEncodeJob_DataReader built on a private
 * copy of the job and shows them in a zoomable label. Open copies the job and calls Rebuild, which
 * makes the reader and sizes the position bar; ShowPosition fetches one frame and refreshes the
 * bar, label and picture. Playback is a QTimer whose Tick advances one frame per tick, or at real
 * speed by a clock kept with QElapsedTimer. updating_ marks bar changes made by code so its
 * handler ignores them, and user actions run through Guarded.
 */
#include "gui/JobPreviewForm.h"

#include "app/Messages.h"
#include "base/Format.h"
#include "gui/GuiText.h"
#include "gui/PictureImage.h"
#include "sources/DIB.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace korvane::gui {

TJobPreviewForm::TJobPreviewForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("JobPreviewForm");
    setWindowTitle(Tr("Preview"));
    timer_ = new QTimer(this);
    // A frame that fails to read inside Tick pauses in ShowPosition and rethrows, so the timer
    // stops and Guarded shows the error once rather than every tick.
    connect(timer_, &QTimer::timeout, this, [this] { Guarded(this, [&] { Tick(); }); });
    Build();
}

TJobPreviewForm::~TJobPreviewForm() = default;

void TJobPreviewForm::Build() {
    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    pictureBox_ = new QLabel(scroll);
    pictureBox_->setObjectName("PreviewPicture");
    pictureBox_->setAlignment(Qt::AlignCenter);
    pictureBox_->setStyleSheet(QStringLiteral("background-color: black;"));
    scroll->setWidget(pictureBox_);
    scroll->setWidgetResizable(true);
    scroll->setMinimumSize(340, 260);
    layout->addWidget(scroll, 1);

    positionLabel_ = new QLabel(this);
    positionLabel_->setObjectName("PositionLabel");
    layout->addWidget(positionLabel_);
    positionBar_ = new QSlider(Qt::Horizontal, this);
    positionBar_->setObjectName("PositionBar");
    positionBar_->setSingleStep(1);
    positionBar_->setPageStep(10);
    connect(positionBar_, &QSlider::valueChanged, this, [this](int value) {
        // Code moves the bar with updating_ set; those moves must not pause playback or fetch the
        // frame twice.
        if (updating_) return;
        // Moving the bar by hand pauses.
        Guarded(this, [&] {
            Pause();
            ShowPosition(value);
        });
    });
    layout->addWidget(positionBar_);

    auto* buttons = new QHBoxLayout;
    const auto button = [&](const char* text, const char* name, auto action) {
        auto* b = new QPushButton(Tr(text), this);
        b->setObjectName(name);
        // action is copied into the slot because the builder lambda's locals are gone when a
        // button is clicked.
        connect(b, &QPushButton::clicked, this, [this, action] { Guarded(this, [&] { action(); }); });
        buttons->addWidget(b);
        return b;
    };
    play_ = button("Play", "PlayButton", [this] { Play(); });
    pause_ = button("Pause", "PauseButton", [this] { Pause(); });
    stop_ = button("Stop", "StopButton", [this] { StopPlaying(); });
    previous_ = button("Previous frame", "PreviousButton", [this] { Step(-1); });
    next_ = button("Next frame", "NextButton", [this] { Step(1); });
    buttons->addStretch(1);
    layout->addLayout(buttons);

    auto* options = new QHBoxLayout;
    real_ = new QRadioButton(Tr("Real speed"), this);
    low_ = new QRadioButton(Tr("Low speed"), this);
    high_ = new QRadioButton(Tr("High speed"), this);
    real_->setChecked(true);
    connect(real_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) SetSpeed(TSpeed::Real);
    });
    connect(low_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) SetSpeed(TSpeed::Low);
    });
    connect(high_, &QRadioButton::toggled, this, [this](bool on) {
        if (on) SetSpeed(TSpeed::High);
    });
    for (QWidget* w :
         {static_cast<QWidget*>(real_), static_cast<QWidget*>(low_), static_cast<QWidget*>(high_)})
        options->addWidget(w);
    disableFilter_ = new QCheckBox(Tr("Disable filter"), this);
    disableFilter_->setObjectName("DisableFilter");
    connect(disableFilter_, &QCheckBox::toggled, this,
            [this](bool on) { Guarded(this, [&] { SetFilterDisabled(on); }); });
    options->addWidget(disableFilter_);
    zoomBox_ = new QComboBox(this);
    for (const char* z : {"Original size", "Zoom 2x", "Zoom 3x", "Zoom 4x"})
        zoomBox_->addItem(Tr(z));
    connect(zoomBox_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index 0 is original size, so zoom_ runs from 1 to 4.
        zoom_ = index + 1;
        UpdateScale();
    });
    options->addWidget(zoomBox_);
    copy_ = new QPushButton(Tr("Copy to clipboard"), this);
    // Copies the frame at its original size, whatever the zoom.
    connect(copy_, &QPushButton::clicked, this, [this] { QApplication::clipboard()->setImage(picture_); });
    auto* copyKey = new QShortcut(QKeySequence::Copy, this);
    connect(copyKey, &QShortcut::activated, copy_, &QPushButton::click);
    options->addWidget(copy_);
    options->addStretch(1);
    layout->addLayout(options);
    resize(520, 480);
}

void TJobPreviewForm::Open(const TMPEGEncodeJob& job) {
    // Playback stops and the old reader goes before job_ is replaced, as the reader was built on
    // the old copy.
    Pause();
    reader_.reset();
    job_ = std::make_unique<TMPEGEncodeJob>(job);
    const auto type = job.MPEG.OutputStreamType;
    // Audio-only jobs are refused here; reader_ is already empty, so ShowPosition and Play do
    // nothing until a later Open succeeds.
    if (type == cfg::OutputStreamType::AudioOnly || type == cfg::OutputStreamType::System_AudioOnly)
        throw std::runtime_error(Msg("Invalid video source"));
    Rebuild();
    ShowPosition(0);
}

void TJobPreviewForm::Rebuild() {
    reader_.reset();
    const uint32_t flags =
        DataReader_Video | DataReader_Audio | (filterDisabled_ ? uint32_t{DataReader_SkipFilter} : 0u);
    auto reader = std::make_unique<TMPEGEncodeJob_DataReader>(*job_, DataReaderOutput_MPEG, flags);
    // A pass-through video has no decoded pictures, so it is refused like a missing one; reader_
    // then stays empty.
    if (!reader->HasVideo() || reader->VideoPassThrough())
        throw std::runtime_error(Msg("Invalid video source"));
    frameCount_ = reader->OutputFrameCount();
    rate_ = reader->TargetRate();
    width_ = reader->VideoParameters().Width;
    height_ = reader->VideoParameters().Height;
    reader_ = std::move(reader);
    updating_ = true;
    // Range is 0 to frameCount_-1; with zero or one frame it is 0 to 0 and the bar is disabled.
    positionBar_->setRange(0, int(std::max<int64_t>(0, frameCount_ - 1)));
    positionBar_->setEnabled(frameCount_ > 1);
    updating_ = false;
}

QString TJobPreviewForm::PositionText() const {
    const int64_t seconds =
        rate_ > 0 ? static_cast<int64_t>(std::trunc(double(position_) / double(rate_))) : 0;
    return QStringLiteral("  ") + Q(Format("%dx%d %.5g fps : %d frame (%s)", width_, height_, double(rate_),
                                           position_, DurationText(seconds)));
}

void TJobPreviewForm::ShowPosition(int64_t frame) {
    if (!reader_) return;
    // Clamped to the existing frames: frame 500 of 300 shows 299, a negative frame shows 0.
    position_ = std::clamp<int64_t>(frame, 0, std::max<int64_t>(0, frameCount_ - 1));
    updating_ = true;
    positionBar_->setValue(int(position_));
    updating_ = false;
    positionLabel_->setText(PositionText());
    try {
        TDIB picture;
        TDataReaderFrame info;
        reader_->GetVideoFrame(&picture, info, position_);
        // The reader may hand back its own picture in info.Picture; otherwise it filled the local
        // DIB.
        picture_ = ImageFromDIB(info.Picture ? *info.Picture : picture);
    } catch (...) {
        // A picture that cannot be read stops the playback; the error is shown.
        Pause();
        throw;
    }
    UpdateScale();
}

void TJobPreviewForm::UpdateScale() {
    if (picture_.isNull()) return;
    pictureBox_->setPixmap(
        QPixmap::fromImage(zoom_ == 1 ? picture_ : picture_.scaled(picture_.size() * zoom_)));
}

bool TJobPreviewForm::Playing() const {
    return timer_->isActive();
}

void TJobPreviewForm::Play() {
    if (!reader_ || frameCount_ <= 0) return;
    // At the last frame playback restarts from frame 0.
    if (position_ >= frameCount_ - 1) ShowPosition(0);
    wall_.start();
    clockStart_ = position_;
    clockMs_ = 0;
    previousTickStart_ = previousTickEnd_ = 0;
    previousTickLength_ = 0;
    shownThisSecond_ = 0;
    secondStart_ = 0;
    // Low ticks every 100 ms, one frame per tick; high uses 0 ms, as fast as the event loop
    // allows; real ticks every 10 ms and picks the frame from the clock.
    timer_->start(speed_ == TSpeed::Low ? 100 : speed_ == TSpeed::High ? 0 : 10);
}

void TJobPreviewForm::Pause() {
    timer_->stop();
    setWindowTitle(Tr("Preview"));
}

void TJobPreviewForm::StopPlaying() {
    Pause();
    ShowPosition(0);
}

void TJobPreviewForm::Step(int delta) {
    Pause();
    ShowPosition(position_ + delta);
}

void TJobPreviewForm::SetPosition(int64_t frame) {
    Pause();
    ShowPosition(frame);
}

void TJobPreviewForm::SetSpeed(TSpeed speed) {
    const bool playing = Playing();
    speed_ = speed;
    // Restarting resets the clock at the current frame and applies the new timer interval.
    if (playing) {
        Pause();
        Play();
    }
}

void TJobPreviewForm::SetFilterDisabled(bool disabled) {
    if (disabled == filterDisabled_ || !job_) return;
    filterDisabled_ = disabled;
    const bool playing = Playing();
    Pause();
    Rebuild();
    // The rebuilt reader shows the same frame, clamped if the frame count changed.
    ShowPosition(position_);
    if (playing) Play();
}

void TJobPreviewForm::Tick() {
    const qint64 start = wall_.elapsed();
    int64_t next = position_ + 1;
    if (speed_ == TSpeed::Real) {
        // Time the window spent blocked (far longer than a tick) is skipped, not caught up.
        const qint64 sinceEnd = start - previousTickEnd_;
        // Last tick took 5 ms and 300 ms passed since it ended: 300 exceeds 50 and 20, so that gap
        // is not added and the picture resumes where it stopped.
        if (!(previousTickEnd_ > 0 && sinceEnd > 50 && sinceEnd > 4 * previousTickLength_))
            clockMs_ += double(start - previousTickStart_);
        // At 25 fps a clock of 1000 ms gives 1000/40 + 0.1 = 25.1, so frame clockStart_+25; the
        // 0.1 absorbs a clock landing just short of a frame.
        next = clockStart_ + static_cast<int64_t>(std::trunc(clockMs_ / (1000.0 / double(rate_)) + 0.1));
    }
    previousTickStart_ = start;
    // Reaching or passing the end shows the last frame and stops.
    if (next >= frameCount_) {
        ShowPosition(frameCount_ - 1);
        Pause();
        return;
    }
    // Several real-speed ticks can map to one frame; it is fetched only when it changes.
    if (next != position_) ShowPosition(next);
    if (speed_ == TSpeed::High) {
        ++shownThisSecond_;
        // Once a second the title shows the frames shown at high speed; Pause restores the plain
        // title.
        if (start - secondStart_ >= 1000) {
            setWindowTitle(Q(Format(Msg("Preview - %d fps"), shownThisSecond_)));
            shownThisSecond_ = 0;
            secondStart_ = start;
        }
    }
    previousTickEnd_ = wall_.elapsed();
    // This tick's own duration feeds the stall test of the next Tick.
    previousTickLength_ = previousTickEnd_ - start;
}

void TJobPreviewForm::closeEvent(QCloseEvent* event) {
    // Closing drops the reader and the job copy; a later Open builds them again.
    Pause();
    reader_.reset();
    job_.reset();
    event->accept();
}

} // namespace korvane::gui
