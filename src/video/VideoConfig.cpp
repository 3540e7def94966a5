/*
 * Checks a video parameter record step by step and derives the values the encoder works from.
 * ValidateVideoConfig copies the record into TMPEGVideoEncodeParams and normalises that copy in
 * place: display size, GOP counts, quality and VBV size. It also fills the derived fields, and
 * each failing check throws EMPEGVideoEncoderError, either through Fail or directly. Later steps
 * read what earlier ones set: the coded frame rate feeds the VBV sizes and the level checks, and
 * the peak rate chosen by the rate-control step is what the VBV and level steps test.
 */
#include "video/VideoConfig.h"

#include "base/MPEGError.h"
#include "base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Rows follow TMPEGVideoLevelLimits field order; MPEGVideoLevelLimits searches them by the level
// code in the first column.
constexpr TMPEGVideoLevelLimits kLevels[] = {
    {MPEGVideoEncoder_Level_High, 9, 5, 1920, 1152, 62668800, 80, 1194, true},
    {MPEGVideoEncoder_Level_High1440, 9, 5, 1440, 1152, 47001600, 60, 896, true},
    {MPEGVideoEncoder_Level_Main, 8, 5, 720, 576, 10368000, 15, 224, false},
    {MPEGVideoEncoder_Level_Low, 7, 4, 352, 288, 3041280, 4, 58, false},
};

// Largest rates whose count of 400 bit/s units fits the bit_rate fields WriteSequenceHeader
// writes: 262143 x 400 for MPEG-1's 18 bits, and (2^30 - 1) x 400 for MPEG-2's 18 plus 12
// extension bits.
constexpr int64_t kMaxRateMPEG1 = 104857200;
constexpr int64_t kMaxRateMPEG2 = 429496729200LL;

[[noreturn]] void Fail(uint32_t code) {
    throw EMPEGVideoEncoderError(code);
}

// Reports the rate in kbit/s; e.g. an MPEG-1 rate of 120,000,000 is over the limit and is reported
// as 120000.
void CheckRate(int64_t rate, bool mpeg2) {
    if (rate > (mpeg2 ? kMaxRateMPEG2 : kMaxRateMPEG1))
        throw EMPEGVideoEncoderError(0xD061201C, static_cast<int64_t>(rate / 1000));
}

// Ceiling division for a >= 0 and b > 0: CeilDiv(1001, 400) = 3.
int64_t CeilDiv(int64_t a, int64_t b) {
    return (a + b - 1) / b;
}

} // namespace

const TMPEGVideoLevelLimits* MPEGVideoLevelLimits(int32_t level) {
    for (const auto& l : kLevels)
        if (l.Level == level) return &l;
    return nullptr;
}

// High profile takes three levels, Main takes any level in kLevels, and 4:2:2 takes only Main
// level; other profile codes are refused. Every accepted pair has a kLevels row, which
// ValidateVideoConfig relies on when it dereferences the lookup.
bool MPEGVideoProfileLevelAccepted(int32_t profile, int32_t level) {
    switch (profile) {
    case MPEGVideoEncoder_Profile_High:
        return level == MPEGVideoEncoder_Level_High || level == MPEGVideoEncoder_Level_High1440 ||
               level == MPEGVideoEncoder_Level_Main;
    case MPEGVideoEncoder_Profile_Main:
        return MPEGVideoLevelLimits(level) != nullptr;
    case MPEGVideoEncoder_Profile_422:
        return level == MPEGVideoEncoder_Level_Main;
    default:
        return false;
    }
}

// Non-positive rates become 0 before the minimum applies: (6000001, 400) gives 6000400, (0, 400)
// gives 400, and (-5, 0) gives 0.
int64_t RoundBitRateUp400(int64_t rate, int64_t minimum) {
    const int64_t r = rate <= 0 ? 0 : CeilDiv(rate, 400) * 400;
    return std::max(r, minimum);
}

// Works on the copy p.Config, so the returned Config holds the normalised values while the
// caller's record is left as passed.
TMPEGVideoEncodeParams ValidateVideoConfig(const TMPEGVideoEncoder_Config& config) {
    TMPEGVideoEncodeParams p;
    p.Config = config;
    TMPEGVideoEncoder_Config& c = p.Config;
    p.MPEG2 = c.StreamType == MPEGVideoEncoder_StreamType_MPEG2;

    // 1-2: chroma format and its subsampling.
    if (c.YUVFormat < 1 || c.YUVFormat > 3) Fail(0xD0612014);
    if (!p.MPEG2 && c.YUVFormat != MPEGVideoEncoder_YUVFormat_420) Fail(0xD0612014);
    if (c.YUVFormat != MPEGVideoEncoder_YUVFormat_420 && c.YUVFormat != MPEGVideoEncoder_YUVFormat_422)
        Fail(0xD0612014);
    p.ChromaFactorH = 2;
    // Vertical chroma factor is 2 for 4:2:0 and 1 for 4:2:2; horizontal is 2 for both, giving 6 or
    // 8 blocks per macroblock later.
    p.ChromaFactorV = c.YUVFormat == MPEGVideoEncoder_YUVFormat_420 ? 2 : 1;

    // 3-4: picture and display size.
    auto sizeOk = [](int32_t v) { return v >= 8 && v <= 4088 && v % 8 == 0; };
    if (!sizeOk(c.Width) || !sizeOk(c.Height)) Fail(0xD0612015);
    // Zero or negative display sizes default to the coded size.
    if (c.DisplayWidth < 1) c.DisplayWidth = c.Width;
    if (c.DisplayHeight < 1) c.DisplayHeight = c.Height;

    // 5: GOP counts.
    c.GOP_I_FrameCount = std::max(c.GOP_I_FrameCount, 1);
    c.GOP_P_FrameCount = std::max(c.GOP_P_FrameCount, 0);
    c.GOP_B_FrameCount = std::max(c.GOP_B_FrameCount, 0);
    // B pictures are dropped whenever there are no P pictures.
    if (c.GOP_P_FrameCount == 0) c.GOP_B_FrameCount = 0;

    // 6-7: aspect ratio and video format.
    if (c.AspectRatio < 1 || c.AspectRatio > 14) Fail(0xD0612017);
    if (p.MPEG2 && c.AspectRatio > 4) Fail(0xD0612017);
    if (p.MPEG2 && (c.VideoFormat < 0 || c.VideoFormat > 7)) Fail(0xD0612016);

    // 8: frame rate and its divisor.
    if (!DecodeFrameRateValue(c.FrameRate, p.FrameRate)) Fail(0xD0612018);
    // A frame-rate divisor above 1 also turns B pictures off.
    if (p.FrameRate.Divisor > 1) c.GOP_B_FrameCount = 0;

    // 9: nominal GOP length for planning.
    {
        const int64_t i = c.GOP_I_FrameCount, pc = c.GOP_P_FrameCount, b = c.GOP_B_FrameCount;
        int64_t n = i * (pc * (b + 1) + 1);
        if (!c.GOP_BitStreamForEdit && b >= 1) n += i * b;
        p.GOPLength = static_cast<int32_t>(std::clamp<int64_t>(n, 7, INT32_MAX));
    }

    // 10-12: encode mode.
    if (!p.MPEG2 && c.VideoEncodeMode != MPEGVideoEncoder_VideoEncodeMode_Progressive) Fail(0xD0612019);
    // 3:2 pulldown replaces the coded frame rate: record value 1 becomes code 4 and value 2
    // becomes code 5, both with divisor 1; any other value fails. This runs before CodeRate is
    // derived, so the substituted code is the one used.
    if (c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown) {
        if (c.FrameRate == 1)
            p.FrameRate = {4, 1};
        else if (c.FrameRate == 2)
            p.FrameRate = {5, 1};
        else
            Fail(0xD061201A);
    } else if (c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Auto_Inv32Pulldown) {
        // Inverse pulldown accepts only record values 4 and 5.
        if (c.FrameRate != 4 && c.FrameRate != 5) Fail(0xD061201B);
    }
    p.CodeRate = FrameRateCodeRate(p.FrameRate.Code);
    p.PictureRate = p.CodeRate / p.FrameRate.Divisor;
    p.SourceRate = FrameRateValueRate(c.FrameRate); // 23.976 or 24 for 3:2 pulldown
    p.Interlaced = c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Interlace ||
                   c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Auto_Inv32Pulldown;

    // 13: rates rounded up to 400 (64-bit so that large values cannot wrap), quality clamped.
    p.BitRate = RoundBitRateUp400(c.BitRate, 400);
    p.MaxBitRate = RoundBitRateUp400(c.MaxBitRate, 400);
    p.MinBitRate = RoundBitRateUp400(c.MinBitRate, 0);
    c.Quality = std::clamp(c.Quality, 0.0, 100.0);

    // 14-15: the rates of the rate-control mode.
    const uint8_t mode = c.RateControlMode & 0x7F;
    switch (mode) {
    case MPEGVideoEncoder_RateControlMode_CBR:
    case MPEGVideoEncoder_RateControlMode_Realtime_CBR:
        CheckRate(p.BitRate, p.MPEG2);
        // In CBR, peak, floor and average all equal the target rate, and padding is forced on.
        p.PeakRate = p.FloorRate = p.AverageRate = p.BitRate;
        p.Padding = true;
        p.CBRMode = true;
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
        if (p.MaxBitRate < p.MinBitRate) Fail(0xD061201D);
        CheckRate(p.BitRate, p.MPEG2);
        CheckRate(p.MaxBitRate, p.MPEG2);
        CheckRate(p.MinBitRate, p.MPEG2);
        // The floor is raised to at least 1200 but never above the target, and the peak is raised
        // to at least the target; e.g. a minimum of 0 with a target of 4,000,000 gives a floor of
        // 1200.
        p.MinBitRate = std::min(std::max<int64_t>(p.MinBitRate, 1200), p.BitRate);
        p.MaxBitRate = std::max(p.MaxBitRate, p.BitRate);
        p.PeakRate = p.MaxBitRate;
        p.FloorRate = p.MinBitRate;
        p.AverageRate = p.BitRate;
        p.Padding = c.EnablePadding;
        p.TwoPass = true;
        break;
    // These modes ignore BitRate: the average is set to the peak rate.
    default: // VBR_Manual, VBR_Auto, CQ, Realtime_CQ
        if (p.MaxBitRate < p.MinBitRate) Fail(0xD061201D);
        CheckRate(p.MaxBitRate, p.MPEG2);
        CheckRate(p.MinBitRate, p.MPEG2);
        p.PeakRate = p.MaxBitRate;
        p.FloorRate = p.MinBitRate;
        p.AverageRate = p.MaxBitRate;
        p.Padding = c.EnablePadding;
        break;
    }

    // 16: VBV buffer sizes from the peak rate and the coded frame rate.
    {
        // Sizes are bytes in 2048 multiples. The maximum is about 0.728 x peak / 8, floored to
        // 2048 units, at least 2048 and at most the stream-type cap. The minimum is one coded
        // frame's bytes x 8/7, rounded up to 2048 units, and the recommendation is eight times
        // that; both are capped at the maximum. E.g. R = 9,800,000 and f = 30 give 22.8, rounded
        // up to 23 units: minimum 47,104 and recommended 376,832.
        const long double R = static_cast<long double>(p.PeakRate);
        const long double f = p.CodeRate;
        const int64_t cap = p.MPEG2 ? 536868864LL : 2095104LL;
        const long double factor = 4.369L / 6; // 0.7281666...
        int64_t maximum = std::max<int64_t>(Trunc(R * factor / 8 / 2048) * 2048, 2048);
        maximum = std::min(maximum, cap);
        const int64_t units = static_cast<int64_t>(std::ceil(R / 8 / f * 8 / 7 / 2048));
        const int64_t minimum = std::min(units * 2048, maximum);
        const int64_t recommended = std::min(8 * units * 2048, maximum);
        p.VBVMinimum = static_cast<int32_t>(minimum);
        p.VBVMaximum = static_cast<int32_t>(maximum);
        p.VBVRecommended = static_cast<int32_t>(recommended);
        // A caller-given size must be a multiple of 2048; the range is enforced only with
        // StrictVBVRange. Zero or negative selects the recommended size and marks it automatic,
        // which lets the level step shrink it instead of failing.
        if (c.VBVBufferSize >= 1) {
            const bool multiple = c.VBVBufferSize % 2048 == 0;
            const bool inRange = c.VBVBufferSize >= minimum && c.VBVBufferSize <= maximum;
            if (!multiple || (c.StrictVBVRange && !inRange))
                throw EMPEGVideoEncoderError(0xD061201E, c.VBVBufferSize / 1024, p.MPEG2 ? 2 : 1,
                                             static_cast<int64_t>(p.PeakRate / 1000), static_cast<double>(f),
                                             static_cast<int32_t>(minimum / 1024),
                                             static_cast<int32_t>(maximum / 1024),
                                             static_cast<int32_t>(recommended / 1024));
            p.VBVAutomatic = false;
        } else {
            c.VBVBufferSize = static_cast<int32_t>(recommended);
            p.VBVAutomatic = true;
        }
    }

    // 17: DC precision.
    if (c.DC_prec < 0 || c.DC_prec > 3) Fail(0xD061201F);
    if (!p.MPEG2 && c.DC_prec != 0) Fail(0xD061201F);

    // 18-19: MPEG-2 profile and level.
    if (p.MPEG2) {
        if (!MPEGVideoProfileLevelAccepted(c.Profile, c.Level)) Fail(0xD0612020);
        // The dereference is covered by the acceptance check above, since every accepted level has
        // a table row.
        const TMPEGVideoLevelLimits& lim = *MPEGVideoLevelLimits(c.Level);
        const bool allows422 =
            c.Profile == MPEGVideoEncoder_Profile_High || c.Profile == MPEGVideoEncoder_Profile_422;
        if (!allows422 && c.YUVFormat != MPEGVideoEncoder_YUVFormat_420) Fail(0xD0612021);
        if (c.Profile != MPEGVideoEncoder_Profile_High && c.DC_prec == 3) Fail(0xD0612022);
        if (!lim.RatesAbove30 && p.CodeRate > 30) Fail(0xD0612023);
        if (c.Width > lim.MaxWidth || c.Height > lim.MaxHeight) Fail(0xD0612024);
        const int64_t w16 = (c.Width + 15) / 16 * 16;
        // Interlaced coding rounds the height up to 32 lines, otherwise to 16: 488 becomes 512 or
        // 496. The luma sample-rate product is compared in long double.
        const int64_t hRound = p.Interlaced ? (c.Height + 31) / 32 * 32 : (c.Height + 15) / 16 * 16;
        if (static_cast<long double>(w16 * hRound) * p.CodeRate >
            static_cast<long double>(lim.MaxLumaSampleRate))
            Fail(0xD0612025);
        if (p.PeakRate > static_cast<int64_t>(lim.MaxMbitPerSecond) * 1000000)
            throw EMPEGVideoEncoderError(0xD0612026, static_cast<int64_t>(p.PeakRate / 1000));
        const int32_t maxVBV = lim.MaxVBVKBytes * 1024;
        // An automatic VBV size above the level limit is cut down to that limit; a size the caller
        // set fails instead.
        if (c.VBVBufferSize > maxVBV) {
            if (!p.VBVAutomatic) Fail(0xD0612027);
            c.VBVBufferSize = maxVBV;
        }
        // 4:2:2 profile writes a fixed indication; otherwise the value is profile x 16 + level,
        // e.g. Main/Main gives 4 x 16 + 8 = 72.
        p.ProfileAndLevel = c.Profile == MPEGVideoEncoder_Profile_422 ? 0x85 : c.Profile * 16 + c.Level;
    }
    // Read after the level step so that it includes any clipping there; MPEG-1 keeps the size from
    // the VBV step.
    p.VBVBufferSize = c.VBVBufferSize;

    // 20-21: constrained parameters and geometry.
    p.MbWidth = (c.Width + 15) / 16;
    p.MbHeight = (c.Height + 15) / 16;
    const int64_t mbCount = static_cast<int64_t>(p.MbWidth) * p.MbHeight;
    // Set only for MPEG-1 CBR streams inside every listed bound; WriteSequenceHeader writes it as
    // constrained_parameters_flag.
    p.ConstrainedParameters = !p.MPEG2 && c.Width <= 768 && c.Height <= 576 && mbCount <= 396 &&
                              mbCount * p.CodeRate <= 9900 && p.CodeRate <= 30 && p.CBRMode &&
                              c.VBVBufferSize <= 40960 && p.BitRate <= 1856000;
    // 4 luma blocks plus 8 / (H x V) chroma blocks: 6 for 4:2:0 and 8 for 4:2:2.
    p.BlocksPerMacroblock = 4 + 8 / (p.ChromaFactorH * p.ChromaFactorV);

    TMPEGVideoEncoder_ImageFormat& f = p.ImageFormat;
    f.YUVFormat = c.YUVFormat;
    // Planes are padded to whole macroblocks while EncodeWidth/Height keep the coded size: 1080
    // lines give 68 macroblock rows, a 1088-line luma plane and 544 chroma lines in 4:2:0.
    f.Width = p.MbWidth * 16;
    f.Height = p.MbHeight * 16;
    f.ChromaWidth = f.Width / p.ChromaFactorH;
    f.ChromaHeight = f.Height / p.ChromaFactorV;
    f.EncodeWidth = c.Width;
    f.EncodeHeight = c.Height;
    f.Interlaced = p.Interlaced;
    return p;
}

} // namespace korvane
