#pragma once
// The encoder's rate controller: plugs the rate-control state into the video
// encoder's quantiser seam. It measures every picture of a GOP list (macroblock
// variance statistics of the source), weights them, plans the bits, writes the
// VBV zero stuffing through the encoder's bit writer and hands out quantiser
// codes and vbv_delay values.
#include "streams/LargeBitStream.h"
#include "video/RateControl.h"
#include "video/VideoConfig.h"
#include "video/ratecontrol/MacroblockWeights.h"
#include "video/ratecontrol/RateControl.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

// Settings of the rate state from the validated parameters.
TRateControlSettings RateControlSettingsFor(const TMPEGVideoEncodeParams& params);

// Source statistics of every macroblock of a picture (intra view): frame blocks
// for progressive coding, field blocks for interlaced coding.
void MeasureSourceStatistics(const TMPEGVideoEncoder_YUVImage& image, int32_t mbWidth, int32_t mbHeight,
                             bool interlaced, std::vector<TMacroblockRateStats>& out);

class TMPEGVideoRateController : public TMPEGVideoRateControl {
public:
    // The writer source returns the writer the encoder is putting bits into
    // (the counting writer during the analysis pass).
    using TWriterSource = std::function<TLargeBitStreamWriter&()>;

    TMPEGVideoRateController(const TMPEGVideoEncodeParams& params, TWriterSource writer,
                             TRateControl::TLogSink log);

    void BeginAnalysisPass(const std::string& tempFolder) override;
    void EndAnalysisPass() override;
    void BeginGOP(TMPEGVideoFrameInfoList& gop) override;
    void BeginPicture(const TMPEGVideoFrameInfo& frame) override;
    uint16_t VBVDelay() override;
    int32_t MacroblockQuantiser(int32_t mbIndex) override;
    bool DropCoefficients() const override { return rc_.DropCoefficients(); }
    void EndPicture(const TMPEGVideoFrameInfo& frame, int64_t bits) override;
    void EndGOP(const TMPEGVideoFrameInfoList& gop) override;
    int64_t ClosingStuffingBits() const override;
    bool LogsPictures() const override { return true; }
    int32_t VBVUnderflows() const override { return rc_.VbvUnderflows(); }
    int32_t VBVOverflows() const override { return rc_.VbvOverflows(); }
    void FillStatistics(TMPEGVideoEncoder_PictureStatistics& stats) const override;

    TRateControl& State() { return rc_; }

private:
    int64_t Bits() { return writer_().TotalBits(); }

    const TMPEGVideoEncodeParams& params_;
    TWriterSource writer_;
    TRateControl rc_;
    // The current GOP list's pictures and their statistics, in coded order.
    std::vector<const TMPEGVideoFrameInfo*> frames_;
    std::vector<std::vector<TMacroblockRateStats>> stats_;
    std::vector<TPictureWeights> weights_;
    // Scratch of the reference-aware intra switch.
    std::vector<std::vector<TMacroblockDependency>> deps_;
    std::vector<TPictureDependency> depPictures_;
    size_t current_ = 0;
    bool pictureOpen_ = false;
    bool delayTaken_ = false;
    bool dataStarted_ = false;
    uint16_t delay_ = 0xFFFF;
    TRateControl::TPictureResult last_;
    std::string gopSequence_; // picture types of the GOP's lists so far
};

} // namespace korvane
