#pragma once
// The syntax writer: every header of the video stream and the macroblock/block
// layer codes. It holds no decisions; callers hand it the values to write.
#include "streams/LargeBitStream.h"
#include "video/VideoConfig.h"
#include "video/VlcTables.h"

#include <cstdint>
#include <string>

namespace korvane {

enum : uint32_t {
    kPictureStartCode = 0x00000100,
    kSliceStartCodeFirst = 0x00000101,
    kUserDataStartCode = 0x000001B2,
    kSequenceHeaderCode = 0x000001B3,
    kExtensionStartCode = 0x000001B5,
    kSequenceEndCode = 0x000001B7,
    kGroupStartCode = 0x000001B8,
};

// Values of one picture header and its MPEG-2 picture coding extension.
struct TPictureHeaderValues {
    int PictureType = 0; // 0 I, 1 P, 2 B
    int32_t TemporalReference = 0;
    uint16_t VBVDelay = 0xFFFF;
    int FCode[2][2] = {{15, 15}, {15, 15}}; // [forward/backward][horizontal/vertical]
    bool TopFieldFirst = true;
    bool RepeatFirstField = false;
    bool ProgressiveFrame = true;
    bool FramePredFrameDCT = true;
    int QScaleType = 1;
    int IntraVlcFormat = 1;
    bool AlternateScan = false;
    bool Chroma420Type = true;
};

// The longest comment the 16-bit length field can carry, cut on a UTF-8
// character boundary.
std::string ClipUserDataText(const std::string& text);

// quantiser_scale_code mapping helpers of the two stream types.
int32_t QuantiserScaleOfCode(int32_t code, bool mpeg2);

class TMPEGVideoSyntaxWriter {
public:
    TMPEGVideoSyntaxWriter(TLargeBitStreamWriter& writer, const TMPEGVideoEncodeParams& params)
        : w_(writer), p_(params) {}

    void PutStartCode(uint32_t code) {
        w_.AlignToByte();
        w_.PutBits(code, 32);
    }
    void PutVlc(const TVlc& v) { w_.PutBits(v.Code, v.Length); }

    // Sequence header with its MPEG-2 extensions; matrices in natural order
    // (already corrected: entry 0 of the intra matrix 8, no zero entries).
    void WriteSequenceHeader(const uint8_t* intraMatrix, const uint8_t* nonIntraMatrix);
    // The user data after the first sequence header (rates and comment), when due.
    void WriteSequenceUserData(const std::string& text);
    // GOP header; elapsed = display seconds before the GOP's first picture.
    void WriteGOPHeader(long double elapsedSeconds, bool closedGOP);
    void WritePictureHeader(const TPictureHeaderValues& v);
    // The scan-information placeholder of Super Video-CD I pictures.
    void WriteSVCDUserData();
    void WriteSliceHeader(int32_t row, int32_t quantiserCode);
    void WriteSequenceEnd() { PutStartCode(kSequenceEndCode); }

    // Macroblock layer.
    void WriteAddressIncrement(int32_t increment);
    void WriteMacroblockType(int pictureType, uint32_t flags) {
        PutVlc(MacroblockTypeVlc(pictureType, flags));
    }
    void WriteCodedBlockPattern(uint32_t pattern, int blocks);
    // One motion vector component difference (already wrapped) with its f_code.
    void WriteMotionDelta(int32_t delta, int fcode);
    // dct_dc_size and dct_dc_differential of an intra block; component 0 luma.
    void WriteDCDifferential(int component, int32_t difference);
    // One run/level pair of a block (level != 0); first selects the short
    // non-intra form of (0, +-1).
    void WriteCoefficient(int table, int32_t run, int32_t level, bool firstNonIntra);
    void WriteEndOfBlock(int table) { PutVlc(kEndOfBlockVlc[table]); }

    TLargeBitStreamWriter& Writer() { return w_; }

private:
    TLargeBitStreamWriter& w_;
    const TMPEGVideoEncodeParams& p_;
};

} // namespace korvane
