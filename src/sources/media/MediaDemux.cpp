// Opening files through libavformat, choosing streams and indexing their packets.
#include "sources/DIB.h"
#include "sources/media/MediaFile.h"

extern "C" {
#include <libavcodec/vorbis_parser.h>
#include <libavutil/intreadwrite.h>
}

#include <algorithm>
#include <cstring>

namespace korvane::media {

namespace {

// Demuxers that follow references to other files or URLs, or that make pictures of
// plain text: a media file must stand on its own.
constexpr const char* RefusedDemuxers[] = {"concat",    "hls", "applehttp", "dash", "webm_dash_manifest",
                                           "imf",       "sdp", "rtsp",      "tty",  "image2",
                                           "ffmetadata"};

// Returns true for a missing format or name, or when any comma-separated alias matches the list:
// "mov,mp4,m4a" is checked as three names. After the last alias, start becomes names.size() + 1,
// which ends the loop. An empty name yields one empty alias, which matches nothing.
bool Refused(const AVInputFormat* format) {
    if (!format || !format->name) return true;
    // A demuxer name may list aliases separated by commas.
    std::string names = format->name;
    size_t start = 0;
    while (start <= names.size()) {
        size_t end = names.find(',', start);
        if (end == std::string::npos) end = names.size();
        const std::string one = names.substr(start, end - start);
        for (const char* refused : RefusedDemuxers)
            if (one == refused) return true;
        start = end + 1;
    }
    return false;
}

// More packets than any real file holds: a corrupt or hostile index is not followed.
constexpr size_t MaxPackets = size_t(1) << 26;

// Deleter that lets a unique_ptr free an AVDictionary through av_dict_free.
struct DictionaryFreer {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

} // namespace

// Throws std::bad_alloc instead of returning null, so callers never test the pointer.
FramePtr NewFrame() {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

PacketPtr NewPacket() {
    PacketPtr p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

// The buffer starts zeroed, so the returned text is terminated even when av_strerror writes
// nothing.
std::string AVErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Opening takes two steps. First a bare I/O context, limited to the file protocol, is probed, and
// the refused list is checked before any demuxer parses the file. Then the file is opened with the
// probed format forced, so nothing probes it again. Every failure raises EMediaError; a failed
// allocation raises std::bad_alloc.
FormatPtr OpenDemuxer(const std::string& fileName) {
    if (fileName.empty() || fileName.find('\0') != std::string::npos) throw EMediaError("No file name");
    // The explicit protocol keeps a name with a colon from being read as a URL.
    const std::string url = "file:" + fileName;

    const AVInputFormat* probed = nullptr;
    {
        AVDictionary* raw = nullptr;
        av_dict_set(&raw, "protocol_whitelist", "file", 0);
        std::unique_ptr<AVDictionary, DictionaryFreer> options(raw);
        AVIOContext* io = nullptr;
        int ret = avio_open2(&io, url.c_str(), AVIO_FLAG_READ, nullptr, &raw);
        // avio_open2 may replace the dictionary with one holding the options it did not use. The
        // old pointer is released and the new one adopted, so the dictionary that raw now points
        // to is the one freed.
        options.release();
        options.reset(raw);
        if (ret < 0) throw EMediaError("Can not open: " + AVErrorText(ret));
        // The probe reads through io only to choose a format; io is closed right after, and only
        // the format is kept.
        ret = av_probe_input_buffer2(io, &probed, url.c_str(), nullptr, 0, 0);
        avio_closep(&io);
        if (ret < 0 || !probed) throw EMediaError("Unknown file format");
    }
    if (Refused(probed)) throw EMediaError("File format not read by this source");

    AVDictionary* raw = nullptr;
    av_dict_set(&raw, "protocol_whitelist", "file", 0);
    AVFormatContext* context = avformat_alloc_context();
    if (!context) {
        av_dict_free(&raw);
        throw std::bad_alloc();
    }
    // Passing the probed format skips a second probe, and the whitelist again allows only the file
    // protocol.
    int ret = avformat_open_input(&context, url.c_str(), probed, &raw);
    av_dict_free(&raw);
    if (ret < 0) throw EMediaError("Can not open: " + AVErrorText(ret)); // context freed by FFmpeg
    FormatPtr format(context);
    // Fills stream parameters such as sample rate and layout that the choosers below test. On
    // failure the FormatPtr already owns the context and frees it.
    ret = avformat_find_stream_info(context, nullptr);
    if (ret < 0) throw EMediaError("No stream information: " + AVErrorText(ret));
    return format;
}

// Each call returns a fresh, opened decoder context. The Seek and Reset code above relies on that
// to get a decoder with no state. pkt_timebase gives the decoder the stream's time base for packet
// stamps.
CodecPtr OpenDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) throw EMediaError("No decoder");
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw std::bad_alloc();
    int ret = avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    if (ret < 0) throw EMediaError("Decoder parameters: " + AVErrorText(ret));
    decoder->pkt_timebase = stream->time_base;
    // One thread: output order and memory stay simple, and the encoder owns the cores.
    decoder->thread_count = 1;
    ret = avcodec_open2(decoder.get(), codec, nullptr);
    if (ret < 0) throw EMediaError("Decoder can not open: " + AVErrorText(ret));
    return decoder;
}

// Returns -1 when no stream fits. Cover art, streams without a decoder and pictures beyond TDIB's
// side or byte limits are all rejected.
int ChooseVideoStream(AVFormatContext* format) {
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0 || index >= int(format->nb_streams)) return -1;
    const AVStream* stream = format->streams[index];
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return -1; // cover art, not a movie
    const AVCodecParameters* par = stream->codecpar;
    if (!avcodec_find_decoder(par->codec_id)) return -1;
    if (par->width <= 0 || par->height <= 0 || par->width > TDIB::MaxSide || par->height > TDIB::MaxSide)
        return -1;
    // Rows of 3-byte pixels padded to 4 bytes: width 1001 gives 3003 + 3 = 3006, rounded down to
    // 3004.
    const int64_t rowBytes = (int64_t(par->width) * 3 + 3) & ~int64_t(3);
    if (rowBytes * par->height > TDIB::MaxBytes) return -1;
    return index;
}

// Returns -1 unless a decoder exists, the rate is 1 to 1,000,000 and the channel count is 1 to 64.
int ChooseAudioStream(AVFormatContext* format) {
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0 || index >= int(format->nb_streams)) return -1;
    const AVCodecParameters* par = format->streams[index]->codecpar;
    if (!avcodec_find_decoder(par->codec_id)) return -1;
    if (par->sample_rate <= 0 || par->sample_rate > 1'000'000) return -1;
    if (par->ch_layout.nb_channels <= 0 || par->ch_layout.nb_channels > 64) return -1;
    return index;
}

namespace {

struct VorbisParserFreer {
    void operator()(AVVorbisParseContext* p) const { av_vorbis_parse_free(&p); }
};

// Sample frames one audio packet decodes to before its skips, 0 when unknown.
int64_t PacketSamples(const AVStream* stream, const AVPacket* packet, AVVorbisParseContext* vorbis) {
    const AVCodecParameters* par = stream->codecpar;
    // Three sources are tried in order: the codec's duration for this packet size, the Vorbis
    // parser, then the packet duration rescaled to samples. For that last step, 1024 ticks of
    // 1/48000 at 44100 Hz give 941.
    int64_t n = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(par), packet->size);
    if (n <= 0 && vorbis && packet->size > 0) n = av_vorbis_parse_frame(vorbis, packet->data, packet->size);
    if (n <= 0 && packet->duration > 0 && stream->time_base.num > 0 && stream->time_base.den > 0)
        n = av_rescale_q(packet->duration, stream->time_base, AVRational{1, par->sample_rate});
    // Counts above 2^24 are treated as unknown rather than trusted.
    if (n <= 0 || n > 1 << 24) return 0;
    return n;
}

} // namespace

// Reads the whole file once, keeping packets of the two chosen streams only. Audio counts and
// positions are worked out after the scan, once every packet's stamps are known.
TMediaIndex ScanPackets(AVFormatContext* format, int videoStream, int audioStream) {
    TMediaIndex index;
    index.VideoStream = videoStream;
    index.AudioStream = audioStream;
    // Discarding the other streams keeps the demuxer from handing out their packets.
    for (unsigned i = 0; i < format->nb_streams; ++i)
        format->streams[i]->discard =
            (int(i) == videoStream || int(i) == audioStream) ? AVDISCARD_DEFAULT : AVDISCARD_ALL;

    std::unique_ptr<AVVorbisParseContext, VorbisParserFreer> vorbis;
    const AVStream* audio = audioStream >= 0 ? format->streams[audioStream] : nullptr;
    // The parser needs the codec headers from extradata; without them Vorbis lengths come from
    // stamps.
    if (audio && audio->codecpar->codec_id == AV_CODEC_ID_VORBIS && audio->codecpar->extradata)
        vorbis.reset(av_vorbis_parse_init(audio->codecpar->extradata, audio->codecpar->extradata_size));

    std::vector<int64_t> rawCounts; // before skips; 0 unknown
    std::vector<int64_t> skips;
    int64_t startSkip = 0;
    PacketPtr packet = NewPacket();
    while (true) {
        const int ret = av_read_frame(format, packet.get());
        if (ret == AVERROR(EAGAIN)) continue;
        // Any read error ends the index there; what was read so far is still returned.
        if (ret < 0) break; // the end, or damage after which nothing more is read
        if (packet->stream_index == videoStream) {
            // Indexes are capped at MaxPackets entries per stream; past that the scan throws
            // instead of growing.
            if (index.Video.size() >= MaxPackets) throw EMediaError("Too many video packets");
            TVideoPacketEntry e;
            e.Pts = packet->pts;
            e.Dts = packet->dts;
            e.Key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
            e.Discard = (packet->flags & AV_PKT_FLAG_DISCARD) != 0;
            index.Video.push_back(e);
        } else if (packet->stream_index == audioStream) {
            if (index.Audio.size() >= MaxPackets) throw EMediaError("Too many audio packets");
            TAudioPacketEntry e;
            e.Pts = packet->pts;
            e.Dts = packet->dts;
            e.Size = packet->size;
            const int64_t n = PacketSamples(audio, packet.get(), vorbis.get());
            int64_t skip = 0;
            size_t size = 0;
            // Skip side data holds two little-endian 32-bit counts, the start skip and the end
            // skip; their sum is removed from this packet.
            if (const uint8_t* side = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
                side && size >= 8)
                skip = int64_t(AV_RL32(side)) + int64_t(AV_RL32(side + 4));
            // Packets the demuxer marks as outside the edit are decoded but give nothing.
            if (index.Audio.empty() && skip > 0) startSkip = skip;
            // A skip this large clamps the count to 0 below while staying far from overflow in
            // rawCounts[i] - skips[i].
            if (packet->flags & AV_PKT_FLAG_DISCARD) skip = INT64_MAX / 4;
            rawCounts.push_back(n);
            skips.push_back(skip);
            index.Audio.push_back(e);
        }
        av_packet_unref(packet.get());
    }

    // Unknown packet lengths come from the distance to the next time stamp.
    if (audio) {
        // Fallback for unknown lengths: pts 0 and 1024 in time base 1/44100 at 44100 Hz give 1024.
        // Otherwise the codec's frame_size is used, and if that is unset the count stays 0.
        const AVRational samples{1, audio->codecpar->sample_rate};
        for (size_t i = 0; i < rawCounts.size(); ++i) {
            if (rawCounts[i] > 0) continue;
            if (i + 1 < rawCounts.size() && index.Audio[i].Pts != AV_NOPTS_VALUE &&
                index.Audio[i + 1].Pts != AV_NOPTS_VALUE && index.Audio[i + 1].Pts > index.Audio[i].Pts)
                rawCounts[i] = std::min<int64_t>(
                    av_rescale_q(index.Audio[i + 1].Pts - index.Audio[i].Pts, audio->time_base, samples),
                    1 << 24);
            else if (audio->codecpar->frame_size > 0)
                rawCounts[i] = audio->codecpar->frame_size;
        }
        // The decoder carries a start skip over as many packets as it covers.
        int64_t covered = 0;
        // Counts the packets the start skip reaches; each one counts at least 1. With a skip of
        // 1105 and 1024-sample packets, covered goes 0, then 1024 (≤ 1105), then 2048, so the lead
        // is 2. With no skip, one packet is still counted.
        while (index.AudioLeadPackets < int64_t(rawCounts.size()) && covered <= startSkip)
            covered += std::max<int64_t>(rawCounts[size_t(index.AudioLeadPackets++)], 1);
        int64_t position = 0;
        for (size_t i = 0; i < index.Audio.size(); ++i) {
            // The clamp keeps a count between 0 and the raw length: raw 1024 with skip 1105 gives
            // 0. Positions are the running sum of these counts.
            const int64_t count = std::clamp<int64_t>(rawCounts[i] - skips[i], 0, rawCounts[i]);
            index.Audio[i].Position = position;
            index.Audio[i].Count = static_cast<int32_t>(count);
            position += count;
        }
    }
    return index;
}

} // namespace korvane::media
