/*
 * Turns kvenc's argument list into a TKvencSettings and builds the help text, both from one option
 * table. Each table entry pairs a long name, an optional short alias, a value placeholder (which
 * also marks whether the option takes a value), a help line and a lambda that writes the parsed
 * value into the settings, mostly through the range-checked number parsers here. ParseKvencOptions
 * matches each argument against the table, runs its lambda and records the long name in Given,
 * then checks the finished settings as a whole. KvencUsageText walks the same table, so the help
 * lists options in declaration order. Every problem is raised as EKvencUsage.
 */
#include "KvencOptions.h"
#include "RateOptions.h"

#include "system/MPEGSystemEncoder.h"

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace korvane::kvenc {

namespace {

// Reads text as a whole signed integer and requires lo <= value <= hi. Base 0 lets strtoll take
// decimal, 0x hex and also leading-zero octal, so "010" yields 8 and "0x10" yields 16.
int64_t ParseInteger(const std::string& option, const std::string& text, int64_t lo, int64_t hi) {
    if (text.empty()) throw EKvencUsage("option " + option + " needs a number");
    // strtoll only sets errno on failure, so it is cleared first; a leftover ERANGE from an
    // earlier call would otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 0); // decimal or 0x... for packed values
    // A nonzero errno means overflow (ERANGE), and a non-terminator at end means trailing text
    // such as "12k" or no digits at all; leading whitespace and a sign are still accepted by
    // strtoll.
    if (errno != 0 || !end || *end != '\0')
        throw EKvencUsage("option " + option + ": '" + text + "' is not a number");
    if (v < lo || v > hi)
        throw EKvencUsage("option " + option + ": " + text + " is out of range (" + std::to_string(lo) +
                          ".." + std::to_string(hi) + ")");
    return v;
}

// Same contract as ParseInteger for real values: the whole text must be one number, and it must
// lie in [lo, hi].
double ParseReal(const std::string& option, const std::string& text, double lo, double hi) {
    if (text.empty()) throw EKvencUsage("option " + option + " needs a number");
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // v != v holds only for NaN, which strtod accepts from "nan"; without it NaN would pass the
    // range test below, since every comparison with NaN is false. Infinity from "inf" is left to
    // the range test.
    if (errno != 0 || !end || *end != '\0' || v != v)
        throw EKvencUsage("option " + option + ": '" + text + "' is not a number");
    if (v < lo || v > hi) throw EKvencUsage("option " + option + ": " + text + " is out of range");
    return v;
}

// One command-line option. Apply receives the option's value, or an empty string for a switch; it
// validates the value and may throw.
struct TOption {
    const char* Name;
    const char* Alias; // short form or nullptr
    const char* Value; // value placeholder, nullptr for a switch
    const char* Help;
    std::function<void(TKvencSettings&, const std::string&)> Apply;
};

// The table is a function-local static built on the first call and shared by parsing and help;
// reordering entries reorders the help output.
const std::vector<TOption>& Options() {
    static const std::vector<TOption> table = {
        {"--input", "-i", "FILE", "YUV4MPEG2 input file, '-' for standard input",
         [](TKvencSettings& s, const std::string& v) { s.Input = v; }},
        {"--output", "-o", "FILE", "MPEG video elementary stream to write",
         [](TKvencSettings& s, const std::string& v) { s.Output = v; }},
        {"--video-type", nullptr, "mpeg1|mpeg2", "stream type (default mpeg2)",
         [](TKvencSettings& s, const std::string& v) {
             if (v == "mpeg1")
                 s.VideoType = 1;
             else if (v == "mpeg2")
                 s.VideoType = 2;
             else
                 throw EKvencUsage("option --video-type: use mpeg1 or mpeg2, not '" + v + "'");
         }},
        {"--frame-rate", nullptr, "CODE",
         "frame_rate_code 1..8, or a packed value (divisor << 16 | code), e.g. 0x20005 for 15 fps",
         [](TKvencSettings& s, const std::string& v) {
             // A packed value keeps the code in the low 16 bits and a divisor above it, e.g.
             // 0x20005 is divisor 2 with code 5. Only positivity and the 31-bit limit are checked
             // here, not the code itself.
             s.FrameRate = static_cast<int32_t>(ParseInteger("--frame-rate", v, 1, 0x7FFFFFFF));
         }},
        {"--aspect", nullptr, "CODE", "aspect_ratio_information (MPEG-1 1..14, MPEG-2 1..4)",
         [](TKvencSettings& s, const std::string& v) {
             // The range 1..15 is the same for both stream types; the per-type limits named in the
             // help are not checked here.
             s.Aspect = static_cast<int32_t>(ParseInteger("--aspect", v, 1, 15));
         }},
        {"--chroma", nullptr, "420|422", "chroma format of the stream (default: the input's)",
         [](TKvencSettings& s, const std::string& v) {
             if (v == "420")
                 s.Chroma = 1;
             else if (v == "422")
                 s.Chroma = 2;
             else
                 throw EKvencUsage("option --chroma: use 420 or 422, not '" + v + "'");
         }},
        {"--dc-precision", nullptr, "8..11", "intra DC precision in bits (MPEG-1: 8)",
         [](TKvencSettings& s, const std::string& v) {
             s.DCPrecision = static_cast<int32_t>(ParseInteger("--dc-precision", v, 8, 11));
         }},
        {"--encode-mode", nullptr, "MODE", "progressive, interlace, pulldown or inverse-pulldown",
         [](TKvencSettings& s, const std::string& v) {
             if (v == "progressive")
                 s.EncodeMode = 0;
             else if (v == "interlace")
                 s.EncodeMode = 1;
             else if (v == "pulldown")
                 s.EncodeMode = 2;
             else if (v == "inverse-pulldown")
                 s.EncodeMode = 3;
             else
                 throw EKvencUsage("option --encode-mode: unknown mode '" + v + "'");
         }},
        {"--gop", nullptr, "I,P,B", "GOP pattern counts (default 1,4,2)",
         [](TKvencSettings& s, const std::string& v) {
             // a is the first comma and b the second, or npos when either is missing. For "1,4,2":
             // a = 1, b = 3, giving "1", "4" and "2". A third comma stays in the last piece, which
             // then fails as "not a number".
             const size_t a = v.find(','), b = a == std::string::npos ? a : v.find(',', a + 1);
             // One comma or none leaves b at npos, so both cases end here.
             if (b == std::string::npos) throw EKvencUsage("option --gop: expected I,P,B, got '" + v + "'");
             s.GopI = static_cast<int32_t>(ParseInteger("--gop", v.substr(0, a), 1, 1000));
             s.GopP = static_cast<int32_t>(ParseInteger("--gop", v.substr(a + 1, b - a - 1), 0, 1000));
             s.GopB = static_cast<int32_t>(ParseInteger("--gop", v.substr(b + 1), 0, 1000));
         }},
        {"--seq-interval", nullptr, "N", "sequence header every N GOPs (0: only the first)",
         [](TKvencSettings& s, const std::string& v) {
             s.SeqInterval = static_cast<int32_t>(ParseInteger("--seq-interval", v, 0, 1000000));
         }},
        {"--closed-gop", nullptr, nullptr, "closed GOPs (for editing)",
         [](TKvencSettings& s, const std::string&) { s.ClosedGop = true; }},
        {"--quantiser", "-q", "CODE", "quantiser_scale_code 1..31 for every macroblock (default 4)",
         [](TKvencSettings& s, const std::string& v) {
             s.Quantiser = static_cast<int32_t>(ParseInteger("--quantiser", v, 1, 31));
             // The flag tells an explicit -q apart from the default, which a value check alone
             // could not do when -q 4 is given.
             s.QuantiserGiven = true;
         }},
        {"--float-dct", nullptr, nullptr, "use the floating-point forward DCT",
         [](TKvencSettings& s, const std::string&) { s.FloatDCT = true; }},
        {"--comment", nullptr, "TEXT", "comment stored as user data",
         [](TKvencSettings& s, const std::string& v) { s.Comment = v; }},
        {"--svcd", nullptr, nullptr, "add Super Video-CD scan-information placeholders",
         [](TKvencSettings& s, const std::string&) { s.SVCD = true; }},
        {"--profile", nullptr, "CODE", "MPEG-2 profile: 1 High, 4 Main, 133 4:2:2 (default: chosen)",
         [](TKvencSettings& s, const std::string& v) {
             s.Profile = static_cast<int32_t>(ParseInteger("--profile", v, 0, 255));
         }},
        {"--level", nullptr, "CODE",
         "MPEG-2 level: 4 High, 6 High-1440, 8 Main, 10 Low (default: the lowest that holds the size and "
         "rates)",
         [](TKvencSettings& s, const std::string& v) {
             s.Level = static_cast<int32_t>(ParseInteger("--level", v, 0, 15));
         }},
        {"--max-bitrate", nullptr, "KBPS", "peak bit rate written in the headers (default: the level's)",
         [](TKvencSettings& s, const std::string& v) {
             // The value is given in kbit/s and stored in bit/s: 8000 becomes 8,000,000; the upper
             // bound times 1000 still fits in int64.
             s.MaxBitRate = ParseInteger("--max-bitrate", v, 1, 400000000) * 1000;
         }},
        {"--motion", nullptr, "MODE",
         "motion search: fast, fastwide, normal (default), slow, highcq or estimate",
         [](TKvencSettings& s, const std::string& v) {
             // The position of the name in this array becomes MotionSpeed: fast 0, fastwide 1,
             // normal 2, slow 3, highcq 4, estimate 5. The loop bound 6 has to match the array
             // length.
             static const char* const names[] = {"fast", "fastwide", "normal", "slow", "highcq", "estimate"};
             for (uint8_t i = 0; i < 6; ++i)
                 if (v == names[i]) {
                     s.MotionSpeed = i;
                     return;
                 }
             throw EKvencUsage("option --motion: unknown mode '" + v + "'");
         }},
        {"--tune", nullptr, "MODE",
         "coding rules: default, or reference (the original rules, bit-exact with earlier releases)",
         [](TKvencSettings& s, const std::string& v) {
             if (v == "default")
                 s.Tune = 0;
             else if (v == "reference")
                 s.Tune = 1;
             else
                 throw EKvencUsage("option --tune: unknown mode '" + v + "'");
         }},
        {"--half-pel", nullptr, nullptr, "refine every motion vector to half-pel accuracy",
         [](TKvencSettings& s, const std::string&) { s.AlwaysHalfPel = true; }},
        {"--full-pel-only", nullptr, nullptr, "keep motion vectors at full-pel accuracy",
         [](TKvencSettings& s, const std::string&) { s.FullPelOnly = true; }},
        {"--cpu", nullptr, "c|sse2|avx2|auto", "pixel kernel set (default auto)",
         [](TKvencSettings& s, const std::string& v) {
             // The name is only checked against the four choices and is stored as text.
             if (v != "c" && v != "sse2" && v != "avx2" && v != "auto")
                 throw EKvencUsage("option --cpu: use c, sse2, avx2 or auto, not '" + v + "'");
             s.Cpu = v;
         }},
        {"--audio", "-a", "FILE", "PCM WAVE file to encode as MPEG-1 Layer I/II audio",
         [](TKvencSettings& s, const std::string& v) { s.AudioInput = v; }},
        {"--audio-layer", nullptr, "1|2", "audio layer (default 2)",
         [](TKvencSettings& s, const std::string& v) {
             s.Audio.Layer = static_cast<int>(ParseInteger("--audio-layer", v, 1, 2));
         }},
        {"--audio-bitrate", nullptr, "KBPS",
         "audio bit rate in kbit/s (default 224 for Layer II, 384 for Layer I)",
         [](TKvencSettings& s, const std::string& v) {
             // Only 1..448 is enforced here; whether the rate suits the chosen layer is not
             // checked by this option.
             s.Audio.BitRateKbps = static_cast<int>(ParseInteger("--audio-bitrate", v, 1, 448));
         }},
        {"--audio-mode", nullptr, "MODE", "stereo, joint, dual or mono (default: from the input's channels)",
         [](TKvencSettings& s, const std::string& v) {
             // A negative result from ParseAudioChannelMode is taken as an unknown name; the
             // accepted name itself is stored, not the parsed value.
             if (ParseAudioChannelMode(v) < 0)
                 throw EKvencUsage("option --audio-mode: use stereo, joint, dual or mono, not '" + v + "'");
             s.Audio.Mode = v;
         }},
        {"--audio-rate", nullptr, "HZ", "audio sampling rate 32000, 44100 or 48000 (default: the input's)",
         [](TKvencSettings& s, const std::string& v) {
             // The number is parsed with a loose range first, so non-numbers get the generic
             // message, and then it must be one of the three MPEG-1 rates.
             const int64_t rate = ParseInteger("--audio-rate", v, 1, 1000000);
             if (rate != 32000 && rate != 44100 && rate != 48000)
                 throw EKvencUsage("option --audio-rate: use 32000, 44100 or 48000, not '" + v + "'");
             s.Audio.OutputRate = static_cast<int32_t>(rate);
         }},
        {"--emphasis", nullptr, "none|50/15|ccitt", "audio de-emphasis flag (default none)",
         [](TKvencSettings& s, const std::string& v) {
             // A negative result from ParseEmphasis marks an unknown name; otherwise its value is
             // stored directly.
             const int e = ParseEmphasis(v);
             if (e < 0) throw EKvencUsage("option --emphasis: use none, 50/15 or ccitt, not '" + v + "'");
             s.Audio.Emphasis = e;
         }},
        {"--crc", nullptr, nullptr, "protect audio frames with a CRC",
         [](TKvencSettings& s, const std::string&) { s.Audio.Crc = true; }},
        {"--copyright", nullptr, nullptr, "set the audio copyright flag",
         [](TKvencSettings& s, const std::string&) { s.Audio.Copyright = true; }},
        {"--original", nullptr, nullptr, "set the audio original flag",
         [](TKvencSettings& s, const std::string&) { s.Audio.Original = true; }},
        {"--demo-audio", nullptr, nullptr, "add a built-in 1 kHz test tone to --demo (implied by --system)",
         [](TKvencSettings& s, const std::string&) { s.DemoAudio = true; }},
        {"--system", nullptr, "TYPE",
         "system stream: none, mpeg1, mpeg1-vbr, vcd, vcd-nolimit, mpeg2, svcd or dvd (default: none "
         "for video alone, mpeg1/mpeg2 with audio)",
         [](TKvencSettings& s, const std::string& v) {
             // A negative type from SystemStreamTypeFromName marks an unknown name; otherwise the
             // numeric type is stored.
             const int32_t type = SystemStreamTypeFromName(v);
             if (type < 0)
                 throw EKvencUsage("option --system: use none, mpeg1, mpeg1-vbr, vcd, vcd-nolimit, mpeg2, "
                                   "svcd or dvd, not '" +
                                   v + "'");
             s.SystemType = type;
         }},
        {"--ac3", nullptr, "FILE", "multiplex an existing AC-3 elementary stream (mpeg2, svcd, dvd)",
         [](TKvencSettings& s, const std::string& v) { s.Ac3Input = v; }},
        {"--lpcm", nullptr, nullptr, "carry the audio as 16-bit linear PCM instead of Layer II (dvd)",
         [](TKvencSettings& s, const std::string&) { s.Lpcm = true; }},
        {"--rc", nullptr, "MODE", "rate control: cbr, vbr2pass, vbr-manual, vbr-auto, cq, rt-cbr or rt-cq",
         [](TKvencSettings& s, const std::string& v) {
             // The returned mode is discarded and the name is stored as text, so any rejection of
             // an unknown mode has to come from this call.
             RateControlModeByName(v);
             s.RateControl = v;
         }},
        {"--bitrate", nullptr, "KBPS", "bit rate: CBR rate, or the average of two-pass VBR",
         [](TKvencSettings& s, const std::string& v) {
             // kbit/s to bit/s, e.g. 6000 becomes 6,000,000.
             s.BitRate = ParseInteger("--bitrate", v, 1, 400000000) * 1000;
         }},
        {"--min-bitrate", nullptr, "KBPS", "floor rate of the VBR and CQ modes",
         [](TKvencSettings& s, const std::string& v) {
             // Unlike the other rates this one accepts 0.
             s.MinBitRate = ParseInteger("--min-bitrate", v, 0, 400000000) * 1000;
         }},
        {"--quality", nullptr, "0..100", "quality of vbr-auto, cq and rt-cq",
         [](TKvencSettings& s, const std::string& v) { s.Quality = ParseReal("--quality", v, 0, 100); }},
        {"--quality-p", nullptr, "Q", "P-picture quality offset (vbr-manual, cq, rt-cq; 0 = as I)",
         [](TKvencSettings& s, const std::string& v) {
             s.QualityP = ParseReal("--quality-p", v, -100, 1000);
         }},
        {"--quality-b", nullptr, "Q", "B-picture quality offset (vbr-manual, cq, rt-cq; 0 = as I)",
         [](TKvencSettings& s, const std::string& v) {
             s.QualityB = ParseReal("--quality-b", v, -100, 1000);
         }},
        {"--vbv", nullptr, "BYTES", "VBV buffer size in bytes, a multiple of 2048 (default: recommended)",
         [](TKvencSettings& s, const std::string& v) {
             // The upper bound is 262143 × 2048. Only the range is checked here; a size that is
             // not a multiple of 2048 still passes.
             s.VBVBytes = static_cast<int32_t>(ParseInteger("--vbv", v, 2048, 536868864));
         }},
        {"--padding", nullptr, nullptr, "pad VBR streams with zero stuffing up to the floor rate",
         [](TKvencSettings& s, const std::string&) { s.Padding = true; }},
        {"--overrides", nullptr, "FILE",
         "per-frame override list (forced types, rates, matrices; one frame a line)",
         [](TKvencSettings& s, const std::string& v) { s.Overrides = v; }},
        {"--scene-change", nullptr, nullptr, "start an I picture where the encoder sees a scene change",
         [](TKvencSettings& s, const std::string&) { s.SceneChange = true; }},
        {"--pipeline", nullptr, nullptr, "encode GOPs on a thread of their own",
         [](TKvencSettings& s, const std::string&) { s.Pipeline = true; }},
        {"--analyze-threads", nullptr, "N", "analyse GOPs (motion search) on N threads (0..16, default 0)",
         [](TKvencSettings& s, const std::string& v) {
             s.AnalyzeThreads = static_cast<int32_t>(ParseInteger("--analyze-threads", v, 0, 16));
         }},
        {"--frames", nullptr, "N", "encode at most N frames",
         [](TKvencSettings& s,
            const std::string& v) { s.MaxFrames = ParseInteger("--frames", v, 1, INT64_MAX); }},
        {"--demo", nullptr, nullptr, "encode a built-in moving test pattern (no input needed)",
         [](TKvencSettings& s, const std::string&) { s.Demo = true; }},
        {"--demo-size", nullptr, "WxH", "picture size of the demo pattern (default 720x480)",
         [](TKvencSettings& s, const std::string& v) {
             // The size is split at the first 'x': "720x480" gives 720 and 480, while "720x480x2"
             // leaves "480x2" as the height, which fails as not a number.
             const size_t x = v.find('x');
             if (x == std::string::npos)
                 throw EKvencUsage("option --demo-size: expected WxH, got '" + v + "'");
             s.DemoWidth = static_cast<int32_t>(ParseInteger("--demo-size", v.substr(0, x), 8, 4088));
             s.DemoHeight = static_cast<int32_t>(ParseInteger("--demo-size", v.substr(x + 1), 8, 4088));
         }},
        {"--recon", nullptr, "FILE", "write the encoder's reconstructed pictures as raw planar YUV",
         [](TKvencSettings& s, const std::string& v) { s.Recon = v; }},
        {"--stats", nullptr, nullptr, "print a summary line at the end",
         [](TKvencSettings& s, const std::string&) { s.Stats = true; }},
        {"--verbose", "-v", nullptr, "print the encoder's log",
         [](TKvencSettings& s, const std::string&) { s.Verbose = true; }},
        {"--help", "-h", nullptr, "show this help",
         [](TKvencSettings& s, const std::string&) { s.Help = true; }},
    };
    return table;
}

} // namespace

// Options are applied left to right, so a repeated option's later value replaces the earlier one.
// Checks that involve several options run only after every argument has been read.
TKvencSettings ParseKvencOptions(const std::vector<std::string>& args) {
    TKvencSettings s;
    for (size_t i = 0; i < args.size(); ++i) {
        // value stays empty for a switch, and that empty string is what its lambda receives.
        std::string name = args[i], value;
        bool inlineValue = false;
        // Only long forms are split at '=': "--bitrate=6000" works, but "-q=4" is looked up whole
        // and reported as unknown.
        if (name.rfind("--", 0) == 0) {
            const size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                inlineValue = true;
            }
        }
        const TOption* found = nullptr;
        // Both the long name and the alias are compared; with distinct names at most one entry
        // matches.
        for (const TOption& o : Options())
            if (name == o.Name || (o.Alias && name == o.Alias)) found = &o;
        // The message quotes the argument as typed, including any "=value" part.
        if (!found) throw EKvencUsage("unknown option '" + args[i] + "' (see --help)");
        if (found->Value) {
            if (!inlineValue) {
                if (i + 1 >= args.size())
                    throw EKvencUsage("option " + name + " needs a value " + found->Value);
                // The next argument is taken as the value even when it starts with '-', which is
                // how "-i -" selects standard input; "-o -v" would name the output "-v".
                value = args[++i];
            }
        } else if (inlineValue) {
            // A switch written with '=' is rejected, even with nothing after it, as in "--stats=".
            throw EKvencUsage("option " + name + " takes no value");
        }
        found->Apply(s, value);
        // The long name is recorded even when the alias was typed, so later code can look an
        // option up under one name.
        s.Given.insert(found->Name);
    }
    // Help returns before the checks below, so "kvenc --help" works without an input or output.
    if (s.Help) return s;
    // Any one of a video file, the demo pattern or an audio file is enough; audio alone is
    // accepted.
    if (!s.Demo && s.Input.empty() && s.AudioInput.empty())
        throw EKvencUsage("no input: give -i FILE (or - for standard input), --demo, or -a FILE");
    if (s.Output.empty()) throw EKvencUsage("no output: give -o FILE");
    // This compares the final values, so the order of --video-type and --dc-precision on the
    // command line does not matter.
    if (s.VideoType == 1 && s.DCPrecision != 8) throw EKvencUsage("MPEG-1 allows only --dc-precision 8");
    return s;
}

// Three usage lines are followed by one line per option, in table order.
std::string KvencUsageText() {
    std::string text = "usage: kvenc -i FILE|- -o FILE [options]\n       kvenc --demo -o FILE [options]\n"
                       "       kvenc -a FILE.wav -o FILE [options]\n\n";
    for (const TOption& o : Options()) {
        std::string left = "  ";
        if (o.Alias) left += std::string(o.Alias) + ", ";
        left += o.Name;
        if (o.Value) left += std::string(" ") + o.Value;
        // The left part is padded to 30 columns: "  -i, --input FILE" is 18 characters and gets 12
        // spaces. A left part of 30 or more characters puts the help on the next line, indented 30
        // spaces.
        if (left.size() < 30)
            left.resize(30, ' ');
        else
            left += "\n" + std::string(30, ' ');
        text += left + o.Help + "\n";
    }
    return text;
}

} // namespace korvane::kvenc
