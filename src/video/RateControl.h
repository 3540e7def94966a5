#pragma once
// Where the quantiser of each macroblock and the vbv_delay of each picture come
// from. The encoder asks these questions in coding order; a rate controller that
// plans bits per GOP and picture implements the same interface.
#include "video/VideoFrame.h"

#include <algorithm>
#include <cstdint>

namespace korvane {

class TMPEGVideoRateControl {
public:
    virtual ~TMPEGVideoRateControl() = default;
    virtual void BeginGOP(const TMPEGVideoFrameInfoList& /*gop*/) {}
    virtual void BeginPicture(const TMPEGVideoFrameInfo& /*frame*/) {}
    // quantiser_scale_code (1..31) for macroblock mbIndex of the current picture.
    virtual int32_t MacroblockQuantiser(int32_t mbIndex) = 0;
    virtual uint16_t VBVDelay() const { return 0xFFFF; }
    // Bits of the picture just written (headers included).
    virtual void EndPicture(const TMPEGVideoFrameInfo& /*frame*/, int64_t /*bits*/) {}
    // Zero stuffing due at the end of the encode, in bits.
    virtual int64_t ClosingStuffingBits() const { return 0; }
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
