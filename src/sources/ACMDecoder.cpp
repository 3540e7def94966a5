#include "sources/ACMDecoder.h"

#include "sources/media/AudioCodec.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {
const char* const kInitError = "The error occurred when ACM was initialized.";
const char* const kDecodeError = "An error occurred when audio is decoded.";
// About one second of source per step, but not less or more than these (a byte rate
// of a few bytes in a damaged header would otherwise crawl through the file).
constexpr int64_t kMinSourceBuffer = 4096;
constexpr int64_t kMaxSourceBuffer = 1 << 20;
// Sample-per-block formats (mu-law, A-law, float) are decoded this many bytes at a time.
constexpr int64_t kSampleFormatPacket = 16384;
// A gap in the decoder's output (a rejected packet) is filled with silence, at most this long.
constexpr int64_t kMaxGapSeconds = 10;

TWaveFormat PCMFormat(int channels, uint32_t rate, int bits) {
    TWaveFormat f;
    f.FormatTag = f.SubFormatTag = WAVE_FORMAT_PCM;
    f.Channels = static_cast<uint16_t>(channels);
    f.SamplesPerSec = rate;
    f.BitsPerSample = static_cast<uint16_t>(bits);
    f.BlockAlign = static_cast<uint16_t>(channels * bits / 8);
    f.AvgBytesPerSec = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, uint64_t{rate} * f.BlockAlign));
    return f;
}
} // namespace

struct TACMDecoder::Impl {
    TWaveFormat src, out;
    std::vector<uint8_t> formatBlock;
    int64_t dataSize = 0;
    TACMPullBlocks pull;
    int64_t outCount = 0;
    bool pcm = false;
    TStats stats;

    // Compressed input.
    std::unique_ptr<TAudioCodec> codec;
    bool byteStream = false;
    int64_t samplesPerBlock = 0; // block formats: sample frames one block decodes to
    int64_t blocksPerPacket = 1;
    int64_t frameSamples = 0; // byte streams: sample frames of a frame whose parser gives no duration
    std::vector<uint8_t> source;
    int64_t sourceOffset = 0; // next source byte to pull
    bool ended = false;       // the decoder has been drained at the end of the data
    bool rejected = false;    // a packet of this step was refused

    // The decoded window.
    std::vector<uint8_t> window;
    int64_t windowStart = 0, windowLength = 0;

    // Byte streams: where each parsed frame starts, so a jump can restart at a frame
    // boundary whose first sample is known exactly.
    struct TEntry {
        int64_t byte, sample;
    };
    std::vector<TEntry> index;
    bool indexComplete = false;
    int64_t parsedByte = 0, parsedSample = 0;

    int64_t WindowEnd() const { return windowStart + windowLength; }
    int32_t OutAlign() const { return out.BlockAlign; }

    void InitPCM() {
        const int ch = src.Channels;
        const int bytes = ch > 0 && src.BlockAlign % ch == 0 ? src.BlockAlign / ch : 0;
        if (bytes < 1 || bytes > 4 || src.BitsPerSample == 0 || src.BitsPerSample > bytes * 8)
            throw EACMDecoderError(kInitError);
        // Samples narrower than their container (20 bits in 24) are delivered in it.
        out = PCMFormat(ch, src.SamplesPerSec, bytes * 8);
        outCount = dataSize / src.BlockAlign;
    }

    void InitCompressed() {
        try {
            codec = std::make_unique<TAudioCodec>(src, formatBlock.data(), formatBlock.size());
        } catch (const EAudioCodecError&) {
            throw EACMDecoderError(kInitError);
        }
        byteStream = codec->UsesParser();
        const int64_t unit = byteStream ? 1 : src.BlockAlign;
        // About one second of whole blocks, at least one block.
        const int64_t blocks = std::max<int64_t>(
            1, std::clamp<int64_t>(src.AvgBytesPerSec, kMinSourceBuffer, kMaxSourceBuffer) / unit);
        source.resize(static_cast<size_t>(blocks * unit));
        Probe();
        out = PCMFormat(codec->OutputChannels(), static_cast<uint32_t>(codec->OutputRate()),
                        codec->OutputBits());
        if (byteStream) {
            // Frames do not keep to blocks: estimate the length from the byte rate.
            const long double estimate =
                static_cast<long double>(dataSize) / src.AvgBytesPerSec * out.SamplesPerSec;
            outCount = std::llround(std::min(estimate, static_cast<long double>(int64_t{1} << 62)));
        } else {
            outCount = dataSize / src.BlockAlign * samplesPerBlock;
            if (samplesPerBlock == 1)
                blocksPerPacket = std::max<int64_t>(1, kSampleFormatPacket / src.BlockAlign);
        }
    }

    // Decodes the start of the data once: the decoder must take it, and its output
    // fixes the output format and the samples per block.
    void Probe() {
        int64_t produced = 0;
        auto count = [&](int64_t, const uint8_t*, int frames) { produced += frames; };
        if (!byteStream) {
            // The first of the first few blocks that decodes (a damaged first block
            // costs its samples, not the file).
            const int64_t blocks = std::min<int64_t>(8, dataSize / src.BlockAlign);
            for (int64_t b = 0; b < blocks && produced == 0; ++b) {
                if (pull(1, src.BlockAlign, source.data(), b) != 1) break;
                codec->Decode(source.data(), src.BlockAlign, 0, count);
            }
            samplesPerBlock = produced;
        } else {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(dataSize, source.size()));
            const int32_t got = std::max(0, pull(n, 1, source.data(), 0));
            int packets = 0;
            auto packet = [&](const uint8_t* data, int size, int64_t duration) {
                if (produced > 0 || ++packets > 8) return;
                codec->Decode(data, size, 0, count);
                if (produced > 0) frameSamples = duration > 0 ? duration : produced;
            };
            codec->Parse(source.data(), got, packet);
            if (produced == 0 && got == dataSize) codec->Parse(nullptr, 0, packet);
        }
        if (produced <= 0 || codec->OutputChannels() <= 0 || codec->OutputRate() <= 0)
            throw EACMDecoderError(kInitError);
        codec->Reset();
    }

    void PlacePCM(int64_t pts, const uint8_t* pcm, int frames) {
        const int64_t align = OutAlign();
        int64_t offset = pts - windowStart;
        if (offset < 0) { // before the window: only the part inside counts
            if (-offset >= frames) return;
            pcm += -offset * align;
            frames -= static_cast<int>(-offset);
            offset = 0;
        }
        if (offset > windowLength + kMaxGapSeconds * out.SamplesPerSec) return;
        const int64_t end = offset + frames;
        if (end > windowLength) {
            window.resize(static_cast<size_t>(end * align), 0); // a gap stays silent
            windowLength = end;
        }
        std::memcpy(window.data() + offset * align, pcm, static_cast<size_t>(frames * align));
    }

    void DecodePacket(const uint8_t* data, int size, int64_t pts) {
        if (!codec->Decode(data, size, pts,
                           [this](int64_t p, const uint8_t* pcm, int frames) { PlacePCM(p, pcm, frames); }))
            rejected = true;
    }

    void OnParsedFrame(const uint8_t* data, int size, int64_t duration, bool decode) {
        if (index.empty() || parsedByte > index.back().byte) index.push_back({parsedByte, parsedSample});
        if (decode) DecodePacket(data, size, parsedSample);
        parsedByte += size;
        parsedSample += duration > 0 ? duration : frameSamples;
    }

    // Everything the parser and the decoder still hold, at the end of the data.
    void FinishStream() {
        if (ended) return;
        if (byteStream)
            codec->Parse(nullptr, 0,
                         [this](const uint8_t* d, int n, int64_t dur) { OnParsedFrame(d, n, dur, true); });
        codec->Drain([this](int64_t p, const uint8_t* pcm, int frames) { PlacePCM(p, pcm, frames); });
        if (byteStream) indexComplete = true;
        ended = true;
    }

    // One step: about one second of source decoded into a fresh window that starts
    // where the last one ended. False when no data remains.
    bool DecodeForward() {
        if (ended) return false;
        ++stats.Steps;
        windowStart = WindowEnd();
        windowLength = 0;
        window.clear();
        rejected = false;
        const int64_t left = dataSize - sourceOffset;
        int64_t got = 0;
        if (byteStream) {
            const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(left, 0, source.size()));
            if (n > 0) got = std::max(0, pull(n, 1, source.data(), sourceOffset));
            if (got > 0) {
                codec->Parse(
                    source.data(), static_cast<int>(got),
                    [this](const uint8_t* d, int size, int64_t dur) { OnParsedFrame(d, size, dur, true); });
            }
        } else {
            const int64_t align = src.BlockAlign;
            const int32_t blocks =
                static_cast<int32_t>(std::clamp<int64_t>(left / align, 0, source.size() / align));
            const int64_t firstBlock = sourceOffset / align;
            const int32_t whole =
                blocks > 0 ? std::clamp(pull(blocks, src.BlockAlign, source.data(), firstBlock), 0, blocks)
                           : 0;
            got = whole * align;
            for (int64_t b = 0; b < whole; b += blocksPerPacket) {
                const int64_t n = std::min<int64_t>(blocksPerPacket, whole - b);
                DecodePacket(source.data() + b * align, static_cast<int>(n * align),
                             (firstBlock + b) * samplesPerBlock);
            }
        }
        sourceOffset += got;
        const int64_t unit = byteStream ? 1 : src.BlockAlign;
        if (got <= 0 || dataSize - sourceOffset < unit) FinishStream();
        if (windowLength == 0 && rejected) throw EACMDecoderError(kDecodeError);
        return got > 0 || windowLength > 0;
    }

    // Restarts the decoder 0.4 second before s, at a block or frame whose first
    // sample is known, so the window holds the same samples a sequential read gives.
    void Reposition(int64_t s) {
        ++stats.Repositions;
        const int64_t w = std::max<int64_t>(0, s - static_cast<int64_t>(0.4 * out.SamplesPerSec));
        codec->Reset();
        ended = false;
        if (!byteStream) {
            const int64_t block = std::min(w / samplesPerBlock, dataSize / src.BlockAlign);
            sourceOffset = block * src.BlockAlign;
            windowStart = block * samplesPerBlock;
        } else {
            ExtendIndex(w);
            TEntry e{0, 0};
            auto it = std::upper_bound(index.begin(), index.end(), w,
                                       [](int64_t v, const TEntry& x) { return v < x.sample; });
            if (it != index.begin()) e = *(it - 1);
            codec->Reset();
            sourceOffset = parsedByte = e.byte;
            parsedSample = windowStart = e.sample;
        }
        windowLength = 0;
        window.clear();
    }

    // Parses (without decoding) from the last known frame until the index reaches w.
    void ExtendIndex(int64_t w) {
        if (indexComplete || (!index.empty() && index.back().sample > w)) return;
        const TEntry from = index.empty() ? TEntry{0, 0} : index.back();
        parsedByte = from.byte;
        parsedSample = from.sample;
        int64_t offset = from.byte;
        auto sink = [this](const uint8_t* d, int size, int64_t dur) { OnParsedFrame(d, size, dur, false); };
        while (parsedSample <= w) {
            const int32_t n = static_cast<int32_t>(std::clamp<int64_t>(dataSize - offset, 0, source.size()));
            const int32_t got = n > 0 ? std::max(0, pull(n, 1, source.data(), offset)) : 0;
            if (got <= 0) {
                codec->Parse(nullptr, 0, sink);
                indexComplete = true;
                break;
            }
            codec->Parse(source.data(), got, sink);
            offset += got;
        }
    }

    int32_t DecodeCompressed(uint8_t* dest, int64_t first, int64_t wanted) {
        const int64_t align = OutAlign();
        const int64_t nearAhead = static_cast<int64_t>(0.1 * out.SamplesPerSec);
        int64_t s = first, done = 0;
        // After a re-position the decoder runs forward until it reaches s.
        bool catchingUp = false;
        while (done < wanted) {
            if (s >= windowStart && s < WindowEnd()) {
                const int64_t n = std::min(wanted - done, WindowEnd() - s);
                std::memcpy(dest + done * align, window.data() + (s - windowStart) * align,
                            static_cast<size_t>(n * align));
                done += n;
                s += n;
                catchingUp = false;
                continue;
            }
            const bool ahead = s >= WindowEnd();
            if (!(ahead && (catchingUp || s - WindowEnd() <= nearAhead))) {
                Reposition(s);
                catchingUp = true;
            }
            if (!DecodeForward()) break;
        }
        return static_cast<int32_t>(done);
    }
};

TACMDecoder::TACMDecoder(const std::vector<uint8_t>& formatBlock, int64_t dataSize, TACMPullBlocks pull)
    : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    if (formatBlock.size() < 16 || dataSize < 0 || !pull) throw EACMDecoderError(kInitError);
    d.formatBlock = formatBlock;
    d.src = ParseWaveFormat(formatBlock.data(), formatBlock.size());
    d.dataSize = dataSize;
    d.pull = std::move(pull);
    if (d.src.BlockAlign == 0 || d.src.Channels == 0 || d.src.SamplesPerSec == 0)
        throw EACMDecoderError(kInitError);
    d.pcm = d.src.SubFormatTag == WAVE_FORMAT_PCM;
    if (d.pcm) {
        d.InitPCM();
    } else {
        if (d.src.AvgBytesPerSec == 0) throw EACMDecoderError(kInitError);
        d.InitCompressed();
    }
}

TACMDecoder::~TACMDecoder() = default;

const TWaveFormatEx& TACMDecoder::SourceFormat() const {
    return impl_->src;
}
const TWaveFormatEx& TACMDecoder::OutputFormat() const {
    return impl_->out;
}
int64_t TACMDecoder::OutputSampleCount() const {
    return impl_->outCount;
}
bool TACMDecoder::IsPCM() const {
    return impl_->pcm;
}
TACMDecoder::TStats TACMDecoder::Stats() const {
    return impl_->stats;
}

int32_t TACMDecoder::Decode(void* destination, int32_t destinationSize, int32_t wanted, int64_t first,
                            bool& success) {
    Impl& d = *impl_;
    success = false;
    if (!destination || destinationSize <= 0 || first < 0) return 0;
    int64_t n = std::min<int64_t>(wanted, destinationSize / d.OutAlign());
    n = std::min(n, d.outCount - first);
    if (n <= 0) {
        success = wanted <= 0 || first >= d.outCount;
        return 0;
    }
    int32_t delivered = 0;
    if (d.pcm) {
        delivered = std::clamp(d.pull(static_cast<int32_t>(n), d.src.BlockAlign, destination, first), 0,
                               static_cast<int32_t>(n));
    } else {
        delivered = d.DecodeCompressed(static_cast<uint8_t*>(destination), first, n);
    }
    success = delivered > 0;
    return delivered;
}

} // namespace korvane
