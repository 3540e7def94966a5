// Sample-exact packed 16-bit PCM of one audio stream. Sample n is the n-th sample
// frame of the stream decoded from its start (what ffmpeg writes when it decodes
// the stream to s16). The packet index gives every packet's first sample frame, so
// a random read seeks to a packet a look-back before the wanted one, decodes the
// look-back only to warm the decoder up, and places each decoded packet at its
// indexed position: random reads and sequential reads meet the same samples.
#include "sources/media/MediaFile.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>

namespace korvane::media {

namespace {

// Packets decoded at open to learn how many samples the first ones really give
// (encoder priming, decoders that output nothing for their first packet).
constexpr int64_t CalibrationPackets = 24;
// More channels than this are mixed down to stereo.
constexpr int MaxChannels = 8;
constexpr int64_t EntryStampUnit = int64_t(1) << 32;

// The index entry a decoded frame came from (see FeedOne), -1 when unknown.
int64_t FrameEntry(const AVFrame* frame) {
    if (frame->pkt_dts == AV_NOPTS_VALUE || frame->pkt_dts < -EntryStampUnit / 2) return -1;
    return (frame->pkt_dts + EntryStampUnit / 2) / EntryStampUnit;
}

} // namespace

TMediaAudio::TMediaAudio(const std::string& fileName, int stream, std::vector<TAudioPacketEntry> packets,
                         int64_t leadPackets)
    : fileName_(fileName), stream_(stream), entries_(std::move(packets)),
      leadPackets_(std::max<int64_t>(leadPackets, 0)) {
    format_ = OpenDemuxer(fileName_);
    if (stream_ < 0 || stream_ >= int(format_->nb_streams) ||
        format_->streams[stream_]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
        throw EMediaError("No audio stream");
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        format_->streams[i]->discard = int(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVCodecParameters* par = format_->streams[stream_]->codecpar;
    sampleRate_ = par->sample_rate;
    if (sampleRate_ <= 0) throw EMediaError("No sample rate");
    if (par->ch_layout.nb_channels > MaxChannels)
        av_channel_layout_default(&outLayout_, 2);
    else if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
        av_channel_layout_copy(&outLayout_, &par->ch_layout);
    else
        av_channel_layout_default(&outLayout_, par->ch_layout.nb_channels);
    channels_ = outLayout_.nb_channels;
    if (channels_ <= 0 || channels_ > MaxChannels) throw EMediaError("Unusable channel layout");
    decoder_ = OpenDecoder(format_->streams[stream_]);
    packet_ = NewPacket();
    pending_ = NewPacket();
    frame_ = NewFrame();
    if (entries_.empty()) throw EMediaError("No audio packets");

    // Decoders that need more than a quarter second to settle say so.
    preroll_ = sampleRate_ / 4;
    if (par->seek_preroll > 0) preroll_ += par->seek_preroll;

    for (size_t i = 0; i < entries_.size(); ++i) {
        const int64_t stamp = entries_[i].Dts != AV_NOPTS_VALUE ? entries_[i].Dts : entries_[i].Pts;
        if (stamp == AV_NOPTS_VALUE || !entryByStamp_.emplace(stamp, i).second) {
            entryByStamp_.clear(); // stamps cannot name packets: seeks start over
            break;
        }
    }
    Calibrate();
}

TMediaAudio::~TMediaAudio() {
    av_channel_layout_uninit(&outLayout_);
    av_channel_layout_uninit(&resamplerLayout_);
}

const char* TMediaAudio::CodecName() const {
    return avcodec_get_name(format_->streams[stream_]->codecpar->codec_id);
}

void TMediaAudio::Reopen() {
    const AVCodecID codec = format_->streams[stream_]->codecpar->codec_id;
    format_.reset();
    format_ = OpenDemuxer(fileName_);
    if (stream_ >= int(format_->nb_streams) || format_->streams[stream_]->codecpar->codec_id != codec)
        throw EMediaError("The file changed");
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        format_->streams[i]->discard = int(i) == stream_ ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    hasPending_ = false;
    fedEntry_ = -1;
    checkSizes_ = false;
}

void TMediaAudio::RestartFromBeginning() {
    ResetDecoder();
    Reopen();
}

// Decodes the packets from the demuxer's position (the next one fed is entry
// fedEntry_ + 1) up to entry `limit`, or to the end of the stream, and writes the
// sample frames each settled packet from keepFrom on really gave into its entry.
void TMediaAudio::Measure(int64_t limit, int64_t keepFrom) {
    std::vector<int64_t> actual(entries_.size() + 1, 0);
    const int64_t from = fedEntry_ + 1;
    auto receive = [&] {
        while (avcodec_receive_frame(decoder_.get(), frame_.get()) == 0) {
            const int64_t k = FrameEntry(frame_.get());
            if (k >= from && k <= fedEntry_ && k < int64_t(entries_.size()))
                actual[size_t(k)] += Convert(frame_.get());
            av_frame_unref(frame_.get());
        }
    };
    limit = std::min<int64_t>(limit, int64_t(entries_.size()));
    while (fedEntry_ + 1 < limit && !draining_) {
        FeedOne();
        receive();
    }
    int64_t settled = fedEntry_; // the last packet fed may still sit in the decoder
    if (fedEntry_ + 1 >= int64_t(entries_.size()) || draining_) {
        // The rest of the stream was fed: drain it, every packet is settled.
        if (!draining_) avcodec_send_packet(decoder_.get(), nullptr);
        draining_ = true;
        receive();
        settled = fedEntry_ + 1;
    }
    for (int64_t k = std::max(from, keepFrom); k < settled && k < int64_t(entries_.size()); ++k)
        entries_[size_t(k)].Count = int32_t(actual[size_t(k)]);
}

// The first and the last packets are decoded once and their indexed lengths
// replaced by what the decoder really gives (encoder priming, decoders silent on
// their first packet, padding trimmed at the end), then every position follows.
void TMediaAudio::Calibrate() {
    fedEntry_ = -1;
    const int64_t all = int64_t(entries_.size());
    const int64_t head = leadPackets_ + CalibrationPackets;
    Measure(all <= head + CalibrationPackets ? all : head, 0);
    const int64_t tail = all - CalibrationPackets;
    if (tail > head) {
        ResetDecoder();
        draining_ = false;
        if (SeekDemuxer(size_t(tail))) {
            // The first packets after the seek only warm the decoder up.
            Measure(int64_t(entries_.size()), fedEntry_ + 1 + 2);
        }
    }
    int64_t position = 0;
    for (TAudioPacketEntry& e : entries_) {
        e.Position = position;
        position += e.Count;
    }
    sampleCount_ = position;
    ResetDecoder();
    Reopen();
    positioned_ = false;
    draining_ = ended_ = false;
}

// A new decoder rather than a flushed one: some decoders keep noise generators
// across a flush, and a read from the start must match a fresh decode.
void TMediaAudio::ResetDecoder() {
    decoder_ = OpenDecoder(format_->streams[stream_]);
}

size_t TMediaAudio::EntryAt(int64_t sample) const {
    auto it = std::upper_bound(entries_.begin(), entries_.end(), sample,
                               [](int64_t s, const TAudioPacketEntry& e) { return s < e.Position; });
    return it == entries_.begin() ? 0 : size_t(it - entries_.begin()) - 1;
}

// Positions the demuxer so that the next packet fed is entry `entry` or one
// before it. False when the demuxer cannot get there by time stamp.
bool TMediaAudio::SeekDemuxer(size_t entry) {
    if (entryByStamp_.empty()) return false;
    const TAudioPacketEntry& e = entries_[entry];
    const int64_t stamp = e.Dts != AV_NOPTS_VALUE ? e.Dts : e.Pts;
    if (av_seek_frame(format_.get(), stream_, stamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
    hasPending_ = false;
    int skipped = 0;
    while (true) {
        const int ret = av_read_frame(format_.get(), pending_.get());
        if (ret == AVERROR(EAGAIN)) continue;
        if (ret < 0) return false;
        if (pending_->stream_index != stream_) {
            av_packet_unref(pending_.get());
            continue;
        }
        // The packet must be the indexed one in stamp and size; a demuxer that
        // resynchronises after a seek may first hand out a fragment.
        const int64_t found = pending_->dts != AV_NOPTS_VALUE ? pending_->dts : pending_->pts;
        const auto it = entryByStamp_.find(found);
        const bool known = it != entryByStamp_.end() && entries_[it->second].Size == pending_->size;
        if (!known || it->second > entry) {
            av_packet_unref(pending_.get());
            if (!known && ++skipped < 16) continue;
            return false;
        }
        hasPending_ = true;
        fedEntry_ = int64_t(it->second) - 1;
        checkSizes_ = true;
        return true;
    }
}

void TMediaAudio::Seek(int64_t sample) {
    ++seekCount_;
    const size_t wanted = EntryAt(sample);
    // The look-back: at least two packets and the decoder's settling time.
    size_t start = EntryAt(std::max<int64_t>(0, entries_[wanted].Position - preroll_));
    start = std::min(start, wanted >= 2 ? wanted - 2 : 0);
    // Packets before the first sample (priming, an edit list's lead-in) are read
    // from the start of the file, where the demuxer hands out the start skip.
    if (entries_[start].Position == 0) start = 0;
    avcodec_flush_buffers(decoder_.get());
    firstPlaced_ = wanted;
    window_.clear();
    windowStart_ = entries_[wanted].Position;
    positioned_ = true;
    draining_ = ended_ = false;
    if (start == 0 || !SeekDemuxer(start)) {
        // A demuxer that lands after the look-back retries a few seconds earlier.
        const size_t earlier =
            EntryAt(std::max<int64_t>(0, entries_[start].Position - int64_t(sampleRate_) * 4));
        if (start == 0 || earlier == 0 || !SeekDemuxer(earlier)) {
            ResetDecoder();
            Reopen();
        }
    }
}

// Hands the next packet of the stream to the decoder; false at the end.
bool TMediaAudio::FeedOne() {
    if (draining_) return false;
    AVPacket* packet = nullptr;
    if (hasPending_) {
        packet = pending_.get();
        hasPending_ = false;
    } else {
        while (true) {
            const int ret = av_read_frame(format_.get(), packet_.get());
            if (ret == AVERROR(EAGAIN)) continue;
            if (ret < 0) {
                draining_ = true;
                avcodec_send_packet(decoder_.get(), nullptr);
                return true;
            }
            if (packet_->stream_index == stream_) break;
            av_packet_unref(packet_.get());
        }
        packet = packet_.get();
    }
    ++fedEntry_;
    // After a seek every packet must be the one the index expects; a demuxer that
    // hands out something else cannot be followed, so the stream is read from
    // its start instead.
    if (checkSizes_ &&
        (fedEntry_ >= int64_t(entries_.size()) || entries_[size_t(fedEntry_)].Size != packet->size)) {
        av_packet_unref(packet);
        RestartFromBeginning();
        return true;
    }
    // The decoder copies the packet's decode stamp to its frames: it carries the
    // packet's index entry so each frame lands at its indexed position. The entry
    // sits in the upper half, clear of the small shift a start skip applies.
    packet->dts = fedEntry_ * EntryStampUnit;
    avcodec_send_packet(decoder_.get(), packet); // damaged packets decode to nothing
    av_packet_unref(packet);
    return true;
}

int32_t TMediaAudio::Convert(const AVFrame* frame) {
    converted_.clear();
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) return 0;
    AVChannelLayout inLayout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, frame->ch_layout.nb_channels);
    else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0)
        return 0;
    if (!resampler_ || resamplerFormat_ != frame->format || resamplerRate_ != frame->sample_rate ||
        av_channel_layout_compare(&resamplerLayout_, &inLayout) != 0) {
        SwrContext* raw = nullptr;
        if (swr_alloc_set_opts2(&raw, &outLayout_, AV_SAMPLE_FMT_S16, sampleRate_, &inLayout,
                                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                nullptr) < 0 ||
            swr_init(raw) < 0) {
            swr_free(&raw);
            resampler_.reset();
            av_channel_layout_uninit(&inLayout);
            return 0;
        }
        resampler_.reset(raw);
        resamplerFormat_ = frame->format;
        resamplerRate_ = frame->sample_rate;
        av_channel_layout_uninit(&resamplerLayout_);
        av_channel_layout_copy(&resamplerLayout_, &inLayout);
    }
    av_channel_layout_uninit(&inLayout);
    const int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
    if (room <= 0) return 0;
    converted_.resize(size_t(room) * size_t(channels_));
    uint8_t* out = reinterpret_cast<uint8_t*>(converted_.data());
    const int got = swr_convert(resampler_.get(), &out, room,
                                const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got <= 0) {
        converted_.clear();
        return 0;
    }
    converted_.resize(size_t(got) * size_t(channels_));
    return got;
}

// A packet that decodes to more than its indexed length keeps its last samples
// (a start skip the decoder did not apply); one that decodes to less leaves
// silence behind it.
void TMediaAudio::Place(size_t entry, const AVFrame* frame) {
    const int64_t got = Convert(frame);
    const TAudioPacketEntry& e = entries_[entry];
    if (got <= 0 || e.Count <= 0) return;
    const int64_t take = std::min<int64_t>(got, e.Count);
    Append(e.Position, converted_.data() + size_t(got - take) * size_t(channels_), take);
}

void TMediaAudio::Append(int64_t position, const int16_t* samples, int64_t count) {
    const int64_t end = WindowEnd();
    if (position + count <= end) return; // already there
    if (position > end) {
        // Whatever did not decode before this packet is silence.
        if (position - end > int64_t(sampleRate_) * 60) {
            window_.clear();
            windowStart_ = position;
        } else {
            window_.resize(window_.size() + size_t(position - end) * size_t(channels_), 0);
        }
    } else if (position < end) {
        const int64_t overlap = end - position;
        samples += overlap * channels_;
        count -= overlap;
    }
    window_.insert(window_.end(), samples, samples + count * channels_);
}

bool TMediaAudio::DecodeMore() {
    while (true) {
        const int ret = avcodec_receive_frame(decoder_.get(), frame_.get());
        if (ret == 0) {
            const int64_t k = FrameEntry(frame_.get());
            if (k >= int64_t(firstPlaced_) && k < int64_t(entries_.size())) {
                Place(size_t(k), frame_.get());
                av_frame_unref(frame_.get());
                return true;
            }
            av_frame_unref(frame_.get());
            continue;
        }
        if (ret == AVERROR(EAGAIN)) {
            if (!FeedOne()) {
                ended_ = true;
                return false;
            }
            continue;
        }
        ended_ = true; // the end, or a decoder that can go no further
        return false;
    }
}

int32_t TMediaAudio::Read(int64_t first, int32_t wanted, uint8_t* destination) {
    if (first < 0 || first >= sampleCount_ || wanted <= 0 || !destination) return 0;
    const int64_t count = std::min<int64_t>(wanted, sampleCount_ - first);
    const int64_t end = first + count;
    const bool inWindow = positioned_ && first >= windowStart_ && first < WindowEnd();
    const bool reachable =
        positioned_ && !ended_ && first >= windowStart_ && first <= WindowEnd() + sampleRate_ / 4;
    if (!inWindow && !reachable) Seek(first);
    while (WindowEnd() < end && !ended_)
        if (!DecodeMore()) break;

    const int32_t block = BlockAlign();
    std::memset(destination, 0, size_t(count) * size_t(block));
    const int64_t from = std::max(first, windowStart_);
    const int64_t to = std::min(end, WindowEnd());
    if (to > from)
        std::memcpy(destination + (from - first) * block,
                    window_.data() + size_t(from - windowStart_) * size_t(channels_),
                    size_t(to - from) * block);

    // Keep a second before the request for short steps back; drop the rest.
    const int64_t keepFrom = first - sampleRate_;
    if (keepFrom > windowStart_) {
        const int64_t drop = std::min<int64_t>(keepFrom - windowStart_, int64_t(window_.size()) / channels_);
        window_.erase(window_.begin(), window_.begin() + drop * channels_);
        windowStart_ += drop;
    }
    return static_cast<int32_t>(count);
}

} // namespace korvane::media
