/*
 * MPEG-1 Layer I/II audio encoder core. The constructor checks rate, channel mode and bit rate and
 * works out each frame's size in slots plus the fraction that padding must make up. EncodeSamples
 * converts every input sample frame to the output channels and, by repeating or skipping input
 * frames, to the output rate, and stores it in buffer_. Each full buffer goes to EncodeFrame,
 * which chooses padding, has the layer's frame encoder write the frame and writes out the writer's
 * buffer. EndEncode zero-fills and encodes the last partial frame and flushes the writer; further
 * calls do nothing.
 */
#include "audio/MPEGAudioEncoder.h"

#include "audio/AudioTables.h"
#include "audio/MPEGAudioFrameEncoder.h"
#include "base/Rounding.h"

namespace korvane {

namespace {
constexpr uint32_t kLayer3NotSupported = 0xD061202C;
constexpr uint32_t kIllegalBitrate = 0xD061202D;
constexpr uint32_t kInvalidChannelMode = 0xD061202E;
constexpr uint32_t kIllegalSamplingRate = 0xD061202F;
constexpr uint32_t kIllegalBlockFormat = 0xD0612030;
} // namespace

TMPEGAudioEncoder::TMPEGAudioEncoder(TLargeStream* output, const TMPEGAudioEncoderConfig& config) : config_(config) {
    switch (config_.SamplingFrequency) {
    case 44100: frequencyIndex_ = 0; break;
    case 48000: frequencyIndex_ = 1; break;
    case 32000: frequencyIndex_ = 2; break;
    default: throw EMPEGAudioEncoderError(kIllegalSamplingRate);
    }
    if (config_.ChannelMode < 0 || config_.ChannelMode >= 4) throw EMPEGAudioEncoderError(kInvalidChannelMode);
    layer_ = config_.StreamType + 1;
    channels_ = config_.ChannelMode == amSingleChannel ? 1 : 2;
    const int32_t kbps = config_.BitRate / 1000;
    // Only whole kbit/s rates are accepted: 224000 becomes 224, while 224500 gets index 0 and
    // raises.
    bitrateIndex_ = config_.BitRate % 1000 == 0 ? audio::AllowedBitRateIndex(layer_, channels_, kbps) : 0;
    if (bitrateIndex_ == 0) throw EMPEGAudioEncoderError(kIllegalBitrate);
    if (layer_ == 3) throw EMPEGAudioEncoderError(kLayer3NotSupported);

    bitsPerSlot_ = layer_ == 1 ? 32 : 8;
    samplesPerFrame_ = layer_ == 1 ? 384 : 1152;
    // Slots per frame are samples / (rate in kHz) * kbps / bits per slot. Layer II at 44100 Hz and
    // 224 kbit/s gives 1152 / 44.1 * 28 = 731.43, so wholeSlots_ is 731 and fraction_ is about
    // 0.4286. At 48000 Hz it is exactly 672.
    const long double slots = static_cast<long double>(samplesPerFrame_) /
                              (static_cast<long double>(config_.SamplingFrequency) / 1000.0L) *
                              (static_cast<long double>(kbps) / bitsPerSlot_);
    wholeSlots_ = static_cast<int32_t>(Trunc(slots));
    fraction_ = slots - wholeSlots_;
    // Rates that divide evenly must not pad because of rounding in the quotient.
    if (fraction_ < 1e-9L || fraction_ > 1.0L - 1e-9L) {
        // A quotient such as 671.9999999999 is rounded up to 672 and never padded.
        if (fraction_ > 0.5L) ++wholeSlots_;
        fraction_ = 0;
    }
    paddingRest_ = -fraction_;

    writer_ = std::make_unique<TLargeBitStreamWriter>(output);
    if (layer_ == 1) frameEncoder_ = std::make_unique<TMPEGAudioFrameEncoder_Layer1>(*this);
    else frameEncoder_ = std::make_unique<TMPEGAudioFrameEncoder_Layer2>(*this);
}

TMPEGAudioEncoder::~TMPEGAudioEncoder() = default;

inline void TMPEGAudioEncoder::StoreFrame(int32_t left, int32_t right) {
    buffer_[0][fill_] = left;
    buffer_[1][fill_] = right;
    // A frame is encoded as soon as samplesPerFrame_ sample frames are stored, so EncodeSamples
    // may emit several frames or none.
    if (++fill_ == samplesPerFrame_) {
        EncodeFrame();
        fill_ = 0;
    }
}

void TMPEGAudioEncoder::EncodeSamples(const TPCMBlock& block) {
    if (block.SampleFormat < psfSilence || block.SampleFormat > psfPCM16)
        throw EMPEGAudioEncoderError(kIllegalBlockFormat);
    // A block with no data, no frames or no rate is ignored without error.
    if (block.SampleFormat != psfSilence && !block.Data) return;
    if (block.Frames <= 0 || block.SamplingRate <= 0) return;
    const int inChannels = block.Channels == 1 ? 1 : 2;
    const bool mono = channels_ == 1;

    if (block.SamplingRate != lastInputRate_) {
        lastInputRate_ = block.SamplingRate;
        // A new input rate restarts the position, dropping any fractional step left by the
        // previous block.
        position_ = 0;
    }
    // Position and step in units of 1/output rate: input frame = position / out.
    const int64_t out = config_.SamplingFrequency;
    const int64_t step = block.SamplingRate;
    // For a 22050 Hz input at 44100 Hz output, step is 22050 and out is 44100, so i advances every
    // second output frame and each input frame is used twice. A block of N frames produces 2N
    // outputs.
    const int64_t end = block.Frames * out;
    const auto* bytes = static_cast<const uint8_t*>(block.Data);
    const auto* words = static_cast<const int16_t*>(block.Data);

    // The input frame index and the remainder follow the position by
    // additions: one division per block, not one per sample.
    int64_t i = position_ / out, rest = position_ % out;
    while (position_ < end) {
        int32_t l = 0, r = 0;
        switch (block.SampleFormat) {
        case psfPCM8:
            if (inChannels == 1) {
                // Unsigned 8-bit samples are centred on 128 and scaled by 256: 0 becomes -32768
                // and 255 becomes 32512.
                l = r = (static_cast<int32_t>(bytes[i]) - 128) * 256;
            } else {
                const int32_t a = bytes[2 * i], b = bytes[2 * i + 1];
                // The mono mix of 8-bit stereo is the average of the two centred samples, scaled
                // to 16 bits.
                if (mono) l = (a + b - 256) * 128;
                else {
                    l = (a - 128) * 256;
                    r = (b - 128) * 256;
                }
            }
            break;
        case psfPCM16:
            if (inChannels == 1) {
                l = r = words[i];
            } else {
                const int32_t a = words[2 * i], b = words[2 * i + 1];
                // The 16-bit mono mix is the average, truncated toward zero.
                if (mono) l = (a + b) / 2;
                else {
                    l = a;
                    r = b;
                }
            }
            break;
        default: break; // silence
        }
        // Mono output keeps only the left buffer's channel meaningful.
        if (mono) r = 0;
        position_ += step;
        for (rest += step; rest >= out; rest -= out)
            ++i;
        StoreFrame(l, r);
    }
    // The leftover position carries into the next block, so consecutive blocks convert as one
    // stream.
    position_ -= end;
}

void TMPEGAudioEncoder::EncodeFrame() {
    bool padding = false;
    // The padding accumulator starts at -fraction_. With fraction_ 0.4286, frames 2, 4 and 6 of
    // each seven are padded, about three in seven, matching 731.43 slots on average.
    if (fraction_ != 0) {
        if (paddingRest_ > fraction_ - 1.0L) {
            paddingRest_ -= fraction_;
        } else {
            padding = true;
            paddingRest_ += 1.0L - fraction_;
        }
    }
    // The frame length passed is in bits: a padded 731-slot Layer II frame is 732 * 8 = 5856 bits.
    frameEncoder_->EncodeFrame(padding, (wholeSlots_ + (padding ? 1 : 0)) * bitsPerSlot_);
    writer_->WriteBuffer();
    ++framesWritten_;
    NotifyProgress();
}

void TMPEGAudioEncoder::EndEncode() {
    if (finished_) return;
    finished_ = true;
    // An encode that received no samples still writes one silent frame.
    if (framesWritten_ == 0 && fill_ == 0) {
        buffer_[0][0] = buffer_[1][0] = 0;
        fill_ = 1;
    }
    if (fill_ > 0) {
        // The tail of the last partial frame is filled with silence before encoding.
        for (int i = fill_; i < samplesPerFrame_; ++i) buffer_[0][i] = buffer_[1][i] = 0;
        EncodeFrame();
        fill_ = 0;
    }
    writer_->Flush();
}

} // namespace korvane
