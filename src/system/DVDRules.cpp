/*
 * Checks settings against DVD-Video limits and raises EDVDRuleError with a message naming the
 * broken rule and the offending value. CheckDVDVideo and CheckDVDAudio test stream properties, and
 * CheckDVDGop tests a group length against DVDMaxGopPictures. CheckDVDVideoConfig derives the rate
 * code and group length that an encoder configuration will produce and passes them through those
 * same checks.
 */
#include "system/DVDRules.h"

#include "base/Format.h"
#include "system/MPEGPacketizer.h"

#include <algorithm>
#include <climits>

namespace korvane {

namespace {
struct DVDSize {
    int32_t Width, Height, FrameRateCode;
};
// Each allowed size counts only with its own system's rate, so 720x576 at the NTSC code is
// refused.
constexpr DVDSize kSizes[] = {
    {720, 480, kDVDFrameRateNTSC}, {704, 480, kDVDFrameRateNTSC}, {352, 480, kDVDFrameRateNTSC},
    {352, 240, kDVDFrameRateNTSC}, {720, 576, kDVDFrameRatePAL},  {704, 576, kDVDFrameRatePAL},
    {352, 576, kDVDFrameRatePAL},  {352, 288, kDVDFrameRatePAL},
};

const char* RateName(int32_t code) {
    static const char* const kNames[] = {"?", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60", "?"};
    // Codes outside 0 to 8 fall to the last entry, so a bad code still prints as a name.
    return kNames[(code >= 0 && code <= 8) ? code : 9];
}
} // namespace

int32_t DVDMaxGopPictures(int32_t frameRateCode) {
    if (frameRateCode == kDVDFrameRateNTSC) return 18;
    if (frameRateCode == kDVDFrameRatePAL) return 15;
    // 0 tells CheckDVDGop that no group limit applies.
    return 0;
}

void CheckDVDVideo(int32_t width, int32_t height, int32_t frameRateCode, bool mpeg2, int64_t peakBitRate) {
    if (!mpeg2) throw EDVDRuleError("DVD-Video needs MPEG-2 video: this video is MPEG-1.");
    if (frameRateCode != kDVDFrameRateNTSC && frameRateCode != kDVDFrameRatePAL)
        throw EDVDRuleError(Format("DVD-Video allows the frame rates 29.97 fps (NTSC) and 25 fps (PAL): "
                                   "this video has %s fps.",
                                   RateName(frameRateCode)));
    bool sizeOk = false;
    for (const auto& s : kSizes)
        sizeOk = sizeOk || (s.Width == width && s.Height == height && s.FrameRateCode == frameRateCode);
    if (!sizeOk)
        throw EDVDRuleError(
            Format("DVD-Video allows the picture sizes 720x480, 704x480, 352x480 and 352x240 at "
                   "29.97 fps and 720x576, 704x576, 352x576 and 352x288 at 25 fps: this video "
                   "is %dx%d at %s fps.",
                   width, height, RateName(frameRateCode)));
    // The message rounds the peak up to whole kbit/s: 9800001 bit/s prints as 9801, never as the
    // allowed 9800.
    if (peakBitRate > kDVDMaxVideoBitRate)
        throw EDVDRuleError(Format("DVD-Video allows a peak video rate of at most 9800 kbit/s: this video's "
                                   "peak is %d kbit/s.",
                                   static_cast<int32_t>((peakBitRate + 999) / 1000)));
}

void CheckDVDGop(int32_t frameRateCode, int32_t pictures) {
    const int32_t most = DVDMaxGopPictures(frameRateCode);
    if (most > 0 && pictures > most)
        throw EDVDRuleError(
            Format("DVD-Video allows at most %d pictures in a GOP at %s fps: this video has a "
                   "GOP of %d pictures.",
                   most, RateName(frameRateCode), pictures));
}

void CheckDVDAudio(int32_t kind, int32_t sampleRate, int32_t layer) {
    // A layer of 0 and a sample rate of 0 both pass unchecked.
    if (kind == MPEGStreamKind_Audio && layer != 0 && layer != 2)
        throw EDVDRuleError(
            Format("DVD-Video takes MPEG audio only as MPEG-1 Layer II: this audio is Layer %d.", layer));
    if (sampleRate != 0 && sampleRate != 48000)
        throw EDVDRuleError(Format("DVD-Video audio must be sampled at 48 kHz: this %s stream has %d Hz.",
                                   StreamKindName(kind), sampleRate));
}

void CheckDVDVideoConfig(const TMPEGVideoEncoder_Config& c) {
    // 3:2 pulldown codes 23.976 fps film as 29.97 fps with repeated fields.
    const int32_t rateCode =
        c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Progressive_32Pulldown && c.FrameRate == 1
            ? kDVDFrameRateNTSC
            : c.FrameRate;
    CheckDVDVideo(c.Width, c.Height, rateCode, c.StreamType == MPEGVideoEncoder_StreamType_MPEG2,
                  c.MaxBitRate);
    // The encoder's group length: I pictures, each followed by its P pictures with
    // their B pictures, and the leading B pictures of an open group.
    const int64_t i = std::max(c.GOP_I_FrameCount, 1), p = std::max(c.GOP_P_FrameCount, 0);
    const int64_t b = p == 0 ? 0 : std::max(c.GOP_B_FrameCount, 0);
    // Example: i=1, p=4, b=2 gives 1*(4*3+1)=13 pictures, and 15 with the two leading B pictures
    // of an open group, which is within the 18 allowed at 29.97 fps.
    int64_t pictures = i * (p * (b + 1) + 1);
    if (!c.GOP_BitStreamForEdit && b >= 1) pictures += i * b;
    // The 64-bit count is clamped before narrowing, so huge settings still fail the check instead
    // of wrapping.
    CheckDVDGop(rateCode, static_cast<int32_t>(std::min<int64_t>(pictures, INT32_MAX)));
}

} // namespace korvane
