#pragma once
// Psychoacoustic model: signal-to-mask ratio per subband from a 1024-line
// spectrum, an unpredictability measure, spreading over partitions of about a
// third of a Bark and a tonality-weighted masking threshold.
#include "audio/AudioTables.h"

#include <array>
#include <cstdint>
#include <vector>

namespace korvane::audio {

// Real 1024-point transform: re[0..512], im[0..512] of input[0..1023].
void RealFFT1024(const double* input, double* re, double* im);
// The same with two-lane vectors only, whatever the processor (the wide path
// must give the same bits).
void RealFFT1024Narrow(const double* input, double* re, double* im);

class TPsycAnalyzer_Layer12 {
public:
    static constexpr int kMaxPartitions = 63;

    // layer 1 or 2; samplingRate 32000, 44100 or 48000.
    TPsycAnalyzer_Layer12(int layer, int32_t samplingRate);

    // Layer I: the 448-sample window (64 samples of the previous frame, then the
    // 384 of this one); Layer II: the 1152 samples of the frame. Channel 0 is
    // analysed before channel 1 in every frame.
    void Analyse(const int32_t* samples, int channel, float smr[kSubbands]);

    int PartitionCount() const { return partitions_; }
    int PartitionOfLine(int line) const { return partitionOfLine_[line]; }
    double PartitionBark(int p) const { return bval_[p]; }
    // Tonality of the last step's partition containing line: ctb/ecb (small = tonal).
    double LastTonality(int partition) const { return lastTonality_[partition]; }

private:
    struct TChannel {
        std::vector<double> history;
        double r[2][kSpectrumLines];
        double pre[2][kSpectrumLines]; // unit phasor of each line (cos, sin of its phase)
        double pim[2][kSpectrumLines];
        double lthr[kSpectrumLines];
    };

    void Step(const int32_t* input, TChannel& ch, bool toggle, float smr[kSubbands]);
    // 10^(-snr/10) of a partition, the SNR raised to the floor of its band.
    double MaskFactor(double snr, int partition) const;

    int layer_;
    int flush_, windowLength_, kept_;
    int partitions_ = 0;
    int newIndex_ = 0, oldIndex_ = 1;
    std::array<float, 1024> window_{};
    const std::array<float, kSpectrumLines>* absthr_;
    std::array<int, kSpectrumLines> partitionOfLine_{};
    std::array<double, kMaxPartitions> bval_{};
    std::array<int, kMaxPartitions> lines_{};
    std::array<std::array<float, kMaxPartitions>, kMaxPartitions> spread_{};
    std::array<int, kMaxPartitions> spreadLo_{}, spreadHi_{};
    std::array<int, kMaxPartitions> firstLine_{};
    // The spreading again by source partition b: spreadByB_[b][a], a padded to
    // 64 with zeros, and the b range of each group of four a.
    static constexpr int kPartitionSlots = 64;
    alignas(16) std::array<std::array<double, kPartitionSlots>, kMaxPartitions> spreadByB_{};
    std::array<int, kPartitionSlots / 4> groupLo_{}, groupHi_{};
    std::array<float, kMaxPartitions> rnorm_{};
    std::array<float, kMaxPartitions> minval_{};
    std::array<double, kMaxPartitions> tonalFactor_{}, noiseFactor_{}; // MaskFactor at both ends
    std::array<double, kMaxPartitions> lastTonality_{};
    TChannel channels_[2];
};

} // namespace korvane::audio
