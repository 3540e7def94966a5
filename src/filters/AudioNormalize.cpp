/*
 * Finds the loudest sample in an audio reader's range and turns a target percentage into a volume
 * factor. It also reduces one video picture's span of audio to per-column peaks for a waveform.
 * Samples are decoded as signed little-endian values by SampleAt. Both scans first pass
 * CheckFormat, which refuses widths other than 8, 16 and 32 bits. TAudioNormalizer keeps the
 * measured peak, so later targets reuse it without reading the audio again.
 */
#include "filters/AudioNormalize.h"

#include "base/LittleEndian.h"
#include "sources/VideoReader.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace korvane {

namespace {

// 8-bit samples are unsigned around 128, so 0 reads as -128 and 255 as 127; other widths read as
// 0.
int64_t SampleAt(const uint8_t* p, int32_t bits) {
    switch (bits) {
    case 8:
        return int64_t(p[0]) - 128;
    case 16:
        return GetLE<int16_t>(p);
    case 32:
        return GetLE<int32_t>(p);
    default:
        return 0;
    }
}

void CheckFormat(const TPCMFormat& f) {
    if ((f.BitsPerSample != 8 && f.BitsPerSample != 16 && f.BitsPerSample != 32) || f.Channels <= 0 ||
        f.BlockAlign() <= 0)
        throw EAudioNormalizeError("The audio format can not be normalized");
}

} // namespace

// Widths other than 8, 16 and 32 fall back to the 16-bit value.
int64_t FullScaleMagnitude(int32_t bits) {
    switch (bits) {
    case 8:
        return 128;
    case 16:
        return 32768;
    case 32:
        return int64_t(1) << 30;
    default:
        return 32768;
    }
}

int64_t PeakOfSamples(const uint8_t* data, int64_t frames, const TPCMFormat& f) {
    const int32_t bytes = f.BitsPerSample / 8;
    const int64_t values = frames * f.Channels;
    int64_t peak = 0;
    for (int64_t i = 0; i < values; ++i) {
        // 64 bits: the most negative 32-bit sample has no positive 32-bit counterpart.
        const int64_t s = SampleAt(data + i * bytes, f.BitsPerSample);
        peak = std::max(peak, s < 0 ? -s : s);
    }
    return peak;
}

int64_t MeasureAudioPeak(TAudioReader& reader, const std::function<bool(int64_t, int64_t)>& progress) {
    const TPCMFormat& f = reader.Format();
    CheckFormat(f);
    const int32_t align = f.BlockAlign();
    // A block alignment above the block size still reads one sample frame at a time.
    const int32_t framesPerBlock = std::max<int32_t>(1, 32768 / align);
    std::vector<uint8_t> buffer(size_t(framesPerBlock) * size_t(align));
    const int64_t total = std::max<int64_t>(reader.RangeCount(), 0);
    int64_t peak = 0;
    // The total is clamped, so a negative range count reads nothing and gives 0. A read that
    // returns nothing ends the scan, keeping the peak found so far.
    for (int64_t done = 0; done < total;) {
        const int32_t n = int32_t(std::min<int64_t>(framesPerBlock, total - done));
        const int32_t got = reader.ReadSamples(n, buffer.data(), int32_t(buffer.size()), done);
        if (got <= 0) break;
        peak = std::max(peak, PeakOfSamples(buffer.data(), got, f));
        done += got;
        // progress sees the frames done so far after each block. Returning false gives -1, which
        // Normalize treats as not measured.
        if (progress && !progress(done, total)) return -1;
    }
    return peak;
}

// The negated range test also rejects NaN. Example: a 50% target with a 16-bit peak of 16384 gives
// 0.5 * 32768 / 16384 = 1.0.
double NormalizedVolume(double targetPercent, int64_t peak, int32_t bits) {
    if (!(targetPercent >= 0 && targetPercent <= 100))
        throw EAudioNormalizeError("The volume need to be set between 0 and 100%.");
    const double fraction = targetPercent / 100.0;
    if (peak <= 0) return fraction;
    return fraction * double(FullScaleMagnitude(bits)) / double(peak);
}

bool TAudioNormalizer::Normalize(double targetPercent, double& volume,
                                 const std::function<bool(int64_t, int64_t)>& progress) {
    // The target is checked before any (long) measurement.
    NormalizedVolume(targetPercent, 0, 16);
    // peak_ stays -1 until a scan completes. measurements_ counts every attempt, including aborted
    // ones.
    if (peak_ < 0) {
        ++measurements_;
        peak_ = MeasureAudioPeak(reader_, progress);
        if (peak_ < 0) return false;
    }
    volume = NormalizedVolume(targetPercent, peak_, reader_.Format().BitsPerSample);
    return true;
}

TWaveformWindow WaveformWindow(int64_t picture, double offsetMs, double videoRate, int32_t sampleRate) {
    TWaveformWindow w;
    if (!(videoRate > 0) || sampleRate <= 0) return w;
    // Example: picture 30 at 30 pictures per second, offset 0 and 48000 Hz starts at frame 48000
    // and spans 1600 frames. A negative offset can make First negative.
    w.First = int64_t(std::trunc((offsetMs / 1000.0 + double(picture) / videoRate) * sampleRate));
    w.Count = int64_t(std::trunc(sampleRate / videoRate));
    return w;
}

std::vector<int32_t> WaveformColumns(TAudioReader& reader, const TWaveformWindow& window, int32_t columns) {
    std::vector<int32_t> out(size_t(std::max(columns, 0)), 0);
    const TPCMFormat& f = reader.Format();
    // More than 2^22 frames gives all-zero columns, which bounds the buffer size.
    if (window.Count <= 0 || columns <= 0 || window.Count > (1 << 22)) return out;
    CheckFormat(f);
    std::vector<uint8_t> buffer(size_t(window.Count) * size_t(f.BlockAlign()));
    const int32_t got =
        reader.ReadSamples(int32_t(window.Count), buffer.data(), int32_t(buffer.size()), window.First);
    const int32_t bytes = f.BitsPerSample / 8;
    auto value = [&](int64_t frame, int32_t channel) {
        const int64_t s = SampleAt(buffer.data() + frame * f.BlockAlign() + channel * bytes, f.BitsPerSample);
        if (f.BitsPerSample == 32) return s / 32768;
        if (f.BitsPerSample == 8) return s * 256;
        return s;
    };
    // Only the frames the reader delivered are scanned, and columns past them stay 0. Frame i goes
    // to column i * columns / Count, so Count 1600 with 200 columns puts 8 frames in each.
    for (int64_t i = 0; i < got; ++i) {
        int64_t v = value(i, 0);
        if (f.Channels == 2) v = (v + value(i, 1)) / 2;
        const int64_t mag = v < 0 ? -v : v;
        const size_t c = size_t(i * columns / window.Count);
        out[c] = int32_t(std::max<int64_t>(out[c], std::min<int64_t>(mag, 0x7FFFFFFF)));
    }
    return out;
}

} // namespace korvane
