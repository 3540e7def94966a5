#pragma once
// Intra macroblocks: block fetch, forward DCT, the overflow rule, quantisation,
// DC prediction, run/level coding and reconstruction.
#include "video/RdQuant.h"
#include "video/VideoConfig.h"
#include "video/VideoSyntax.h"
#include "video/YUVImage.h"
#include "video/kernels/FuncSet.h"
#include "video/kernels/QuantTables.h"

#include <algorithm>
#include <cstdint>

namespace korvane {

// Where block b of a macroblock lies in a picture, for frame or field DCT.
struct TBlockPlace {
    int plane;      // 0 Y, 1 Cb, 2 Cr
    int32_t offset; // from the macroblock's origin in its plane
    int32_t stride; // line step of the block's rows
};
// Layout of the blocks of one macroblock (6 for 4:2:0, 8 for 4:2:2).
struct TMacroblockLayout {
    int Blocks = 6;
    TBlockPlace Frame[8];
    TBlockPlace Field[8];
    int Component[8]; // 0 luma, 1 Cb, 2 Cr: the DC predictor of the block
};
TMacroblockLayout MakeMacroblockLayout(const TMPEGVideoEncoder_ImageFormat& format);
// Pointer to the origin of macroblock (mbx, mby) in plane.
uint8_t* MacroblockOrigin(const TMPEGVideoEncoder_YUVImage& image, int plane, int32_t mbx, int32_t mby);

// Per-slice coding state: DC predictors and the quantiser in force.
struct TSliceCodingState {
    int32_t DCPredictor[3] = {0, 0, 0};
    int32_t PreviousQuantiser = 1;
    void Reset(int32_t quantiser) {
        DCPredictor[0] = DCPredictor[1] = DCPredictor[2] = 0;
        PreviousQuantiser = quantiser;
    }
};

// One transformed and quantised intra macroblock.
struct alignas(32) TIntraMacroblock {
    int16_t Coefs[8][64];
    int16_t Levels[8][64];
    bool DCOnly[8];
    bool AnyAC = false;
    bool FieldDCT = false;
    int32_t Quantiser = 1; // after the overflow rule

    // Keeps only the DC terms (a picture about to overrun its buffer).
    void DropAC() {
        for (int b = 0; b < 8; ++b) {
            std::fill(Levels[b] + 1, Levels[b] + 64, int16_t{0});
            DCOnly[b] = true;
        }
        AnyAC = false;
    }
};

class TMPEGVideoIntraCoder {
public:
    TMPEGVideoIntraCoder(const TMPEGVideoEncodeParams& params, const TMPEGVideoEncodeFuncSet& funcs,
                         const TQuantizerTables& tables);

    // Field DCT pays when the field-organised source statistic is clearly lower.
    bool PreferFieldDCT(const TMPEGVideoEncoder_YUVImage& source, int32_t mbx, int32_t mby) const;
    // Fetch, DCT and quantisation at code q (raised when a level would overflow).
    void Analyse(const TMPEGVideoEncoder_YUVImage& source, int32_t mbx, int32_t mby, bool fieldDCT, int32_t q,
                 bool floatDCT, TIntraMacroblock& mb, bool alternateScan = false) const;
    // Writes macroblock_type and everything after it; updates the slice state.
    void Write(TMPEGVideoSyntaxWriter& writer, int pictureType, bool writeDCTType, bool alternateScan,
               TIntraMacroblock& mb, TSliceCodingState& state) const;
    // Reconstructs the macroblock into image.
    void Reconstruct(const TIntraMacroblock& mb, TMPEGVideoEncoder_YUVImage& image, int32_t mbx,
                     int32_t mby) const;

    const TMacroblockLayout& Layout() const { return layout_; }
    const TRdSettings& Rd() const { return rd_; }
    const TRdBitCosts& RdCosts() const { return rdCosts_; }

private:
    const TMPEGVideoEncodeParams& p_;
    const TMPEGVideoEncodeFuncSet& fs_;
    const TQuantizerTables& t_;
    TMacroblockLayout layout_;
    uint8_t scanTransposed_[2][64]; // scan position -> transposed coefficient index
    TRdSettings rd_;
    TRdBitCosts rdCosts_;
};

} // namespace korvane
