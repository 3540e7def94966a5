#pragma once
// Coding of P and B pictures from their macroblock decisions: motion
// compensation from the reconstructed references, non-intra transform and
// quantisation, coded block pattern, skipped macroblocks, motion-vector coding,
// and reconstruction with the decoder's arithmetic.
#include "video/IntraCoding.h"
#include "video/MacroblockDecision.h"
#include "video/MotionVectorCoding.h"
#include "video/RateControl.h"
#include "video/VideoSyntax.h"

namespace korvane {

// One predicted macroblock after prediction, transform and quantisation.
struct alignas(32) TPredictedMacroblock {
    uint8_t PredY[256];    // 16 × 16, stride 16
    uint8_t PredC[2][128]; // Cb, Cr: 8 wide, 8 or 16 rows
    int16_t Coefs[8][64];
    int16_t Levels[8][64];
    bool DCOnly[8];
    uint32_t Pattern = 0; // bit (blocks − 1 − b) for each coded block b
    int32_t Quantiser = 1;

    // Codes the prediction alone (a picture about to overrun its buffer).
    void DropResidual() { Pattern = 0; }
};

// Counts of what the coder wrote, for tests and logs.
struct TPredictedPictureCounts {
    int32_t Intra = 0, Skipped = 0, NoMotion = 0, Forward = 0, Backward = 0, Bidirectional = 0;
    int32_t FieldPredicted = 0, FieldDCT = 0;
    TPredictedPictureCounts& operator+=(const TPredictedPictureCounts& o) {
        Intra += o.Intra;
        Skipped += o.Skipped;
        NoMotion += o.NoMotion;
        Forward += o.Forward;
        Backward += o.Backward;
        Bidirectional += o.Bidirectional;
        FieldPredicted += o.FieldPredicted;
        FieldDCT += o.FieldDCT;
        return *this;
    }
};

class TMPEGVideoPredictedCoder {
public:
    TMPEGVideoPredictedCoder(const TMPEGVideoEncodeParams& params, const TMPEGVideoEncodeFuncSet& funcs,
                             const TQuantizerTables& tables, const TMPEGVideoIntraCoder& intra);

    // Codes the slices of a P or B picture (its headers are already written).
    // The references' reconstructions must exist; frame.Reconstructed is filled
    // when present.
    TPredictedPictureCounts EncodePicture(TMPEGVideoFrameInfo& frame,
                                          const TMPEGVideoMacroblockDecision& decision,
                                          TMPEGVideoSyntaxWriter& writer, TMPEGVideoRateControl& rateControl,
                                          bool alternateScan, bool floatDCT);

    // Prediction, residual, transform and quantisation at code q (raised by the
    // overflow rule); NoResidual macroblocks get an empty pattern.
    void Analyse(const TMPEGVideoFrameInfo& frame, const TMacroblockInfo& info, int32_t mbx, int32_t mby,
                 int32_t q, bool floatDCT, TPredictedMacroblock& mb, bool alternateScan = false) const;
    // Prediction plus the dequantised residual into image.
    void Reconstruct(const TPredictedMacroblock& mb, bool fieldDCT, TMPEGVideoEncoder_YUVImage& image,
                     int32_t mbx, int32_t mby) const;

private:
    struct TRdMacroblockChoice {
        bool Intra = false;          // imb holds the intra coding
        bool UseAlternative = false; // rdAlternative_ replaces the decided prediction (mb holds it)
    };
    // Codes the macroblock as decided and in the other mode (intra or the best
    // searched prediction) and keeps the one of lower distortion + lambda × bits;
    // a predicted macroblock also loses its residual where that costs less.
    TRdMacroblockChoice ChooseByRd(const TMPEGVideoFrameInfo& frame,
                                   const TMPEGVideoMacroblockDecision& decision, const TMacroblockInfo& info,
                                   int32_t mbx, int32_t mby, int32_t q, bool floatDCT, bool alternateScan,
                                   bool sliceEdge, const TSliceCodingState& state,
                                   const TMotionPredictors& pmv, bool prevValid,
                                   const TMacroblockInfo* prevInfo, uint16_t prevDirections);
    // Distortion + lambda × bits of mb coded with info's prediction; also the
    // same without residual (noResidual) and whether that would be skipped.
    double InterCost(const TMacroblockInfo& info, const TPredictedMacroblock& mb, int pictureType,
                     const TMPEGVideoMacroblockDecision& decision, const TMotionPredictors& pmv,
                     int32_t previousQuantiser, bool skippable, double lambda, bool alternateScan,
                     double& noResidual) const;
    void WriteBlocks(TMPEGVideoSyntaxWriter& writer, const TPredictedMacroblock& mb,
                     bool alternateScan) const;
    void WriteVectors(TMPEGVideoSyntaxWriter& writer, const TMacroblockInfo& info, int s, const int fcode[2],
                      TMotionPredictors& pmv) const;
    const uint8_t* PredPlane(const TPredictedMacroblock& mb, int plane) const {
        return plane == 0 ? mb.PredY : mb.PredC[plane - 1];
    }

    const TMPEGVideoEncodeParams& p_;
    const TMPEGVideoEncodeFuncSet& fs_;
    const TQuantizerTables& t_;
    const TMPEGVideoIntraCoder& intra_;
    TMacroblockLayout layout_;     // blocks in the picture
    TMacroblockLayout predLayout_; // the same blocks in the prediction buffers
    uint8_t scanTransposed_[2][64];
    std::unique_ptr<TIntraMacroblock> intraMb_;
    std::unique_ptr<TPredictedMacroblock> mb_;
    TMacroblockInfo rdAlternative_;
};

} // namespace korvane
