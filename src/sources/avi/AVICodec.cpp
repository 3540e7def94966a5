/*
 * Decodes AVI video chunks with libavcodec and turns the current picture into 24-bit BGR rows or
 * 8-bit YCbCr planes. Decode pulls chunks from a TAVIPacketSource and numbers each sent packet
 * through its dts. Receive maps each picture the decoder returns back to its chunk through
 * sentChunks; the picture asked for becomes current, and later ones wait in pending. Decoding goes
 * on from where it stopped while the target still lies ahead; otherwise it flushes and restarts at
 * the given key frame. ConvertToBGR, ConvertToPlanes and ConvertOwn all read current, so each
 * needs a successful Decode first.
 */
#include "sources/avi/AVICodec.h"

#include "base/Format.h"

#include <algorithm>
#include <cstring>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace korvane {

namespace {

// A zero fourCC has no codec; any other is looked up in libavformat's RIFF video tag table, whose
// list ends with nullptr.
AVCodecID CodecOf(uint32_t fourCC) {
    if (fourCC == 0) return AV_CODEC_ID_NONE;
    const AVCodecTag* const tables[] = {avformat_get_riff_video_tags(), nullptr};
    return av_codec_get_id(tables, fourCC);
}

struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

// Pictures decoded ahead of the one asked for are kept, up to this many.
constexpr size_t kMaxPending = 32;
// A picture that does not come out within this many further packets is lost.
constexpr int kMaxLookAhead = 64;

} // namespace

// Decoder, packet and scaler handles plus the decoding position, kept behind the public class.
struct TAVIVideoCodec::Impl {
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* sws = nullptr;
    // Caches colorspace * 4 + range of the last colour setup; -1 forces the next ConvertToBGR to
    // set the details again.
    int swsDetails = -1;
    int64_t packetsDecoded = 0;
    std::string name;
    bool intraOnly = false;
    bool dv = false;
    int32_t width = 0, height = 0;
    // Decoding state.
    bool started = false, drained = false;
    // A negative value means no chunk is left to send, and the decoder is drained next.
    int64_t nextSend = 0; // next chunk to send
    // Packets are numbered from the restart; a picture leaves the decoder while the
    // packet numbered (its display position + the decoder's delay) is decoded, so
    // that number, less the delay, is the position of the picture among the sent
    // chunks. This holds for decoders that drop pictures they cannot decode, such
    // as the leading B frames of an open GOP.
    std::vector<int64_t> sentChunks;
    int64_t lastShown = -1;      // display position of the last picture out
    // Decode restarts when its target is at or before this chunk, because that picture has already
    // passed.
    int64_t lastShownChunk = -1; // and its frame
    FramePtr current;
    int64_t currentIndex = -1;
    // Ordered by chunk index, so Decode can drop every entry up to the target in one erase.
    std::map<int64_t, FramePtr> pending;
    std::vector<uint8_t> data;
    // Reused for the BGR picture in ConvertToBGR and for one packed row in ConvertOwn.
    std::vector<uint8_t> scratch;

    ~Impl() {
        sws_freeContext(sws);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }

    // Takes every picture the decoder has ready; true when target came out.
    bool Receive(int64_t target) {
        bool found = false;
        for (;;) {
            // A fresh frame on each pass, because a received frame is moved into current or
            // pending.
            FramePtr f(av_frame_alloc());
            if (!f) throw EAVICodecError("out of memory");
            const int r = avcodec_receive_frame(ctx, f.get());
            // Any non-zero result, including "try again" and end of stream, means nothing more is
            // ready now.
            if (r != 0) break;
            int64_t shown = lastShown + 1;
            // Example: with has_b_frames 2, a picture carrying pkt_dts 5 is display position 3, so
            // sentChunks[3] is its chunk. Without a dts, it is taken as the next picture after the
            // last one.
            if (f->pkt_dts != AV_NOPTS_VALUE) shown = f->pkt_dts - ctx->has_b_frames;
            // Positions outside the sent range, or at or before the last one shown, are dropped.
            if (shown < 0 || shown >= static_cast<int64_t>(sentChunks.size()) || shown <= lastShown) continue;
            lastShown = shown;
            const int64_t index = sentChunks[static_cast<size_t>(shown)];
            lastShownChunk = index;
            if (index == target) {
                current = std::move(f);
                currentIndex = index;
                found = true;
            } else if (index > target && pending.size() < kMaxPending) {
                pending[index] = std::move(f);
            }
        }
        return found;
    }

    void Restart(int64_t key) {
        // Packet numbering starts again at 0 after the flush. lastShownChunk becomes key - 1, so
        // any target from the key on counts as still ahead.
        avcodec_flush_buffers(ctx);
        pending.clear();
        nextSend = key;
        sentChunks.clear();
        lastShown = -1;
        lastShownChunk = key - 1;
        drained = false;
        started = true;
    }
};

bool TAVIVideoCodec::Known(uint32_t fourCC) {
    const AVCodecID id = CodecOf(fourCC);
    return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

TAVIVideoCodec::TAVIVideoCodec(uint32_t fourCC, const std::vector<uint8_t>& strf, int32_t width,
                               int32_t height)
    : impl_(std::make_unique<Impl>()) {
    const AVCodecID id = CodecOf(fourCC);
    const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(id);
    if (!codec) throw EAVICodecError("No decompressor is installed for this video format.");
    Impl& m = *impl_;
    m.name = codec->name;
    m.dv = id == AV_CODEC_ID_DVVIDEO;
    const AVCodecDescriptor* desc = avcodec_descriptor_get(id);
    // A codec whose descriptor marks it intra-only reports so through IntraOnly.
    m.intraOnly = desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY);
    m.width = width;
    m.height = height;
    m.ctx = avcodec_alloc_context3(codec);
    m.packet = av_packet_alloc();
    if (!m.ctx || !m.packet) throw EAVICodecError("out of memory");
    // The fourCC goes to the decoder too, alongside the codec id found from it.
    m.ctx->codec_tag = fourCC;
    m.ctx->width = width;
    m.ctx->height = height;
    m.ctx->thread_count = 1;
    // Bytes 14-15 of the strf bitmap header are the little-endian bit count.
    if (strf.size() >= 16) m.ctx->bits_per_coded_sample = strf[14] | strf[15] << 8;
    // Bytes after the 40-byte header are codec extra data, copied into a zeroed buffer with
    // libavcodec's required padding.
    if (strf.size() > 40) {
        const size_t n = strf.size() - 40;
        m.ctx->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m.ctx->extradata) throw EAVICodecError("out of memory");
        std::memcpy(m.ctx->extradata, strf.data() + 40, n);
        m.ctx->extradata_size = static_cast<int>(n);
    }
    if (avcodec_open2(m.ctx, codec, nullptr) < 0)
        throw EAVICodecError("The decompressor refused the format.");
}

TAVIVideoCodec::~TAVIVideoCodec() = default;

const std::string& TAVIVideoCodec::CodecName() const {
    return impl_->name;
}
bool TAVIVideoCodec::IntraOnly() const {
    return impl_->intraOnly;
}
bool TAVIVideoCodec::IsDV() const {
    return impl_->dv;
}
int64_t TAVIVideoCodec::PacketsDecoded() const {
    return impl_->packetsDecoded;
}

void TAVIVideoCodec::Reset() {
    // With started false, the next Decode restarts at its key frame whatever the target.
    impl_->started = false;
    impl_->current.reset();
    impl_->currentIndex = -1;
    impl_->pending.clear();
}

void TAVIVideoCodec::Decode(TAVIPacketSource& source, int64_t target, int64_t key) {
    Impl& m = *impl_;
    // Asking for the current picture again decodes nothing.
    if (m.currentIndex == target && m.current) return;
    if (auto it = m.pending.find(target); it != m.pending.end()) {
        m.current = std::move(it->second);
        m.currentIndex = target;
        // Erases every pending picture up to and including the target; reaching an earlier one
        // would take a restart anyway.
        m.pending.erase(m.pending.begin(), std::next(it));
        return;
    }
    // Carry on only when the picture still lies ahead and no later key frame is closer.
    const bool restart =
        !m.started || m.drained || target <= m.lastShownChunk || (m.nextSend >= 0 && key > m.nextSend);
    // Example: with lastShownChunk 40, target 35 restarts; with nextSend 12 and key 24, decoding
    // restarts at 24 instead of sending 12 to 23.
    if (restart) m.Restart(key);
    m.current.reset();
    m.currentIndex = -1;
    // Counts chunks sent past the target, bounded by kMaxLookAhead.
    int beyond = 0;
    for (;;) {
        // Pictures already ready are collected before any more data is sent.
        if (m.Receive(target)) return;
        // After draining nothing more can come out, so the target is lost.
        if (m.drained) break;
        if (m.nextSend < 0) {
            // End of the stream: pictures held back by the decoder come out now.
            avcodec_send_packet(m.ctx, nullptr);
            // Marked drained, so the next pass collects the last pictures and then gives up.
            m.drained = true;
            continue;
        }
        const int64_t n = m.nextSend;
        // ReadPacket fills m.data with chunk n, and nextSend moves on to the next non-empty chunk.
        source.ReadPacket(n, m.data);
        m.nextSend = source.NextNonEmpty(n);
        // Gives up once more than 64 chunks past the target have gone without it appearing.
        if (n > target && ++beyond > kMaxLookAhead) break;
        if (av_new_packet(m.packet, static_cast<int>(m.data.size())) < 0)
            throw EAVICodecError("out of memory");
        std::memcpy(m.packet->data, m.data.data(), m.data.size());
        // The dts is the packet's number since the restart; Receive turns it back into a chunk
        // through sentChunks.
        m.packet->dts = static_cast<int64_t>(m.sentChunks.size());
        m.sentChunks.push_back(n);
        ++m.packetsDecoded;
        // Only the chunk decoding started from is flagged as a key frame.
        if (n == key) m.packet->flags |= AV_PKT_FLAG_KEY;
        int r = avcodec_send_packet(m.ctx, m.packet);
        bool found = false;
        // While the decoder refuses input, its ready pictures are collected and the send is
        // retried, up to 8 times; the retries stop early once the target has come out.
        for (int tries = 0; r == AVERROR(EAGAIN) && tries < 8; ++tries) {
            found = m.Receive(target) || found;
            r = avcodec_send_packet(m.ctx, m.packet);
            if (r == AVERROR(EAGAIN) && found) break;
        }
        av_packet_unref(m.packet);
        if (r == AVERROR(EAGAIN)) {
            // The decoder still holds earlier data: this packet goes out on the next call.
            m.nextSend = n;
            // The number is taken back, so the resent chunk gets the same dts.
            m.sentChunks.pop_back();
            if (found) return;
            break;
        }
        if (found) return;
        // A damaged packet is skipped; the decoder conceals what it can.
    }
    m.started = false; // the state is unknown now: restart next time
    throw EAVICodecError(Format("The video frame %d could not be decompressed.", target));
}

// Converts through scratch at the reader's size, then copies each row at the caller's stride,
// which may be negative.
void TAVIVideoCodec::ConvertToBGR(uint8_t* row0, int64_t stride) {
    Impl& m = *impl_;
    const AVFrame* f = m.current.get();
    if (!f) throw EAVICodecError("no picture");
    SwsContext* const before = m.sws;
    // The cached context is reused while the source size, format and output size stay the same.
    m.sws = sws_getCachedContext(m.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), m.width,
                                 m.height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m.sws) throw EAVICodecError("The picture format cannot be converted.");
    // The same colour details the ffmpeg program's scaler picks for the picture;
    // set again only when they change, as setting them rebuilds the tables.
    int cs = f->colorspace;
    // Unspecified or out-of-range values, and 8, fall back to BT.470BG coefficients.
    if (cs < 1 || cs > 10 || cs == 8) cs = AVCOL_SPC_BT470BG;
    // Example: cs 1 with range 2 gives key 6.
    const int details = cs * 4 + f->color_range;
    if (m.sws != before || details != m.swsDetails) {
        int *inv = nullptr, *table = nullptr;
        int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(m.sws, &inv, &srcRange, &table, &dstRange, &brightness, &contrast,
                                     &saturation) >= 0) {
            // The frame's range is used when it is given; otherwise the scaler's own source range
            // stays.
            if (f->color_range != AVCOL_RANGE_UNSPECIFIED) srcRange = f->color_range == AVCOL_RANGE_JPEG;
            sws_setColorspaceDetails(m.sws, sws_getCoefficients(cs), srcRange, table, dstRange, brightness,
                                     contrast, saturation);
        }
        m.swsDetails = details;
    }
    // Rows are aligned to 32 bytes. Example: width 100 needs 300 bytes, rounded up to 320, plus 64
    // spare bytes at the end of the buffer.
    const int rowBytes = FFALIGN(m.width * 3, 32);
    m.scratch.resize(static_cast<size_t>(rowBytes) * m.height + 64);
    uint8_t* dst[4] = {m.scratch.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {rowBytes, 0, 0, 0};
    if (sws_scale(m.sws, f->data, f->linesize, 0, f->height, dst, dstStride) <= 0)
        throw EAVICodecError("The picture could not be converted.");
    for (int32_t y = 0; y < m.height; ++y)
        std::memcpy(row0 + y * stride, m.scratch.data() + int64_t(y) * rowBytes, size_t(m.width) * 3);
}

namespace {
// ZR_YUV_* chroma layout of a planar 8-bit YCbCr format (0 for the others).
int32_t PlanarChroma(int format, bool& full) {
    // The JPEG-range formats set full and fall through to their limited-range twin; the result is
    // 1, 2 or 3 for 4:2:0, 4:2:2 and 4:4:4.
    full = false;
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        full = true;
        [[fallthrough]];
    case AV_PIX_FMT_YUV420P:
        return 1;
    case AV_PIX_FMT_YUVJ422P:
        full = true;
        [[fallthrough]];
    case AV_PIX_FMT_YUV422P:
        return 2;
    case AV_PIX_FMT_YUVJ444P:
        full = true;
        [[fallthrough]];
    case AV_PIX_FMT_YUV444P:
        return 3;
    default:
        return 0;
    }
}
// The reverse of PlanarChroma; any chroma other than 1 or 2 gives a 4:4:4 format.
AVPixelFormat PlanarFormatOf(int32_t chroma, bool full) {
    switch (chroma) {
    case 1:
        return full ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    case 2:
        return full ? AV_PIX_FMT_YUVJ422P : AV_PIX_FMT_YUV422P;
    default:
        return full ? AV_PIX_FMT_YUVJ444P : AV_PIX_FMT_YUV444P;
    }
}
} // namespace

// Without a current picture, every output is zero or false. A range stated in the frame overrides
// the guess made from the pixel format.
void TAVIVideoCodec::PlanarFormat(int32_t& chroma, bool& fullRange, bool& bt709) const {
    const AVFrame* f = impl_->current.get();
    chroma = 0;
    fullRange = bt709 = false;
    if (!f) return;
    chroma = PlanarChroma(f->format, fullRange);
    if (f->color_range != AVCOL_RANGE_UNSPECIFIED) fullRange = f->color_range == AVCOL_RANGE_JPEG;
    bt709 = f->colorspace == AVCOL_SPC_BT709;
}

void TAVIVideoCodec::ConvertToPlanes(int32_t chroma, uint8_t* const planes[3], const int32_t strides[3]) {
    Impl& m = *impl_;
    const AVFrame* f = m.current.get();
    if (!f) throw EAVICodecError("no picture");
    int32_t own = 0, wanted = chroma;
    bool ownFull = false, full = false, bt709 = false;
    PlanarFormat(own, ownFull, bt709);
    full = ownFull;
    // Matching layout and size copy the planes row by row, without the scaler.
    if (own == wanted && f->width == m.width && f->height == m.height) {
        // Already what is asked for: the decoder's planes are copied as they are.
        for (int p = 0; p < 3; ++p) {
            // Example: width 101 gives chroma planes 51 wide for 4:2:0 and 4:2:2.
            const int32_t w = p == 0 || chroma == 3 ? m.width : (m.width + 1) / 2;
            const int32_t h = p == 0 || chroma != 1 ? m.height : (m.height + 1) / 2;
            for (int32_t y = 0; y < h; ++y)
                std::memcpy(planes[p] + int64_t(y) * strides[p], f->data[p] + int64_t(y) * f->linesize[p],
                            size_t(w));
        }
        return;
    }
    // Another layout or size: the scaler keeps the range (it is reported with the format).
    m.sws =
        sws_getCachedContext(m.sws, f->width, f->height, static_cast<AVPixelFormat>(f->format), m.width,
                             m.height, PlanarFormatOf(wanted, full), SWS_BICUBIC, nullptr, nullptr, nullptr);
    // The scaler may have been rebuilt without the colour setup, so the next ConvertToBGR sets the
    // details again.
    m.swsDetails = -1;
    if (!m.sws) throw EAVICodecError("The picture format cannot be converted.");
    uint8_t* dst[4] = {planes[0], planes[1], planes[2], nullptr};
    int dstStride[4] = {strides[0], strides[1], strides[2], 0};
    if (sws_scale(m.sws, f->data, f->linesize, 0, f->height, dst, dstStride) <= 0)
        throw EAVICodecError("The picture could not be converted.");
}

// Returns false for any picture it does not handle, leaving the conversion to the caller.
bool TAVIVideoCodec::ConvertOwn(uint8_t* row0, int64_t stride, const TYUVToRGBTables& tables,
                                bool interpolate411) {
    Impl& m = *impl_;
    const AVFrame* f = m.current.get();
    if (!f) throw EAVICodecError("no picture");
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    // Accepts only 8-bit planar YCbCr of three or more components at the output size.
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) ||
        !(d->flags & AV_PIX_FMT_FLAG_PLANAR) || d->nb_components < 3 || d->comp[0].depth != 8 ||
        f->width != m.width || f->height != m.height)
        return false;
    const int cw = d->log2_chroma_w, ch = d->log2_chroma_h;
    const int32_t w = m.width;
    // One packed 4:2:2 row takes 4 bytes per pixel pair. Example: width 5 needs 12 bytes.
    m.scratch.resize(size_t((w + 1) / 2) * 4);
    uint8_t* yuy2 = m.scratch.data();
    for (int32_t y = 0; y < m.height; ++y) {
        const uint8_t* yp = f->data[0] + int64_t(y) * f->linesize[0];
        // Example: for 4:2:0 (ch 1), row 7 reads chroma row 3.
        const uint8_t* up = f->data[1] + int64_t(y >> ch) * f->linesize[1];
        const uint8_t* vp = f->data[2] + int64_t(y >> ch) * f->linesize[2];
        for (int32_t x = 0; x < w; x += 2) {
            uint8_t* p = yuy2 + int64_t(x / 2) * 4;
            p[0] = yp[x];
            // Example: x 6 reads chroma sample 3 for 4:2:2 (cw 1) and sample 1 for 4:1:1 (cw 2);
            // for 4:4:4 every other sample is taken.
            p[1] = up[x >> cw];
            // With an odd width, the last pixel pair repeats its single luma sample.
            p[2] = x + 1 < w ? yp[x + 1] : yp[x];
            p[3] = vp[x >> cw];
        }
        ConvertPacked422Row(yuy2, w, row0 + y * stride, tables, false, interpolate411);
    }
    return true;
}

} // namespace korvane
