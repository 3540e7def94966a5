#pragma once
// Audio volume normalisation: the peak of an audio reader's range and the Volume
// that brings it to a target level; the sample window of the source-range waveform.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace korvane {

class TAudioReader;
struct TPCMFormat;

class EAudioNormalizeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Full-scale magnitude of a sample width: 8 bits 128, 16 bits 32768, 32 bits 2^30.
int64_t FullScaleMagnitude(int32_t bitsPerSample);

// Largest sample magnitude in n whole sample frames of PCM (8-bit unsigned, 16/32-bit signed).
int64_t PeakOfSamples(const uint8_t* data, int64_t frames, const TPCMFormat& format);

// Scans the reader's range in blocks of 32768 bytes. progress(frames read, frames
// total) is called after every block; returning false aborts and gives -1.
// Raises EAudioNormalizeError for a format it cannot scan.
int64_t MeasureAudioPeak(TAudioReader& reader, const std::function<bool(int64_t, int64_t)>& progress = {});

// Volume for a target percentage (0..100): target / 100 * full scale / peak, or the
// plain fraction for a silent source. Raises EAudioNormalizeError
// "The volume need to be set between 0 and 100%." outside the range.
double NormalizedVolume(double targetPercent, int64_t peak, int32_t bitsPerSample);

// The normalise step of the audio effect settings: measures the peak once per object
// and turns targets into Volume.
class TAudioNormalizer {
public:
    explicit TAudioNormalizer(TAudioReader& reader) : reader_(reader) {}
    // Returns the Volume, or false when the measurement was aborted (peak stays unmeasured).
    bool Normalize(double targetPercent, double& volume,
                   const std::function<bool(int64_t, int64_t)>& progress = {});
    int64_t Peak() const { return peak_; }
    int32_t Measurements() const { return measurements_; }

private:
    TAudioReader& reader_;
    int64_t peak_ = -1;
    int32_t measurements_ = 0;
};

// The source-range waveform: the first sample frame and count shown for picture f at
// an audio offset in milliseconds, and one peak per pixel column.
struct TWaveformWindow {
    int64_t First = 0;
    int64_t Count = 0;
};
// Count 0 when the video rate is not positive (no waveform).
TWaveformWindow WaveformWindow(int64_t picture, double offsetMs, double videoRate, int32_t sampleRate);
// Peaks of the window split into columns; stereo uses |(l + r) / 2|, 32-bit samples
// are divided by 32768 and 8-bit ones become (s - 128) * 256.
std::vector<int32_t> WaveformColumns(TAudioReader& reader, const TWaveformWindow& window, int32_t columns);

} // namespace korvane
