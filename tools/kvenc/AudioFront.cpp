/*
 * Provides two PCM sources behind TKvencAudioSource: one reads a WAVE file's sample frames in
 * blocks of at most 65536, the other computes a sine tone with no end. Each Read fills a buffer
 * owned by the source and returns a block that points into it, so the data lasts only until the
 * next Read. The two factory functions at the end hand out these otherwise hidden types.
 */
#include "AudioFront.h"

#include "SystemFront.h"

#include "audio/AudioEncodeFront.h"
#include "base/Format.h"
#include "sources/WaveReader.h"
#include "streams/StreamErrors.h"
#include "system/MultiplexEngine.h"

#include <cmath>
#include <iostream>
#include <numbers>
#include <vector>

namespace korvane::kvenc {

namespace {

class TWaveSource : public TKvencAudioSource {
public:
    // The format is checked before anything is read, so a file the encoder cannot take throws from
    // the constructor.
    explicit TWaveSource(const std::string& fileName) : reader_(fileName) {
        CheckEncodableWave(reader_.Format());
        total_ = reader_.SampleFrames();
    }
    int32_t Rate() const override { return static_cast<int32_t>(reader_.Format().SamplesPerSec); }
    int Channels() const override { return reader_.Format().Channels; }
    bool Endless() const override { return false; }
    TPCMBlock Read(int64_t maxFrames) override {
        const TWaveFormat& f = reader_.Format();
        TPCMBlock block;
        block.SampleFormat = f.BitsPerSample == 8 ? psfPCM8 : psfPCM16;
        block.SamplingRate = Rate();
        block.Channels = f.Channels;
        // The block is bounded by the caller's limit, the frames left and kMaxBlock. At the end of
        // the file, or for maxFrames <= 0, this gives an empty block with no data.
        block.Frames = std::min<int64_t>({maxFrames, total_ - done_, kMaxBlock});
        if (block.Frames <= 0) {
            block.Frames = 0;
            return block;
        }
        const int32_t bytes = static_cast<int32_t>(block.Frames * f.BlockAlign);
        buffer_.resize(static_cast<size_t>(bytes));
        // The read position is done_ * BlockAlign, the bytes already handed out. A short read
        // throws EReadError rather than returning part of a block.
        if (reader_.ReadBytes(buffer_.data(), bytes, done_ * f.BlockAlign) < bytes) throw EReadError();
        done_ += block.Frames;
        block.Data = buffer_.data();
        return block;
    }

private:
    static constexpr int64_t kMaxBlock = 1 << 16;
    TWaveFileReader reader_;
    int64_t total_ = 0;
    int64_t done_ = 0;
    std::vector<uint8_t> buffer_;
};

class TToneSource : public TKvencAudioSource {
public:
    TToneSource(int32_t rate, int channels, double hertz) : rate_(rate), channels_(channels), hertz_(hertz) {}
    int32_t Rate() const override { return rate_; }
    int Channels() const override { return channels_; }
    bool Endless() const override { return true; }
    TPCMBlock Read(int64_t maxFrames) override {
        TPCMBlock block;
        block.SampleFormat = psfPCM16;
        block.SamplingRate = rate_;
        block.Channels = channels_;
        // A negative maxFrames gives an empty block, and anything above 65536 is cut to 65536.
        block.Frames = std::max<int64_t>(0, std::min<int64_t>(maxFrames, 1 << 16));
        samples_.resize(static_cast<size_t>(block.Frames * channels_));
        for (int64_t i = 0; i < block.Frames; ++i) {
            // The phase comes from the sample number itself, so no error builds up.
            const int64_t n = position_ + i;
            // The phase comes from fmod, which keeps n*hertz below rate, so cycles lies in [0,1).
            // For example, at 44100 Hz and 1000 Hz, n=100 gives 100000 mod 44100 = 11800, so
            // cycles is about 0.2676.
            const double cycles =
                std::fmod(static_cast<double>(n) * hertz_, static_cast<double>(rate_)) / rate_;
            const auto v =
                static_cast<int16_t>(std::lround(16384.0 * std::sin(2.0 * std::numbers::pi * cycles)));
            // The same value goes to each channel, interleaved frame by frame.
            for (int c = 0; c < channels_; ++c)
                samples_[static_cast<size_t>(i * channels_ + c)] = v;
        }
        position_ += block.Frames;
        block.Data = samples_.data();
        return block;
    }

private:
    int32_t rate_;
    int channels_;
    double hertz_;
    int64_t position_ = 0;
    std::vector<int16_t> samples_;
};

} // namespace

std::unique_ptr<TKvencAudioSource> OpenWaveSource(const std::string& fileName) {
    return std::make_unique<TWaveSource>(fileName);
}

std::unique_ptr<TKvencAudioSource> MakeTestTone(int32_t rate, int channels, double hertz) {
    return std::make_unique<TToneSource>(rate, channels, hertz);
}

} // namespace korvane::kvenc
