#include "video/PredictedCoding.h"

#include <algorithm>
#include <cstdlib>

namespace korvane {

namespace {
TMacroblockLayout PredictionBufferLayout(const TMPEGVideoEncoder_ImageFormat& f) {
    TMPEGVideoEncoder_ImageFormat local = f;
    local.Width = 16;
    local.ChromaWidth = 8;
    return MakeMacroblockLayout(local);
}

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
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 64; ++i) {
            const int natural = kScanOrder[s][i];
            scanTransposed_[s][i] = static_cast<uint8_t>((natural % 8) * 8 + natural / 8);
        }
}

void TMPEGVideoPredictedCoder::Analyse(const TMPEGVideoFrameInfo& frame, const TMacroblockInfo& info,
                                       int32_t mbx, int32_t mby, int32_t q, bool floatDCT,
                                       TPredictedMacroblock& mb) const {
    const TMPEGVideoEncoder_YUVImage* fwd = frame.Forward ? frame.Forward->Reconstructed.get() : nullptr;
    const TMPEGVideoEncoder_YUVImage* bwd = frame.Backward ? frame.Backward->Reconstructed.get() : nullptr;
    const int32_t x = 16 * mbx, y = 16 * mby;
    PredictLuma(fs_, info, fwd, bwd, x, y, mb.PredY);
    PredictChroma(fs_, info, fwd, bwd, x, y, mb.PredC[0], mb.PredC[1]);
    mb.Pattern = 0;
    q = std::clamp(q, 1, 31);
    mb.Quantiser = q;
    const int blocks = layout_.Blocks;
    std::fill(mb.DCOnly, mb.DCOnly + 8, false);
    if (info.Flags & MBInfo_NoResidual) return;

    const bool fieldDCT = (info.Flags & MBInfo_FieldDCT) != 0;
    const TBlockPlace* places = fieldDCT ? layout_.Field : layout_.Frame;
    const TBlockPlace* predPlaces = fieldDCT ? predLayout_.Field : predLayout_.Frame;
    for (int b = 0; b < blocks; ++b) {
        const TBlockPlace& pl = places[b];
        const TBlockPlace& pp = predPlaces[b];
        fs_.FetchResidual8x8(mb.Coefs[b], MacroblockOrigin(*frame.Source, pl.plane, mbx, mby) + pl.offset,
                             pl.stride, PredPlane(mb, pp.plane) + pp.offset, pp.stride);
        if (floatDCT) fs_.FDCTFloat(mb.Coefs[b], mb.Coefs[b]);
    }
    if (!floatDCT) fs_.FDCTIntBlocks(mb.Coefs[0], mb.Coefs[0], blocks);
    // Raise q until every level fits its range.
    if (q < 31) {
        const int32_t value = SmallestNonIntraQuantValue(fs_, t_, &mb.Coefs[0][0], blocks);
        q = std::max(q, QuantCodeRoundUp(value, p_.MPEG2));
    }
    mb.Quantiser = q;
    for (int b = 0; b < blocks; ++b) {
        const int32_t total = QuantizeNonIntraBlock(fs_, t_, q, mb.Levels[b], mb.Coefs[b]);
        if (total == 0) continue;
        mb.Pattern |= 1u << (blocks - 1 - b);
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
        if (!(mb.Pattern & (1u << (blocks - 1 - b)))) {
            fs_.AddConst8x8(dst, pl.stride, pred, pp.stride, 0);
            continue;
        }
        if (mb.DCOnly[b]) {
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
        DequantizeNonIntraBlock(fs_, t_, mb.Quantiser, rec, mb.Levels[b]);
        fs_.IDCT(rec, rec);
        fs_.AddResidual8x8(dst, pl.stride, pred, pp.stride, rec);
    }
}

void TMPEGVideoPredictedCoder::WriteBlocks(TMPEGVideoSyntaxWriter& writer, const TPredictedMacroblock& mb,
                                           bool alternateScan) const {
    const int blocks = layout_.Blocks;
    const uint8_t* scan = scanTransposed_[alternateScan ? 1 : 0];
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
        pmv.FrameDeltas(s, v.X, v.Y, dx, dy);
        writer.WriteMotionDelta(WrapMotionDelta(dx, fcode[0]), fcode[0]);
        writer.WriteMotionDelta(WrapMotionDelta(dy, fcode[1]), fcode[1]);
        return;
    }
    for (int r = 0; r < 2; ++r) {
        writer.Writer().PutBits(static_cast<uint32_t>(v.FieldSelect[r]), 1);
        pmv.FieldDeltas(r, s, v.FX[r], v.FY[r], dx, dy);
        writer.WriteMotionDelta(WrapMotionDelta(dx, fcode[0]), fcode[0]);
        writer.WriteMotionDelta(WrapMotionDelta(dy, fcode[1]), fcode[1]);
    }
}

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
    const TMacroblockInfo* prevInfo = nullptr;
    int32_t lastCoded = -1;

    int32_t index = 0;
    for (int32_t mby = 0; mby < p_.MbHeight; ++mby) {
        for (int32_t mbx = 0; mbx < p_.MbWidth; ++mbx, ++index) {
            const TMacroblockInfo& info = decision.Macroblocks[static_cast<size_t>(index)];
            const int32_t q = rateControl.MacroblockQuantiser(index);
            const bool sliceStart = p_.MPEG2 ? mbx == 0 : index == 0;
            const bool sliceEnd = p_.MPEG2 ? mbx == p_.MbWidth - 1 : index == total - 1;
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

            if (info.Flags & MBInfo_Intra) {
                const bool fieldDCT = writeModes && (info.Flags & MBInfo_FieldDCT);
                intra_.Analyse(*frame.Source, mbx, mby, fieldDCT, q, floatDCT, imb);
                if (rateControl.DropCoefficients()) imb.DropAC();
                startSliceIfDue(imb.Quantiser);
                intra_.Write(writer, pictureType, writeModes, alternateScan, imb, state);
                if (frame.Reconstructed) intra_.Reconstruct(imb, *frame.Reconstructed, mbx, mby);
                pmv.Reset();
                prevValid = false;
                ++counts.Intra;
                continue;
            }

            Analyse(frame, info, mbx, mby, q, floatDCT, mb);
            if (rateControl.DropCoefficients()) mb.DropResidual();
            const uint16_t directions = info.Flags & (MBInfo_Forward | MBInfo_Backward);
            const bool frameMotion = info.MotionType == MotionType_Frame;
            const bool zeroForward = directions == MBInfo_Forward && frameMotion && info.Vectors[0].X == 0 &&
                                     info.Vectors[0].Y == 0;
            const bool fieldDCT = writeModes && (info.Flags & MBInfo_FieldDCT) && mb.Pattern;
            bool skip = false;
            if (mb.Pattern == 0 && !sliceStart && !sliceEnd) {
                if (!bPicture)
                    skip = zeroForward;
                else
                    skip = frameMotion && prevValid && prevInfo->MotionType == MotionType_Frame &&
                           SameVectors(info, directions, *prevInfo, prevDirections);
            }
            if (skip) {
                if (!bPicture) pmv.Reset();
                state.DCPredictor[0] = state.DCPredictor[1] = state.DCPredictor[2] = 0;
                if (frame.Reconstructed) Reconstruct(mb, false, *frame.Reconstructed, mbx, mby);
                ++counts.Skipped;
                continue;
            }

            uint16_t flags = directions;
            bool noMotion = false;
            if (!bPicture && zeroForward && mb.Pattern) {
                // Coded without motion compensation: the decoder predicts from the co-located block.
                flags = 0;
                noMotion = true;
            }
            if (mb.Pattern) flags |= MBInfo_Pattern;
            startSliceIfDue(mb.Quantiser);
            if (mb.Pattern && mb.Quantiser != state.PreviousQuantiser) flags |= MBInfo_Quant;

            writer.WriteMacroblockType(pictureType, flags);
            if (writeModes && (flags & (MBInfo_Forward | MBInfo_Backward)))
                writer.Writer().PutBits(info.MotionType, 2);
            if (writeModes && (flags & MBInfo_Pattern)) writer.Writer().PutBits(fieldDCT ? 1 : 0, 1);
            if (flags & MBInfo_Quant) {
                writer.Writer().PutBits(static_cast<uint32_t>(mb.Quantiser), 5);
                state.PreviousQuantiser = mb.Quantiser;
            }
            if (flags & MBInfo_Forward) WriteVectors(writer, info, 0, decision.FCode[0], pmv);
            if (flags & MBInfo_Backward) WriteVectors(writer, info, 1, decision.FCode[1], pmv);
            if (flags & MBInfo_Pattern) {
                writer.WriteCodedBlockPattern(mb.Pattern, layout_.Blocks);
                WriteBlocks(writer, mb, alternateScan);
            }
            if (noMotion) pmv.Reset();
            state.DCPredictor[0] = state.DCPredictor[1] = state.DCPredictor[2] = 0;
            prevValid = true;
            prevDirections = directions;
            prevInfo = &info;
            if (frame.Reconstructed) Reconstruct(mb, fieldDCT, *frame.Reconstructed, mbx, mby);

            if (noMotion)
                ++counts.NoMotion;
            else if (directions == (MBInfo_Forward | MBInfo_Backward))
                ++counts.Bidirectional;
            else if (directions == MBInfo_Backward)
                ++counts.Backward;
            else
                ++counts.Forward;
            if (!frameMotion) ++counts.FieldPredicted;
            if (fieldDCT) ++counts.FieldDCT;
        }
    }
    return counts;
}

} // namespace korvane
