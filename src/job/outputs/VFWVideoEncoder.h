#pragma once
// The video side of AVI outputs: a compressor chosen by four-character code (the
// encoders of libavcodec stand in for installed codecs) or uncompressed bottom-up
// 24-bit pictures, with the key-frame countdown, forced key frames and copy frames.
#include "sources/DIB.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class EVFWVideoEncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

std::string FourCCToText(uint32_t fourCC);
// "MJPG" -> its code; false for anything but four characters (case kept).
bool FourCCFromText(const std::string& text, uint32_t& fourCC);

// One row of the table of codes this build can write.
struct TVideoCodecEntry {
    uint32_t FourCC;
    const char* Encoder;     // libavcodec encoder name ("" for uncompressed)
    const char* Description; // shown in job descriptions
    bool Lossless;
};
const std::vector<TVideoCodecEntry>& VideoCodecTable();
// The entry of a code (0 and "DIB " are uncompressed), or null when none is known.
const TVideoCodecEntry* FindVideoCodec(uint32_t fourCC);
// Whether the encoder of the entry exists in the libavcodec this program runs with.
bool VideoCodecAvailable(const TVideoCodecEntry& entry);

struct TVFWVideoEncoder_CodecInfo {
    uint32_t Handler = 0; // 0 = uncompressed
    int32_t KeyFrameRate = 0;
    int32_t DataRate = 0; // KB per second, 0 = the codec's choice
    int32_t Quality = 0;  // 0..10000, 0 = the codec's default
    std::vector<uint8_t> State;
};

// A rate/scale pair for a frame rate: whole rates as n/1, NTSC rates as n*1000/1001,
// anything else in 1/10000ths.
void VideoRateScale(double fps, uint32_t& rate, uint32_t& scale);

enum : uint32_t { VFWFrame_Key = 1, VFWFrame_Copy = 2 };

class TVFWVideoEncoder {
public:
    // data/size of one sample (size 0: repeat the previous picture) and its key flag.
    using TOutput = std::function<void(const uint8_t* data, int32_t size, bool key)>;

    // Raises EVFWVideoEncoderError "Could not initialize VFW Codec..." for a code
    // without an encoder or an encoder that refuses the settings.
    TVFWVideoEncoder(int32_t width, int32_t height, const TVFWVideoEncoder_CodecInfo& codec, double fps);
    ~TVFWVideoEncoder();
    TVFWVideoEncoder(const TVFWVideoEncoder&) = delete;
    TVFWVideoEncoder& operator=(const TVFWVideoEncoder&) = delete;

    uint32_t Rate() const { return rate_; }
    uint32_t Scale() const { return scale_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    uint32_t Handler() const { return codec_.Handler; }
    bool Uncompressed() const { return entry_ == nullptr || entry_->Encoder[0] == 0; }
    // The libavcodec context (null when uncompressed): the AVI writer takes its parameters.
    const void* CodecContext() const;

    // Encodes one picture of the size given at creation; flags VFWFrame_Key and VFWFrame_Copy.
    void EncodePicture(const TDIB& picture, uint32_t flags, const TOutput& output);
    // Hands out pictures the compressor still holds.
    void Finish(const TOutput& output);
    int64_t FrameCount() const { return frames_; }

private:
    void Open();
    void Drain(const TOutput& output);

    struct TState;
    std::unique_ptr<TState> state_;
    TVFWVideoEncoder_CodecInfo codec_;
    const TVideoCodecEntry* entry_ = nullptr;
    int32_t width_, height_;
    uint32_t rate_ = 0, scale_ = 1;
    int32_t countdown_ = 0;
    int64_t frames_ = 0;
};

} // namespace korvane
