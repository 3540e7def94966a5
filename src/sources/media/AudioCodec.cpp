#include "sources/media/AudioCodec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane {

namespace {

AVCodecID CodecFromFormat(const TWaveFormat& f) {
    const uint16_t tag = f.SubFormatTag;
    if (tag == 0) return AV_CODEC_ID_NONE; // an extensible sub-format we cannot name
    const AVCodecTag* const tables[] = {avformat_get_riff_audio_tags(), nullptr};
    AVCodecID id = av_codec_get_id(tables, tag);
    // The tag names a family; the sample size picks the member.
    if (id == AV_CODEC_ID_PCM_F32LE) {
        if (f.BitsPerSample == 64)
            id = AV_CODEC_ID_PCM_F64LE;
        else if (f.BitsPerSample != 32)
            id = AV_CODEC_ID_NONE;
    } else if (id == AV_CODEC_ID_PCM_S16LE) {
        switch (f.BitsPerSample) {
        case 8:
            id = AV_CODEC_ID_PCM_U8;
            break;
        case 16:
            break;
        case 24:
            id = AV_CODEC_ID_PCM_S24LE;
            break;
        case 32:
            id = AV_CODEC_ID_PCM_S32LE;
            break;
        default:
            id = AV_CODEC_ID_NONE;
        }
    }
    return id;
}

bool IsByteStream(AVCodecID id, size_t extraSize) {
    switch (id) {
    case AV_CODEC_ID_MP1:
    case AV_CODEC_ID_MP2:
    case AV_CODEC_ID_MP3:
    case AV_CODEC_ID_AC3:
    case AV_CODEC_ID_EAC3:
    case AV_CODEC_ID_DTS:
        return true;
    case AV_CODEC_ID_AAC:
        return extraSize == 0; // ADTS; raw frames need a container
    default:
        return false;
    }
}

} // namespace

struct TAudioCodec::Impl {
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec* codec = nullptr;
    AVCodecContext* ctx = nullptr;
    AVCodecParserContext* parser = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* swr = nullptr;
    std::vector<uint8_t> extra;
    TWaveFormat format;
    bool useParser = false;
    int outBits = 16;
    AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
    AVChannelLayout outLayout{};
    int outRate = 0;
    // The input side the converter was set up for.
    AVChannelLayout swrInLayout{};
    AVSampleFormat swrInFormat = AV_SAMPLE_FMT_NONE;
    std::vector<uint8_t> converted;

    ~Impl() {
        swr_free(&swr);
        av_channel_layout_uninit(&outLayout);
        av_channel_layout_uninit(&swrInLayout);
        av_frame_free(&frame);
        av_packet_free(&packet);
        if (parser) av_parser_close(parser);
        avcodec_free_context(&ctx);
    }

    void OpenContext() {
        avcodec_free_context(&ctx);
        ctx = avcodec_alloc_context3(codec);
        if (!ctx) throw EAudioCodecError("out of memory");
        ctx->sample_rate = static_cast<int>(std::min<uint32_t>(format.SamplesPerSec, INT32_MAX));
        av_channel_layout_default(&ctx->ch_layout, format.Channels);
        ctx->block_align = format.BlockAlign;
        ctx->bit_rate = static_cast<int64_t>(format.AvgBytesPerSec) * 8;
        ctx->bits_per_coded_sample = format.BitsPerSample;
        ctx->pkt_timebase = AVRational{1, std::max(1, ctx->sample_rate)};
        if (!extra.empty()) {
            ctx->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!ctx->extradata) throw EAudioCodecError("out of memory");
            std::memcpy(ctx->extradata, extra.data(), extra.size());
            ctx->extradata_size = static_cast<int>(extra.size());
        }
        // AC-3 dither noise seeded from each frame, not carried from frame to frame:
        // a restart then decodes the same samples as a sequential pass.
        AVDictionary* options = nullptr;
        if (id == AV_CODEC_ID_AC3 || id == AV_CODEC_ID_EAC3) av_dict_set(&options, "cons_noisegen", "1", 0);
        const int opened = avcodec_open2(ctx, codec, &options);
        av_dict_free(&options);
        if (opened < 0) throw EAudioCodecError("the decoder refused the format");
    }

    void OpenParser() {
        if (parser) av_parser_close(parser);
        parser = nullptr;
        if (!useParser) return;
        parser = av_parser_init(id);
        if (!parser) throw EAudioCodecError("no frame parser for the format");
    }

    bool Convert(const TPCMSink& sink, int64_t& nextPts) {
        const int frames = frame->nb_samples;
        if (frames <= 0) return true;
        if (outRate == 0) {
            // The first frame fixes the output; later frames are converted to it.
            outRate = frame->sample_rate > 0 ? frame->sample_rate : ctx->sample_rate;
            if (av_channel_layout_copy(&outLayout, &frame->ch_layout) < 0 || outLayout.nb_channels <= 0)
                return false;
        }
        const bool sameInput = swr && swrInFormat == frame->format &&
                               av_channel_layout_compare(&swrInLayout, &frame->ch_layout) == 0;
        if (!sameInput) {
            swr_free(&swr);
            av_channel_layout_uninit(&swrInLayout);
            // Same rate on both sides: a format and layout conversion without delay.
            if (swr_alloc_set_opts2(&swr, &outLayout, outFormat, outRate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), outRate, 0, nullptr) < 0 ||
                swr_init(swr) < 0) {
                swr_free(&swr);
                return false;
            }
            av_channel_layout_copy(&swrInLayout, &frame->ch_layout);
            swrInFormat = static_cast<AVSampleFormat>(frame->format);
        }
        const size_t bytes = static_cast<size_t>(frames) * outLayout.nb_channels * (outBits / 8);
        converted.resize(bytes);
        uint8_t* out[1] = {converted.data()};
        const int got =
            swr_convert(swr, out, frames, const_cast<const uint8_t**>(frame->extended_data), frames);
        if (got < 0) return false;
        const int64_t pts = frame->pts != AV_NOPTS_VALUE ? frame->pts : nextPts;
        sink(pts, converted.data(), got);
        nextPts = pts + got;
        return true;
    }

    bool ReceiveAll(const TPCMSink& sink, int64_t& nextPts) {
        bool ok = true;
        for (;;) {
            const int r = avcodec_receive_frame(ctx, frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) return false;
            ok = Convert(sink, nextPts) && ok;
            av_frame_unref(frame);
        }
        return ok;
    }

    int64_t drainPts = 0;
};

TAudioCodec::TAudioCodec(const TWaveFormat& format, const uint8_t* block, size_t size)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.format = format;
    if (format.Channels == 0 || format.SamplesPerSec == 0 || format.SamplesPerSec > INT32_MAX)
        throw EAudioCodecError("no channels or no rate");
    d.id = CodecFromFormat(format);
    if (d.id == AV_CODEC_ID_NONE) throw EAudioCodecError("unknown format tag");
    // The fixed-point MPEG audio decoders carry their rounding error from sample to
    // sample, so a restarted decode never quite meets a sequential one; the
    // floating-point ones have no such state.
    if (d.id == AV_CODEC_ID_MP1) d.codec = avcodec_find_decoder_by_name("mp1float");
    if (d.id == AV_CODEC_ID_MP2) d.codec = avcodec_find_decoder_by_name("mp2float");
    if (d.id == AV_CODEC_ID_MP3) d.codec = avcodec_find_decoder_by_name("mp3float");
    if (!d.codec) d.codec = avcodec_find_decoder(d.id);
    if (!d.codec) throw EAudioCodecError("no decoder for the format");
    // Extra bytes: what cbSize declares after the 18-byte record, as far as the block
    // holds; the extensible record's own 22 bytes are not the codec's.
    if (size > 18) {
        size_t from = 18, count = std::min<size_t>(format.ExtraSize, size - 18);
        if (format.FormatTag == WAVE_FORMAT_EXTENSIBLE) {
            const size_t skip = std::min<size_t>(22, count);
            from += skip;
            count -= skip;
        }
        d.extra.assign(block + from, block + from + count);
    }
    const bool isFloatSource = d.id == AV_CODEC_ID_PCM_F32LE || d.id == AV_CODEC_ID_PCM_F64LE;
    d.outBits = isFloatSource ? 32 : 16;
    d.outFormat = isFloatSource ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
    d.useParser = IsByteStream(d.id, d.extra.size());
    d.OpenContext();
    d.OpenParser();
    d.packet = av_packet_alloc();
    d.frame = av_frame_alloc();
    if (!d.packet || !d.frame) throw EAudioCodecError("out of memory");
}

TAudioCodec::~TAudioCodec() = default;

bool TAudioCodec::UsesParser() const {
    return impl_->useParser;
}
int TAudioCodec::OutputBits() const {
    return impl_->outBits;
}
int TAudioCodec::OutputChannels() const {
    return impl_->outLayout.nb_channels;
}
int TAudioCodec::OutputRate() const {
    return impl_->outRate;
}

void TAudioCodec::Parse(const uint8_t* data, int size, const TPacketSink& sink) {
    Impl& d = *impl_;
    if (!d.parser) return;
    const bool flush = size <= 0;
    // The parser may read past the end of its input: give it padded copies.
    std::vector<uint8_t> padded(static_cast<size_t>(std::max(size, 0)) + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    if (size > 0) std::memcpy(padded.data(), data, static_cast<size_t>(size));
    const uint8_t* p = padded.data();
    int left = std::max(size, 0);
    auto step = [&](int count) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used =
            av_parser_parse2(d.parser, d.ctx, &out, &outSize, p, count, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (used > 0) {
            p += used;
            left -= used;
        }
        if (outSize > 0) sink(out, outSize, std::max<int64_t>(0, d.parser->duration));
        return std::pair{used, outSize};
    };
    while (left > 0) {
        const auto [used, outSize] = step(left);
        if (used <= 0 && outSize <= 0) break;
    }
    // An empty input hands out the frame the parser still holds.
    if (flush)
        for (int i = 0; i < 4 && step(0).second > 0; ++i) {
        }
}

bool TAudioCodec::Decode(const uint8_t* data, int size, int64_t pts, const TPCMSink& sink) {
    Impl& d = *impl_;
    if (size <= 0) return true;
    if (av_new_packet(d.packet, size) < 0) return false;
    std::memcpy(d.packet->data, data, static_cast<size_t>(size));
    d.packet->pts = pts;
    d.packet->dts = pts;
    int64_t next = pts;
    int r = avcodec_send_packet(d.ctx, d.packet);
    if (r == AVERROR(EAGAIN)) {
        // The decoder still holds frames: take them, then hand the packet again.
        d.ReceiveAll(sink, next);
        r = avcodec_send_packet(d.ctx, d.packet);
    }
    av_packet_unref(d.packet);
    const bool sent = r >= 0;
    const bool received = d.ReceiveAll(sink, next);
    d.drainPts = next;
    return sent && received;
}

void TAudioCodec::Drain(const TPCMSink& sink) {
    Impl& d = *impl_;
    if (avcodec_send_packet(d.ctx, nullptr) >= 0) d.ReceiveAll(sink, d.drainPts);
}

void TAudioCodec::Reset() {
    Impl& d = *impl_;
    // A new context rather than a flush: some decoders keep overlap state across a
    // flush, and a restart must decode exactly as a first pass does.
    d.OpenContext();
    d.OpenParser();
}

} // namespace korvane
