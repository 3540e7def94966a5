/*
 * Muxes encoded video and audio into an AVI through libavformat, writing to a TLargeStream through
 * custom I/O callbacks. The constructor creates at most one video and one audio stream from the
 * given encoders and writes the header. WriteVideo and WriteAudio number packets by frame and by
 * sample and pass them to Write, which rescales to each stream's time base. Finish flushes the
 * interleaving queue and writes the trailer once.
 */
#include "job/outputs/AVIEncoder.h"

#include <climits>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace korvane {

namespace {

const char* kCannotPrepare = "Could not prepare AVI file";
const char* kWriteError = "An error occurred when writing to AVI file.";

// A short write is reported as an I/O error, which libavformat keeps in the context's error field
// that Finish checks.
int WriteCallback(void* opaque, uint8_t* buffer, int size) {
    auto* stream = static_cast<TLargeStream*>(opaque);
    return stream->Write(buffer, size) == size ? size : AVERROR(EIO);
}

// AVSEEK_SIZE asks only for the total size; AVSEEK_FORCE is a hint and is removed before the
// origin is checked.
int64_t SeekCallback(void* opaque, int64_t offset, int whence) {
    auto* stream = static_cast<TLargeStream*>(opaque);
    if (whence & AVSEEK_SIZE) return stream->GetSize();
    const int origin = whence & ~AVSEEK_FORCE;
    if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return AVERROR(EINVAL);
    const int64_t at = stream->Seek(offset, static_cast<uint16_t>(origin));
    return at < 0 ? AVERROR(EIO) : at;
}

} // namespace

struct TAVIEncoder::TState {
    AVFormatContext* format = nullptr;
    AVIOContext* io = nullptr;
    AVPacket* packet = nullptr;
    int videoIndex = -1, audioIndex = -1;
    AVRational videoBase{1, 1}, audioBase{1, 1};
    bool headerWritten = false;
    ~TState() {
        av_packet_free(&packet);
        // avformat_free_context leaves a custom I/O context alone, so io and its buffer are freed
        // here; io->buffer is used because libavformat may replace the buffer.
        if (format) avformat_free_context(format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

TAVIEncoder::TAVIEncoder(TLargeStream& output, TACMEncoder* audio, TVFWVideoEncoder* video)
    : state_(std::make_unique<TState>()) {
    if (!audio && !video) throw EAVIEncoderError(kCannotPrepare);
    TState& s = *state_;
    if (avformat_alloc_output_context2(&s.format, nullptr, "avi", nullptr) < 0 || !s.format)
        throw EAVIEncoderError(kCannotPrepare);
    constexpr int kBufferSize = 1 << 16;
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBufferSize));
    if (!buffer) throw EAVIEncoderError(kCannotPrepare);
    s.io = avio_alloc_context(buffer, kBufferSize, 1, &output, nullptr, WriteCallback, SeekCallback);
    if (!s.io) {
        av_free(buffer);
        throw EAVIEncoderError(kCannotPrepare);
    }
    s.format->pb = s.io;
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.packet = av_packet_alloc();
    if (!s.packet) throw EAVIEncoderError(kCannotPrepare);

    // A video stream, when present, is created first and gets index 0.
    if (video) {
        AVStream* st = avformat_new_stream(s.format, nullptr);
        if (!st) throw EAVIEncoderError(kCannotPrepare);
        s.videoIndex = st->index;
        // Scale/Rate seconds per frame: Rate 30000 and Scale 1001 give 1001/30000, so frame
        // numbers serve directly as timestamps.
        s.videoBase = AVRational{static_cast<int>(video->Scale()), static_cast<int>(video->Rate())};
        st->time_base = s.videoBase;
        st->avg_frame_rate = AVRational{static_cast<int>(video->Rate()), static_cast<int>(video->Scale())};
        if (video->Uncompressed()) {
            AVCodecParameters* p = st->codecpar;
            p->codec_type = AVMEDIA_TYPE_VIDEO;
            p->codec_id = AV_CODEC_ID_RAWVIDEO;
            p->codec_tag = 0;
            p->format = AV_PIX_FMT_BGR24;
            p->width = video->Width();
            p->height = video->Height();
            p->bits_per_coded_sample = 24;
        } else {
            const auto* c = static_cast<const AVCodecContext*>(video->CodecContext());
            if (avcodec_parameters_from_context(st->codecpar, c) < 0) throw EAVIEncoderError(kCannotPrepare);
            // Without a handler the tag stays 0 and the muxer chooses one for the codec.
            st->codecpar->codec_tag = video->Handler() ? c->codec_tag : 0;
        }
    }
    if (audio) {
        AVStream* st = avformat_new_stream(s.format, nullptr);
        if (!st) throw EAVIEncoderError(kCannotPrepare);
        s.audioIndex = st->index;
        const TWaveFormatRecord& f = audio->Destination();
        // Audio timestamps count sample frames, so the base is one sample period, 1/44100 at 44100
        // Hz.
        s.audioBase = AVRational{1, static_cast<int>(f.SamplesPerSec)};
        st->time_base = s.audioBase;
        if (audio->IsPCM()) {
            AVCodecParameters* p = st->codecpar;
            p->codec_type = AVMEDIA_TYPE_AUDIO;
            p->codec_id = f.BitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
            p->codec_tag = WaveFormatTag_PCM;
            p->sample_rate = static_cast<int>(f.SamplesPerSec);
            av_channel_layout_default(&p->ch_layout, f.Channels);
            p->bits_per_coded_sample = f.BitsPerSample;
            p->block_align = f.BlockAlign;
            p->bit_rate = int64_t(f.AvgBytesPerSec) * 8;
        } else {
            const auto* c = static_cast<const AVCodecContext*>(audio->CodecContext());
            if (avcodec_parameters_from_context(st->codecpar, c) < 0) throw EAVIEncoderError(kCannotPrepare);
        }
    }
    AVDictionary* options = nullptr;
    // Uncompressed pictures are stored as device-independent bitmaps: bottom row first.
    av_dict_set(&options, "flipped_raw_rgb", "1", 0);
    // avformat_write_header may change each stream's time_base, so the chosen bases are kept in
    // TState and Write rescales from them.
    const int r = avformat_write_header(s.format, &options);
    av_dict_free(&options);
    if (r < 0) throw EAVIEncoderError(kCannotPrepare);
    s.headerWritten = true;
}

TAVIEncoder::~TAVIEncoder() = default;

void TAVIEncoder::Write(int stream, const uint8_t* data, int32_t size, int64_t pts, int64_t duration,
                        bool key) {
    TState& s = *state_;
    AVPacket* p = s.packet;
    av_packet_unref(p);
    // A zero size sends a packet without data; WriteVideo still counts it as a frame.
    if (size > 0) {
        if (av_new_packet(p, size) < 0) throw EAVIEncoderError(kWriteError);
        std::memcpy(p->data, data, static_cast<size_t>(size));
    }
    const AVRational base = stream == s.videoIndex ? s.videoBase : s.audioBase;
    AVStream* st = s.format->streams[stream];
    p->stream_index = stream;
    // pts and dts get the same value; both and the duration are converted from the encoder's base
    // to the muxer's.
    p->pts = p->dts = av_rescale_q(pts, base, st->time_base);
    p->duration = av_rescale_q(duration, base, st->time_base);
    if (key) p->flags |= AV_PKT_FLAG_KEY;
    if (av_interleaved_write_frame(s.format, p) < 0) throw EAVIEncoderError(kWriteError);
}

void TAVIEncoder::WriteVideo(const uint8_t* data, int32_t size, bool key) {
    if (state_->videoIndex < 0) return;
    Write(state_->videoIndex, data, size, videoFrames_, 1, key);
    ++videoFrames_;
}

void TAVIEncoder::WriteAudio(const uint8_t* data, int32_t size, int64_t samples) {
    // Empty audio buffers are skipped and do not advance the sample count; every audio packet is
    // flagged as a key frame.
    if (state_->audioIndex < 0 || size <= 0) return;
    Write(state_->audioIndex, data, size, audioSamples_, samples, true);
    audioSamples_ += samples;
}

void TAVIEncoder::Finish() {
    if (finished_) return;
    finished_ = true;
    // A null packet flushes the interleaving queue before the trailer; finished_ is set first, so
    // a failure here is not retried.
    if (av_interleaved_write_frame(state_->format, nullptr) < 0 || av_write_trailer(state_->format) < 0)
        throw EAVIEncoderError(kWriteError);
    avio_flush(state_->io);
    // Failures inside WriteCallback show up in io->error after the last flush, even when the
    // trailer call succeeded.
    if (state_->io->error < 0) throw EAVIEncoderError(kWriteError);
}

} // namespace korvane
