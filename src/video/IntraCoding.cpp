/*
 * Codes intra macroblocks through one TIntraMacroblock per call sequence. Analyse fetches each 8x8
 * block at the place given by the layout from MakeMacroblockLayout, transforms it, settles the
 * quantiser and quantises. Write then emits the macroblock header, DC differentials and run/level
 * codes, updating the per-slice TSliceCodingState, and Reconstruct turns the levels back into
 * pixels. Analyse must run first for a macroblock. PreferFieldDCT is a separate source test whose
 * answer is passed to Analyse as fieldDCT.
 */
#include "video/IntraCoding.h"

#include <algorithm>
#include <cstdlib>

namespace korvane {

// Offsets are relative to each plane's macroblock origin, and S is the luma line width. For a
// 720-wide picture, frame block 2 starts 8*720 = 5760 bytes down. Field block 2 starts one line
// down (720) and steps 1440, so it reads only the second field.
TMacroblockLayout MakeMacroblockLayout(const TMPEGVideoEncoder_ImageFormat& f) {
    TMacroblockLayout l;
    const int32_t S = f.Width, C = f.ChromaWidth;
    const bool is422 = f.YUVFormat == MPEGVideoEncoder_YUVFormat_422;
    l.Blocks = is422 ? 8 : 6;
    // Luma: frame blocks are the four quarters; field blocks take alternate lines.
    l.Frame[0] = {0, 0, S};
    l.Frame[1] = {0, 8, S};
    l.Frame[2] = {0, 8 * S, S};
    l.Frame[3] = {0, 8 * S + 8, S};
    l.Field[0] = {0, 0, 2 * S};
    l.Field[1] = {0, 8, 2 * S};
    l.Field[2] = {0, S, 2 * S};
    l.Field[3] = {0, S + 8, 2 * S};
    for (int b = 0; b < 4; ++b)
        l.Component[b] = 0;
    // With 4:2:0 there is one chroma block per component, and it sits in the same place for frame
    // and field DCT, so only luma is reorganised.
    if (!is422) {
        l.Frame[4] = l.Field[4] = {1, 0, C};
        l.Frame[5] = l.Field[5] = {2, 0, C};
        l.Component[4] = 1;
        l.Component[5] = 2;
    } else {
        // 8 x 16 chroma per component: upper and lower block, or the two fields.
        l.Frame[4] = {1, 0, C};
        l.Frame[5] = {2, 0, C};
        l.Frame[6] = {1, 8 * C, C};
        l.Frame[7] = {2, 8 * C, C};
        l.Field[4] = {1, 0, 2 * C};
        l.Field[5] = {2, 0, 2 * C};
        l.Field[6] = {1, C, 2 * C};
        l.Field[7] = {2, C, 2 * C};
        l.Component[4] = l.Component[6] = 1;
        l.Component[5] = l.Component[7] = 2;
    }
    return l;
}

// Luma macroblocks are 16x16. Chroma ones are 8 wide and 8 rows tall in 4:2:0, or 16 rows
// otherwise. Macroblock (2,1) in a 720-wide luma plane starts at 1*16*720 + 2*16 = 11552. The
// ptrdiff_t cast keeps the row product out of 32-bit overflow.
uint8_t* MacroblockOrigin(const TMPEGVideoEncoder_YUVImage& image, int plane, int32_t mbx, int32_t mby) {
    const TMPEGVideoEncoder_ImageFormat& f = image.Format();
    if (plane == 0) return image.Y() + static_cast<ptrdiff_t>(mby) * 16 * f.Width + mbx * 16;
    const int32_t rows = f.YUVFormat == MPEGVideoEncoder_YUVFormat_420 ? 8 : 16;
    return image.Plane(plane) + static_cast<ptrdiff_t>(mby) * rows * f.ChromaWidth + mbx * 8;
}

TMPEGVideoIntraCoder::TMPEGVideoIntraCoder(const TMPEGVideoEncodeParams& params,
                                           const TMPEGVideoEncodeFuncSet& funcs,
                                           const TQuantizerTables& tables)
    : p_(params), fs_(funcs), t_(tables), layout_(MakeMacroblockLayout(params.ImageFormat)),
      rd_(RdSettingsFor(params)), rdCosts_(params.MPEG2) {
    // Write and RdQuantizeBlock read levels through this map, so the coefficient at natural row r,
    // column c is taken from index c*8+r. Natural index 1 (row 0, column 1) becomes 8.
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < 64; ++i) {
            const int natural = kScanOrder[s][i];
            scanTransposed_[s][i] = static_cast<uint8_t>((natural % 8) * 8 + natural / 8);
        }
}

namespace {
// Population variance of 64 samples from their sum and sum of squares. A flat block of 100 gives
// 10000 - 100*100 = 0.
double Variance(int32_t sum, int32_t sumSq) {
    const double mean = sum / 64.0;
    return sumSq / 64.0 - mean * mean;
}
} // namespace

// Compares the summed variances of the four frame luma blocks with those of the four field blocks,
// which are two halves per field with the field's first line at y + f*S.
bool TMPEGVideoIntraCoder::PreferFieldDCT(const TMPEGVideoEncoder_YUVImage& source, int32_t mbx,
                                          int32_t mby) const {
    const uint8_t* y = MacroblockOrigin(source, 0, mbx, mby);
    const int32_t S = source.Format().Width;
    double frameSum = 0;
    for (int b = 0; b < 4; ++b) {
        int32_t sum = 0, sumSq = 0;
        fs_.BlockStats(y + layout_.Frame[b].offset, S, &sum, &sumSq);
        frameSum += Variance(sum, sumSq);
    }
    double fieldSum[2] = {0, 0};
    for (int f = 0; f < 2; ++f)
        for (int half = 0; half < 2; ++half) {
            int32_t sum = 0, sumSq = 0;
            fs_.FieldBlockStats(y + f * S + half * 8, S, &sum, &sumSq);
            fieldSum[f] += Variance(sum, sumSq);
        }
    // The lower field sum, doubled, stands for both fields, and field DCT wins only if it is more
    // than 10% below the frame sum. With frameSum 1000 and field sums 400 and 600: 2*400*1.1 = 880
    // < 1000, so field DCT.
    const double fieldOrganised = 2 * std::min(fieldSum[0], fieldSum[1]);
    return fieldOrganised * 1.1 < frameSum;
}

void TMPEGVideoIntraCoder::Analyse(const TMPEGVideoEncoder_YUVImage& source, int32_t mbx, int32_t mby,
                                   bool fieldDCT, int32_t q, bool floatDCT, TIntraMacroblock& mb,
                                   bool alternateScan) const {
    const TBlockPlace* places = fieldDCT ? layout_.Field : layout_.Frame;
    const int blocks = layout_.Blocks;
    for (int b = 0; b < blocks; ++b) {
        const TBlockPlace& pl = places[b];
        fs_.Fetch8x8(mb.Coefs[b], MacroblockOrigin(source, pl.plane, mbx, mby) + pl.offset, pl.stride);
        if (floatDCT) fs_.FDCTFloat(mb.Coefs[b], mb.Coefs[b]);
    }
    // The integer transform takes the whole macroblock: the AVX2 set does two blocks at once.
    if (!floatDCT) fs_.FDCTIntBlocks(mb.Coefs[0], mb.Coefs[0], blocks);
    // Removes the DC of a mid-grey block, which Reconstruct adds back. Its DC-only path maps 1024
    // to pixel (1024*8+32)>>6 = 128.
    for (int b = 0; b < blocks; ++b)
        mb.Coefs[b][0] = static_cast<int16_t>(mb.Coefs[b][0] - 1024);
    // Raise q until no level can leave its range.
    q = std::clamp(q, 1, 31);
    // At code 31 nothing higher exists. Below it, the code is raised to at least the rounded-up
    // smallest quantiser value that keeps every level in range.
    if (q < 31) {
        const int32_t value = SmallestIntraQuantValue(fs_, t_, &mb.Coefs[0][0], blocks);
        q = std::max(q, QuantCodeRoundUp(value, p_.MPEG2));
    }
    mb.Quantiser = q;
    mb.FieldDCT = fieldDCT;
    mb.AnyAC = false;
    const bool rdq = rd_.Quantise && rd_.IntraStrength > 0;
    const double lambda = rdq ? RdLambda(t_, q, rd_.IntraStrength) : 0.0;
    for (int b = 0; b < blocks; ++b) {
        // A total equal to the magnitude of the DC level is taken to mean no AC levels. Such
        // blocks skip the rate-distortion requantisation.
        int32_t total = QuantizeIntraBlock(fs_, t_, q, mb.Levels[b], mb.Coefs[b]);
        if (rdq && total != std::abs(static_cast<int32_t>(mb.Levels[b][0])))
            total = RdQuantizeBlock(rdCosts_, t_, q, true, p_.MPEG2 ? 1 : 0,
                                    scanTransposed_[alternateScan ? 1 : 0], lambda, 0.0, mb.Coefs[b],
                                    mb.Levels[b]);
        mb.DCOnly[b] = total == std::abs(static_cast<int32_t>(mb.Levels[b][0]));
        if (!mb.DCOnly[b]) mb.AnyAC = true;
    }
}

void TMPEGVideoIntraCoder::Write(TMPEGVideoSyntaxWriter& writer, int pictureType, bool writeDCTType,
                                 bool alternateScan, TIntraMacroblock& mb, TSliceCodingState& state) const {
    TLargeBitStreamWriter& w = writer.Writer();
    // A macroblock of DC terms only keeps the quantiser in force.
    const bool quant = mb.AnyAC && mb.Quantiser != state.PreviousQuantiser;
    if (!mb.AnyAC) mb.Quantiser = state.PreviousQuantiser;
    writer.WriteMacroblockType(pictureType, MBFlag_Intra | (quant ? uint32_t{MBFlag_Quant} : 0u));
    // dct_type bit, written only when the caller says the picture allows field DCT.
    if (writeDCTType) w.PutBits(mb.FieldDCT ? 1 : 0, 1);
    if (quant) w.PutBits(static_cast<uint32_t>(mb.Quantiser), 5);
    state.PreviousQuantiser = mb.Quantiser;

    const int table = p_.MPEG2 ? 1 : 0; // intra_vlc_format 1 in MPEG-2
    const uint8_t* scan = scanTransposed_[alternateScan ? 1 : 0];
    for (int b = 0; b < layout_.Blocks; ++b) {
        const int16_t* levels = mb.Levels[b];
        const int comp = layout_.Component[b];
        // DC is coded as a difference from the last DC of the same component. In 4:2:2, Cb blocks
        // 4 and 6 share predictor 1.
        writer.WriteDCDifferential(comp, levels[0] - state.DCPredictor[comp]);
        state.DCPredictor[comp] = levels[0];
        if (!mb.DCOnly[b]) {
            int32_t run = 0;
            // Zero levels in scan order lengthen the run, and each nonzero level is coded with the
            // run of zeros before it. Trailing zeros are covered by the end-of-block code.
            for (int i = 1; i < 64; ++i) {
                const int32_t level = levels[scan[i]];
                if (level == 0) {
                    ++run;
                    continue;
                }
                writer.WriteCoefficient(table, run, level, false);
                run = 0;
            }
        }
        // Every block ends with end-of-block, DC-only ones too.
        writer.WriteEndOfBlock(table);
    }
}

void TMPEGVideoIntraCoder::Reconstruct(const TIntraMacroblock& mb, TMPEGVideoEncoder_YUVImage& image,
                                       int32_t mbx, int32_t mby) const {
    const TBlockPlace* places = mb.FieldDCT ? layout_.Field : layout_.Frame;
    alignas(32) int16_t rec[64];
    for (int b = 0; b < layout_.Blocks; ++b) {
        const TBlockPlace& pl = places[b];
        uint8_t* dst = MacroblockOrigin(image, pl.plane, mbx, mby) + pl.offset;
        if (mb.DCOnly[b]) {
            // A DC-only block is a flat fill of the dequantised DC plus 1024, divided by 8 with
            // rounding. Level 10 with multiplier 8 gives 1104, and (8832+32)>>6 = 138.
            const int32_t dc = mb.Levels[b][0] * t_.IntraDCMult + 1024;
            fs_.Fill8x8(dst, pl.stride, std::clamp((dc * 8 + 32) >> 6, 0, 255));
            continue;
        }
        // Restores the mid-grey offset after dequantisation, before the inverse transform.
        DequantizeIntraBlock(fs_, t_, mb.Quantiser, rec, mb.Levels[b]);
        rec[0] = static_cast<int16_t>(rec[0] + 1024);
        fs_.IDCT(rec, rec);
        fs_.Store8x8(dst, pl.stride, rec);
    }
}

} // namespace korvane
