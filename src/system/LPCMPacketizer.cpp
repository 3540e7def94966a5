/*
 * Turns a WAVE file of 16-bit PCM into DVD LPCM packets. ParseChunk first parses the header with
 * ParseLPCMWaveHeader and checks it in TakeHeader. It then cuts the samples into access units of
 * one 1/600 s frame each, swapping the two bytes of every 16-bit word. BuildPrivateHeader
 * describes the units each packet holds. AnalyseStream reads the header ahead of time and clears
 * headerDone_ so that the replay parses it again.
 */
#include "system/LPCMPacketizer.h"

#include "base/MPEGError.h"
#include "system/MultiplexEngine.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace korvane {

namespace {
constexpr uint32_t kIllegalSamples = 0xD061202F; // "Illegal sample format"
// A header beyond this is no WAVE file we take: its chunks would only be skipped.
constexpr uint64_t kMaxHeaderBytes = 1 << 20;
// DVD LPCM frames last 1/600 s (150 ticks of the 90 kHz clock).
constexpr int32_t kFramesPerSecond = 600;

uint32_t LE32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t LE16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
} // namespace

size_t ParseLPCMWaveHeader(const uint8_t* d, size_t size, bool final, TLPCMWaveHeader& h) {
    // Returning 0 asks the caller for more input; once the input is final or already as large as
    // the header limit, a short header is an error instead.
    auto more = [&]() -> size_t {
        if (final || size >= kMaxHeaderBytes) throw EMPEGSystemEncoderError(kIllegalSamples);
        return 0;
    };
    if (size < 12) return more();
    if (std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WAVE", 4) != 0)
        throw EMPEGSystemEncoderError(kIllegalSamples);
    uint64_t pos = 12;
    bool format = false;
    for (;;) {
        // Chunks are walked from offset 12, past the RIFF size and WAVE. Example: a 16-byte fmt
        // chunk at 12 ends at 36, so a data chunk there returns 44, the offset of the first
        // sample.
        if (pos + 8 > size) return more();
        const uint8_t* c = d + pos;
        const uint64_t length = LE32(c + 4);
        if (std::memcmp(c, "data", 4) == 0) {
            // A data chunk before any fmt chunk leaves the format unknown, so the file is refused.
            if (!format) throw EMPEGSystemEncoderError(kIllegalSamples);
            // Streamed files leave the size at 0 or all ones: the data runs to the end.
            h.DataSize = (length == 0 || length == 0xFFFFFFFFu) ? -1 : static_cast<int64_t>(length);
            return static_cast<size_t>(pos + 8);
        }
        // Chunk bodies are padded to even length: a 17-byte chunk at 12 is followed by the next
        // one at 38.
        const uint64_t next = pos + 8 + length + (length & 1);
        // Checked before the chunk is needed, so a giant chunk before the data fails at once
        // instead of waiting for input.
        if (next > kMaxHeaderBytes) throw EMPEGSystemEncoderError(kIllegalSamples);
        if (std::memcmp(c, "fmt ", 4) == 0) {
            if (length < 16) throw EMPEGSystemEncoderError(kIllegalSamples);
            if (pos + 8 + length > size) return more();
            const uint8_t* f = c + 8;
            h.FormatTag = LE16(f);
            h.Channels = LE16(f + 2);
            h.SampleRate = LE32(f + 4);
            h.BlockAlign = LE16(f + 12);
            h.BitsPerSample = LE16(f + 14);
            // 0xFFFE marks the extensible format; its real tag is the first two bytes of the
            // subformat at offset 24 of the chunk body, which needs the 40-byte layout.
            if (h.FormatTag == 0xFFFE) {
                if (length < 40) throw EMPEGSystemEncoderError(kIllegalSamples);
                h.FormatTag = LE16(f + 24);
            }
            format = true;
        }
        pos = next;
    }
}

// Writes the 44-byte header of a streamed 16-bit PCM file; both size fields are all ones, which
// ParseLPCMWaveHeader reads as data running to the end.
void PutStreamedWaveHeader(uint8_t* out, uint32_t sampleRate, uint16_t channels) {
    auto put32 = [](uint8_t* b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [](uint8_t* b, uint16_t v) {
        b[0] = static_cast<uint8_t>(v);
        b[1] = static_cast<uint8_t>(v >> 8);
    };
    std::memcpy(out, "RIFF", 4);
    put32(out + 4, 0xFFFFFFFFu);
    std::memcpy(out + 8, "WAVEfmt ", 8);
    put32(out + 16, 16);
    put16(out + 20, 1);
    put16(out + 22, channels);
    put32(out + 24, sampleRate);
    put32(out + 28, sampleRate * channels * 2u);
    put16(out + 32, static_cast<uint16_t>(channels * 2));
    put16(out + 34, 16);
    std::memcpy(out + 36, "data", 4);
    put32(out + 40, 0xFFFFFFFFu);
}

TMPEGPacketizerStream_LPCM::TMPEGPacketizerStream_LPCM(TMultiplexEngine_MultiplexorBase& engine,
                                                       TLargeStream* source, uint8_t streamId,
                                                       uint8_t subStreamId)
    : TMPEGPacketizerStream(engine, source, MPEGStreamKind_LPCM, streamId, subStreamId) {}

void TMPEGPacketizerStream_LPCM::Reset() {
    TMPEGPacketizerStream::Reset();
    headerDone_ = false;
    dataLeft_ = -1;
    samples_ = frames_ = unitFilled_ = 0;
}

void TMPEGPacketizerStream_LPCM::TakeHeader(const TLPCMWaveHeader& h) {
    // Only 16-bit PCM is carried; the layouts check rate and channels by their rules.
    if (h.FormatTag != 1 || h.BitsPerSample != 16 || h.Channels < 1 || h.Channels > 8 ||
        h.BlockAlign != h.Channels * 2 || h.SampleRate < kFramesPerSecond || h.SampleRate > 192000)
        throw EMPEGSystemEncoderError(kIllegalSamples);
    header_ = h;
    dataLeft_ = h.DataSize;
    // Example: 48000 Hz stereo gives 80 samples of 4 bytes, so 320 bytes per frame; the lower rate
    // bound of 600 Hz keeps each frame at least one sample long.
    frameBytes_ = static_cast<int64_t>(h.SampleRate / kFramesPerSecond) * h.BlockAlign;
    SampleRate = static_cast<int32_t>(h.SampleRate);
    AudioChannels = h.Channels;
    SampleBits = h.BitsPerSample;
    if (!rateFromHeaders_)
        AverageBitRate = PeakBitRate = static_cast<int64_t>(h.SampleRate) * h.BlockAlign * 8;
    headerDone_ = true;
}

long double TMPEGPacketizerStream_LPCM::DurationSeconds() const {
    return header_.SampleRate ? static_cast<long double>(samples_) / header_.SampleRate : 0;
}

void TMPEGPacketizerStream_LPCM::ParseChunk(bool final) {
    if (!headerDone_) {
        TLPCMWaveHeader h;
        const size_t used = ParseLPCMWaveHeader(InputData(), InputAvailable(), final, h);
        if (used == 0) return;
        TakeHeader(h);
        DiscardInput(used);
    }
    std::vector<uint8_t> swapped;
    const int64_t group = header_.BlockAlign;
    for (;;) {
        int64_t n = static_cast<int64_t>(InputAvailable());
        if (dataLeft_ >= 0 && n > dataLeft_) {
            // Chunks after the sample data are no samples.
            if (dataLeft_ == 0) {
                DiscardInput(static_cast<size_t>(n));
                break;
            }
            n = dataLeft_;
        }
        // Only whole sample groups are passed on; a trailing partial group waits for more input.
        n -= n % group;
        if (n <= 0) break;
        if (!HasOpenUnit() || unitFilled_ == frameBytes_) {
            CloseUnitAt(Emitted());
            TMPEGAccessUnit& u = OpenUnit();
            const int64_t firstSample = frames_ * (frameBytes_ / group);
            // Example: at 48000 Hz stereo the fourth frame (frames_ 3) starts at sample 240, so
            // its time stamp is 240*90000/48000 = 450, three frames of 150 ticks.
            u.Pts = u.Dts = firstSample * 90000 / header_.SampleRate;
            u.TimeStampKind = 1;
            u.TimeStampsFinal = true;
            u.TemporalReference = static_cast<int32_t>(frames_ % 20); // frame number in its group of 20
            ++frames_;
            unitFilled_ = 0;
        }
        // A frame is filled across calls: at most the rest of the open frame is taken, and the
        // loop continues with the next frame.
        const int64_t take = std::min(n, frameBytes_ - unitFilled_);
        swapped.assign(InputData(), InputData() + take);
        // take is always even, because each group is channels times 2 bytes, so every byte pair is
        // one whole word.
        for (int64_t i = 0; i + 1 < take; i += 2)
            std::swap(swapped[static_cast<size_t>(i)], swapped[static_cast<size_t>(i + 1)]);
        EmitBytes(swapped.data(), swapped.size());
        DiscardInput(static_cast<size_t>(take));
        unitFilled_ += take;
        samples_ += take / group;
        if (dataLeft_ >= 0) dataLeft_ -= take;
    }
    if (final) {
        // A partial sample at the end carries no sound for every channel: dropped.
        DiscardInput(InputAvailable());
        CloseOpenUnit();
    }
}

void TMPEGPacketizerStream_LPCM::AnalyseStream(TLargeStream& input) {
    std::vector<uint8_t> head(kMaxHeaderBytes);
    int32_t got = 0;
    // Reads until a buffer of the header limit is full or the input ends; the parse is final, so a
    // header not found in that much input raises.
    while (got < static_cast<int32_t>(head.size())) {
        const int32_t n = input.Read(head.data() + got, static_cast<int32_t>(head.size()) - got);
        if (n <= 0) break;
        got += n;
    }
    TLPCMWaveHeader h;
    ParseLPCMWaveHeader(head.data(), static_cast<size_t>(got), true, h);
    TakeHeader(h);
    headerDone_ = false; // the replay parses the header again
}

void TMPEGPacketizerStream_LPCM::BuildPrivateHeader(uint8_t* out, int64_t payloadStart,
                                                    int32_t length) const {
    int count = 0;
    int64_t first = -1;
    int frameNumber = 0;
    auto& units = const_cast<TMPEGPacketizerStream_LPCM*>(this)->Units();
    // Counts the units that start inside this payload and takes the offset and frame number of the
    // first one; units that started earlier and continue here are not counted.
    for (const auto& u : units) {
        if (u.Start >= payloadStart + length) break;
        if (u.Start >= payloadStart) {
            if (first < 0) {
                first = u.Start - payloadStart;
                frameNumber = u.TemporalReference;
            }
            ++count;
        }
    }
    // The pointer counts from the last byte of its own field, past the three format bytes.
    const int pointer = first < 0 ? 0 : static_cast<int>(first + 4);
    const int rateCode = header_.SampleRate == 96000 ? 1 : 0;
    out[0] = static_cast<uint8_t>(count);
    out[1] = static_cast<uint8_t>(pointer >> 8);
    out[2] = static_cast<uint8_t>(pointer);
    out[3] = static_cast<uint8_t>(frameNumber & 0x1F); // no emphasis, not muted
    // The channel count minus one goes in the low three bits, so stereo writes 1.
    out[4] = static_cast<uint8_t>((0 << 6) | (rateCode << 4) | ((header_.Channels - 1) & 7)); // 16-bit words
    out[5] = 0x80; // no range control
}

} // namespace korvane
