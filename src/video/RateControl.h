#pragma once
// Where the quantiser of each macroblock and the vbv_delay of each picture come
// from. The encoder asks these questions in coding order; a rate controller that
// plans bits per GOP and picture implements the same interface.
#include "video/VideoFrame.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace korvane {

class TMPEGVideoRateControl {
public:
    virtual ~TMPEGVideoRateControl() = default;
    // Called with the decided list before its first picture is coded; a rate
    // controller may turn predicted macroblocks of its decisions into intra ones.
    virtual void BeginGOP(TMPEGVideoFrameInfoList& /*gop*/) {}
    // Called before anything of the picture (sequence and GOP headers included) is written.
    virtual void BeginPicture(const TMPEGVideoFrameInfo& /*frame*/) {}
    // quantiser_scale_code (1..31) for macroblock mbIndex of the current picture.
    virtual int32_t MacroblockQuantiser(int32_t mbIndex) = 0;
    // After MacroblockQuantiser: the macroblock must drop its coefficients (an
    // intra one keeps its DC terms) because the picture is about to overrun its
    // buffer even at the coarsest quantiser.
    virtual bool DropCoefficients() const { return false; }
    // Asked once per picture header (repeat pictures included), right before it is written.
    virtual uint16_t VBVDelay() { return 0xFFFF; }
    // Bits of the picture just written (headers included).
    virtual void EndPicture(const TMPEGVideoFrameInfo& /*frame*/, int64_t /*bits*/) {}
    virtual void EndGOP(const TMPEGVideoFrameInfoList& /*gop*/) {}
    // Zero stuffing due at the end of the encode, in bits.
    virtual int64_t ClosingStuffingBits() const { return 0; }
    // The first pass of two-pass VBR (the encoder codes into its bit counter meanwhile).
    virtual void BeginAnalysisPass(const std::string& /*tempFolder*/) {}
    virtual void EndAnalysisPass() {}
    // True when the controller writes the per-picture log line itself.
    virtual bool LogsPictures() const { return false; }
    // VBV underflows and overflows its buffer model logged, for the summary.
    virtual int32_t VBVUnderflows() const { return 0; }
    virtual int32_t VBVOverflows() const { return 0; }
    // Target, planned-position overflow and VBV fullness of the picture just ended.
    virtual void FillStatistics(TMPEGVideoEncoder_PictureStatistics& /*stats*/) const {}
};

// One quantiser code for every macroblock.
class TMPEGVideoFixedQuantiser : public TMPEGVideoRateControl {
public:
    explicit TMPEGVideoFixedQuantiser(int32_t code) : code_(std::clamp(code, 1, 31)) {}
    int32_t MacroblockQuantiser(int32_t) override { return code_; }
    int32_t Code() const { return code_; }

private:
    int32_t code_;
};

} // namespace korvane
