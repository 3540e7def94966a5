/*
 * Wraps libavcodec encoders behind four-character codes: a fixed table maps each code to an
 * encoder name, and TVFWVideoEncoder either passes 24-bit BGR pictures through unchanged or
 * converts each one with libswscale into the encoder's input format and hands each packet it
 * receives to the caller's output callback. The constructor picks the rate/scale pair and the
 * table entry, and opens the codec only for compressed entries. EncodePicture applies the
 * key-frame countdown and the copy-frame rule to each picture. Finish flushes the packets the
 * encoder still holds.
 */
#include "job/outputs/VFWVideoEncoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace korvane {

namespace {

const char* kCannotOpen = "Could not initialize VFW Codec.\rThis codec can not be used for some reason.";
const char* kCannotEncode = "An error occurred when video is encoded.";

// The code of the uncompressed table row.
constexpr uint32_t kDIB = MakeFourCC('D', 'I', 'B', ' ');

// The picture format each encoder is fed: lossless ones get RGB so that nothing
// is lost on the way in.
AVPixelFormat InputFormat(const std::string& encoder) {
    // Motion JPEG takes full-range YUV (the colour range is set when opening); encoders not named
    // here get YUV 4:2:0.
    if (encoder == "mjpeg") return AV_PIX_FMT_YUVJ420P;
    if (encoder == "huffyuv") return AV_PIX_FMT_RGB24;
    if (encoder == "ffv1") return AV_PIX_FMT_0RGB32;
    return AV_PIX_FMT_YUV420P;
}

// Each of the four bytes is upper-cased, so "mjpg" finds the MJPG row; a space stays a space.
uint32_t UpperFourCC(uint32_t code) {
    uint32_t out = 0;
    for (int i = 0; i < 4; ++i)
        out |= uint32_t(std::toupper(int((code >> (8 * i)) & 0xFF))) << (8 * i);
    return out;
}

} // namespace

std::string FourCCToText(uint32_t fourCC) {
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((fourCC >> (8 * i)) & 0xFF);
        // Bytes outside printable ASCII are shown as '?'.
        s += (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

bool FourCCFromText(const std::string& text, uint32_t& fourCC) {
    // Exactly four printable ASCII characters are accepted; case is kept here and only lookup
    // ignores it.
    if (text.size() != 4) return false;
    for (char c : text)
        if (c < 32 || c >= 127) return false;
    fourCC = MakeFourCC(text[0], text[1], text[2], text[3]);
    return true;
}

const std::vector<TVideoCodecEntry>& VideoCodecTable() {
    // Several codes share the mpeg4 encoder; the chosen code is written as the codec tag, so the
    // file keeps the code that was asked for.
    static const std::vector<TVideoCodecEntry> table{
        {kDIB, "", "No compression", true},
        {MakeFourCC('M', 'J', 'P', 'G'), "mjpeg", "Motion JPEG", false},
        {MakeFourCC('H', 'F', 'Y', 'U'), "huffyuv", "Huffyuv lossless", true},
        {MakeFourCC('F', 'F', 'V', '1'), "ffv1", "FFV1 lossless", true},
        {MakeFourCC('D', 'I', 'V', 'X'), "mpeg4", "MPEG-4 Visual (DivX)", false},
        {MakeFourCC('X', 'V', 'I', 'D'), "mpeg4", "MPEG-4 Visual (Xvid)", false},
        {MakeFourCC('D', 'X', '5', '0'), "mpeg4", "MPEG-4 Visual (DivX 5)", false},
        {MakeFourCC('F', 'M', 'P', '4'), "mpeg4", "MPEG-4 Visual", false},
    };
    return table;
}

const TVideoCodecEntry* FindVideoCodec(uint32_t fourCC) {
    // Code 0 selects the first row, the uncompressed one.
    if (fourCC == 0) return &VideoCodecTable()[0];
    const uint32_t wanted = UpperFourCC(fourCC);
    for (const TVideoCodecEntry& e : VideoCodecTable())
        if (e.FourCC == wanted) return &e;
    return nullptr;
}

bool VideoCodecAvailable(const TVideoCodecEntry& entry) {
    // An entry with an empty encoder name needs no libavcodec encoder and is always available.
    return entry.Encoder[0] == 0 || avcodec_find_encoder_by_name(entry.Encoder) != nullptr;
}

void VideoRateScale(double fps, uint32_t& rate, uint32_t& scale) {
    // Whole rates end here, e.g. 25 gives 250000, which becomes 25/1.
    rate = static_cast<uint32_t>(std::trunc(fps * 10000));
    scale = 10000;
    if (rate % 10000 == 0) {
        rate /= 10000;
        scale = 1;
        return;
    }
    // The first n*1000/1001 closer to fps than the 1/10000 value wins, e.g. 30000/1001 truncates
    // to 299700/10000 (off by 0.00003) and becomes 30000/1001; 29.97 itself stays 299700/10000.
    for (uint32_t i = 1; i <= 60; ++i) {
        if (std::fabs(i * 1000.0 / 1001.0 - fps) < std::fabs(double(rate) / scale - fps)) {
            rate = i * 1000;
            scale = 1001;
            break;
        }
    }
}

struct TVFWVideoEncoder::TState {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    ~TState() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
    }
};

TVFWVideoEncoder::TVFWVideoEncoder(int32_t width, int32_t height, const TVFWVideoEncoder_CodecInfo& codec,
                                   double fps)
    : codec_(codec), width_(width), height_(height) {
    // Sizes up to 16384 and a positive rate are accepted; a NaN rate fails the test too.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || !(fps > 0))
        throw EVFWVideoEncoderError(kCannotOpen);
    VideoRateScale(fps, rate_, scale_);
    entry_ = FindVideoCodec(codec.Handler);
    if (!entry_ || !VideoCodecAvailable(*entry_)) throw EVFWVideoEncoderError(kCannotOpen);
    // Uncompressed encoders create no state, so CodecContext gives null and Finish does nothing.
    if (!Uncompressed()) Open();
}

TVFWVideoEncoder::~TVFWVideoEncoder() = default;

const void* TVFWVideoEncoder::CodecContext() const {
    return state_ ? state_->context : nullptr;
}

void TVFWVideoEncoder::Open() {
    state_ = std::make_unique<TState>();
    const AVCodec* encoder = avcodec_find_encoder_by_name(entry_->Encoder);
    AVCodecContext* c = state_->context = encoder ? avcodec_alloc_context3(encoder) : nullptr;
    if (!c) throw EVFWVideoEncoderError(kCannotOpen);
    const AVPixelFormat format = InputFormat(entry_->Encoder);
    c->width = width_;
    c->height = height_;
    c->pix_fmt = format;
    // The time base is one picture, so the pts set per picture is the picture's index.
    c->time_base = AVRational{static_cast<int>(scale_), static_cast<int>(rate_)};
    c->framerate = AVRational{static_cast<int>(rate_), static_cast<int>(scale_)};
    c->sample_aspect_ratio = AVRational{1, 1};
    c->codec_tag = entry_->FourCC;
    c->thread_count = 1; // one packet per picture, in order
    c->max_b_frames = 0;
    // Without a key-frame rate every picture is a key frame, the same rule EncodePicture applies.
    c->gop_size = codec_.KeyFrameRate > 0 ? codec_.KeyFrameRate : 1;
    if (format == AV_PIX_FMT_YUVJ420P) c->color_range = AVCOL_RANGE_JPEG;
    // The data rate is in KB per second, e.g. 1000 gives 8,192,000 bits per second.
    if (codec_.DataRate > 0) c->bit_rate = int64_t(codec_.DataRate) * 8 * 1024;
    // For example, Quality 5000 gives 2 + 5000*29/10000 = 16; qualities above 10000 count as
    // 10000.
    if (codec_.DataRate <= 0) {
        // Quality 10000 is quantiser scale 2, 1 is 31; without a quality or a data
        // rate the compressor works at a high quality (scale 3).
        const int q =
            codec_.Quality > 0
                ? std::clamp(
                      2 + static_cast<int>((10000 - int64_t(std::min(codec_.Quality, 10000))) * 29 / 10000),
                      2, 31)
                : 3;
        c->flags |= AV_CODEC_FLAG_QSCALE;
        // With QSCALE the encoder uses this fixed quantiser in lambda units instead of a bit rate.
        c->global_quality = FF_QP2LAMBDA * q;
    }
    // The AVI header carries the codec's extra data.
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, encoder, nullptr) < 0) throw EVFWVideoEncoderError(kCannotOpen);
    state_->frame = av_frame_alloc();
    state_->packet = av_packet_alloc();
    if (!state_->frame || !state_->packet) throw EVFWVideoEncoderError(kCannotOpen);
    state_->frame->format = format;
    state_->frame->width = width_;
    state_->frame->height = height_;
    // The frame buffer is allocated once and reused for every picture.
    if (av_frame_get_buffer(state_->frame, 0) < 0) throw EVFWVideoEncoderError(kCannotOpen);
    // The scaler keeps the size and converts only from BGR24 to the encoder's format.
    state_->scaler =
        sws_getContext(width_, height_, AV_PIX_FMT_BGR24, width_, height_, format,
                       SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (!state_->scaler) throw EVFWVideoEncoderError(kCannotOpen);
}

void TVFWVideoEncoder::Drain(const TOutput& output) {
    for (;;) {
        const int r = avcodec_receive_packet(state_->context, state_->packet);
        // EAGAIN means the encoder wants more input and EOF means it is fully flushed; both end
        // the drain without error.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) throw EVFWVideoEncoderError(kCannotEncode);
        // The callback takes a 32-bit size, so larger packets are refused.
        if (state_->packet->size > 0x7FFFFFFF) throw EVFWVideoEncoderError(kCannotEncode);
        output(state_->packet->data, state_->packet->size, (state_->packet->flags & AV_PKT_FLAG_KEY) != 0);
        // The packet is unreferenced so it can receive the next one.
        av_packet_unref(state_->packet);
    }
}

void TVFWVideoEncoder::EncodePicture(const TDIB& picture, uint32_t flags, const TOutput& output) {
    if (picture.Width() != width_ || picture.Height() != height_) throw EVFWVideoEncoderError(kCannotEncode);
    const bool forced = (flags & VFWFrame_Key) != 0;
    // The first picture and forced key frames must carry a picture, so the copy flag is dropped
    // for them.
    if (frames_ == 0 || forced) flags &= ~uint32_t{VFWFrame_Copy};
    // With KeyFrameRate 3 the countdown makes pictures 0, 3 and 6 key frames; a forced key frame
    // also restarts the countdown.
    const bool key = frames_ == 0 || forced || codec_.KeyFrameRate <= 0 || countdown_ <= 0;
    // Copy frames are counted too, so each picture's pts stays its position in the stream.
    ++frames_;
    if (flags & VFWFrame_Copy) {
        // The player repeats the previous picture; a due key frame moves to the next real one.
        output(nullptr, 0, false);
        return;
    }
    if (key) countdown_ = codec_.KeyFrameRate;
    --countdown_;
    if (Uncompressed()) {
        // Uncompressed pictures go out as their bitmap bits, each marked as a key frame.
        output(picture.Bits(), static_cast<int32_t>(picture.ImageSize()), true);
        return;
    }
    AVFrame* f = state_->frame;
    // The frame is made writable before the conversion, since the encoder may still reference the
    // previous contents.
    if (av_frame_make_writable(f) < 0) throw EVFWVideoEncoderError(kCannotEncode);
    const uint8_t* source[4] = {picture.Row0(), nullptr, nullptr, nullptr};
    const int sourceStride[4] = {picture.Stride(), 0, 0, 0};
    sws_scale(state_->scaler, source, sourceStride, 0, height_, f->data, f->linesize);
    f->pts = frames_ - 1;
    f->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    f->key_frame = key ? 1 : 0;
    if (avcodec_send_frame(state_->context, f) < 0) throw EVFWVideoEncoderError(kCannotEncode);
    Drain(output);
}

void TVFWVideoEncoder::Finish(const TOutput& output) {
    if (!state_ || !state_->context) return;
    // A null frame starts the flush; if the encoder refuses it, nothing more is handed out.
    if (avcodec_send_frame(state_->context, nullptr) < 0) return;
    Drain(output);
}

} // namespace korvane
