#pragma once
// Layer I and Layer II frame coding: analysis filter bank, scale factors and
// their selection information, joint-stereo bound, greedy bit allocation on the
// mask-to-noise ratio, quantisation, CRC and the frame syntax.
#include "audio/AudioTables.h"
#include "audio/PsycAnalyzer.h"

#include <cstdint>

namespace korvane {

class TMPEGAudioEncoder;
class TLargeBitStreamWriter;

namespace audio {

// Polyphase analysis filter of one channel: 32 new samples in, 32 subband samples out.
class TAnalysisFilter {
public:
    TAnalysisFilter();
    void Filter(const int32_t* samples, float subbands[kSubbands]);

private:
    float history_[1024]; // 512 samples, stored twice so every window is contiguous
    int offset_ = 0;
};

// Code of a sample x with scale factor s on a quantiser; always in 0..steps-1.
uint32_t QuantizeSample(float x, float scale, const TQuantClass& q);
// Largest index i (0..63) with ScaleFactors()[i] >= v by binary search (Layer II);
// 0 when there is none.
int Layer2ScaleFactorIndex(float v);
// The same limited to 0..62 (Layer I does not use the silence entry).
int Layer1ScaleFactorIndex(float v);
// Scale-factor selection of three indices: returns scfsi and rewrites the
// indices the decoder will use.
int SelectScfsi(int scf[3]);
// Scale factors sent for an scfsi value (3, 2, 1, 2).
int ScaleFactorsSent(int scfsi);

class TCrc16 {
public:
    void Add(uint32_t data, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            const bool bit = (data >> i) & 1;
            const bool top = (value_ >> 15) & 1;
            value_ = static_cast<uint16_t>(value_ << 1);
            if (bit != top) value_ ^= 0x8005;
        }
    }
    uint16_t Value() const { return value_; }

private:
    uint16_t value_ = 0xFFFF;
};

} // namespace audio

class TMPEGAudioFrameEncoder {
public:
    explicit TMPEGAudioFrameEncoder(TMPEGAudioEncoder& owner);
    virtual ~TMPEGAudioFrameEncoder() = default;
    // Codes the owner's current 384/1152 samples into exactly frameBits bits.
    virtual void EncodeFrame(bool padding, int32_t frameBits) = 0;

protected:
    // The 16 header bits from bitrate_index to emphasis.
    uint32_t HeaderTail(bool padding, int mode, int modeExtension) const;
    void WriteHeader(bool padding, int mode, int modeExtension);
    // The header, the CRC word when enabled and the side information the CRC
    // protects: sideInfo(put) emits those fields through put(value, bits) and is
    // run once into the CRC and once into the stream.
    template <class FSideInfo>
    void WriteHeaderAndSideInfo(bool padding, int mode, int modeExtension, const FSideInfo& sideInfo);

    TMPEGAudioEncoder& owner_;
    TLargeBitStreamWriter& writer_;
};

class TMPEGAudioFrameEncoder_Layer1 : public TMPEGAudioFrameEncoder {
public:
    explicit TMPEGAudioFrameEncoder_Layer1(TMPEGAudioEncoder& owner);
    void EncodeFrame(bool padding, int32_t frameBits) override;

private:
    int32_t NeededBits(int bound) const;

    audio::TPsycAnalyzer_Layer12 psy_;
    audio::TAnalysisFilter filters_[2];
    int32_t psyWindow_[2][448] = {};
    float sample_[3][12][audio::kSubbands] = {}; // channel 0, 1, joint mean
    int scf_[3][audio::kSubbands] = {};
    float smr_[2][audio::kSubbands] = {};
    int alloc_[2][audio::kSubbands] = {};
};

class TMPEGAudioFrameEncoder_Layer2 : public TMPEGAudioFrameEncoder {
public:
    explicit TMPEGAudioFrameEncoder_Layer2(TMPEGAudioEncoder& owner);
    void EncodeFrame(bool padding, int32_t frameBits) override;

private:
    int32_t AllocFieldBits(int bound) const;
    int32_t NeededBits(int bound) const;
    int RowFor(int sb, float smr) const;
    // Scale factors and their selection of one set (channel 0, 1 or the mean) in subband sb.
    void FindScaleFactors(int set, int sb);

    audio::TPsycAnalyzer_Layer12 psy_;
    const audio::TAllocTable* table_;
    audio::TAnalysisFilter filters_[2];
    float sample_[3][3][12][audio::kSubbands] = {}; // [channel 0, 1, mean][part][step][subband]
    int scf_[3][3][audio::kSubbands] = {};          // [channel][part][subband]
    int scfsi_[3][audio::kSubbands] = {};
    float smr_[2][audio::kSubbands] = {};
    int alloc_[2][audio::kSubbands] = {};
    int32_t rowBits_[audio::kSubbands][16] = {}; // sample bits of each allocation row
};

} // namespace korvane
