#pragma once
// The MPEG-1 Layer I/II audio encoder: validates the settings, takes PCM blocks
// of any supported layout and rate, converts them to the output channels and
// rate, cuts them into frames and decides the padding of each frame.
#include "base/MPEGBaseEncoder.h"
#include "base/MPEGError.h"
#include "streams/LargeBitStream.h"

#include <cstdint>
#include <memory>

namespace korvane {

// Settings copied at creation (field order as stored by the job settings).
struct TMPEGAudioEncoderConfig {
    uint8_t StreamType = 1;           // 0 Layer I, 1 Layer II, 2 Layer III
    int32_t SamplingFrequency = 44100; // Hz
    int32_t ChannelMode = 0;          // 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel
    int32_t BitRate = 224000;         // bits per second
    bool CalcCRC = false;
    bool OriginalFlag = false;
    bool CopyrightFlag = false;
    bool PrivateFlag = false;
    uint8_t EmphasisType = 0;
};

enum : int32_t { amStereo = 0, amJointStereo = 1, amDualChannel = 2, amSingleChannel = 3 };
enum : int32_t { psfSilence = 0, psfPCM8 = 1, psfPCM16 = 2 };

// A block of PCM sample frames handed to EncodeSamples.
struct TPCMBlock {
    int32_t SampleFormat = psfPCM16; // 0 silence, 1 8-bit unsigned, 2 16-bit signed little-endian
    int32_t SamplingRate = 44100;
    int32_t Channels = 2;            // 1 or 2, interleaved
    const void* Data = nullptr;
    int64_t Frames = 0;              // sample frames
};

class TMPEGAudioFrameEncoder;

class TMPEGBaseAudioEncoder : public TMPEGBaseEncoder {
public:
    virtual const TMPEGAudioEncoderConfig& GetConfig() const = 0;
    virtual int64_t GetOutputFrameCount() const = 0;
    virtual long double GetFrameRate() const = 0;
    virtual void EncodeSamples(const TPCMBlock& block) = 0;
};

class TMPEGAudioEncoder : public TMPEGBaseAudioEncoder {
public:
    static constexpr int kMaxFrameSamples = 1152;

    // Raises EMPEGAudioEncoderError for settings it cannot encode. The output
    // stream is not owned and must outlive the encoder.
    TMPEGAudioEncoder(TLargeStream* output, const TMPEGAudioEncoderConfig& config);
    ~TMPEGAudioEncoder() override;

    void BeginEncode() override {}
    void EndEncode() override;
    const TMPEGAudioEncoderConfig& GetConfig() const override { return config_; }
    int64_t GetOutputFrameCount() const override { return framesWritten_; }
    long double GetFrameRate() const override {
        return static_cast<long double>(config_.SamplingFrequency) / samplesPerFrame_;
    }
    void EncodeSamples(const TPCMBlock& block) override;

    // For the frame encoders.
    int Layer() const { return layer_; }
    int BitrateIndex() const { return bitrateIndex_; }
    int FrequencyIndex() const { return frequencyIndex_; }
    int Channels() const { return channels_; }
    const int32_t* Samples(int channel) const { return buffer_[channel]; }
    TLargeBitStreamWriter& Writer() { return *writer_; }

private:
    void StoreFrame(int32_t left, int32_t right);
    void EncodeFrame();

    TMPEGAudioEncoderConfig config_;
    int layer_ = 2;
    int bitrateIndex_ = 0;
    int frequencyIndex_ = 0;
    int channels_ = 2;
    int32_t bitsPerSlot_ = 8;
    int samplesPerFrame_ = 1152;
    int32_t wholeSlots_ = 0;
    long double fraction_ = 0;
    long double paddingRest_ = 0;

    int32_t buffer_[2][kMaxFrameSamples] = {};
    int fill_ = 0;
    // Rate conversion: the position counts input sample frames in units of
    // 1/output rate, so the step is exact and long encodes keep their length.
    int64_t position_ = 0;
    int32_t lastInputRate_ = 0;

    std::unique_ptr<TLargeBitStreamWriter> writer_;
    std::unique_ptr<TMPEGAudioFrameEncoder> frameEncoder_;
    int64_t framesWritten_ = 0;
    bool finished_ = false;
};

} // namespace korvane
