/*
 * Codes the macroblocks of P and B pictures from their decisions. EncodePicture walks the
 * macroblocks in raster order. When rate-distortion decisions are on, ChooseByRd compares the
 * predicted candidate with an intra candidate and leaves the winner's analysis in the shared mb_
 * or intraMb_ buffers, which EncodePicture then writes without analysing again. Analyse forms the
 * prediction, residual, transform and quantised levels; Reconstruct, WriteBlocks and InterCost
 * consume that same state. The slice state and motion predictors carried along a slice are updated
 * in the order the bitstream is written.
 */
#include "video/PredictedCoding.h"

#include "video/RdDecision.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace korvane {

namespace {
// The prediction buffers are 16 luma and 8 chroma samples wide, so their layout takes the
// picture's format with those widths, giving block offsets and strides inside PredY and PredC.
TMacroblockLayout PredictionBufferLayout(const TMPEGVideoEncoder_ImageFormat& f) {
    TMPEGVideoEncoder_ImageFormat local = f;
    local.Width = 16;
    local.ChromaWidth = 8;
    return MakeMacroblockLayout(local);
}

// Two macroblocks match for B-picture skipping only with identical direction flags and equal frame
// vectors in every used direction; field vectors are not compared, so callers first require frame
// motion on both.
bool SameVectors(const TMacroblockInfo& a, uint16_t aFlags, const TMacroblockInfo& b, uint16_t bFlags) {
    if (aFlags != bFlags) return false;
    for (int s = 0; s < 2; ++s) {
        if (!(aFlags & (s == 0 ? MBInfo_Forward : MBInfo_Backward))) continue;
        if (a.Vectors[s].X != b.Vectors[s].X || a.Vectors[s].Y != b.Vectors[s].Y) return false;
    }
    return true;
}
} // namespace

TMPEGVideoPredictedCoder::TMPEGVideoPredictedCoder(const TMPEGVideoEncodeParams& params,
                                                   const TMPEGVideoEncodeFuncSet& funcs,
                                                   const TQuantizerTables& tables,
                                                   const TMPEGVideoIntraCoder& intra)
    : p_(params), fs_(funcs), t_(tables), intra_(intra), layout_(MakeMacroblockLayout(params.ImageFormat)),
      predLayout_(PredictionBufferLayout(params.ImageFormat)), intraMb_(std::make_unique<TIntraMacroblock>()),
      mb_(std::make_unique<TPredictedMacroblock>()) {
    // scanTransposed_ maps each scan position to the raster index with row and column swapped,
    // e.g. natural 1 (row 0, column 1) becomes 8. Levels are read through this table when writing
    // and when costing blocks.
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 64; ++i) {
            const int natural = kScanOrder[s][i];
            scanTransposed_[s][i] = static_cast<uint8_t>((natural % 8) * 8 + natural / 8);
        }
}

void TMPEGVideoPredictedCoder::Analyse(const TMPEGVideoFrameInfo& frame, const TMacroblockInfo& info,
                                       int32_t mbx, int32_t mby, int32_t q, bool floatDCT,
                                       TPredictedMacroblock& mb, bool alternateScan) const {
    // An absent reference gives null; the prediction helpers accept null for a direction the flags
    // leave unused.
    const TMPEGVideoEncoder_YUVImage* fwd = frame.Forward ? frame.Forward->Reconstructed.get() : nullptr;
    const TMPEGVideoEncoder_YUVImage* bwd = frame.Backward ? frame.Backward->Reconstructed.get() : nullptr;
    const int32_t x = 16 * mbx, y = 16 * mby;
    PredictLuma(fs_, info, fwd, bwd, x, y, mb.PredY);
    PredictChroma(fs_, info, fwd, bwd, x, y, mb.PredC[0], mb.PredC[1]);
    mb.Pattern = 0;
    // The quantiser is clamped to the code range 1..31 before it indexes any table.
    q = std::clamp(q, 1, 31);
    mb.Quantiser = q;
    const int blocks = layout_.Blocks;
    // DCOnly is cleared before the early return, so a NoResidual macroblock leaves Pattern 0 with
    // only its prediction formed.
    std::fill(mb.DCOnly, mb.DCOnly + 8, false);
    if (info.Flags & MBInfo_NoResidual) return;

    const bool fieldDCT = (info.Flags & MBInfo_FieldDCT) != 0;
    // Source and prediction take matching frame or field block places, so each residual block
    // pairs the same samples.
    const TBlockPlace* places = fieldDCT ? layout_.Field : layout_.Frame;
    const TBlockPlace* predPlaces = fieldDCT ? predLayout_.Field : predLayout_.Frame;
    for (int b = 0; b < blocks; ++b) {
        const TBlockPlace& pl = places[b];
        const TBlockPlace& pp = predPlaces[b];
        fs_.FetchResidual8x8(mb.Coefs[b], MacroblockOrigin(*frame.Source, pl.plane, mbx, mby) + pl.offset,
                             pl.stride, PredPlane(mb, pp.plane) + pp.offset, pp.stride);
        if (floatDCT) fs_.FDCTFloat(mb.Coefs[b], mb.Coefs[b]);
    }
    // The integer transform runs once over all blocks after the fetch loop, while the float path
    // transforms each block as it is fetched.
    if (!floatDCT) fs_.FDCTIntBlocks(mb.Coefs[0], mb.Coefs[0], blocks);
    // Raise q until every level fits its range.
    if (q < 31) {
        // q becomes the larger of its own value and the code QuantCodeRoundUp gives for the value
        // found from the coefficients, so it can rise but never fall below rate control's choice;
        // at 31 the check is skipped.
        const int32_t value = SmallestNonIntraQuantValue(fs_, t_, &mb.Coefs[0][0], blocks);
        q = std::max(q, QuantCodeRoundUp(value, p_.MPEG2));
    }
    mb.Quantiser = q;
    const TRdSettings& rd = intra_.Rd();
    // B pictures and reference pictures use separate strengths; a strength of zero turns
    // rate-distortion quantisation off and lambda stays 0.
    const double strength =
        frame.PictureType == MPEGVideoEncoder_PictureType_B ? rd.NonIntraStrength : rd.ReferenceStrength;
    const bool rdq = rd.Quantise && strength > 0;
    const double lambda = rdq ? RdLambda(t_, q, strength) : 0.0;
    for (int b = 0; b < blocks; ++b) {
        int32_t total = QuantizeNonIntraBlock(fs_, t_, q, mb.Levels[b], mb.Coefs[b]);
        // Requantisation runs only on blocks that still have levels, and it may return zero, in
        // which case the block drops out of the pattern.
        if (rdq && total != 0)
            total = RdQuantizeBlock(intra_.RdCosts(), t_, q, false, 0, scanTransposed_[alternateScan ? 1 : 0],
                                    lambda, rd.BlockOverheadBits, mb.Coefs[b], mb.Levels[b]);
        if (total == 0) continue;
        // Block 0 takes the highest pattern bit: with 6 blocks, block 0 sets bit 5 (32) and block
        // 5 sets bit 0.
        mb.Pattern |= 1u << (blocks - 1 - b);
        // DCOnly marks blocks whose returned total equals the magnitude of level 0; Reconstruct
        // uses it for a flat shortcut.
        mb.DCOnly[b] = total == std::abs(static_cast<int32_t>(mb.Levels[b][0]));
    }
}

void TMPEGVideoPredictedCoder::Reconstruct(const TPredictedMacroblock& mb, bool fieldDCT,
                                           TMPEGVideoEncoder_YUVImage& image, int32_t mbx,
                                           int32_t mby) const {
    const int blocks = layout_.Blocks;
    const TBlockPlace* places = fieldDCT ? layout_.Field : layout_.Frame;
    const TBlockPlace* predPlaces = fieldDCT ? predLayout_.Field : predLayout_.Frame;
    alignas(32) int16_t rec[64];
    for (int b = 0; b < blocks; ++b) {
        const TBlockPlace& pl = places[b];
        const TBlockPlace& pp = predPlaces[b];
        uint8_t* dst = MacroblockOrigin(image, pl.plane, mbx, mby) + pl.offset;
        const uint8_t* pred = PredPlane(mb, pp.plane) + pp.offset;
        // An uncoded block stores the prediction unchanged, through AddConst8x8 with 0.
        if (!(mb.Pattern & (1u << (blocks - 1 - b)))) {
            fs_.AddConst8x8(dst, pl.stride, pred, pp.stride, 0);
            continue;
        }
        if (mb.DCOnly[b]) {
            // A lone DC level adds a constant, (8 × value + 32) >> 6. E.g. value 40 gives 352 >> 6
            // = 5 on every sample. An even MPEG-2 value falls through to the full path below.
            const int32_t level = mb.Levels[b][0];
            const int32_t mult = t_.NonIntraMult[mb.Quantiser][0];
            const int32_t value =
                p_.MPEG2 ? fs_.DequantSingleMPEG2(level, mult) : fs_.DequantSingleMPEG1(level, mult);
            // An even MPEG-2 coefficient sum makes the decoder's mismatch control
            // touch the last coefficient, so the flat shortcut would drift there.
            if (!p_.MPEG2 || (value & 1)) {
                fs_.AddConst8x8(dst, pl.stride, pred, pp.stride,
                                std::clamp((8 * value + 32) >> 6, -255, 255));
                continue;
            }
        }
        // The full path dequantises, runs the inverse transform in place, then adds the result to
        // the prediction.
        DequantizeNonIntraBlock(fs_, t_, mb.Quantiser, rec, mb.Levels[b]);
        fs_.IDCT(rec, rec);
        fs_.AddResidual8x8(dst, pl.stride, pred, pp.stride, rec);
    }
}

void TMPEGVideoPredictedCoder::WriteBlocks(TMPEGVideoSyntaxWriter& writer, const TPredictedMacroblock& mb,
                                           bool alternateScan) const {
    const int blocks = layout_.Blocks;
    const uint8_t* scan = scanTransposed_[alternateScan ? 1 : 0];
    // Blocks without a pattern bit write nothing. For the others, each nonzero level in scan order
    // goes out with the count of zeros before it, with first set only for the block's first
    // coefficient, and an end-of-block code closes the block.
    for (int b = 0; b < blocks; ++b) {
        if (!(mb.Pattern & (1u << (blocks - 1 - b)))) continue;
        const int16_t* levels = mb.Levels[b];
        int32_t run = 0;
        bool first = true;
        for (int i = 0; i < 64; ++i) {
            const int32_t level = levels[scan[i]];
            if (level == 0) {
                ++run;
                continue;
            }
            writer.WriteCoefficient(0, run, level, first);
            first = false;
            run = 0;
        }
        writer.WriteEndOfBlock(0);
    }
}

void TMPEGVideoPredictedCoder::WriteVectors(TMPEGVideoSyntaxWriter& writer, const TMacroblockInfo& info,
                                            int s, const int fcode[2], TMotionPredictors& pmv) const {
    const TMacroblockVectors& v = info.Vectors[s];
    int32_t dx = 0, dy = 0;
    if (info.MotionType == MotionType_Frame) {
        // Each call updates pmv, so vectors must be written in bitstream order, forward before
        // backward, as EncodePicture does.
        pmv.FrameDeltas(s, v.X, v.Y, dx, dy);
        writer.WriteMotionDelta(WrapMotionDelta(dx, fcode[0]), fcode[0]);
        writer.WriteMotionDelta(WrapMotionDelta(dy, fcode[1]), fcode[1]);
        return;
    }
    // Field motion writes, for each of the two field vectors, its 1-bit field select and then its
    // wrapped differences against that vector's own predictor row.
    for (int r = 0; r < 2; ++r) {
        writer.Writer().PutBits(static_cast<uint32_t>(v.FieldSelect[r]), 1);
        pmv.FieldDeltas(r, s, v.FX[r], v.FY[r], dx, dy);
        writer.WriteMotionDelta(WrapMotionDelta(dx, fcode[0]), fcode[0]);
        writer.WriteMotionDelta(WrapMotionDelta(dy, fcode[1]), fcode[1]);
    }
}

namespace {
// Whether the vectors of info's directions fit the picture's f_codes.
bool VectorsFit(const TMacroblockInfo& info, const TMPEGVideoMacroblockDecision& d) {
    for (int s = 0; s < 2; ++s) {
        if (!(info.Flags & (s == 0 ? MBInfo_Forward : MBInfo_Backward))) continue;
        const TMacroblockVectors& v = info.Vectors[s];
        if (info.MotionType == MotionType_Frame) {
            if (FCodeForRange(std::abs(v.X) + 1) > d.FCode[s][0] ||
                FCodeForRange(std::abs(v.Y) + 1) > d.FCode[s][1])
                return false;
        } else {
            // The vertical field component is doubled before the range check: a field FY of 8 is
            // checked as 17, needing f_code 2, where a frame Y of 8 is checked as 9 and fits
            // f_code 1.
            for (int f = 0; f < 2; ++f)
                if (FCodeForRange(std::abs(v.FX[f]) + 1) > d.FCode[s][0] ||
                    FCodeForRange(2 * std::abs(v.FY[f]) + 1) > d.FCode[s][1])
                    return false;
        }
    }
    return true;
}
} // namespace

double TMPEGVideoPredictedCoder::InterCost(const TMacroblockInfo& info, const TPredictedMacroblock& mb,
                                           int pictureType, const TMPEGVideoMacroblockDecision& decision,
                                           const TMotionPredictors& pmvIn, int32_t previousQuantiser,
                                           bool skippable, double lambda, bool alternateScan,
                                           double& noResidual) const {
    const int blocks = layout_.Blocks;
    const uint8_t* scan = scanTransposed_[alternateScan ? 1 : 0];
    const bool residual = !(info.Flags & MBInfo_NoResidual);
    double distortion = 0, uncoded = 0;
    int32_t coefficientBits = 0;
    // uncoded sums every block's error with all levels zero. distortion uses the real error for
    // coded blocks and the zero-level error for the rest. A NoResidual macroblock leaves both at
    // zero.
    for (int b = 0; b < blocks && residual; ++b) {
        const double zero =
            static_cast<double>(RdBlockError(fs_, t_, mb.Quantiser, false, mb.Coefs[b], nullptr));
        uncoded += zero;
        if (mb.Pattern & (1u << (blocks - 1 - b))) {
            distortion +=
                static_cast<double>(RdBlockError(fs_, t_, mb.Quantiser, false, mb.Coefs[b], mb.Levels[b]));
            coefficientBits += RdBlockBits(intra_.RdCosts(), 0, scan, mb.Levels[b], false);
        } else {
            distortion += zero;
        }
    }
    const uint16_t directions = info.Flags & (MBInfo_Forward | MBInfo_Backward);
    // A P macroblock whose only vector is a zero forward frame vector can go out without motion
    // compensation, which removes its vector bits below.
    const bool zeroForward = pictureType == MPEGVideoEncoder_PictureType_P &&
                             info.MotionType == MotionType_Frame && info.Vectors[0].X == 0 &&
                             info.Vectors[0].Y == 0;
    int32_t vectorBits = 0;
    // A copy of the predictors is advanced, so the estimate prices the differences the writer
    // would send without disturbing the caller's pmv.
    TMotionPredictors pmv = pmvIn;
    for (int s = 0; s < 2; ++s) {
        if (!(directions & (s == 0 ? MBInfo_Forward : MBInfo_Backward))) continue;
        const int* fcode = decision.FCode[s];
        const TMacroblockVectors& v = info.Vectors[s];
        int32_t dx = 0, dy = 0;
        if (info.MotionType == MotionType_Frame) {
            pmv.FrameDeltas(s, v.X, v.Y, dx, dy);
            vectorBits += RdMotionDeltaBits(WrapMotionDelta(dx, fcode[0]), fcode[0]) +
                          RdMotionDeltaBits(WrapMotionDelta(dy, fcode[1]), fcode[1]);
        } else {
            for (int r = 0; r < 2; ++r) {
                pmv.FieldDeltas(r, s, v.FX[r], v.FY[r], dx, dy);
                // Each field vector adds one bit for its field select.
                vectorBits += 1 + RdMotionDeltaBits(WrapMotionDelta(dx, fcode[0]), fcode[0]) +
                              RdMotionDeltaBits(WrapMotionDelta(dy, fcode[1]), fcode[1]);
            }
        }
    }
    // Without residual: skipped, or the prediction alone.
    const int32_t bareBits =
        skippable ? 0 : 1 + MacroblockTypeVlc(pictureType, directions).Length + vectorBits;
    // noResidual prices the prediction alone: the zero-level error of every block plus the bare
    // bits. For a NoResidual macroblock it is the largest double, so it never wins in ChooseByRd.
    noResidual = residual ? uncoded + lambda * bareBits : std::numeric_limits<double>::max();
    // With no coded block, the bare cost is the whole cost.
    if (!mb.Pattern) return distortion + lambda * bareBits;
    uint32_t flags = MBInfo_Pattern;
    int32_t bits = 1 + coefficientBits;
    // Only a lone zero forward vector takes this route: no direction flag enters the type and no
    // vector bits are counted.
    if (zeroForward && directions == MBInfo_Forward) {
        vectorBits = 0; // coded without motion compensation
    } else {
        flags |= directions;
    }
    // A changed quantiser adds the quant flag and 5 bits for the quantiser.
    if (mb.Quantiser != previousQuantiser) {
        flags |= MBInfo_Quant;
        bits += 5;
    }
    bits += MacroblockTypeVlc(pictureType, flags).Length + vectorBits;
    // With more than six blocks, the top six pattern bits use the table and each further block
    // adds one bit; e.g. with 8 blocks, (Pattern >> 2) & 63 plus 2 bits.
    bits += blocks <= 6 ? kCodedBlockPatternVlc[mb.Pattern & 63].Length
                        : kCodedBlockPatternVlc[(mb.Pattern >> (blocks - 6)) & 63].Length + blocks - 6;
    return distortion + lambda * bits;
}

TMPEGVideoPredictedCoder::TRdMacroblockChoice TMPEGVideoPredictedCoder::ChooseByRd(
    const TMPEGVideoFrameInfo& frame, const TMPEGVideoMacroblockDecision& decision,
    const TMacroblockInfo& info, int32_t mbx, int32_t mby, int32_t q, bool floatDCT, bool alternateScan,
    bool sliceEdge, const TSliceCodingState& state, const TMotionPredictors& pmv, bool prevValid,
    const TMacroblockInfo* prevInfo, uint16_t prevDirections) {
    TRdMacroblockChoice choice;
    const TRdSettings& rd = intra_.Rd();
    const bool bPicture = frame.PictureType == MPEGVideoEncoder_PictureType_B;
    const bool writeModes = p_.MPEG2 && p_.Interlaced;
    const double lambda = RdLambda(t_, q, rd.DecisionStrength);
    TPredictedMacroblock& mb = *mb_;
    TIntraMacroblock& imb = *intraMb_;

    // The predicted candidate: as decided, or the best searched direction of an intra decision.
    const TMacroblockInfo* inter = nullptr;
    // An intra decision still offers a predicted candidate when the search found a cost (≥ 0) for
    // an available direction. Forward wins ties, only B pictures consider backward, and the
    // candidate is used only if its vectors fit the picture's f_codes. It lives in the member
    // rdAlternative_, so EncodePicture can point at it afterwards.
    if (!(info.Flags & MBInfo_Intra)) {
        inter = &info;
    } else {
        const bool f = frame.Forward && info.Cost[0] >= 0;
        const bool b = bPicture && frame.Backward && info.Cost[1] >= 0;
        if (f || b) {
            rdAlternative_ = info;
            rdAlternative_.Flags =
                f && (!b || info.Cost[0] <= info.Cost[1]) ? MBInfo_Forward : MBInfo_Backward;
            if (VectorsFit(rdAlternative_, decision)) {
                inter = &rdAlternative_;
                choice.UseAlternative = true;
            }
        }
    }
    double interCost = std::numeric_limits<double>::max();
    if (inter) {
        Analyse(frame, *inter, mbx, mby, q, floatDCT, mb, alternateScan);
        const uint16_t directions = inter->Flags & (MBInfo_Forward | MBInfo_Backward);
        const bool frameMotion = inter->MotionType == MotionType_Frame;
        bool skippable = false;
        // Slice edges never skip. A P macroblock can skip with a lone zero forward frame vector,
        // and a B macroblock when it repeats the previous macroblock's frame vectors and
        // directions; these are the same tests EncodePicture applies.
        if (!sliceEdge) {
            if (!bPicture)
                skippable = directions == MBInfo_Forward && frameMotion && inter->Vectors[0].X == 0 &&
                            inter->Vectors[0].Y == 0;
            else
                skippable = frameMotion && prevValid && prevInfo->MotionType == MotionType_Frame &&
                            SameVectors(*inter, directions, *prevInfo, prevDirections);
        }
        double noResidual = 0;
        interCost = InterCost(*inter, mb, frame.PictureType, decision, pmv, state.PreviousQuantiser,
                              skippable, lambda, alternateScan, noResidual);
        // When the bare prediction is cheaper, DropResidual is applied to mb, so EncodePicture
        // writes the macroblock from this analysis without levels.
        if (mb.Pattern && noResidual < interCost) {
            mb.DropResidual();
            interCost = noResidual;
        }
    }

    // The intra candidate (B pictures: only where intra was decided).
    double intraCost = std::numeric_limits<double>::max();
    // Intra is tried when there is no predicted candidate, in every P picture, or where intra was
    // decided; B macroblocks decided as predicted keep their prediction.
    if (!inter || !bPicture || (info.Flags & MBInfo_Intra)) {
        // The intra candidate's DCT type follows the decision when intra was decided, and
        // otherwise the intra coder's own preference; without frame/field modes it is always frame
        // DCT.
        const bool fieldDCT =
            writeModes && ((info.Flags & MBInfo_Intra) ? (info.Flags & MBInfo_FieldDCT) != 0
                                                       : intra_.PreferFieldDCT(*frame.Source, mbx, mby));
        intra_.Analyse(*frame.Source, mbx, mby, fieldDCT, q, floatDCT, imb, alternateScan);
        const uint8_t* scan = scanTransposed_[alternateScan ? 1 : 0];
        const int table = p_.MPEG2 ? 1 : 0;
        const TMacroblockLayout& layout = intra_.Layout();
        // The DC predictors are copied, so each block's DC difference is costed against the
        // previous block of its component without changing the slice state.
        int32_t predictor[3] = {state.DCPredictor[0], state.DCPredictor[1], state.DCPredictor[2]};
        double distortion = 0;
        // The quantiser is counted only when the macroblock has AC levels and its quantiser
        // differs from the previous one.
        const bool quant = imb.AnyAC && imb.Quantiser != state.PreviousQuantiser;
        int32_t bits =
            1 + MacroblockTypeVlc(frame.PictureType, MBFlag_Intra | (quant ? MBFlag_Quant : 0u)).Length +
            (quant ? 5 : 0);
        for (int b = 0; b < layout.Blocks; ++b) {
            const int comp = layout.Component[b];
            distortion +=
                static_cast<double>(RdBlockError(fs_, t_, imb.Quantiser, true, imb.Coefs[b], imb.Levels[b]));
            bits += RdDCBits(comp, imb.Levels[b][0] - predictor[comp]);
            predictor[comp] = imb.Levels[b][0];
            bits += RdBlockBits(intra_.RdCosts(), table, scan, imb.Levels[b], true);
        }
        intraCost = distortion + lambda * bits;
    }
    // Ties go to the predicted candidate, and an intra win clears UseAlternative.
    choice.Intra = intraCost < interCost;
    if (choice.Intra) choice.UseAlternative = false;
    return choice;
}

// Codes every macroblock in raster order as intra, skipped or predicted, writes it, and
// reconstructs it into frame.Reconstructed when that image exists; the counts returned tally each
// mode.
TPredictedPictureCounts TMPEGVideoPredictedCoder::EncodePicture(TMPEGVideoFrameInfo& frame,
                                                                const TMPEGVideoMacroblockDecision& decision,
                                                                TMPEGVideoSyntaxWriter& writer,
                                                                TMPEGVideoRateControl& rateControl,
                                                                bool alternateScan, bool floatDCT) {
    TPredictedPictureCounts counts;
    const bool bPicture = frame.PictureType == MPEGVideoEncoder_PictureType_B;
    const int pictureType = frame.PictureType;
    const bool writeModes = p_.MPEG2 && p_.Interlaced; // frame_pred_frame_dct == 0
    const int32_t total = p_.MbWidth * p_.MbHeight;
    TSliceCodingState state;
    TMotionPredictors pmv;
    TPredictedMacroblock& mb = *mb_;
    TIntraMacroblock& imb = *intraMb_;
    // The previous coded macroblock, for skipping in B pictures.
    bool prevValid = false;
    uint16_t prevDirections = 0;
    TMacroblockInfo prevInfo;
    const TRdSettings& rd = intra_.Rd();
    // lastCoded is the index of the last macroblock written; address increments are measured from
    // it.
    int32_t lastCoded = -1;

    int32_t index = 0;
    for (int32_t mby = 0; mby < p_.MbHeight; ++mby) {
        for (int32_t mbx = 0; mbx < p_.MbWidth; ++mbx, ++index) {
            const TMacroblockInfo& info = decision.Macroblocks[static_cast<size_t>(index)];
            const int32_t q = rateControl.MacroblockQuantiser(index);
            // MPEG-2 starts a slice at every row and ends it at the last column. MPEG-1 uses one
            // slice for the picture, so only its first and last macroblocks are edges.
            const bool sliceStart = p_.MPEG2 ? mbx == 0 : index == 0;
            const bool sliceEnd = p_.MPEG2 ? mbx == p_.MbWidth - 1 : index == total - 1;
            // A slice header or address increment is written only once the macroblock is known to
            // be coded, so skipped macroblocks fold into the next increment; e.g. coding index 10
            // after lastCoded 7 writes 3. A new slice resets the quantiser, DC and motion
            // predictors, and starts with increment mbx + 1.
            auto startSliceIfDue = [&](int32_t quantiser) {
                if (sliceStart) {
                    writer.WriteSliceHeader(mby, quantiser);
                    state.Reset(quantiser);
                    pmv.Reset();
                    prevValid = false;
                    writer.WriteAddressIncrement(mbx + 1);
                } else {
                    writer.WriteAddressIncrement(index - lastCoded);
                }
                lastCoded = index;
            };

            // The macroblock to code, its mode possibly changed by the rate-distortion check.
            const TMacroblockInfo* use = &info;
            bool codeIntra = (info.Flags & MBInfo_Intra) != 0;
            bool intraReady = false, interReady = false;
            // The rate-distortion choice is bypassed while rate control drops coefficients.
            if (rd.Decisions && !rateControl.DropCoefficients()) {
                TRdMacroblockChoice choice = ChooseByRd(
                    frame, decision, info, mbx, mby, q, floatDCT, alternateScan, sliceStart || sliceEnd,
                    state, pmv, prevValid, prevValid ? &prevInfo : nullptr, prevDirections);
                codeIntra = choice.Intra;
                intraReady = codeIntra;
                interReady = !codeIntra;
                if (!codeIntra && choice.UseAlternative) use = &rdAlternative_;
            }

            if (codeIntra) {
                // After a rate-distortion win, the analysed intra macroblock's own DCT type is
                // used and no second analysis runs.
                const bool fieldDCT =
                    writeModes && (intraReady ? imb.FieldDCT : (info.Flags & MBInfo_FieldDCT) != 0);
                if (!intraReady)
                    intra_.Analyse(*frame.Source, mbx, mby, fieldDCT, q, floatDCT, imb, alternateScan);
                if (rateControl.DropCoefficients()) imb.DropAC();
                startSliceIfDue(imb.Quantiser);
                intra_.Write(writer, pictureType, writeModes, alternateScan, imb, state);
                if (frame.Reconstructed) intra_.Reconstruct(imb, *frame.Reconstructed, mbx, mby);
                // An intra macroblock resets the motion predictors and breaks the B-picture skip
                // chain.
                pmv.Reset();
                prevValid = false;
                ++counts.Intra;
                continue;
            }

            const TMacroblockInfo& coded = *use;
            // The predicted macroblock is analysed here only when ChooseByRd has not already left
            // its analysis in mb.
            if (!interReady) Analyse(frame, coded, mbx, mby, q, floatDCT, mb, alternateScan);
            if (rateControl.DropCoefficients()) mb.DropResidual();
            const uint16_t directions = coded.Flags & (MBInfo_Forward | MBInfo_Backward);
            const bool frameMotion = coded.MotionType == MotionType_Frame;
            const bool zeroForward = directions == MBInfo_Forward && frameMotion && coded.Vectors[0].X == 0 &&
                                     coded.Vectors[0].Y == 0;
            // The DCT type is signalled only with coded blocks; otherwise reconstruction uses
            // frame placement.
            const bool fieldDCT = writeModes && (coded.Flags & MBInfo_FieldDCT) && mb.Pattern;
            bool skip = false;
            // Skipping needs no coded blocks and no slice edge, with the same P and B tests as
            // ChooseByRd.
            if (mb.Pattern == 0 && !sliceStart && !sliceEnd) {
                if (!bPicture)
                    skip = zeroForward;
                else
                    skip = frameMotion && prevValid && prevInfo.MotionType == MotionType_Frame &&
                           SameVectors(coded, directions, prevInfo, prevDirections);
            }
            if (skip) {
                // A skipped P macroblock resets the motion predictors while a skipped B macroblock
                // keeps them; the DC predictors reset in both cases. With Pattern 0,
                // reconstruction copies the prediction.
                if (!bPicture) pmv.Reset();
                state.DCPredictor[0] = state.DCPredictor[1] = state.DCPredictor[2] = 0;
                if (frame.Reconstructed) Reconstruct(mb, false, *frame.Reconstructed, mbx, mby);
                ++counts.Skipped;
                continue;
            }

            uint16_t flags = directions;
            bool noMotion = false;
            // Forward flags are dropped and only the pattern flag is sent; the predictors are
            // reset after writing.
            if (!bPicture && zeroForward && mb.Pattern) {
                // Coded without motion compensation: the decoder predicts from the co-located block.
                flags = 0;
                noMotion = true;
            }
            if (mb.Pattern) flags |= MBInfo_Pattern;
            // The slice is opened before the quant test, so a new slice's header quantiser becomes
            // PreviousQuantiser and no quant flag follows in that macroblock.
            startSliceIfDue(mb.Quantiser);
            if (mb.Pattern && mb.Quantiser != state.PreviousQuantiser) flags |= MBInfo_Quant;

            writer.WriteMacroblockType(pictureType, flags);
            // The 2-bit motion type goes out only when vectors are sent, and the 1-bit DCT type
            // only with a coded pattern.
            if (writeModes && (flags & (MBInfo_Forward | MBInfo_Backward)))
                writer.Writer().PutBits(coded.MotionType, 2);
            if (writeModes && (flags & MBInfo_Pattern)) writer.Writer().PutBits(fieldDCT ? 1 : 0, 1);
            if (flags & MBInfo_Quant) {
                writer.Writer().PutBits(static_cast<uint32_t>(mb.Quantiser), 5);
                state.PreviousQuantiser = mb.Quantiser;
            }
            if (flags & MBInfo_Forward) WriteVectors(writer, coded, 0, decision.FCode[0], pmv);
            if (flags & MBInfo_Backward) WriteVectors(writer, coded, 1, decision.FCode[1], pmv);
            if (flags & MBInfo_Pattern) {
                writer.WriteCodedBlockPattern(mb.Pattern, layout_.Blocks);
                WriteBlocks(writer, mb, alternateScan);
            }
            // After a no-motion P macroblock the motion predictors reset, as after an intra one.
            if (noMotion) pmv.Reset();
            state.DCPredictor[0] = state.DCPredictor[1] = state.DCPredictor[2] = 0;
            // The coded mode is kept so that a following B macroblock can skip only when it
            // repeats these vectors.
            prevValid = true;
            prevDirections = directions;
            prevInfo = coded;
            if (frame.Reconstructed) Reconstruct(mb, fieldDCT, *frame.Reconstructed, mbx, mby);

            if (noMotion)
                ++counts.NoMotion;
            else if (directions == (MBInfo_Forward | MBInfo_Backward))
                ++counts.Bidirectional;
            else if (directions == MBInfo_Backward)
                ++counts.Backward;
            else
                ++counts.Forward;
            // The field-prediction and field-DCT counts overlap the direction counts.
            if (!frameMotion) ++counts.FieldPredicted;
            if (fieldDCT) ++counts.FieldDCT;
        }
    }
    return counts;
}

} // namespace korvane
