/*
 * Turns values already chosen elsewhere into MPEG-1 or MPEG-2 bit-stream syntax through a
 * TLargeBitStreamWriter. TMPEGVideoSyntaxWriter keeps references to that writer and to the
 * validated TMPEGVideoEncodeParams, from which it reads stream type, rates, VBV size and geometry.
 * Header methods start with a byte-aligned start code via PutStartCode, while the macroblock and
 * block methods append variable-length codes from the VLC tables. The caller decides the order of
 * headers and layers; free helpers clip user-data text and map quantiser codes.
 */
#include "video/VideoSyntax.h"

#include "base/Rounding.h"

#include <algorithm>
#include <cstdlib>

namespace korvane {

namespace {
// quantiser_scale for each MPEG-2 quantiser code, indexed directly by the code.
constexpr int32_t kNonLinearScale[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12, 14, 16, 18, 20,  22,
                                         24, 28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// Number of significant bits, 0 for 0 (the guard keeps __builtin_clz away from zero); e.g. 5 gives
// 3.
int BitLength(uint32_t v) {
    return v ? 32 - __builtin_clz(v) : 0;
}

// Writes 40 bits: an 8-bit tag, then the low 15 and the high 15 of the rate's 30 kept bits, each
// followed by a 1 marker bit.
void PutRateTag(TLargeBitStreamWriter& w, uint32_t tag, int64_t rate) {
    const uint32_t r = static_cast<uint32_t>(rate) & 0x3FFFFFFF;
    w.PutBits(tag, 8);
    w.PutBits(r & 0x7FFF, 15);
    w.PutBits(1, 1);
    w.PutBits(r >> 15, 15);
    w.PutBits(1, 1);
}

// Reads exactly 64 bytes from m.
bool IsDefault(const uint8_t* m, const TQuantizeMatrix& def) {
    return std::equal(def.begin(), def.end(), m);
}
} // namespace

std::string ClipUserDataText(const std::string& text) {
    constexpr size_t kMax = 65535;
    if (text.size() <= kMax) return text;
    // text[end] is the first dropped byte; while it is a continuation byte, end steps back, so
    // that character's lead byte is dropped too and the result stays within the 16-bit length.
    size_t end = kMax;
    // Step back over continuation bytes so a multi-byte character is not split.
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

int32_t QuantiserScaleOfCode(int32_t code, bool mpeg2) {
    // Codes are clamped to 1..31; e.g. code 9 gives 10 in MPEG-2 and 18 in MPEG-1.
    code = std::clamp(code, 1, 31);
    return mpeg2 ? kNonLinearScale[code] : 2 * code;
}

void TMPEGVideoSyntaxWriter::WriteSequenceHeader(const uint8_t* intraMatrix, const uint8_t* nonIntraMatrix) {
    const TMPEGVideoEncoder_Config& c = p_.Config;
    // Peak rate in 400 bit/s units, rounded up.
    const int64_t rate400 = (p_.PeakRate + 399) / 400;
    PutStartCode(kSequenceHeaderCode);
    w_.PutBits(c.Width & 0xFFF, 12);
    w_.PutBits(c.Height & 0xFFF, 12);
    w_.PutBits(c.AspectRatio, 4);
    w_.PutBits(p_.FrameRate.Code, 4);
    // MPEG-1 VBR writes the all-ones bit_rate value instead of the peak rate.
    const uint32_t bitRateValue =
        (p_.MPEG2 || p_.CBRMode) ? static_cast<uint32_t>(rate400 & 0x3FFFF) : 0x3FFFFu;
    w_.PutBits(bitRateValue, 18);
    w_.PutBits(1, 1);
    // VBV size in 2048-byte units: the low 10 bits go here and the bits above go in the extension,
    // since the shift of 21 equals 11 + 10.
    w_.PutBits((p_.VBVBufferSize / 2048) & 0x3FF, 10);
    w_.PutBits(p_.ConstrainedParameters ? 1 : 0, 1);
    const bool loadIntra = !IsDefault(intraMatrix, kDefaultIntraQuantizeMatrix);
    w_.PutBits(loadIntra, 1);
    // Matrices are written in kScanOrder[0] order, not natural order.
    if (loadIntra)
        for (int i = 0; i < 64; ++i)
            w_.PutBits(intraMatrix[kScanOrder[0][i]], 8);
    const bool loadNonIntra = !IsDefault(nonIntraMatrix, kDefaultNonIntraQuantizeMatrix);
    w_.PutBits(loadNonIntra, 1);
    if (loadNonIntra)
        for (int i = 0; i < 64; ++i)
            w_.PutBits(nonIntraMatrix[kScanOrder[0][i]], 8);
    if (!p_.MPEG2) return;

    // sequence_extension
    PutStartCode(kExtensionStartCode);
    w_.PutBits(1, 4);
    w_.PutBits(p_.ProfileAndLevel, 8);
    // Only the plain Progressive mode sets this flag; the interlaced and pulldown modes write 0.
    w_.PutBits(c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Progressive, 1);
    w_.PutBits(c.YUVFormat, 2);
    // Upper size bits; validated sizes stay below 4096, so these are 0.
    w_.PutBits(c.Width >> 12, 2);
    w_.PutBits(c.Height >> 12, 2);
    // Upper 12 of the 30 rate bits.
    w_.PutBits(static_cast<uint32_t>(rate400 >> 18) & 0xFFF, 12);
    w_.PutBits(1, 1);
    w_.PutBits((p_.VBVBufferSize >> 21) & 0xFF, 8);
    w_.PutBits(0, 1); // low_delay
    w_.PutBits(0, 2); // frame_rate_extension_n
    w_.PutBits(0, 5); // frame_rate_extension_d

    // sequence_display_extension
    PutStartCode(kExtensionStartCode);
    w_.PutBits(2, 4);
    w_.PutBits(c.VideoFormat, 3);
    w_.PutBits(1, 1); // colour_description
    w_.PutBits(5, 8); // colour_primaries
    w_.PutBits(5, 8); // transfer_characteristics
    w_.PutBits(5, 8); // matrix_coefficients
    w_.PutBits(c.DisplayWidth & 0x3FFF, 14);
    w_.PutBits(1, 1);
    w_.PutBits(c.DisplayHeight & 0x3FFF, 14);
}

void TMPEGVideoSyntaxWriter::WriteSequenceUserData(const std::string& text) {
    // Rates go out for every stream except MPEG-1 CBR, and the average tag is added only for CBR,
    // so only MPEG-2 CBR writes both tags. With no rates and no text, nothing is written.
    const bool rates = !p_.CBRMode || p_.MPEG2;
    const std::string clipped = ClipUserDataText(text);
    if (!rates && clipped.empty()) return;
    PutStartCode(kUserDataStartCode);
    w_.PutBits(0x0087, 16);
    if (rates) {
        PutRateTag(w_, 0x71, p_.PeakRate);
        if (p_.CBRMode) PutRateTag(w_, 0x72, p_.AverageRate);
    }
    // The comment block is a tag, a 16-bit byte length (at most 65535 after clipping), then the
    // raw bytes.
    if (!clipped.empty()) {
        w_.PutBits(0x81, 8);
        w_.PutBits(static_cast<uint32_t>(clipped.size()), 16);
        for (unsigned char ch : clipped)
            w_.PutBits(ch, 8);
    }
}

void TMPEGVideoSyntaxWriter::WriteGOPHeader(long double elapsedSeconds, bool closedGOP) {
    const long double rate = p_.CodeRate;
    // Elapsed frames and the nominal frames per second are both rounded to nearest; e.g. rate
    // 29.97 and 10 s give frames 300 and n 30, so 0:00:10 frame 0. Hours wrap at 24.
    const int64_t frames = Trunc(elapsedSeconds * rate + 0.5L);
    const int64_t n = std::max<int64_t>(Trunc(rate + 0.5L), 1);
    const int64_t seconds = frames / n;
    PutStartCode(kGroupStartCode);
    w_.PutBits(0, 1); // drop_frame_flag
    w_.PutBits(static_cast<uint32_t>((seconds / 3600) % 24), 5);
    w_.PutBits(static_cast<uint32_t>((seconds / 60) % 60), 6);
    w_.PutBits(1, 1);
    w_.PutBits(static_cast<uint32_t>(seconds % 60), 6);
    w_.PutBits(static_cast<uint32_t>(frames % n), 6);
    w_.PutBits(closedGOP ? 1 : 0, 1);
    w_.PutBits(0, 1); // broken_link
}

void TMPEGVideoSyntaxWriter::WritePictureHeader(const TPictureHeaderValues& v) {
    PutStartCode(kPictureStartCode);
    w_.PutBits(static_cast<uint32_t>(v.TemporalReference) & 0x3FF, 10);
    // Types 0-2 become picture_coding_type 1-3.
    w_.PutBits(v.PictureType + 1, 3);
    w_.PutBits(v.VBVDelay, 16);
    if (v.PictureType == 1 || v.PictureType == 2) {
        w_.PutBits(0, 1);
        // MPEG-2 writes 7 into the legacy f-code fields and carries the real values in the
        // extension; MPEG-1 caps them at 7.
        w_.PutBits(p_.MPEG2 ? 7 : std::min(v.FCode[0][0], 7), 3);
    }
    if (v.PictureType == 2) {
        w_.PutBits(0, 1);
        w_.PutBits(p_.MPEG2 ? 7 : std::min(v.FCode[1][0], 7), 3);
    }
    w_.PutBits(0, 1); // extra_bit_picture
    if (!p_.MPEG2) return;

    PutStartCode(kExtensionStartCode);
    w_.PutBits(8, 4);
    w_.PutBits(v.FCode[0][0], 4);
    w_.PutBits(v.FCode[0][1], 4);
    w_.PutBits(v.FCode[1][0], 4);
    w_.PutBits(v.FCode[1][1], 4);
    w_.PutBits(p_.Config.DC_prec, 2);
    w_.PutBits(3, 2); // frame picture
    w_.PutBits(v.TopFieldFirst, 1);
    w_.PutBits(v.FramePredFrameDCT, 1);
    w_.PutBits(0, 1); // concealment_motion_vectors
    w_.PutBits(v.QScaleType, 1);
    w_.PutBits(v.IntraVlcFormat, 1);
    w_.PutBits(v.AlternateScan, 1);
    w_.PutBits(v.RepeatFirstField, 1);
    // chroma_420_type only has a meaning for 4:2:0; it is 0 for the other formats.
    w_.PutBits(p_.Config.YUVFormat == MPEGVideoEncoder_YUVFormat_420 && v.Chroma420Type, 1);
    w_.PutBits(v.ProgressiveFrame, 1);
    w_.PutBits(0, 1); // composite_display_flag
}

void TMPEGVideoSyntaxWriter::WriteSVCDUserData() {
    PutStartCode(kUserDataStartCode);
    w_.PutBits(0x10, 8);
    w_.PutBits(0x0E, 8);
    for (int i = 0; i < 4; ++i) {
        w_.PutBits(0x00, 8);
        w_.PutBits(0x80, 8);
        w_.PutBits(0x80, 8);
    }
}

void TMPEGVideoSyntaxWriter::WriteSliceHeader(int32_t row, int32_t quantiserCode) {
    if (p_.MPEG2 && 16 * p_.MbHeight > 2800) {
        // Pictures taller than 2800 lines put row % 128 in the start code and row / 128 in a 3-bit
        // extension: row 200 gives start-code offset 72 and extension 1.
        PutStartCode(kSliceStartCodeFirst + (row % 128));
        w_.PutBits(row / 128, 3);
    } else {
        PutStartCode(kSliceStartCodeFirst + row);
    }
    w_.PutBits(quantiserCode, 5);
    w_.PutBits(0, 1); // extra_bit_slice
}

void TMPEGVideoSyntaxWriter::WriteAddressIncrement(int32_t increment) {
    // Each escape stands for 33: an increment of 70 is two escapes and then the code for 4. The
    // remainder indexes the table directly.
    while (increment > 33) {
        PutVlc(kMacroblockEscapeVlc);
        increment -= 33;
    }
    PutVlc(kMacroblockAddressIncrementVlc[increment]);
}

void TMPEGVideoSyntaxWriter::WriteCodedBlockPattern(uint32_t pattern, int blocks) {
    if (blocks <= 6) {
        PutVlc(kCodedBlockPatternVlc[pattern & 63]);
    } else {
        // 4:2:2: the top six bits through the table, the remaining two as coded_block_pattern_1.
        PutVlc(kCodedBlockPatternVlc[(pattern >> (blocks - 6)) & 63]);
        w_.PutBits(pattern & ((1u << (blocks - 6)) - 1), blocks - 6);
    }
}

void TMPEGVideoSyntaxWriter::WriteMotionDelta(int32_t delta, int fcode) {
    const int r = fcode - 1;
    if (delta == 0) {
        PutVlc(kMotionCodeVlc[0]);
        return;
    }
    // motion_code is (|delta| - 1 + 2^r) >> r, and the residual is the low r bits of that sum:
    // fcode 2 and delta -5 give r 1, b 6, code 3, sign 1 and residual 0.
    const int32_t b = (1 << r) + std::abs(delta) - 1;
    const int32_t code = b >> r;
    w_.PutBits(kMotionCodeVlc[code].Code, kMotionCodeVlc[code].Length);
    w_.PutBits(delta < 0 ? 1 : 0, 1);
    if (r > 0) w_.PutBits(static_cast<uint32_t>(b) & ((1u << r) - 1), r);
}

void TMPEGVideoSyntaxWriter::WriteDCDifferential(int component, int32_t difference) {
    const int size = BitLength(static_cast<uint32_t>(std::abs(difference)));
    PutVlc(component == 0 ? kDCSizeLumaVlc[size] : kDCSizeChromaVlc[size]);
    if (size) {
        // Negative differences are written as difference + 2^size - 1: -5 has size 3 and is
        // written as 010.
        const int32_t bits = difference >= 0 ? difference : difference + (1 << size) - 1;
        w_.PutBits(static_cast<uint32_t>(bits), size);
    }
}

void TMPEGVideoSyntaxWriter::WriteCoefficient(int table, int32_t run, int32_t level, bool firstNonIntra) {
    const int32_t absLevel = std::abs(level);
    const uint32_t sign = level < 0 ? 1 : 0;
    if (firstNonIntra && run == 0 && absLevel == 1) {
        w_.PutBits(2 | sign, 2); // "1s"
        return;
    }
    const TVlc& v = DCTCoefficientVlc(table, run, absLevel);
    // A zero-length entry means the table has no code for this pair, so the escape path follows;
    // otherwise the sign bit is appended after the code.
    if (v.Length) {
        w_.PutBits(static_cast<uint32_t>(v.Code) << 1 | sign, v.Length + 1);
        return;
    }
    PutVlc(kDCTEscapeVlc);
    w_.PutBits(static_cast<uint32_t>(run), 6);
    // The escape level is 12-bit two's complement in MPEG-2. MPEG-1 uses 8 bits up to 127,
    // otherwise a 0x00 or 0x80 prefix byte and then the low 8 bits, so -200 is written as 0x80
    // then 0x38.
    if (p_.MPEG2) {
        w_.PutBits(static_cast<uint32_t>(level) & 0xFFF, 12);
    } else if (absLevel <= 127) {
        w_.PutBits(static_cast<uint32_t>(level) & 0xFF, 8);
    } else {
        w_.PutBits(level > 0 ? 0x00 : 0x80, 8);
        w_.PutBits(static_cast<uint32_t>(level) & 0xFF, 8);
    }
}

} // namespace korvane
