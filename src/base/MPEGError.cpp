/*
 * Looks up the message pattern of an encoder error code in a fixed table of code and text pairs.
 * MPEGErrorMessage and the EMPEGError constructors call this lookup, then fill the pattern's
 * printf-style conversions through Format, so the arguments must match the conversions the pattern
 * holds.
 */
#include "base/MPEGError.h"

namespace korvane {

namespace {
struct Entry {
    uint32_t code;
    const char* text;
};

// Messages use carriage returns as line breaks, with a doubled one before the lines that start
// with '>'. Several patterns carry %d, %s or %.5g conversions, and different codes may share a
// text, as the two sample-format entries do.
const Entry kTable[] = {
    {0xD061200D, "Illegal MPEG system stream"},
    {0xD061200E, "Illegal MPEG video stream"},
    {0xD061200F, "Illegal MPEG audiostream"},
    {0xD0612010, "Illegal Dolby AC-3 stream"},
    {0xD0612014, "This YUV format cannot be used. \r\r> Only 4:2:0 for YUV format is accepted with MPEG-1."},
    {0xD0612015, "The resolution of the video is illegal.\r\r> The windows size needs to be set between 8x8 and "
                 "4088x4088.\r> The width and height of window needs to be multiple of 8."},
    {0xD0612016, "Illegal video format"},
    {0xD0612017, "Invalid aspect ratio"},
    {0xD0612018, "Invalid frame rate"},
    {0xD0612019, "For encode mode, Only noninterlace can be used for MPEG-1."},
    {0xD061201A, "For encode mode, 3:2 pulldown when playback can not be used if the flame rate is not 23.976fps "
                 "or 24fps."},
    {0xD061201B, "For encode mode, inverse 3:2 pulldown can not be used if the flame rate is not 29.97fps or "
                 "30fps."},
    {0xD061201C, "Bitrate is too large. (%d kbit/s)\r\r> Bitrate has to be less than 104 Mbits/s for MPEG-1.\r> "
                 "Bitrate has to be less than 429Gbits/s for MPEG-2."},
    {0xD061201D, "The maximum bit rate should be larger than the minimum bit rate."},
    {0xD061201E, "VBV buffer size is invalid. (%d KB)\r\r> VBV buffer size has to be multiple of 2KB.\r> For "
                 "MPEG-%d, %dKbits/s, %.5gfps, the rage needs to be set between %d KB and %d KB.(%d KB "
                 "recommended)\r"},
    {0xD061201F, "DC component precision setting is invalid.\r\r> For MPEG-1, DC component precision must be 8 "
                 "bit."},
    {0xD0612020, "This profile with the level is not supported."},
    {0xD0612021, "Selected MPEG-2 profile is not allowed to use except 4:2:0 for YUV format."},
    {0xD0612022, "DC component precision in 11 bits cannot be used excluding the High profile."},
    {0xD0612023, "Selected MPEG-2 level can not deal with more than 30fps."},
    {0xD0612024, "This window size is not accepted by selected MPEG-2 level."},
    {0xD0612025, "The sampling rate is not permitted with selected MPEG-2 level.\r\r> Sampling rate = "
                 "width*height*framerate"},
    {0xD0612026, "The bitrate(%d Kbits/s) is too large for selected MPEG-2 level."},
    {0xD0612027, "The VBV buffer size is too large for selected level."},
    {0xD0612029, "Illegal picture"},
    {0xD061202C, "Layer-3 encode is not supported."},
    {0xD061202D, "Illegal bitrate"},
    {0xD061202E, "Invalid Channel mode"},
    {0xD061202F, "Illegal sample format"},
    {0xD0612030, "Illegal sample format"},
    {0xD0612032, "Current system stream format can not include %s stream."},
    {0xD0612033, "More than 2 streams can not be included if it is elementary stream."},
    {0xD0612034, "This stream ID cannot be used."},
};
} // namespace

// Searches in table order, and the first matching code wins. Returning nullptr for any other code
// lets MPEGErrorMessage fall back to its unknown-error text. When a caller passes no arguments,
// the pattern comes back unformatted, with its conversions left in.
const char* MPEGErrorPattern(uint32_t code) {
    for (const auto& e : kTable)
        if (e.code == code) return e.text;
    return nullptr;
}

} // namespace korvane
