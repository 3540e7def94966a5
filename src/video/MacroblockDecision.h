#pragma once
// Per-macroblock decisions of predicted pictures: prediction direction, frame
// or field prediction, the zero-vector and intra tests, the DCT type, the
// statistics rate control weighs, and the picture's f_codes.
#include "video/PredictionSearch.h"
#include "video/VideoConfig.h"
#include "video/VideoFrame.h"
#include "video/kernels/FuncSet.h"
#include "video/pipeline/PipelineThreads.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane {

// Macroblock information flags (the low five are the macroblock_type bits).
enum : uint16_t {
    MBInfo_Intra = 0x001,
    MBInfo_Pattern = 0x002,
    MBInfo_Backward = 0x004,
    MBInfo_Forward = 0x008,
    MBInfo_Quant = 0x010,
    MBInfo_FieldDCT = 0x200,
    MBInfo_LargeMotion = 0x400,
    MBInfo_NoResidual = 0x800,
};
enum : uint8_t { MotionType_Field = 1, MotionType_Frame = 2 };

// Variance statistic of a macroblock (source or residual).
struct TMacroblockStatistic {
    float VarianceSum = 0;
    float Hi = 0;
    float Lo = 0;
    int64_t SumSq = 0;
};

// Vectors of one direction, in half-pels. Field vectors: vertical in half field lines.
struct TMacroblockVectors {
    int32_t X = 0, Y = 0;
    int32_t FieldSelect[2] = {0, 1};
    int32_t FX[2] = {0, 0}, FY[2] = {0, 0};
};

struct TMacroblockInfo {
    uint16_t Flags = MBInfo_Intra;
    uint8_t MotionType = MotionType_Frame;
    TMacroblockVectors Vectors[2]; // 0 forward, 1 backward
    int32_t Cost[2] = {-1, -1};    // best search SAD per direction
    TMacroblockStatistic Stats;    // source for intra, residual of the chosen prediction otherwise
};

// The decisions of one picture.
struct TMPEGVideoMacroblockDecision {
    std::vector<TMacroblockInfo> Macroblocks;
    int FCode[2][2] = {{15, 15}, {15, 15}}; // [forward/backward][horizontal/vertical]
};

// Statistics helpers (8 x 8 luma blocks; variance = Σx²/64 − (Σx/64)²).
// pred == nullptr measures the source itself.
TMacroblockStatistic FrameStatistic(const TMPEGVideoEncodeFuncSet& fs, const uint8_t* src, int32_t stride,
                                    const uint8_t* pred, int32_t predStride);
// Field-organised: source rule (twice the smaller field) or residual rule.
TMacroblockStatistic FieldStatistic(const TMPEGVideoEncodeFuncSet& fs, const uint8_t* src, int32_t stride,
                                    const uint8_t* pred, int32_t predStride);

// f_codes of a decided picture (MPEG-1: one range for both components).
void ChooseFCodes(TMPEGVideoMacroblockDecision& d, int pictureType, bool mpeg2);

// Intra-bias factor: max(1, 0.3 × luma area × frame rate / target rate); 1 without a target.
double IntraBiasFactor(const TMPEGVideoEncodeParams& params, int64_t targetBitRate);

// The searchers of one picture, one per available direction.
struct TPictureSearchers {
    std::unique_ptr<TPredictionSearch> Fwd, Bwd;
};

class TMPEGVideoMacroblockDecider {
public:
    TMPEGVideoMacroblockDecider(const TMPEGVideoEncodeParams& params, const TMPEGVideoEncodeFuncSet& funcs);
    // Decides every P and B picture of a list (coded order, references set) and
    // stores the result in each picture's Decision.
    void DecideGOP(TMPEGVideoFrameInfoList& gop, double intraBias) const;
    // Decides one P or B picture; displayOrder (may be empty) holds the pictures
    // around it for tracking searches.
    void Decide(const TMPEGVideoFrameInfo& frame, double intraBias, TMPEGVideoMacroblockDecision& out,
                TPredictionSearchFrames& frames,
                const std::vector<const TMPEGVideoFrameInfo*>& displayOrder) const;
    void Decide(const TMPEGVideoFrameInfo& frame, double intraBias, TMPEGVideoMacroblockDecision& out) const;

private:
    TPictureSearchers MakeSearchers(const TMPEGVideoFrameInfo& frame, TPredictionSearchFrames& frames,
                                    const std::vector<const TMPEGVideoFrameInfo*>& displayOrder) const;
    void DecideProgressive(const TMPEGVideoFrameInfo& frame, TPictureSearchers& searchers,
                           TMPEGVideoMacroblockDecision& out) const;
    void DecideInterlaced(const TMPEGVideoFrameInfo& frame, TPictureSearchers& searchers, double intraBias,
                          TMPEGVideoMacroblockDecision& out) const;

    const TMPEGVideoEncodeParams& p_;
    const TMPEGVideoEncodeFuncSet& fs_;
    // Macroblock arrays of finished decisions, reused for later pictures (fresh
    // arrays cost page faults on every picture). Shared with the decisions'
    // deleters, which may run after the decider is gone.
    std::shared_ptr<TMBInfoListPool<TMacroblockInfo>> arrays_;
};

// Luma prediction of a macroblock into a 16 × 16 buffer (stride 16) from the
// given reference pictures (either may be null when unused by the flags).
void PredictLuma(const TMPEGVideoEncodeFuncSet& fs, const TMacroblockInfo& mb,
                 const TMPEGVideoEncoder_YUVImage* fwd, const TMPEGVideoEncoder_YUVImage* bwd, int32_t x,
                 int32_t y, uint8_t* pred);
// Chroma prediction into two buffers of stride 8 (8 or 16 rows).
void PredictChroma(const TMPEGVideoEncodeFuncSet& fs, const TMacroblockInfo& mb,
                   const TMPEGVideoEncoder_YUVImage* fwd, const TMPEGVideoEncoder_YUVImage* bwd, int32_t x,
                   int32_t y, uint8_t* predCb, uint8_t* predCr);

} // namespace korvane
