// The job preview window: positions, steps, playback to the end, and the pictures
// compared with what ffmpeg decodes from the same source.
#include "MainGuiFixture.h"

#include "gui/JobEditing.h"
#include "gui/JobPreviewForm.h"
#include "gui/MainWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>

namespace korvane::gui::test {
namespace {

// Builds a 30-frame 176x120 clip at 25 fps without sound, turns it into a job through
// ChooseVideoSource, and decodes the same clip with ffmpeg into packed RGB as a reference. Tests
// open TJobPreviewForm on that job, move it with Step, SetPosition, the slider or playback, and
// PsnrOfFrame compares the shown picture with reference frame n. A PSNR above 30 counts as the
// same picture; comparing against a different frame shows that the measure can tell frames apart.
class PreviewWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        clip = MakeClip("clip.avi", "176x120", "25", 30, false);
        ChooseVideoSource(job, clip, "");
        reference = korvane::test::DecodeToRaw(clip, "rgb24");
        // 30 frames of 176*120*3 = 63360 bytes each.
        ASSERT_EQ(reference.size(), size_t(30) * kFrameBytes);
    }
    // PSNR of the shown picture against ffmpeg's frame n.
    double PsnrOfFrame(const QImage& shown, int64_t n) const {
        // Only 176*3 bytes of each row are copied, so any padding at the end of a QImage scan line
        // stays out.
        const QImage rgb = shown.convertToFormat(QImage::Format_RGB888);
        EXPECT_EQ(rgb.width(), 176);
        EXPECT_EQ(rgb.height(), 120);
        std::vector<uint8_t> bytes;
        for (int y = 0; y < rgb.height(); ++y)
            bytes.insert(bytes.end(), rgb.constScanLine(y), rgb.constScanLine(y) + 176 * 3);
        // A wrong size gives 0, which fails every "greater than 30" check rather than reading past
        // the reference.
        if (bytes.size() != kFrameBytes) return 0;
        // Frame n starts n * 63360 bytes into the reference.
        return korvane::test::Psnr(bytes.data(), reference.data() + n * kFrameBytes, kFrameBytes);
    }
    static constexpr size_t kFrameBytes = 176 * 120 * 3;
    std::string clip;
    std::vector<uint8_t> reference;
    TMPEGEncodeJob job;
};

TEST_F(PreviewWindowTest, PositionsShowTheSourcePictures) {
    TJobPreviewForm preview;
    preview.Open(job);
    EXPECT_EQ(preview.FrameCount(), 30);
    EXPECT_EQ(preview.windowTitle(), "Preview");
    auto* bar = preview.findChild<QSlider*>("PositionBar");
    EXPECT_EQ(bar->maximum(), 29);
    EXPECT_EQ(bar->singleStep(), 1);
    EXPECT_EQ(bar->pageStep(), 10);
    // The time is whole seconds of position / rate: frame 27 at 25 fps is 1.08 s, shown as
    // 00:00:01.
    EXPECT_EQ(preview.PositionText(), "  176x120 25 fps : 0 frame (00:00:00)");
    EXPECT_GT(PsnrOfFrame(preview.Picture(), 0), 30.0);

    preview.Step(1);
    EXPECT_EQ(preview.Position(), 1);
    EXPECT_GT(PsnrOfFrame(preview.Picture(), 1), 30.0);
    // From position 1 a step of -5 is clamped at frame 0.
    preview.Step(-5); // held at the start
    EXPECT_EQ(preview.Position(), 0);
    bar->setValue(27); // by hand
    EXPECT_EQ(preview.Position(), 27);
    EXPECT_EQ(preview.findChild<QLabel*>("PositionLabel")->text(), "  176x120 25 fps : 27 frame (00:00:01)");
    EXPECT_GT(PsnrOfFrame(preview.Picture(), 27), 30.0);
    // Frame 27 differs from frame 0: the comparison can tell pictures apart.
    EXPECT_LT(PsnrOfFrame(preview.Picture(), 0), PsnrOfFrame(preview.Picture(), 27));

    // Without filters configured, "Disable filter" shows the same picture.
    const QImage before = preview.Picture();
    preview.findChild<QCheckBox*>("DisableFilter")->setChecked(true);
    EXPECT_EQ(preview.Position(), 27);
    EXPECT_EQ(preview.Picture(), before);
}

TEST_F(PreviewWindowTest, PlayingReachesTheEndAndPausesStopReturnsToStart) {
    for (const auto speed : {TJobPreviewForm::TSpeed::High, TJobPreviewForm::TSpeed::Real}) {
        TJobPreviewForm preview;
        preview.Open(job);
        preview.SetSpeed(speed);
        preview.SetPosition(20);
        preview.Play();
        EXPECT_TRUE(preview.Playing());
        // Playback runs on its own until the last frame and stops there, for both speeds.
        ASSERT_TRUE(WaitFor([&] { return !preview.Playing(); }, 20000));
        EXPECT_EQ(preview.Position(), 29);
        EXPECT_GT(PsnrOfFrame(preview.Picture(), 29), 30.0);
        // Play at the end starts again from 0.
        preview.Play();
        // Play from the last frame restarts at 0; by the time of this check it may already have
        // advanced one frame.
        EXPECT_LE(preview.Position(), 1);
        preview.Pause();
        EXPECT_FALSE(preview.Playing());
        preview.SetPosition(12);
        // Stop returns to frame 0 from any position, here 12.
        preview.StopPlaying();
        EXPECT_EQ(preview.Position(), 0);
    }
}

TEST_F(PreviewWindowTest, AJobWithoutPicturesIsRefused) {
    // Audio-only output leaves no pictures to preview, so Open throws.
    job.MPEG.OutputStreamType = cfg::OutputStreamType::AudioOnly;
    TJobPreviewForm preview;
    try {
        preview.Open(job);
        FAIL() << "opened";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid video source");
    }
    // From the main window's menu the error is shown.
    TMainWindow window;
    window.SetJob(job);
    // Called through the fixture's Guarded, the same failure appears as a shown message, with a
    // full stop added to the text.
    Guarded(&window, [&] { window.ShowPreviewWindow(); });
    ASSERT_EQ(services.shown.size(), 1u);
    EXPECT_EQ(services.shown[0].text, "Invalid video source.");
}

} // namespace
} // namespace korvane::gui::test
