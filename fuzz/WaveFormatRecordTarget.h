#pragma once
// The fuzz body for wave format records (a job's AVI and WAVE output formats, and
// the command line's --audio-format text), shared by the fuzz program and the
// corpus test: a record that is accepted must survive a round trip and drive the
// audio encoder over a short burst of sound. Any exception with a message is a
// refusal; a crash, a sanitizer report or a broken promise (abort) is a finding.
#include "job/outputs/ACMEncoder.h"

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace korvane::fuzz {

// Returns true when the input was accepted as a record.
inline bool RunWaveFormatRecordInput(const uint8_t* data, size_t size) {
    if (size > 4096) return false;
    const std::vector<uint8_t> bytes(data, data + size);
    TWaveFormatRecord text;
    std::string problem;
    if (WaveFormatFromText(std::string(bytes.begin(), bytes.end()), text, problem)) {
        if (ParseWaveFormatRecord(text.Bytes()).Bytes() != text.Bytes()) std::abort();
    } else if (problem.empty()) {
        std::abort();
    }
    try {
        const TWaveFormatRecord f = ParseWaveFormatRecord(bytes);
        if (ParseWaveFormatRecord(f.Bytes()).Bytes() != f.Bytes()) std::abort();
        if (f.Channels < 1 || f.Channels > 2) std::abort();
        TPCMFormat source;
        source.Channels = 2;
        source.SamplesPerSec = 44100;
        source.BitsPerSample = 16;
        if (!AudioCodecAvailable(f.FormatTag)) return true;
        TACMEncoder encoder(source, f);
        std::vector<int16_t> samples(2 * 2000);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>((i * 7919) & 0x7FFF);
        int64_t frames = 0;
        const TACMEncoder::TOutput sink = [&](const uint8_t* out, int32_t bytesOut, int64_t count) {
            if (bytesOut < 0 || (bytesOut > 0 && !out) || count < 0) std::abort();
            frames += count;
        };
        encoder.Write(reinterpret_cast<const uint8_t*>(samples.data()), 2000, sink);
        encoder.Finish(sink);
        // 2000 samples at 44.1 kHz are about this many at the destination's rate.
        const int64_t expected = int64_t(2000) * f.SamplesPerSec / 44100;
        if (encoder.IsPCM() && (frames < expected - 64 || frames > expected + 64)) std::abort();
        return true;
    } catch (const std::exception&) {
        return false; // refused with a message: fine
    }
}

} // namespace korvane::fuzz
