#pragma once
// kvenc's settings and its option table. Later front-end features add rows to
// the table in KvencOptions.cpp; nothing else needs to change to accept them.
#include "audio/AudioEncodeFront.h"

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane::kvenc {

struct TKvencSettings {
    std::string Input; // "-" for standard input
    std::string Output;
    std::string Recon; // raw planar reconstruction, empty = none
    bool Demo = false;
    int32_t DemoWidth = 720, DemoHeight = 480;
    int64_t MaxFrames = -1; // -1: all (the demo makes 60)
    bool Stats = false;
    bool Verbose = false;
    bool Help = false;

    int VideoType = 2; // 1 or 2
    std::optional<int32_t> FrameRate;
    std::optional<int32_t> Aspect;
    std::optional<int32_t> Chroma; // 1 = 4:2:0, 2 = 4:2:2
    int32_t DCPrecision = 8;
    std::optional<uint8_t> EncodeMode;
    int32_t GopI = 1, GopP = 4, GopB = 2;
    int32_t SeqInterval = 1;
    bool ClosedGop = false;
    int32_t Quantiser = 4;
    bool FloatDCT = false;
    std::optional<std::string> Comment;
    bool SVCD = false;
    std::optional<int32_t> Profile, Level;
    std::optional<int64_t> MaxBitRate; // bit/s
    uint8_t Tune = 0;                  // MPEGVideoEncoder_Tune_*
    uint8_t MotionSpeed = 2;           // MotionSearchSpeed: fast 0 .. estimate 5
    bool AlwaysHalfPel = false;
    bool FullPelOnly = false;
    std::string Cpu = "auto"; // kernel set: c, sse2, avx2, auto

    // Audio and system streams.
    std::string AudioInput;            // WAVE file for -a, empty = none
    TAudioEncodeOptions Audio;         // encoder options of the audio stream
    bool DemoAudio = false;            // the built-in test tone with --demo
    std::optional<int32_t> SystemType; // TMPEGSystemEncoder_StreamType; unset = plain video stream
    std::string Ac3Input;              // an existing AC-3 elementary stream to multiplex
    bool Lpcm = false;                 // the audio goes in as 16-bit LPCM (DVD), not Layer II

    // Long names of the options given on the command line, for defaults that
    // depend on what the user left open.
    std::set<std::string> Given;
    // Rate control (--rc and its rates; absent: the fixed quantiser).
    bool QuantiserGiven = false;
    std::optional<std::string> RateControl;
    std::optional<int64_t> BitRate, MinBitRate; // bit/s
    std::optional<double> Quality, QualityP, QualityB;
    std::optional<int32_t> VBVBytes;
    bool Padding = false;

    // Planning and threads.
    std::string Overrides;      // per-frame override list file, empty = none
    bool SceneChange = false;   // the encoder's own scene-change test
    bool Pipeline = false;      // encode thread
    int32_t AnalyzeThreads = 0; // analyse sub-threads
};

// Bad command lines raise this with a message for the user.
class EKvencUsage : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses argv[1..]; raises EKvencUsage.
TKvencSettings ParseKvencOptions(const std::vector<std::string>& args);
std::string KvencUsageText();

} // namespace korvane::kvenc
