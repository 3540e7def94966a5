#pragma once
// The "AVI" built-in source: AVI and OpenDML files through our own parser, video
// as 24-bit frames (uncompressed formats by our own code, the rest through the AVI
// codec layer), the first audio stream as PCM. Registered through
// ZRAVIPluginClass() (sources/BuiltinSources.h).
#include "sources/ZRAPI.h"

#include <cstdint>
#include <string>

namespace korvane {

// The DV options of the environment settings, section "ZRAPI". The settings code
// sets them; every file opened afterwards uses them.
inline constexpr const char* AVIOptionSection = "ZRAPI";
inline constexpr const char* AVIOptionDV411to444 = "AVI.EnableDVCodec411to444";
inline constexpr const char* AVIOptionDVColorSpaceEnabled = "AVI.EnableDVCodecColorSpace";
inline constexpr const char* AVIOptionDVColorSpace = "AVI.DVCodecColorSpace";

struct TAVIDVOptions {
    bool EnableDVCodec411to444 = false;
    bool EnableDVCodecColorSpace = false;
    int32_t DVCodecColorSpace = 0; // 0 full range, 1 BT.601 studio range, 2 analog YUV
};
TAVIDVOptions AVIDVOptions();
void SetAVIDVOptions(const TAVIDVOptions& options);

// What the probe command reports about a file the "AVI" source opened.
struct TAVISourceDescription {
    std::string IndexKind;      // "idx1", "OpenDML" or "scanned"
    std::string VideoCodec;     // decoder name ("mjpeg", "h264"...), "uncompressed", or empty without video
    std::string AudioCodec;     // "pcm" or the audio decoder's format, empty without audio
    int64_t PacketsDecoded = 0; // compressed video packets decoded so far
};
// False when the handle is not an open "AVI" file.
bool DescribeAVISource(TZRHandle handle, TAVISourceDescription& description);
// The message of the last failed call on the handle (empty when none).
std::string AVISourceLastError(TZRHandle handle);

} // namespace korvane
