#pragma once
// Rate control of one video encode: the bit budget of every GOP in every mode,
// picture targets and bit debt, the quantiser of every macroblock, the VBV model
// with its stuffing and vbv_delay, the two-pass records and the log lines.
//
// Call order for one picture (all bit positions are the writer's total bits):
//   BeginPicture      before anything of the picture is written; returns the zero
//                     stuffing (bytes) to put first
//   PictureStartCode  right after the picture start code; returns vbv_delay
//   PictureDataStart  after the picture header and its extensions
//   MacroblockQuantiser once per macroblock, in order
//   EndPicture        after the last macroblock
// GOPs are bracketed by BeginGOP / EndGOP; the encode by BeginEncode (or
// BeginAnalysisPass / EndAnalysisPass for the first pass of two-pass VBR) and
// EndEncodeStuffingBits before the sequence end code.
#include "video/ratecontrol/RateBudget.h"
#include "video/ratecontrol/RateControlTypes.h"
#include "video/ratecontrol/TwoPassRecords.h"
#include "video/ratecontrol/VbvModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace korvane {

class TRateControl {
public:
    // One log line; nullptr asks for an empty line.
    using TLogSink = std::function<void(const char* line)>;

    TRateControl(const TRateControlSettings& settings, TLogSink log);
    ~TRateControl();

    const TRateControlSettings& Settings() const { return settings_; }

    // Resets the rate state. After an analysis pass the second pass reads the
    // allocated GOP rates in order.
    void BeginEncode();
    // Starts the first pass of two-pass VBR with a fresh record file in the
    // folder (the system temporary folder when it does not exist).
    void BeginAnalysisPass(const std::string& tempFolder);
    // The same over a caller-supplied record store.
    void BeginAnalysisPass(std::unique_ptr<TTwoPassRecords> records);
    void EndAnalysisPass();
    bool InAnalysisPass() const { return firstPass_; }
    TTwoPassRecords* Records() { return records_.get(); }

    // The mode and rate a new GOP list starts with, before overrides.
    TRateMode InitialGopMode() const { return settings_.mode; }
    double InitialGopRate() const { return settings_.averageRate; }
    // The rate the macroblock weighting of a GOP list should use.
    double PlanningRate(double listRate) const;

    struct TGopInfo {
        TRateMode mode = TRateMode::CBR; // the list's mode (overrides applied)
        double rate = 0;                 // the list's rate, bit/s
        double cqQuality = 0;            // the list's CQ quality
        double framePeriods = 0;         // display frame periods of the list
        double weightSum = 0;            // sum of W_p over the list
        bool endOfStream = false;        // the stream's last list
    };
    // Starts a GOP list (in the real-time modes: a GOP header) at totalBits.
    void BeginGOP(const TGopInfo& gop, int64_t totalBits);
    // Ends it: the "Current bitrate" line, the sequence text line when given, an
    // empty line; in the first pass also the GOP's record. A list that does not
    // complete its GOP (the real-time modes hand over one per reference picture)
    // ends nothing: the GOP goes on with the next list.
    void EndGOP(int64_t totalBits, const std::string& gopSequenceText = std::string(), bool complete = true);

    struct TPictureInfo {
        TPictureType type = TPictureType::I;
        bool repeatFirstField = false;
        int64_t displayNumber = 0;
        double frameQuality = 1.0;
        double weight = 0;   // W_p (ignored in the real-time modes when macroblocks are empty)
        double activity = 0; // A_p
        // Bytes of headers that will precede the picture's data (start code,
        // and sequence/GOP headers on the first picture of a GOP).
        int32_t leadingHeaderBytes = 0;
        // Per-macroblock bit and quantiser weights in coding order; empty means
        // all macroblocks alike.
        std::span<const TMacroblockRateStats> macroblocks;
    };
    int32_t BeginPicture(const TPictureInfo& picture, int64_t totalBits);
    uint16_t PictureStartCode(int64_t totalBits);
    void PictureDataStart(int64_t totalBits);
    // Quantiser value (>= 1) for macroblock index; map it with QuantiserCodeRoundDown.
    int32_t MacroblockQuantiser(int32_t index, bool intra, int64_t totalBits);
    // True when the macroblock just given a quantiser must also drop its
    // coefficients (intra: all but DC) so the picture still fits its buffer.
    bool DropCoefficients() const { return drop_; }

    struct TPictureResult {
        int32_t targetBits = 0;
        int32_t codedBits = 0;
        int32_t overflowBits = 0; // total bits beyond the planned position
        int32_t vbvSize = 0;
        int32_t vbvFullness = 0; // bytes after the picture's removal
    };
    TPictureResult EndPicture(int64_t totalBits);
    // First pass: the distortion of the picture just coded.
    void AddPictureDistortion(double distortion);

    // A repeat picture (frame-rate divisor) at its start code: advances the
    // buffer and the display time, returns vbv_delay.
    uint16_t RepeatPictureStartCode(TPictureType type, int64_t totalBits);

    // Zero stuffing (bits) to put before the sequence end code at totalBits.
    int64_t EndEncodeStuffingBits(int64_t totalBits) const;

    // Summary values.
    int32_t VbvUnderflows() const { return vbv_.Underflows(); }
    int32_t VbvOverflows() const { return vbv_.Overflows(); }
    long double ElapsedSeconds() const { return elapsed_; }
    int32_t CodedPictures() const { return coded_; }
    int64_t Debt() const { return debt_; }
    double Complexity() const { return complexity_; }
    const TVbvModel& Vbv() const { return vbv_; }
    // Current picture's planned targets after the VBV trim (before the header).
    int32_t UpperTarget() const { return plannedUpper_; }
    int32_t LowerTarget() const { return plannedLower_; }
    double BaseQuantiser() const { return q_; }
    double BaseLowerQuantiser() const { return q2_; }

private:
    void Log(const std::string& line);
    void ResetState();
    // Factor on the quantiser that keeps the rest of the picture within its buffer.
    double GuardScale(int32_t index, int64_t totalBits);

    TRateControlSettings settings_;
    TLogSink log_;
    std::unique_ptr<TTwoPassRecords> records_;
    bool firstPass_ = false;
    bool secondPass_ = false;
    // Second pass with twoPassCarry: bits allocated to the lists so far, and the
    // stream's bit count when the first of them began (−1 = none yet).
    long double twoPassAllocated_ = 0;
    int64_t twoPassStartBits_ = -1;

    // GOP state.
    TRateMode gopMode_ = TRateMode::CBR;
    double gopRate_ = 0;
    double cqQuality_ = 0;
    long double gopDuration_ = 0;
    double gopFramePeriods_ = 0;
    double gopWeightSum_ = 0;
    int64_t gopBudget_ = 0;
    int32_t gopPictures_ = 0;
    int32_t gopCount_ = 0;
    bool gopOpen_ = false; // a GOP's first list has begun and its last has not ended
    int64_t bitsAtGopStart_ = 0;
    long double timeAtGopStart_ = 0;
    double distortionMax_ = 1.0;
    double distortionSum_ = 0;

    // Encode state.
    int32_t coded_ = 0;
    long double elapsed_ = 0;
    double complexity_ = 300;
    int64_t debt_ = 0;
    TVbvModel vbv_;

    // Picture state.
    TPictureInfo picture_;
    std::vector<double> prefixWeight_;
    std::vector<double> bitWeight_, quantWeight_;
    double pictureWeight_ = 0;
    int64_t share_ = 0;
    int32_t upper_ = 0, lower_ = 0;
    int32_t plannedUpper_ = 0, plannedLower_ = 0;
    int64_t expected_ = 0;
    int64_t pictureStart_ = 0;
    int64_t dataStart_ = 0;
    int64_t stuffingBits_ = 0;
    double k_ = 1;
    double q_ = 0, q2_ = 0;
    double r_ = 0.8, r2_ = 0.8;
    double eSum_ = 0;
    int32_t eCount_ = 0;
    double diffusion_ = 0;
    TCqQuantisers cq_;
    // Underflow guard: the stream position the picture's data must end before.
    int64_t guardLimit_ = 0;
    bool guardActive_ = false;
    bool drop_ = false;
};

} // namespace korvane
