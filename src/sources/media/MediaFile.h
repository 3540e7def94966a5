#pragma once
// Inside the media-framework source: one opened file read through libavformat and
// libavcodec, with frame-exact video and sample-exact audio addressing. Only the
// files of this folder include FFmpeg's headers.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvane::media {

class EMediaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct ResampleFreer {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;

FramePtr NewFrame();
PacketPtr NewPacket();
std::string AVErrorText(int code);

// Opens a local file for demuxing through the file protocol only (a name is never
// taken as a URL) and reads the stream parameters. Demuxers that would open other
// files or URLs named inside the file, or render text as pictures, are refused.
FormatPtr OpenDemuxer(const std::string& fileName);
// A single-threaded decoder for one stream of an opened demuxer.
CodecPtr OpenDecoder(const AVStream* stream);

// One video packet in decode order.
struct TVideoPacketEntry {
    int64_t Pts = AV_NOPTS_VALUE;
    int64_t Dts = AV_NOPTS_VALUE;
    bool Key = false;
    bool Discard = false; // dropped by the decoder (outside an edit list)
};
// One audio packet in file order with the sample frames it decodes to.
struct TAudioPacketEntry {
    int64_t Pts = AV_NOPTS_VALUE;
    int64_t Dts = AV_NOPTS_VALUE;
    int64_t Position = 0; // first sample frame in the decoded sequence
    int32_t Count = 0;    // sample frames after the skips the packet carries
    int32_t Size = 0;     // bytes, to recognise the packet after a seek
};

struct TMediaIndex {
    int VideoStream = -1;
    int AudioStream = -1;
    std::vector<TVideoPacketEntry> Video;
    std::vector<TAudioPacketEntry> Audio;
    // Audio packets at the start that a start skip (encoder priming, an edit list
    // starting mid-packet) may reach into.
    int64_t AudioLeadPackets = 0;
};

// Reads every packet of the chosen streams once (the demuxer is left at the end).
TMediaIndex ScanPackets(AVFormatContext* format, int videoStream, int audioStream);
// Picks the stream ffmpeg itself would pick, or -1; streams with unusable
// parameters (no decoder, zero or huge sizes, no sample rate) are left out.
int ChooseVideoStream(AVFormatContext* format);
int ChooseAudioStream(AVFormatContext* format);

// Frame-addressed pictures of one video stream, every one delivered at the size
// found at open as 24-bit BGR.
class TMediaVideo {
public:
    TMediaVideo(const std::string& fileName, FormatPtr format, int stream,
                std::vector<TVideoPacketEntry> packets);
    ~TMediaVideo();

    int64_t FrameCount() const { return static_cast<int64_t>(times_.size()); }
    int32_t Rate() const { return rate_; }
    int32_t Scale() const { return scale_; }
    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool RateGuessed() const { return rateGuessed_; }
    // True when frames are found by time stamp; false when they are counted from
    // the start because the stream's time stamps cannot order them.
    bool StampedAccess() const { return stamped_; }
    int64_t SeekCount() const { return seekCount_; }
    const char* CodecName() const;

    // Writes frame n (0-based, presentation order) to row 0 .. height-1 with the
    // signed stride. False when n is outside the stream or nothing decodes.
    bool ReadFrame(int64_t n, uint8_t* row0, int32_t stride);

private:
    enum class Step { Found, Passed, End, Overshot };
    void ChooseRate(const AVStream* stream);
    void BuildTimeline(std::vector<TVideoPacketEntry>& packets);
    bool Seek(int64_t target, int attempt);
    Step DecodeUntil(int64_t target, bool freshSeek);
    int64_t FrameTime(const AVFrame* frame);
    bool Convert(const AVFrame* frame, uint8_t* row0, int32_t stride);
    void Reopen();

    std::string fileName_;
    FormatPtr format_;
    int stream_;
    CodecPtr decoder_;
    PacketPtr packet_;
    FramePtr frame_;
    FramePtr held_;  // the latest delivered or passed frame
    FramePtr ahead_; // a frame decoded past the last request
    int64_t heldTime_ = INT64_MIN;
    int64_t aheadTime_ = INT64_MIN;
    bool positioned_ = false; // the decoder continues from the last output
    bool draining_ = false;
    bool ended_ = false;
    int64_t outputCount_ = 0; // frames output since the last seek (counted access)

    bool stamped_ = true;
    bool useDts_ = false;            // stamps are the decode stamps (no reordering)
    std::vector<int64_t> times_;     // frame time stamps in presentation order
    std::vector<int64_t> keyTimes_;  // key frame stamps, ascending
    std::vector<int64_t> keySeekTs_; // the seek stamp of each key frame

    int32_t width_ = 0, height_ = 0, rate_ = 30, scale_ = 1;
    bool rateGuessed_ = false;
    int64_t seekCount_ = 0;
    std::unique_ptr<SwsContext, ScaleFreer> scaler_;
    std::vector<uint8_t> scratch_;
    int scratchStride_ = 0;
};

// Sample-addressed packed 16-bit PCM of one audio stream. Random reads decode from
// a look-back before the wanted position, so they deliver what a sequential read
// from the start would.
class TMediaAudio {
public:
    TMediaAudio(const std::string& fileName, int stream, std::vector<TAudioPacketEntry> packets,
                int64_t leadPackets = 0);
    ~TMediaAudio();

    int64_t SampleCount() const { return sampleCount_; }
    int32_t SampleRate() const { return sampleRate_; }
    int32_t Channels() const { return channels_; }
    int32_t BlockAlign() const { return channels_ * 2; }
    int64_t SeekCount() const { return seekCount_; }
    const char* CodecName() const;

    // Delivers up to wanted sample frames from first; silence where nothing
    // decodes. Returns the frames delivered (0 when first is outside the stream).
    int32_t Read(int64_t first, int32_t wanted, uint8_t* destination);

private:
    void Calibrate();
    void Measure(int64_t limit, int64_t keepFrom);
    void ResetDecoder();
    void RestartFromBeginning();
    void Seek(int64_t sample);
    bool SeekDemuxer(size_t entry);
    bool FeedOne();
    bool DecodeMore();
    void Place(size_t entry, const AVFrame* frame);
    void Append(int64_t position, const int16_t* samples, int64_t count);
    int64_t WindowEnd() const { return windowStart_ + int64_t(window_.size()) / channels_; }
    size_t EntryAt(int64_t sample) const;
    int32_t Convert(const AVFrame* frame);
    void Reopen();

    std::string fileName_;
    int stream_;
    FormatPtr format_;
    CodecPtr decoder_;
    PacketPtr packet_;
    PacketPtr pending_; // the first packet read after a seek, fed next
    bool hasPending_ = false;
    bool checkSizes_ = false; // packets after a seek are checked against the index
    FramePtr frame_;
    std::unique_ptr<SwrContext, ResampleFreer> resampler_;
    AVChannelLayout outLayout_{};
    int resamplerFormat_ = -1, resamplerRate_ = 0;
    AVChannelLayout resamplerLayout_{};

    std::vector<TAudioPacketEntry> entries_;
    std::unordered_map<int64_t, size_t> entryByStamp_; // empty when stamps are not unique
    int64_t sampleCount_ = 0;
    int32_t sampleRate_ = 0, channels_ = 0;
    int64_t preroll_ = 0;
    int64_t leadPackets_ = 0;

    // Decoded window: samples [windowStart_, WindowEnd()).
    std::vector<int16_t> window_;
    int64_t windowStart_ = 0;
    int64_t fedEntry_ = -1;  // the entry of the last packet handed to the decoder
    size_t firstPlaced_ = 0; // entries before this one only warm the decoder up
    bool positioned_ = false;
    bool draining_ = false;
    bool ended_ = false;
    int64_t seekCount_ = 0;
    std::vector<int16_t> converted_;
};

} // namespace korvane::media
