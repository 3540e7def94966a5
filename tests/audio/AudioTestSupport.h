#pragma once
// Encoder settings, signals, WAVE files, frame-header parsing and decoding
// helpers shared by the audio tests.
#include "support/TestSupport.h"

#include "audio/MPEGAudioEncoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace korvane::test {

// Encoder settings of a layer (1 or 2), rate, channel mode and bit rate in
// kbit/s; every flag off.
inline TMPEGAudioEncoderConfig AudioConfig(int layer, int32_t rate, int32_t mode, int kbps) {
    TMPEGAudioEncoderConfig c;
    c.StreamType = static_cast<uint8_t>(layer - 1);
    c.SamplingFrequency = rate;
    c.ChannelMode = mode;
    c.BitRate = kbps * 1000;
    return c;
}

// Interleaved 16-bit PCM.
struct TPcm {
    int32_t rate = 44100;
    int channels = 2;
    std::vector<int16_t> samples;
    int64_t Frames() const { return static_cast<int64_t>(samples.size()) / channels; }
};

inline int16_t Clip16(double v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return static_cast<int16_t>(std::lrint(v));
}

// seconds of silence: the frame every generated signal starts from.
inline TPcm SilentPcm(int32_t rate, int channels, double seconds) {
    TPcm p;
    p.rate = rate;
    p.channels = channels;
    p.samples.resize(static_cast<size_t>(static_cast<int64_t>(seconds * rate) * channels));
    return p;
}

// A sine of a different pitch on each channel (440 Hz, 770 Hz, ...).
inline TPcm SineSignal(int32_t rate, int channels, double seconds) {
    TPcm p = SilentPcm(rate, channels, seconds);
    const int64_t n = static_cast<int64_t>(p.samples.size()) / channels;
    for (int64_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            p.samples[static_cast<size_t>(i * channels + c)] =
                Clip16(12000.0 * std::sin(2 * M_PI * (440.0 + 330.0 * c) * static_cast<double>(i) / rate));
    return p;
}

// Music-like: a few notes with harmonics and slow envelopes, different in each
// channel, plus a little noise.
inline TPcm MusicSignal(int32_t rate, int channels, double seconds, uint32_t seed = 1) {
    TPcm p = SilentPcm(rate, channels, seconds);
    const int64_t n = static_cast<int64_t>(p.samples.size()) / channels;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 60.0);
    const double notes[6] = {220.0, 277.18, 329.63, 440.0, 554.37, 659.25};
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            for (int k = 0; k < 6; ++k) {
                const double env = 0.5 + 0.5 * std::sin(2 * M_PI * (0.3 + 0.17 * k + 0.05 * c) * t + k);
                for (int h = 1; h <= 5; ++h)
                    v += env * 1800.0 / (h * h) * std::sin(2 * M_PI * notes[k] * h * (1 + 0.002 * c) * t + h * k);
            }
            p.samples[static_cast<size_t>(i * channels + c)] = Clip16(v + noise(rng));
        }
    }
    return p;
}

// Speech-like: a pulse train with a gliding pitch through two resonances,
// in syllables separated by pauses.
inline TPcm SpeechSignal(int32_t rate, int channels, double seconds, uint32_t seed = 2) {
    TPcm p = SilentPcm(rate, channels, seconds);
    const int64_t n = static_cast<int64_t>(p.samples.size()) / channels;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    double phase = 0, y1[2] = {0, 0}, y2[2] = {0, 0};
    const double formants[2] = {700.0, 1800.0}, radius = 0.97;
    double a1[2], a2[2];
    for (int f = 0; f < 2; ++f) {
        a1[f] = 2 * radius * std::cos(2 * M_PI * formants[f] / rate);
        a2[f] = -radius * radius;
    }
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double syllable = std::fmod(t, 0.45);
        const double gate = syllable < 0.3 ? std::sin(M_PI * syllable / 0.3) : 0.0;
        const double pitch = 120.0 + 30.0 * std::sin(2 * M_PI * 1.3 * t);
        phase += pitch / rate;
        double excitation = 0;
        if (phase >= 1.0) {
            phase -= 1.0;
            excitation = 1.0;
        }
        excitation += 0.02 * noise(rng);
        double out = 0;
        for (int f = 0; f < 2; ++f) {
            const double y = excitation + a1[f] * y1[f] + a2[f] * y2[f];
            y2[f] = y1[f];
            y1[f] = y;
            out += y;
        }
        const double v = 1500.0 * gate * out;
        for (int c = 0; c < channels; ++c) p.samples[static_cast<size_t>(i * channels + c)] = Clip16(v * (1.0 - 0.2 * c));
    }
    return p;
}

inline void PutLe(std::vector<uint8_t>& b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A canonical PCM WAVE file of the signal.
inline std::vector<uint8_t> WaveBytes(const TPcm& p) {
    std::vector<uint8_t> b;
    const uint32_t dataBytes = static_cast<uint32_t>(p.samples.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    PutLe(b, 36 + dataBytes, 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(b, 16, 4);
    PutLe(b, 1, 2);
    PutLe(b, static_cast<uint32_t>(p.channels), 2);
    PutLe(b, static_cast<uint32_t>(p.rate), 4);
    PutLe(b, static_cast<uint32_t>(p.rate * p.channels * 2), 4);
    PutLe(b, static_cast<uint32_t>(p.channels * 2), 2);
    PutLe(b, 16, 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    PutLe(b, dataBytes, 4);
    for (int16_t s : p.samples) PutLe(b, static_cast<uint16_t>(s), 2);
    return b;
}

// One parsed MPEG-1 audio frame header.
struct TFrameInfo {
    int64_t offset = 0;
    int layer = 0, bitrateIndex = 0, frequencyIndex = 0, padding = 0, mode = 0, modeExtension = 0;
    bool protection = false, copyright = false, original = false, privateBit = false;
    int emphasis = 0;
    int bytes = 0;
};

// Walks the frames of an elementary stream by their own sizes; stops at the
// first byte that is not a frame start (ok = false when that is before the end).
inline std::vector<TFrameInfo> ParseFrames(const std::vector<uint8_t>& s, bool* ok = nullptr) {
    static const int kRates[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kFreq[3] = {44100, 48000, 32000};
    std::vector<TFrameInfo> frames;
    size_t pos = 0;
    bool good = true;
    while (pos + 4 <= s.size()) {
        const uint32_t h = static_cast<uint32_t>(s[pos]) << 24 | s[pos + 1] << 16 | s[pos + 2] << 8 | s[pos + 3];
        if ((h >> 20) != 0xFFF || ((h >> 19) & 1) != 1) {
            good = false;
            break;
        }
        TFrameInfo f;
        f.offset = static_cast<int64_t>(pos);
        f.layer = 4 - static_cast<int>((h >> 17) & 3);
        f.protection = ((h >> 16) & 1) == 0;
        f.bitrateIndex = (h >> 12) & 15;
        f.frequencyIndex = (h >> 10) & 3;
        f.padding = (h >> 9) & 1;
        f.privateBit = (h >> 8) & 1;
        f.mode = (h >> 6) & 3;
        f.modeExtension = (h >> 4) & 3;
        f.copyright = (h >> 3) & 1;
        f.original = (h >> 2) & 1;
        f.emphasis = h & 3;
        if (f.layer < 1 || f.layer > 3 || f.bitrateIndex == 0 || f.bitrateIndex == 15 || f.frequencyIndex == 3) {
            good = false;
            break;
        }
        const int kbps = kRates[f.layer - 1][f.bitrateIndex];
        const int fs = kFreq[f.frequencyIndex];
        f.bytes = f.layer == 1 ? (12 * kbps * 1000 / fs + f.padding) * 4 : 144 * kbps * 1000 / fs + f.padding;
        frames.push_back(f);
        pos += static_cast<size_t>(f.bytes);
    }
    if (pos != s.size()) good = false;
    if (ok) *ok = good;
    return frames;
}

// Decodes with ffmpeg into interleaved 16-bit samples; errors gets its messages.
inline std::vector<int16_t> DecodeAudio(const std::string& path, std::string* errors = nullptr) {
    const std::string raw = path + ".s16";
    const CommandResult r =
        Run({"ffmpeg", "-nostdin", "-v", "error", "-err_detect", "crccheck", "-xerror", "-i", path, "-f", "s16le", "-acodec", "pcm_s16le", "-y", raw});
    if (errors) *errors = r.output;
    if (r.exitCode != 0) return {};
    const std::vector<uint8_t> bytes = ReadFileBytes(raw);
    std::vector<int16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

// SNR (dB) of decoded against the original (both interleaved with the same
// channel count), at the delay in sample frames that gives the best match.
inline double SnrAt(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded, int channels,
                    int delay, int64_t first, int64_t count) {
    double sig = 0, err = 0;
    for (int64_t i = first * channels; i < (first + count) * channels; ++i) {
        const double x = original[static_cast<size_t>(i)];
        const double y = decoded[static_cast<size_t>(i + static_cast<int64_t>(delay) * channels)];
        sig += x * x;
        err += (x - y) * (x - y);
    }
    return err == 0 ? 99.0 : 10.0 * std::log10(sig / err);
}

// SNR (dB) of decoded against the original (both interleaved with the same
// channel count) at the delay in sample frames that matches best, searched on a
// slice and then measured over the whole overlap except the padded tail.
inline double BestSnr(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded, int channels,
                      int maxDelay = 1600, int* delayOut = nullptr) {
    const int64_t n = static_cast<int64_t>(original.size()) / channels;
    const int64_t m = static_cast<int64_t>(decoded.size()) / channels;
    const int64_t sliceStart = std::min<int64_t>(4096, n / 4), sliceLen = std::min<int64_t>(8192, n / 2);
    if (m < sliceStart + sliceLen + maxDelay) maxDelay = static_cast<int>(std::max<int64_t>(0, m - sliceStart - sliceLen));
    int bestDelay = 0;
    double best = -1e9;
    for (int d = 0; d <= maxDelay; ++d) {
        const double snr = SnrAt(original, decoded, channels, d, sliceStart, sliceLen);
        if (snr > best) {
            best = snr;
            bestDelay = d;
        }
    }
    if (delayOut) *delayOut = bestDelay;
    const int64_t len = std::min<int64_t>(n, m - bestDelay) - 1152;
    if (len <= 0) return best;
    return SnrAt(original, decoded, channels, bestDelay, 0, len);
}

} // namespace korvane::test
