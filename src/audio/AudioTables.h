#pragma once
// Fixed tables of MPEG-1 Layer I/II audio coding, as published with the
// standard: analysis window, scale factors, quantiser classes, allocation
// tables, signal-to-noise figures, bit rates and the absolute hearing threshold
// of the psychoacoustic model.
#include <array>
#include <cstdint>

namespace korvane::audio {

constexpr int kSubbands = 32;
constexpr int kSpectrumLines = 513; // lines 0..512 of a 1024-point transform

// Analysis window C[0..511].
const std::array<float, 512>& AnalysisWindow();
// Matrixing coefficients M[i][k] = cos((2i + 1)(16 - k)pi/64), rounded to 9 decimals.
const std::array<std::array<float, 64>, 32>& AnalysisMatrix();

// 2^(1 - i/3) for i = 0..62, then 1.0E-20 for silence.
const std::array<float, 64>& ScaleFactors();

// Signal-to-noise ratio (dB) of each Layer I allocation (0..14).
extern const float kLayer1Snr[15];
// Signal-to-noise ratio (dB) by quantisation class + 1 (entry 0: nothing sent).
extern const float kLayer2Snr[18];

// One quantiser: number of steps, bits per code, codes per granule and the
// coefficients A and B (A = steps / 2^N, B = A - 1, published to 9 decimals).
struct TQuantClass {
    int32_t Steps;
    int32_t Bits;     // bits of one code (grouped rows: of the whole group)
    int32_t Group;    // 3: three codes per granule; 1: one grouped code
    int32_t CodeBits; // N: smallest n with 2^n >= steps
    double A;
    double B;
};
// Layer II quantisation classes 0..16 (3, 5, 7, 9, 15, 31, ... 65535 steps).
const TQuantClass& Layer2Class(int cls);
// Layer I allocation 1..14: 2^(a+1) - 1 steps of a + 1 bits.
const TQuantClass& Layer1Class(int allocation);

// A Layer II allocation table: per subband, the allocation field width and the
// quantisation class of every allocation index (index 0 = nothing; -1 unused).
struct TAllocTable {
    int32_t Sblimit;
    int32_t FieldBits[kSubbands];
    int8_t Class[kSubbands][16];
    int32_t Rows(int sb) const { return 1 << FieldBits[sb]; }
};
enum class EAllocTable { B2a, B2b, B2c, B2d };
const TAllocTable& AllocTable(EAllocTable which);
// The table a Layer II stream uses for a sampling rate and bit rate (kbit/s).
EAllocTable ChooseAllocTable(int32_t samplingRate, int32_t kbps, int32_t channels);

// bitrate_index of kbps for the layer and channel count, 0 when not allowed.
int32_t AllowedBitRateIndex(int layer, int channels, int32_t kbps);

// Absolute threshold of each spectrum line (linear energy in 16-bit sample units)
// for 32000, 44100 or 48000 Hz.
const std::array<float, kSpectrumLines>& AbsoluteThreshold(int32_t samplingRate);

} // namespace korvane::audio
