// Frame-exact pictures of one video stream: frame n is the n-th decoded picture
// in presentation order. Random access seeks to the key frame at or before the
// wanted time stamp and decodes forward until the picture with that stamp comes out.
#include "sources/media/MediaFile.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane::media {

namespace {

// Jumps ahead by at most this many frames decode forward instead of seeking.
constexpr int64_t ForwardReach = 10;

bool SaneRate(AVRational q) {
    if (q.num <= 0 || q.den <= 0) return false;
    const double fps = av_q2d(q);
    return fps >= 0.01 && fps <= 1000.0;
}

void SetOtherStreamsDiscarded(AVFormatContext* format, int keep) {
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard = int(i) == keep ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

} // namespace

TMediaVideo::TMediaVideo(const std::string& fileName, FormatPtr format, int stream,
                         std::vector<TVideoPacketEntry> packets)
    : fileName_(fileName), format_(std::move(format)), stream_(stream) {
    if (!format_ || stream_ < 0 || stream_ >= int(format_->nb_streams)) throw EMediaError("No video stream");
    const AVStream* st = format_->streams[stream_];
    width_ = st->codecpar->width;
    height_ = st->codecpar->height;
    ChooseRate(st);
    BuildTimeline(packets);
    if (times_.empty()) throw EMediaError("No video frames");
    decoder_ = OpenDecoder(st);
    packet_ = NewPacket();
    frame_ = NewFrame();
    SetOtherStreamsDiscarded(format_.get(), stream_);
}

TMediaVideo::~TMediaVideo() = default;

const char* TMediaVideo::CodecName() const {
    return avcodec_get_name(format_->streams[stream_]->codecpar->codec_id);
}

// Constant-rate streams report their exact rate; a stream whose nominal rate
// disagrees with its average (variable rate) is played at the average rate, each
// decoded picture one frame, so the frame count and the duration stay together.
void TMediaVideo::ChooseRate(const AVStream* stream) {
    const AVRational r = stream->r_frame_rate;
    const AVRational a = stream->avg_frame_rate;
    AVRational pick{30, 1};
    if (SaneRate(r) && SaneRate(a))
        pick = std::fabs(av_q2d(r) / av_q2d(a) - 1.0) < 0.01 ? r : a;
    else if (SaneRate(a))
        pick = a;
    else if (SaneRate(r))
        pick = r;
    else
        rateGuessed_ = true;
    int num = 30, den = 1;
    if (!av_reduce(&num, &den, pick.num, pick.den, INT32_MAX)) {
        // Not exact within 32 bits: the nearest fraction is close enough for a rate.
    }
    if (num <= 0 || den <= 0) {
        num = 30;
        den = 1;
        rateGuessed_ = true;
    }
    rate_ = num;
    scale_ = den;
}

// Frames are ordered by presentation stamp when every kept packet has a unique one;
// without presentation stamps, decode stamps serve for streams that do not reorder
// pictures; otherwise frames are counted from the start of the stream.
void TMediaVideo::BuildTimeline(std::vector<TVideoPacketEntry>& packets) {
    const bool reorders = format_->streams[stream_]->codecpar->video_delay > 0;
    bool allPts = true, allDts = true;
    size_t kept = 0;
    for (const TVideoPacketEntry& e : packets) {
        if (e.Discard) continue;
        ++kept;
        allPts = allPts && e.Pts != AV_NOPTS_VALUE;
        allDts = allDts && e.Dts != AV_NOPTS_VALUE;
    }
    stamped_ = kept > 0 && (allPts || (allDts && !reorders));
    useDts_ = stamped_ && !allPts;
    if (stamped_) {
        times_.reserve(kept);
        for (const TVideoPacketEntry& e : packets)
            if (!e.Discard) times_.push_back(useDts_ ? e.Dts : e.Pts);
        std::sort(times_.begin(), times_.end());
        if (std::adjacent_find(times_.begin(), times_.end()) != times_.end()) stamped_ = useDts_ = false;
    }
    if (!stamped_) {
        times_.resize(kept);
        for (size_t i = 0; i < kept; ++i)
            times_[i] = int64_t(i);
        return;
    }
    std::vector<std::pair<int64_t, int64_t>> keys; // (time, seek stamp)
    for (const TVideoPacketEntry& e : packets) {
        if (!e.Key) continue;
        const int64_t t = useDts_ ? e.Dts : e.Pts;
        if (t == AV_NOPTS_VALUE) continue;
        keys.emplace_back(t, e.Dts != AV_NOPTS_VALUE ? std::min(e.Dts, t) : t);
    }
    std::sort(keys.begin(), keys.end());
    for (const auto& [time, seekTs] : keys) {
        keyTimes_.push_back(time);
        keySeekTs_.push_back(seekTs);
    }
}

void TMediaVideo::Reopen() {
    format_ = OpenDemuxer(fileName_);
    if (stream_ >= int(format_->nb_streams) ||
        format_->streams[stream_]->codecpar->codec_id != decoder_->codec_id)
        throw EMediaError("The file changed");
    SetOtherStreamsDiscarded(format_.get(), stream_);
}

// attempt 0 seeks to the key frame at or before the target, 1 to the key frame
// before that, 2 and later start over from the beginning of the file.
bool TMediaVideo::Seek(int64_t target, int attempt) {
    ++seekCount_;
    avcodec_flush_buffers(decoder_.get());
    held_.reset();
    ahead_.reset();
    heldTime_ = aheadTime_ = INT64_MIN;
    positioned_ = draining_ = ended_ = false;
    outputCount_ = 0;
    const auto it = std::upper_bound(keyTimes_.begin(), keyTimes_.end(), target);
    const int64_t key = int64_t(it - keyTimes_.begin()) - 1 - attempt;
    if (stamped_ && attempt < 2 && key >= 0) {
        if (av_seek_frame(format_.get(), stream_, keySeekTs_[size_t(key)], AVSEEK_FLAG_BACKWARD) >= 0)
            return true;
    }
    Reopen();
    return false;
}

int64_t TMediaVideo::FrameTime(const AVFrame* frame) {
    if (!stamped_) return outputCount_++;
    if (frame->pts != AV_NOPTS_VALUE) return frame->pts;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE) return frame->best_effort_timestamp;
    return INT64_MIN; // unplaceable: never matches, never passes a target
}

TMediaVideo::Step TMediaVideo::DecodeUntil(int64_t target, bool freshSeek) {
    bool gotAny = false;
    if (ahead_) {
        gotAny = true;
        if (aheadTime_ > target) return Step::Passed;
        held_ = std::move(ahead_);
        heldTime_ = aheadTime_;
        aheadTime_ = INT64_MIN;
        if (heldTime_ == target) return Step::Found;
    }
    while (true) {
        int ret = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (ret == 0) {
            const int64_t t = FrameTime(frame_.get());
            positioned_ = true;
            if (freshSeek && !gotAny && t > target) {
                av_frame_unref(frame_.get());
                return Step::Overshot;
            }
            gotAny = true;
            if (t > target) {
                ahead_ = std::move(frame_);
                aheadTime_ = t;
                frame_ = NewFrame();
                return Step::Passed;
            }
            if (!held_) held_ = NewFrame();
            std::swap(held_, frame_);
            av_frame_unref(frame_.get());
            heldTime_ = t;
            if (t == target) return Step::Found;
            continue;
        }
        if (ret == AVERROR_EOF) {
            ended_ = true;
            positioned_ = false;
            return Step::End;
        }
        if (ret != AVERROR(EAGAIN)) { // a broken decoder state: start over next time
            positioned_ = false;
            return Step::End;
        }
        if (draining_) {
            ended_ = true;
            positioned_ = false;
            return Step::End;
        }
        // Feed one packet of our stream.
        while (true) {
            ret = av_read_frame(format_.get(), packet_.get());
            if (ret == AVERROR(EAGAIN)) continue;
            if (ret < 0) {
                draining_ = true;
                avcodec_send_packet(decoder_.get(), nullptr);
                break;
            }
            if (packet_->stream_index != stream_) {
                av_packet_unref(packet_.get());
                continue;
            }
            if (useDts_) packet_->pts = packet_->dts;
            ret = avcodec_send_packet(decoder_.get(), packet_.get());
            av_packet_unref(packet_.get());
            // Damaged packets are skipped the way a player skips them.
            (void)ret;
            break;
        }
    }
}

bool TMediaVideo::ReadFrame(int64_t n, uint8_t* row0, int32_t stride) {
    if (n < 0 || n >= FrameCount() || !row0) return false;
    const int64_t target = times_[size_t(n)];
    if (held_ && heldTime_ == target) return Convert(held_.get(), row0, stride);
    if (ahead_ && aheadTime_ == target) {
        held_ = std::move(ahead_);
        heldTime_ = aheadTime_;
        aheadTime_ = INT64_MIN;
        return Convert(held_.get(), row0, stride);
    }

    bool forward = false;
    if (positioned_ && !ended_ && held_ && target > heldTime_) {
        const int64_t last = ahead_ ? aheadTime_ : heldTime_;
        const int64_t lastIndex = std::lower_bound(times_.begin(), times_.end(), last) - times_.begin();
        const auto key = std::upper_bound(keyTimes_.begin(), keyTimes_.end(), target);
        const bool sameRun = key == keyTimes_.begin() || *(key - 1) <= last;
        forward = !stamped_ || sameRun || n - lastIndex <= ForwardReach;
    }
    Step step = Step::End;
    if (forward) {
        step = DecodeUntil(target, false);
    } else {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const bool fromKey = Seek(target, attempt);
            step = DecodeUntil(target, fromKey);
            if (step != Step::Overshot) break;
        }
    }
    switch (step) {
    case Step::Found:
        return Convert(held_.get(), row0, stride);
    case Step::Passed: // the wanted picture did not decode: the nearest before it stands in
    case Step::End:
    case Step::Overshot:
        if (held_) return Convert(held_.get(), row0, stride);
        if (ahead_) return Convert(ahead_.get(), row0, stride);
        return false;
    }
    return false;
}

// Every picture leaves at the size found at open, scaled from its own size, with
// the same conversion ffmpeg applies to reach 24-bit BGR.
bool TMediaVideo::Convert(const AVFrame* frame, uint8_t* row0, int32_t stride) {
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->format < 0) return false;
    if (int64_t(std::abs(int64_t(stride))) < int64_t(width_) * 3) return false;
    SwsContext* scaler = sws_getCachedContext(scaler_.release(), frame->width, frame->height,
                                              static_cast<AVPixelFormat>(frame->format), width_, height_,
                                              AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    scaler_.reset(scaler);
    if (!scaler) return false;
    {
        int* inverse = nullptr;
        int* table = nullptr;
        int sourceFull = 0, destinationFull = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(scaler, &inverse, &sourceFull, &table, &destinationFull, &brightness,
                                     &contrast, &saturation) >= 0) {
            const int colorspace =
                frame->colorspace == AVCOL_SPC_UNSPECIFIED ? SWS_CS_DEFAULT : int(frame->colorspace);
            const int* coefficients = sws_getCoefficients(colorspace);
            if (frame->color_range != AVCOL_RANGE_UNSPECIFIED)
                sourceFull = frame->color_range == AVCOL_RANGE_JPEG;
            sws_setColorspaceDetails(scaler, coefficients, sourceFull, coefficients, destinationFull,
                                     brightness, contrast, saturation);
        }
    }
    const int scratchStride = FFALIGN(width_ * 3, 64);
    const size_t need = size_t(scratchStride) * size_t(height_) + 64;
    if (scratch_.size() < need) scratch_.resize(need);
    uint8_t* planes[4] = {scratch_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {scratchStride, 0, 0, 0};
    const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    if (rows != height_) return false;
    for (int32_t y = 0; y < height_; ++y)
        std::memcpy(row0 + int64_t(y) * stride, scratch_.data() + size_t(y) * size_t(scratchStride),
                    size_t(width_) * 3);
    return true;
}

} // namespace korvane::media
