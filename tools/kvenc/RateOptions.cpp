/*
 * Turns the --rc family of settings into the video encoder's parameter record.
 * ApplyRateControlOptions looks up the mode byte by name, picks a mean rate, and sets the mean and
 * peak rates by mode; it then copies the minimum rate, padding, qualities and VBV size. Without
 * --rc it returns before touching the record, so the record keeps whatever was set before it.
 */
#include "RateOptions.h"

#include <algorithm>

namespace korvane::kvenc {

uint8_t RateControlModeByName(const std::string& name) {
    if (name == "cbr") return MPEGVideoEncoder_RateControlMode_CBR;
    if (name == "vbr2pass") return MPEGVideoEncoder_RateControlMode_VBR_2PASS;
    if (name == "vbr-manual") return MPEGVideoEncoder_RateControlMode_VBR_Manual;
    if (name == "vbr-auto") return MPEGVideoEncoder_RateControlMode_VBR_Auto;
    if (name == "cq") return MPEGVideoEncoder_RateControlMode_CQ;
    if (name == "rt-cbr") return MPEGVideoEncoder_RateControlMode_Realtime_CBR;
    if (name == "rt-cq") return MPEGVideoEncoder_RateControlMode_Realtime_CQ;
    throw EKvencUsage("option --rc: use cbr, vbr2pass, vbr-manual, vbr-auto, cq, rt-cbr or rt-cq, not '" +
                      name + "'");
}

// The setting is scaled to setting/100 + 1, floored at 0.01, and inverted: 0 gives 1.0, 50 gives
// 1/1.5 ≈ 0.667, -50 gives 2.0, and -100 or lower gives 1/0.01 = 100.
double QualityFactor(double setting) {
    return 1.0 / std::max(0.01, setting / 100.0 + 1.0);
}

void ApplyRateControlOptions(const TKvencSettings& s, TMPEGVideoEncoder_Config& c) {
    if (!s.RateControl) return;
    // The name is checked before any field is written, so an unknown name leaves the record
    // unchanged when EKvencUsage is raised.
    const uint8_t mode = RateControlModeByName(*s.RateControl);
    c.RateControlMode = mode;
    const bool mpeg1 = c.StreamType == MPEGVideoEncoder_StreamType_MPEG1;
    // Without --bitrate: Video-CD's rate for MPEG-1, a DVD-like 6 Mbit/s for MPEG-2
    // (at most the peak already chosen, the level's maximum unless --max-bitrate).
    const int64_t rate = s.BitRate ? *s.BitRate : mpeg1 ? 1150000 : std::min<int64_t>(6000000, c.MaxBitRate);
    // Keeps rates in the record's 32-bit range: 5000000000 becomes INT32_MAX and a negative value
    // becomes 0.
    const auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    switch (mode) {
    case MPEGVideoEncoder_RateControlMode_CBR:
    case MPEGVideoEncoder_RateControlMode_Realtime_CBR:
        c.BitRate = clamp32(rate);
        break;
    case MPEGVideoEncoder_RateControlMode_VBR_2PASS:
        c.BitRate = clamp32(rate);
        // A two-pass run may not peak below its own mean, so the peak is raised to the mean rate
        // unless the user set --max-bitrate.
        if (!s.MaxBitRate) c.MaxBitRate = clamp32(std::max<int64_t>(c.MaxBitRate, rate));
        break;
    // This covers vbr-manual, vbr-auto, cq and rt-cq. In these modes the mean rate is set equal to
    // the peak.
    default:
        // The peak is the mode's rate: --max-bitrate, else --bitrate, else the level's maximum.
        if (!s.MaxBitRate && s.BitRate) c.MaxBitRate = clamp32(*s.BitRate);
        c.BitRate = c.MaxBitRate;
        break;
    }
    c.MinBitRate = clamp32(s.MinBitRate.value_or(0));
    c.EnablePadding = s.Padding;
    if (s.Quality) c.Quality = *s.Quality;
    // Unset P and B qualities still overwrite the record, with a factor of 1.0.
    c.QualityP = QualityFactor(s.QualityP.value_or(0));
    c.QualityB = QualityFactor(s.QualityB.value_or(0));
    if (s.VBVBytes) c.VBVBufferSize = *s.VBVBytes;
}

} // namespace korvane::kvenc
