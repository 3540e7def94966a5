/*
 * Pulls the output options out of a command line and applies them to an encode job.
 * TakeOutputOptions scans the argument list, checks each option's value, records it in
 * TOutputOptions and keeps every other argument, in order, for the caller. ApplyOutputOptions then
 * copies onto the job only the values that were given, so job settings the command line does not
 * name stay as they are. TakeOutputOptions has to run before ApplyOutputOptions.
 */
#include "app/OutputOptions.h"

#include "job/outputs/ACMEncoder.h"
#include "job/outputs/OutputKind.h"
#include "job/outputs/VFWVideoEncoder.h"

#include <cstdlib>
#include <strings.h>

namespace korvane {

const char* const kOutputOptionsUsage =
    "  --output-kind mpeg|avi|wave|image  write this kind (-o names its output)\n"
    "  --video-codec FOURCC|none  AVI video compressor (none: uncompressed bitmaps)\n"
    "  --audio-format pcm[:RATE:CHANNELS:BITS]|mp3:KBITS[:RATE:CHANNELS]  AVI or WAVE sound\n"
    "  --no-video | --no-audio    AVI with one stream only\n"
    "  --key-frames N             AVI key frame every N pictures (0: every picture)\n"
    "  --interleave N             AVI sound interleaved every N pictures\n"
    "  --image-type bmp|ppm|tga|jpeg, --jpeg-quality Q   still images (name.ext gives\n"
    "                             name-0000000.ext, name-0000001.ext, ...)\n";

namespace {

// Takes only plain digits, with no sign or spaces, and at most 9 of them, so strtol cannot
// overflow. For example, "007" gives 7, while "-1" and "1e3" are refused.
bool ParseCount(const std::string& text, int32_t low, int32_t high, int32_t& out) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    out = static_cast<int32_t>(v);
    return true;
}

} // namespace

// On failure error names the option and args is left as it was, but options may already hold the
// values read before the bad one.
bool TakeOutputOptions(std::vector<std::string>& args, TOutputOptions& options, std::string& error) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--no-video" || a == "--no-audio") {
            (a == "--no-video" ? options.NoVideo : options.NoAudio) = true;
            continue;
        }
        const bool known = a == "--output-kind" || a == "--video-codec" || a == "--audio-format" ||
                           a == "--key-frames" || a == "--interleave" || a == "--image-type" ||
                           a == "--jpeg-quality";
        if (!known) {
            rest.push_back(a);
            continue;
        }
        // A value option must not be last; its value is the next argument whatever that is, even
        // another option.
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return false;
        }
        const std::string& value = args[++i];
        // Sets error and returns false, so "return bad(...)" ends the parse with a message that
        // quotes the value.
        const auto bad = [&](const std::string& why) {
            error = a + ": " + why + " (not \"" + value + "\")";
            return false;
        };
        if (a == "--output-kind") {
            jobenum::OutputFileType kind;
            if (!OutputKindFromText(value, kind)) return bad("mpeg, avi, wave or image");
            options.Kind = kind;
        } else if (a == "--video-codec") {
            uint32_t code = 0;
            // "none" is matched in any case and leaves code at 0, which the usage text describes
            // as uncompressed bitmaps.
            if (strcasecmp(value.c_str(), "none") != 0) {
                if (!FourCCFromText(value, code)) return bad("a four-character code or none");
                const TVideoCodecEntry* entry = FindVideoCodec(code);
                if (!entry || !VideoCodecAvailable(*entry))
                    return bad("no encoder for this code (korvane-cli --help lists them)");
                // A table entry with an empty Encoder name is stored as 0, the same as none.
                if (entry->Encoder[0] == 0) code = 0;
            }
            options.VideoCodec = code;
        } else if (a == "--audio-format") {
            TWaveFormatRecord format;
            std::string problem;
            if (!WaveFormatFromText(value, format, problem)) return bad(problem);
            if (!AudioCodecAvailable(format.FormatTag)) return bad("this build has no encoder for it");
            // Stored as the raw format bytes, which ApplyOutputOptions gives to both the AVI and
            // the WAVE settings.
            options.AudioFormat = format.Bytes();
        } else if (a == "--key-frames") {
            int32_t n = 0;
            if (!ParseCount(value, 0, 100000, n)) return bad("0 to 100000");
            options.KeyFrames = n;
        } else if (a == "--interleave") {
            int32_t n = 0;
            if (!ParseCount(value, 0, 100000, n)) return bad("0 to 100000");
            options.Interleave = n;
        } else if (a == "--jpeg-quality") {
            int32_t n = 0;
            if (!ParseCount(value, 0, 100, n)) return bad("0 to 100");
            options.JPEGQuality = n;
        } else {
            // "jpg" is an alias for JPEG. Names are matched in any case, and since they are all
            // different, at most one can match.
            static const std::pair<const char*, jobenum::GraphicOutputType> types[] = {
                {"bmp", jobenum::GraphicOutputType::BMP},  {"ppm", jobenum::GraphicOutputType::PPM},
                {"tga", jobenum::GraphicOutputType::TGA},  {"jpeg", jobenum::GraphicOutputType::JPEG},
                {"jpg", jobenum::GraphicOutputType::JPEG},
            };
            bool found = false;
            for (const auto& [name, type] : types)
                if (strcasecmp(name, value.c_str()) == 0) {
                    options.ImageType = type;
                    found = true;
                }
            if (!found) return bad("bmp, ppm, tga or jpeg");
        }
    }
    // Checked only after the whole scan, so the order of the two flags does not matter.
    if (options.NoVideo && options.NoAudio) {
        error = "--no-video and --no-audio leave nothing to write";
        return false;
    }
    args = rest;
    return true;
}

// Kind is applied first, so the AVI test below sees the kind given on the command line. Only the
// presence of each value is tested, so a given 0, such as "--key-frames 0", is still applied.
void ApplyOutputOptions(const TOutputOptions& options, TMPEGEncodeJob& job, bool fresh) {
    if (options.Kind) job.OutputFileType = *options.Kind;
    TMPEGEncodeJob_OutputConfig_AVI& avi = job.OutputConfig_AVI;
    // For a fresh AVI job, each stream is switched on only when the first source names a file for
    // it. The --no-video and --no-audio flags are applied after this and can switch a stream off.
    if (fresh && job.OutputFileType == jobenum::OutputFileType::AVI) {
        avi.EnableVideo = !job.FirstSource().Video.SourceFileName.empty();
        avi.EnableAudio = !job.FirstSource().Audio.SourceFileName.empty();
    }
    if (options.NoVideo) avi.EnableVideo = false;
    if (options.NoAudio) avi.EnableAudio = false;
    if (options.VideoCodec) avi.VideoCodecHandler = *options.VideoCodec;
    if (options.KeyFrames) avi.VideoKeyFrameRate = *options.KeyFrames;
    if (options.Interleave) avi.InterleaveFrames = *options.Interleave;
    if (options.AudioFormat) {
        avi.AudioFormat = *options.AudioFormat;
        job.OutputConfig_Wave.Format = *options.AudioFormat;
    }
    if (options.ImageType) job.OutputConfig_Graphic.OutputType = *options.ImageType;
    if (options.JPEGQuality) job.OutputConfig_Graphic.JPEGCompressionQuality = *options.JPEGQuality;
}

} // namespace korvane
