/*
 * Turns 16-bit PCM from the pipeline into the audio of an output file. ParseWaveFormatRecord and
 * WaveFormatFromText build and check a TWaveFormatRecord. TACMEncoder routes each Write through
 * Convert when a resampler exists, then into Staged, which either passes PCM straight to the
 * output callback or collects interleaved samples until a whole codec frame can go to EncodeFrame,
 * whose packets Drain hands on. Finish flushes the resampler, the partial frame and the codec in
 * that order, and must come last.
 */
#include "job/outputs/ACMEncoder.h"

#include "base/LittleEndian.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace korvane {

namespace {

const char* kCannotOpen = "Could not open this ACM Codec.\rThis codec can not be used for some reason.";
const char* kCannotInit = "The error occurred when ACM was initialized.";
const char* kCannotEncode = "An error occurred when audio is encoded.";

// Only 1 to 9 decimal digits are accepted, so strtoll cannot overflow and signs, spaces or
// trailing text are refused; the value must then lie in [low, high].
bool ParseInt(const std::string& text, int64_t low, int64_t high, int64_t& out) {
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    out = std::strtoll(text.c_str(), nullptr, 10);
    return out >= low && out <= high;
}

// Splits at every ':' and keeps empty pieces, so "" gives one empty part and parts[0] always
// exists.
std::vector<std::string> Split(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos) return parts;
        start = colon + 1;
    }
}

} // namespace

// The extra-size field is always written, so the result is 18 bytes even when Extra is empty; the
// size is cut to 16 bits.
std::vector<uint8_t> TWaveFormatRecord::Bytes() const {
    std::vector<uint8_t> b;
    AppendLE<uint16_t>(b, FormatTag);
    AppendLE<uint16_t>(b, Channels);
    AppendLE<uint32_t>(b, SamplesPerSec);
    AppendLE<uint32_t>(b, AvgBytesPerSec);
    AppendLE<uint16_t>(b, BlockAlign);
    AppendLE<uint16_t>(b, BitsPerSample);
    AppendLE<uint16_t>(b, static_cast<uint16_t>(Extra.size()));
    b.insert(b.end(), Extra.begin(), Extra.end());
    return b;
}

TWaveFormatRecord ParseWaveFormatRecord(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 16) throw EACMEncoderError(kCannotOpen);
    TWaveFormatRecord f;
    const uint8_t* p = bytes.data();
    f.FormatTag = GetLE<uint16_t>(p);
    f.Channels = GetLE<uint16_t>(p + 2);
    f.SamplesPerSec = GetLE<uint32_t>(p + 4);
    f.AvgBytesPerSec = GetLE<uint32_t>(p + 8);
    f.BlockAlign = GetLE<uint16_t>(p + 12);
    f.BitsPerSample = GetLE<uint16_t>(p + 14);
    // A 16-byte record has no extra-size field; when the field is there, all the bytes it counts
    // must be present.
    if (bytes.size() >= 18) {
        const size_t extra = GetLE<uint16_t>(p + 16);
        if (extra > bytes.size() - 18) throw EACMEncoderError(kCannotOpen);
        f.Extra.assign(bytes.begin() + 18, bytes.begin() + 18 + static_cast<std::ptrdiff_t>(extra));
    }
    if (f.Channels < 1 || f.Channels > 2 || f.SamplesPerSec < 8000 || f.SamplesPerSec > 192000)
        throw EACMEncoderError(kCannotOpen);
    // For PCM the derived fields must agree: 44100 Hz stereo 16-bit needs BlockAlign 2*16/8 = 4
    // and AvgBytesPerSec 44100*4 = 176400. Extra bytes of a PCM record are dropped.
    if (f.FormatTag == WaveFormatTag_PCM) {
        if ((f.BitsPerSample != 8 && f.BitsPerSample != 16) ||
            f.BlockAlign != f.Channels * f.BitsPerSample / 8 ||
            uint64_t(f.AvgBytesPerSec) != uint64_t(f.SamplesPerSec) * f.BlockAlign)
            throw EACMEncoderError(kCannotOpen);
        f.Extra.clear();
    } else if (f.FormatTag == WaveFormatTag_MPEGLayer3) {
        // Bit rates from 8 to 320 kbit/s.
        if (f.AvgBytesPerSec < 1000 || f.AvgBytesPerSec > 40000) throw EACMEncoderError(kCannotOpen);
    } else {
        throw EACMEncoderError(kCannotOpen);
    }
    return f;
}

bool WaveFormatFromText(const std::string& text, TWaveFormatRecord& f, std::string& problem) {
    const std::vector<std::string> parts = Split(text);
    // The record is reset first, so after a false return only problem is meaningful; values a text
    // omits stay 44100 Hz, stereo, 16 bits or 128 kbit/s.
    f = TWaveFormatRecord{};
    int64_t rate = 44100, channels = 2, bits = 16, kbits = 128;
    const auto bad = [&](const std::string& why) {
        problem = why;
        return false;
    };
    if (parts[0] == "pcm") {
        if (parts.size() != 1 && parts.size() != 4) return bad("pcm takes no values or RATE:CHANNELS:BITS");
        if (parts.size() == 4 &&
            (!ParseInt(parts[1], 8000, 192000, rate) || !ParseInt(parts[2], 1, 2, channels) ||
             !ParseInt(parts[3], 8, 16, bits) || (bits != 8 && bits != 16)))
            return bad("pcm:RATE:CHANNELS:BITS needs 8000-192000 Hz, 1 or 2 channels, 8 or 16 bits");
        f.FormatTag = WaveFormatTag_PCM;
        f.BitsPerSample = static_cast<uint16_t>(bits);
        f.BlockAlign = static_cast<uint16_t>(channels * bits / 8);
        // Example: "pcm:22050:1:8" gives BlockAlign 1*8/8 = 1 and AvgBytesPerSec 22050.
        f.AvgBytesPerSec = static_cast<uint32_t>(rate * f.BlockAlign);
    } else if (parts[0] == "mp3") {
        if (parts.size() != 2 && parts.size() != 4) return bad("mp3 takes KBITS or KBITS:RATE:CHANNELS");
        if (!ParseInt(parts[1], 8, 320, kbits)) return bad("mp3 bit rates are 8 to 320 kbit/s");
        if (parts.size() == 4 &&
            (!ParseInt(parts[2], 8000, 48000, rate) || !ParseInt(parts[3], 1, 2, channels)))
            return bad("mp3:KBITS:RATE:CHANNELS needs 8000-48000 Hz and 1 or 2 channels");
        f.FormatTag = WaveFormatTag_MPEGLayer3;
        f.BitsPerSample = 0;
        f.BlockAlign = 1;
        // Example: "mp3:128" gives 128*1000/8 = 16000 bytes per second at the default 44100 Hz
        // stereo.
        f.AvgBytesPerSec = static_cast<uint32_t>(kbits * 1000 / 8);
    } else {
        return bad("unknown audio format " + parts[0] + " (pcm or mp3)");
    }
    f.Channels = static_cast<uint16_t>(channels);
    f.SamplesPerSec = static_cast<uint32_t>(rate);
    return true;
}

bool AudioCodecAvailable(uint16_t formatTag) {
    if (formatTag == WaveFormatTag_PCM) return true;
    if (formatTag == WaveFormatTag_MPEGLayer3) return avcodec_find_encoder_by_name("libmp3lame") != nullptr;
    return false;
}

struct TACMEncoder::TState {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwrContext* converter = nullptr; // rate, channel and sample size conversion
    // The libav free functions take each pointer's address, accept null and reset it, so a
    // constructor that throws halfway leaks nothing.
    ~TState() {
        swr_free(&converter);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

TACMEncoder::TACMEncoder(const TPCMFormat& source, const TWaveFormatRecord& destination)
    : state_(std::make_unique<TState>()), source_(source), destination_(destination) {
    if (source.BitsPerSample != 16 || source.Channels < 1 || source.Channels > 2 || source.SamplesPerSec <= 0)
        throw EACMEncoderError(kCannotOpen);
    // The codec takes 16-bit samples at the destination's rate and channels; 8-bit PCM is made here.
    stage_.Channels = destination.Channels;
    stage_.SamplesPerSec = static_cast<int32_t>(destination.SamplesPerSec);
    stage_.BitsPerSample = IsPCM() ? destination.BitsPerSample : 16;
    // A converter is made only when rate, channel count or sample size differ from the source (for
    // MP3 the stage is always 16-bit). Examples are 48000 Hz stereo into 44100 Hz mono MP3, or any
    // 8-bit PCM destination.
    if (stage_.Channels != source.Channels || stage_.SamplesPerSec != source.SamplesPerSec ||
        stage_.BitsPerSample != 16) {
        AVChannelLayout in{}, out{};
        av_channel_layout_default(&in, source.Channels);
        av_channel_layout_default(&out, stage_.Channels);
        const int r = swr_alloc_set_opts2(
            &state_->converter, &out, stage_.BitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16,
            stage_.SamplesPerSec, &in, AV_SAMPLE_FMT_S16, source.SamplesPerSec, 0, nullptr);
        if (r < 0 || swr_init(state_->converter) < 0) throw EACMEncoderError(kCannotInit);
    }
    if (IsPCM()) return;
    const AVCodec* codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec) throw EACMEncoderError(kCannotOpen);
    AVCodecContext* c = state_->context = avcodec_alloc_context3(codec);
    if (!c) throw EACMEncoderError(kCannotInit);
    // LAME takes planar 16-bit samples, so EncodeFrame splits the interleaved stage data per
    // channel; a time base of one sample makes pts a sample count.
    c->sample_fmt = AV_SAMPLE_FMT_S16P;
    c->sample_rate = stage_.SamplesPerSec;
    av_channel_layout_default(&c->ch_layout, stage_.Channels);
    c->bit_rate = int64_t(destination.AvgBytesPerSec) * 8;
    c->time_base = AVRational{1, stage_.SamplesPerSec};
    if (avcodec_open2(c, codec, nullptr) < 0) throw EACMEncoderError(kCannotOpen);
    state_->frame = av_frame_alloc();
    state_->packet = av_packet_alloc();
    // Staged cuts input into frames of exactly frame_size, so a codec that reports none cannot be
    // fed.
    if (!state_->frame || !state_->packet || c->frame_size <= 0) throw EACMEncoderError(kCannotInit);
}

TACMEncoder::~TACMEncoder() = default;

const void* TACMEncoder::CodecContext() const {
    return state_->context;
}

void TACMEncoder::Drain(const TOutput& output) {
    for (;;) {
        const int r = avcodec_receive_packet(state_->context, state_->packet);
        // EAGAIN means the codec needs more input and EOF that draining is complete; both end the
        // loop normally.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) throw EACMEncoderError(kCannotEncode);
        output(state_->packet->data, state_->packet->size, state_->packet->duration);
        av_packet_unref(state_->packet);
    }
}

void TACMEncoder::EncodeFrame(const int16_t* samples, int32_t count, const TOutput& output) {
    AVFrame* f = state_->frame;
    av_frame_unref(f);
    f->format = AV_SAMPLE_FMT_S16P;
    f->sample_rate = stage_.SamplesPerSec;
    f->nb_samples = count;
    if (av_channel_layout_copy(&f->ch_layout, &state_->context->ch_layout) < 0 ||
        av_frame_get_buffer(f, 0) < 0)
        throw EACMEncoderError(kCannotEncode);
    const int channels = stage_.Channels;
    for (int ch = 0; ch < channels; ++ch) {
        auto* plane = reinterpret_cast<int16_t*>(f->data[ch]);
        for (int32_t i = 0; i < count; ++i)
            plane[i] = samples[size_t(i) * channels + ch];
    }
    f->pts = samplesIn_;
    samplesIn_ += count;
    if (avcodec_send_frame(state_->context, f) < 0) throw EACMEncoderError(kCannotEncode);
    Drain(output);
}

void TACMEncoder::Staged(const uint8_t* samples, int32_t count, const TOutput& output) {
    if (count <= 0) return;
    if (IsPCM()) {
        // PCM needs no codec: the staged bytes go out at once, covering count sample frames.
        output(samples, count * stage_.BlockAlign(), count);
        return;
    }
    const int channels = stage_.Channels;
    const int32_t frameSize = state_->context->frame_size;
    const size_t old = pending_.size();
    pending_.resize(old + size_t(count) * channels);
    // The stage is 16-bit here, so the byte input is appended as int16 values after the samples
    // still pending.
    std::memcpy(pending_.data() + old, samples, size_t(count) * channels * sizeof(int16_t));
    size_t used = 0;
    // Example: with frame_size 1152 and stereo, 3000 pending frames give two codec frames and
    // leave 696 pending.
    while (pending_.size() - used >= size_t(frameSize) * channels) {
        EncodeFrame(pending_.data() + used, frameSize, output);
        used += size_t(frameSize) * channels;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

void TACMEncoder::Convert(const uint8_t* samples, int32_t count, const TOutput& output) {
    // The estimate includes samples buffered from earlier calls; one frame of slack is added, and
    // estimates above 2^24 frames are refused.
    const int64_t room = swr_get_out_samples(state_->converter, count);
    if (room < 0 || room > (int64_t(1) << 24)) throw EACMEncoderError(kCannotEncode);
    converted_.resize(size_t(room + 1) * stage_.BlockAlign());
    uint8_t* out[1] = {converted_.data()};
    const uint8_t* in[1] = {samples};
    const int got =
        swr_convert(state_->converter, out, static_cast<int>(room + 1), count > 0 ? in : nullptr, count);
    if (got < 0) throw EACMEncoderError(kCannotEncode);
    Staged(converted_.data(), got, output);
}

void TACMEncoder::Write(const uint8_t* samples, int32_t count, const TOutput& output) {
    if (count <= 0) return;
    if (state_->converter)
        Convert(samples, count, output);
    else
        Staged(samples, count, output);
}

void TACMEncoder::Finish(const TOutput& output) {
    // The converter's last samples reach pending_ first, so the final partial frame includes them.
    if (state_->converter) Convert(nullptr, 0, output);
    if (IsPCM()) return;
    if (!pending_.empty()) {
        // The codec takes a shorter last frame.
        EncodeFrame(pending_.data(), static_cast<int32_t>(pending_.size() / stage_.Channels), output);
        pending_.clear();
    }
    // A null frame puts the codec into draining; Drain then returns its remaining packets until
    // EOF.
    if (avcodec_send_frame(state_->context, nullptr) < 0) throw EACMEncoderError(kCannotEncode);
    Drain(output);
}

} // namespace korvane
