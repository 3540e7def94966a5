/*
 * Implements the source commands of korvane-cli. "sources" lists the plugin list, "probe" opens a
 * file through it and prints what it holds, "frames" writes video as YUV4MPEG2 and "samples"
 * writes audio as PCM WAVE. RunSourceCommand dispatches by command name. Frames strips the frame
 * options, the picture-filter options and the --ivtc flag before parsing the range, then takes one
 * of three paths: inverse telecine, the picture chain, or frames straight from the reader. Every
 * writer goes through an OutputSink that is committed only after the last item is written. The
 * exit code is 0 on success, 1 for a failure and 2 for a usage error.
 */
#include "app/SourceCommands.h"

#include "app/FrameOptions.h"
#include "app/MediaWriters.h"

#include "app/PictureFilterOptions.h"
#include "base/Format.h"
#include "base/LittleEndian.h"
#include "filters/PictureFilters.h"
#include "filters/Ivtc.h"
#include "filters/ReaderFrameProvider.h"
#include "job/FilterChainConfig.h"
#include "platform/PosixFile.h"
#include "platform/ReplacingFile.h"
#include "sources/PluginList.h"
#include "sources/VideoReader.h"
#include "sources/WaveFormat.h"
#include "sources/avi/AVISource.h"
#include "sources/media/MediaSource.h"
#include "video/FrameRates.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <numeric>
#include <optional>
#include <unistd.h>

namespace korvane {

namespace {

const char* kHelp =
    "  sources                         list the registered sources in the order they are\n"
    "                                  tried (path, description, patterns, priority,\n"
    "                                  enabled, load error)\n"
    "  probe FILE                      tell which source opens FILE and what it holds\n"
    "  frames FILE [--from N] [--count K] [--420] -o OUT.y4m|-\n"
    "      --ivtc: the pictures the inverse-telecine analysis recovers instead\n"
    "                                  write frames as the video reader delivers them,\n"
    "                                  YUV4MPEG2 4:4:4 (4:2:0 with --420); RGB is turned\n"
    "                                  into BT.601 limited-range YCbCr (Y 16-235, C 16-240)\n"
    "      with any of the options below the frames go through the picture chain\n"
    "      (pixels taken as square; --from and --count count output frames):\n"
    "        --size WxH        output frame size (default: the source's)\n"
    "        --arrange MODE    center, center-aspect, custom=WxH, full, letterbox, keep2\n"
    "                          or fill (default: letterbox)\n"
    "        --clip L,T,R,B    pixels cut from the left, top, right and bottom\n"
    "        --rate N/D        output frame rate, an MPEG rate such as 25/1 or 30000/1001\n"
    "                          (default: the source's, one output frame per source frame)\n"
    "        --pulldown        3:2 pulldown (default rate: the MPEG rate nearest 1.25 x the\n"
    "                          source's)\n"
    "      and the picture filters:\n"
    "        --deinterlace TYPE  even, even-ex, even-anime, even-anime2, odd, odd-ex,\n"
    "                          odd-anime, odd-anime2, double, double-ex, field-double,\n"
    "                          field-double-ex, field-even-odd, field-even-odd-ex,\n"
    "                          field-even-odd-anime, field-even-odd-anime2 (or 0..16)\n"
    "        --field-order tff|bff  the field shown first (default bff, as in a new project)\n"
    "        --interlaced      the source is interlaced (filters keep to one field)\n"
    "        --denoise S[,R]   spatial noise reduction, strength 1..100, range 1..4\n"
    "        --denoise3d S[,1] temporal noise reduction, strength 1..100, 1: afterimage\n"
    "                          control\n"
    "        --sharpen X,Y[,1] edge sharpening, amounts -127..127, 1: by field\n"
    "        --ghost edge|lum:O,S[,B]  ghost reduction item (offset, scale, blur 0..5);\n"
    "                          may repeat\n"
    "        --colour basic:B,C,G,R,B  brightness, contrast, gamma, red, blue\n"
    "  samples FILE [--from S] [--count K] -o OUT.wav|-\n"
    "                                  write sample frames as the audio reader delivers\n"
    "                                  them (PCM WAVE)\n";

// Returns 1 so that callers can return the result of Fail directly.
int Fail(const std::string& message) {
    std::fprintf(stderr, "korvane-cli: %s\n", message.c_str());
    return 1;
}

// Usage errors exit with 2, which keeps them apart from the 1 returned by Fail.
int Usage(const char* text) {
    std::fprintf(stderr, "Usage: korvane-cli %s\n", text);
    return 2;
}

// Accepts only a whole, non-negative decimal number, so "-3", "12a" and "" all give nullopt.
std::optional<int64_t> ParseCount(const std::string& text) {
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

struct RangeArgs {
    std::string input, output;
    int64_t from = 0;
    std::optional<int64_t> count;
    bool yuv420 = false;
};

// Parses "FILE [--from N] [--count K] [--420] -o OUT"; false on a usage error.
bool ParseRangeArgs(const std::vector<std::string>& args, bool allow420, RangeArgs& out) {
    bool haveOutput = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--from" && hasValue) {
            const auto v = ParseCount(args[++i]);
            if (!v) return false;
            out.from = *v;
        } else if (a == "--count" && hasValue) {
            const auto v = ParseCount(args[++i]);
            if (!v) return false;
            out.count = *v;
        } else if (a == "-o" && hasValue) {
            out.output = args[++i];
            haveOutput = true;
        } else if (a == "--420" && allow420) {
            out.yuv420 = true;
        } else if (!a.empty() && a[0] == '-') {
            return false;
        } else if (out.input.empty()) {
            out.input = a;
        } else {
            return false;
        }
    }
    // An input and a non-empty output are both required.
    return !out.input.empty() && haveOutput && !out.output.empty();
}

// An output must never be the file it is made from.
bool RefuseSameFile(const RangeArgs& a) {
    // The output "-" is never compared with the input.
    if (a.output != "-" && platform::SameFile(a.input, a.output)) {
        Fail("the output " + a.output + " is the same file as the input");
        return true;
    }
    return false;
}

std::string StreamsText(int32_t streams) {
    std::string s;
    if (streams & ZR_STREAM_VIDEO_BIT) s += "video";
    // With both bits set the result is "video, audio"; with neither it is "none".
    if (streams & ZR_STREAM_AUDIO_BIT) s += s.empty() ? "audio" : ", audio";
    return s.empty() ? "none" : s;
}

int Sources(const std::vector<std::string>& args) {
    if (!args.empty()) return Usage("sources");
    TZRPluginList& list = ZRPluginList();
    // The list's lock is held for the whole loop, so the count and every item are read under the
    // one lock.
    std::lock_guard<std::recursive_mutex> hold(list.Lock());
    const int32_t count = list.Count();
    for (int32_t i = 0; i < count; ++i) {
        TZRPluginListItem& item = list.SortedItem(i);
        // The description and stream types are printed only for loadable items; other items get
        // empty fields followed by their load error.
        const bool loadable = item.Loadable();
        std::printf("%d. %s\n", i + 1, item.ShortName().c_str());
        std::printf("   Path: %s\n", item.Internal() ? "internal" : item.LibraryFileName().c_str());
        std::printf("   Description: %s\n", loadable ? item.Description().c_str() : "");
        std::string patterns;
        for (const std::string& p : item.Patterns())
            patterns += (patterns.empty() ? "" : " ") + p;
        std::printf("   Patterns: %s\n", patterns.c_str());
        std::printf("   Streams: %s\n", loadable ? StreamsText(item.Info().StreamTypes).c_str() : "");
        std::printf("   Priority: %d\n", item.Priority());
        std::printf("   Enabled: %s\n", item.Enabled() ? "yes" : "no");
        if (!loadable) std::printf("   Load error: %s\n", item.LoadError().c_str());
    }
    if (count == 0) std::printf("No sources are registered.\n");
    return 0;
}

int Probe(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("probe FILE");
    const std::string& name = args[0];
    // The file is checked first, so that a missing file gets its own message rather than an open
    // error.
    if (!platform::FileExists(name)) return Fail("File " + name + " does not exist.");
    TZRPluginList& list = ZRPluginList();
    TZRFile* file = nullptr;
    try {
        // The file is opened for both video and audio. On an open error, each reason carried by
        // the exception is printed on its own line, and when there is no reason the message says
        // that no registered source supports the file.
        file = list.OpenFile(name, ZR_STREAM_VIDEO_BIT | ZR_STREAM_AUDIO_BIT);
    } catch (const EZRFileOpenError& e) {
        std::string message = e.what();
        for (const std::string& r : e.Reasons)
            message += "\n  " + r;
        if (e.Reasons.empty()) message += "\n  no registered source supports it";
        return Fail(message);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::printf("File: %s\n", name.c_str());
    std::printf("Source: %s (%s), %s\n", file->Item().ShortName().c_str(), file->Item().Description().c_str(),
                file->ByExtension() ? "chosen by extension" : "chosen as fallback");
    // The internal AVI and DSHOW sources add container and codec details, which are read from the
    // handle while the file's lock is held.
    if (file->Item().Internal() && file->Item().ShortName() == "AVI") {
        TAVISourceDescription d;
        bool described = false;
        {
            std::lock_guard<std::recursive_mutex> hold(file->Lock());
            described = DescribeAVISource(file->Handle(), d);
        }
        if (described)
            std::printf("AVI index: %s\nCodecs: video %s, audio %s\n", d.IndexKind.c_str(),
                        d.VideoCodec.empty() ? "none" : d.VideoCodec.c_str(),
                        d.AudioCodec.empty() ? "none" : d.AudioCodec.c_str());
    }
    if (file->Item().Internal() && file->Item().ShortName() == "DSHOW") {
        TMediaStreamNames names;
        bool described = false;
        {
            std::lock_guard<std::recursive_mutex> hold(file->Lock());
            described = MediaSourceStreamNames(file->Handle(), names);
        }
        if (described)
            std::printf("Container: %s\nCodecs: video %s, audio %s\n", names.Container.c_str(),
                        names.VideoCodec.empty() ? "none" : names.VideoCodec.c_str(),
                        names.AudioCodec.empty() ? "none" : names.AudioCodec.c_str());
    }
    if (file->HasVideo()) {
        const TZRVideoInfoRecord& v = file->VideoInfo();
        // The rate is printed both as Rate/Scale and as a decimal; for example 30000/1001 prints
        // as 29.970.
        std::printf("Video: %lld frames, %d/%d fps (%.3f), %dx%d, %d bits per pixel\n",
                    static_cast<long long>(file->FrameCount()), v.Rate, v.Scale, double(v.Rate) / v.Scale,
                    v.Width, v.Height, v.BitsPerPixel);
    } else {
        std::printf("Video: none\n");
    }
    if (file->HasAudio()) {
        const TZRAudioInfoRecord& a = file->AudioInfo();
        // The sample rate is the whole-number quotient Rate / Scale, and the length is samples /
        // rate; for example 96000 samples at 48000 Hz gives 2.000 s.
        const int32_t rate = a.Rate / a.Scale;
        const int64_t samples = file->SampleCount();
        std::printf("Audio: PCM, %d Hz, %d channels, %d bits, %lld samples, %.3f s\n", rate, a.Channels,
                    a.BitsPerSample, static_cast<long long>(samples), double(samples) / rate);
    } else {
        std::printf("Audio: none\n");
    }
    list.ReleaseFile(file);
    return 0;
}

// Frames and samples past the source are not asked for: the count is what remains.
int64_t LimitCount(const RangeArgs& a, int64_t available, const char* what) {
    // Callers ensure that from is not past the source. For example, with 100 available, from 90
    // and --count 20, the result is 10, and a notice goes to stderr.
    const int64_t rest = available - a.from;
    const int64_t count = a.count ? std::min(*a.count, rest) : rest;
    if (a.count && *a.count > rest)
        std::fprintf(stderr, "korvane-cli: only %lld %s from %lld on\n", static_cast<long long>(rest), what,
                     static_cast<long long>(a.from));
    return count;
}

void Progress(const char* what, int64_t done, int64_t total) {
    // The terminal test is made once. Progress is shown only on a terminal, every 25 items and at
    // the last one, and each update overwrites the line through '\r'; a newline is added at the
    // end.
    static const bool terminal = ::isatty(2) != 0;
    if (terminal && (done % 25 == 0 || done == total))
        std::fprintf(stderr, "\r%s %lld/%lld%s", what, static_cast<long long>(done),
                     static_cast<long long>(total), done == total ? "\n" : "");
}

const char* kFramesUsage =
    "frames FILE [--from N] [--count K] [--420] [--size WxH] [--arrange MODE]\n"
    "       [--clip L,T,R,B] [--rate N/D] [--pulldown] [--deinterlace TYPE]\n"
    "       [--field-order tff|bff] [--interlaced] [--denoise S[,R]] [--denoise3d S[,1]]\n"
    "       [--sharpen X,Y[,1]] [--ghost edge|lum:O,S[,B]] [--colour basic:B,C,G,R,B]\n"
    "       -o OUT.y4m|-\n"
    "       frames FILE --ivtc [--from N] [--count K] [--420] -o OUT.y4m|-";

// The pictures the inverse-telecine analysis recovers (24fps_Interlace, no
// deinterlacing); --from and --count count output pictures.
int IvtcFrames(const RangeArgs& a) {
    // The analysis fills settings.FrameList with one entry per recovered picture, and every
    // picture is then read through the same settings.
    TVideoReader reader(a.input);
    if (!reader.CanDecode()) return Fail("File " + a.input + " has no video that can be read.");
    TMPEGEncodeJob_Source_Video_DeinterlaceEx settings;
    settings.Enabled = true;
    RunInverseTelecine(reader, settings, IvtcCacheFolder());
    const int64_t pictures = int64_t(settings.FrameList.size());
    // With no recovered pictures, every from, including 0, fails here.
    if (a.from >= pictures)
        return Fail(Format("The range is empty: picture %d lies after the last picture %d.", a.from, pictures - 1));
    const int64_t count = LimitCount(a, pictures, "pictures");
    // The output rate is the reader's rate scaled by FrameRate1/FrameRate2 and then reduced. For
    // example, 30000/1001 times 4/5 gives 120000/5005, which reduces to 24000/1001.
    int64_t num = int64_t(reader.Rate()) * settings.FrameRate1, den = int64_t(reader.Scale()) * settings.FrameRate2;
    const int64_t g = std::gcd(num, den);
    // The test skips the division when both terms are zero, because gcd(0, 0) is 0.
    if (g > 0) num /= g, den /= g;
    OutputSink out(a.output);
    // "A0:0" writes the pixel aspect as unknown, whereas the chain path writes "A1:1" because it
    // works with square pixels.
    TY4MWriter y4m(out, reader.Width(), reader.Height(), num, den, "A0:0", a.yuv420);
    TDIB image;
    // The loop stops as soon as the writer fails, and the check after the loop reports the
    // failure.
    for (int64_t i = 0; y4m.Ok() && i < count; ++i) {
        if (!ReadInverseTelecinePicture(reader, settings, a.from + i, image))
            return Fail(Format("Picture %d can not be read.", a.from + i));
        y4m.Write(image);
        Progress("pictures", i + 1, count);
    }
    if (!y4m.Ok()) return Fail("Stream writing error");
    // Commit runs only after every picture has been written; every failure returns before this
    // point.
    out.Commit();
    std::fprintf(stderr, "korvane-cli: %lld pictures of %dx%d (%s) at %lld/%lld fps written to %s\n",
                 static_cast<long long>(count), reader.Width(), reader.Height(), a.yuv420 ? "4:2:0" : "4:4:4",
                 static_cast<long long>(num), static_cast<long long>(den), a.output.c_str());
    return 0;
}

// The frames of a reader through the picture chain, configured like a project whose
// only settings are the options.
int ChainFrames(const RangeArgs& a, const TFrameOptions& options, const TPictureFilterOptions& filters) {
    // Builds a fresh job whose output size is the source's and whose pixels are square on both
    // sides. The chain settings are then derived from that job exactly as they would be for a
    // project.
    TVideoReader reader(a.input);
    if (!reader.CanDecode()) return Fail("File " + a.input + " has no video that can be read.");
    TMPEGEncodeJob job;
    TMPEGVideoConfig& mpeg = job.MPEG.Video;
    TMPEGEncodeJob_Source_Video& v = job.SourceList[0].Video;
    mpeg.Width = reader.Width();
    mpeg.Height = reader.Height();
    mpeg.StreamType = cfg::VideoStreamType::MPEG2;
    mpeg.AspectRatio = 1; // square pixels on both sides
    v.AspectRatio = 1;
    v.AutoForceIPict = false;
    int32_t rateNum = reader.Rate(), rateDen = reader.Scale();
    // Without --rate, the MPEG rate nearest the source's is chosen, or the one nearest 1.25 times
    // it for --pulldown; for example a 23.976 source gives 29.97. Without pulldown,
    // NoConvertFrameRate keeps one output frame per source frame, and the Y4M rate stays the
    // reader's own.
    if (!options.FrameRateValue) {
        const long double source = reader.FramesPerSecond();
        if (options.Pulldown) {
            mpeg.FrameRate = SelectableFrameRateFor(source * 1.25L);
        } else {
            mpeg.FrameRate = SelectableFrameRateFor(source);
            v.NoConvertFrameRate = true;
        }
    }
    // The frame options are applied after these defaults so that --rate and --size replace them,
    // and the filters come after the frame options.
    ApplyFrameOptions(options, job);
    ApplyPictureFilterOptions(filters, job);
    // With --rate or --pulldown, the Y4M rate comes from the MPEG rate code, with its denominator
    // multiplied by the code's divisor.
    if (options.FrameRateValue || options.Pulldown) {
        TFrameRateValue value;
        if (!DecodeFrameRateValue(mpeg.FrameRate, value))
            return Fail("The frame rate is not an MPEG frame rate.");
        const TFrameRateRatio ratio = FrameRateCodeRatio(value.Code);
        rateNum = ratio.Num;
        rateDen = ratio.Den * value.Divisor;
    }
    TChainSourceFacts facts;
    facts.VideoRate = reader.FramesPerSecond();
    facts.VideoCount = reader.RangeCount();
    facts.Width = reader.Width();
    facts.Height = reader.Height();
    TVideoReaderFrameProvider provider(reader);
    // The deinterlacer and the picture filters are installed before OutputCount is first asked
    // for.
    provider.Deinterlacer = PictureDeinterlacer();
    TFilterChain chain(FilterChainSettingsFromJob(job, facts), provider);
    InstallPictureFilters(chain.Filter());
    if (a.from >= chain.OutputCount())
        return Fail(Format("The range is empty: frame %d lies after the last output frame %d.", a.from,
                           chain.OutputCount() - 1));
    const int64_t count = LimitCount(a, chain.OutputCount(), "frames");
    const int32_t g = std::gcd(rateNum, rateDen);
    OutputSink out(a.output);
    // The frame size is the job's MPEG size, which --size may have changed from the source's.
    TY4MWriter y4m(out, mpeg.Width, mpeg.Height, rateNum / g, rateDen / g, "A1:1", a.yuv420);
    TDIB image;
    for (int64_t i = 0; y4m.Ok() && i < count; ++i) {
        TOutputPictureInfo info;
        // a.from + i is an index into the chain's output frames, not into the source frames.
        chain.GetOutputPicture(a.from + i, image, info);
        y4m.Write(image);
        Progress("frames", i + 1, count);
    }
    if (!y4m.Ok()) return Fail("Stream writing error");
    out.Commit();
    std::fprintf(stderr, "korvane-cli: %lld frames of %dx%d (%s) written to %s\n",
                 static_cast<long long>(count), mpeg.Width, mpeg.Height, a.yuv420 ? "4:2:0" : "4:4:4",
                 a.output.c_str());
    return 0;
}

// Each option parser removes its own arguments, so ParseRangeArgs sees only the range arguments
// and rejects any dash that is left.
int Frames(std::vector<std::string> args) {
    TFrameOptions options;
    std::string error;
    if (!TakeFrameOptions(args, options, error)) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.c_str());
        return Usage(kFramesUsage);
    }
    TPictureFilterOptions filters;
    if (!TakePictureFilterOptions(args, filters, error)) {
        std::fprintf(stderr, "korvane-cli: %s\n", error.c_str());
        return Usage(kFramesUsage);
    }
    // Only the first --ivtc is removed; a second one reaches ParseRangeArgs and is a usage error
    // there.
    const auto ivtcFlag = std::find(args.begin(), args.end(), std::string("--ivtc"));
    const bool ivtc = ivtcFlag != args.end();
    if (ivtc) args.erase(ivtcFlag);
    RangeArgs a;
    if (!ParseRangeArgs(args, true, a)) return Usage(kFramesUsage);
    if (RefuseSameFile(a)) return 1;
    // Any frame or picture-filter option sends the frames through the picture chain, and none of
    // them may be combined with --ivtc.
    const bool chained = options.Size || options.Arrange || options.Clip || options.FrameRateValue ||
                         options.Pulldown || filters.Any();
    if (ivtc && chained) {
        std::fprintf(stderr, "korvane-cli: --ivtc takes no picture-chain options\n");
        return Usage(kFramesUsage);
    }
    try {
        if (ivtc) return IvtcFrames(a);
        if (chained) return ChainFrames(a, options, filters);
        TVideoReader reader(a.input);
        if (!reader.CanDecode()) return Fail("File " + a.input + " has no video that can be read.");
        // Because from is at most LastFrame here, LimitCount leaves at least one frame unless
        // --count asks for fewer.
        if (a.from > reader.LastFrame())
            return Fail(Format("The range is empty: frame %d lies after the last frame %d.", a.from,
                               reader.LastFrame()));
        const int64_t count = LimitCount(a, reader.LastFrame() + 1, "frames");
        // The range is always at least one frame wide, even for --count 0, and GetFrame then
        // counts from its start.
        reader.SetRange(a.from, a.from + std::max<int64_t>(count, 1) - 1);
        const int32_t g = std::gcd(reader.Rate(), reader.Scale());
        OutputSink out(a.output);
        TY4MWriter y4m(out, reader.Width(), reader.Height(), reader.Rate() / g, reader.Scale() / g, "A0:0",
                       a.yuv420);
        TDIB image;
        for (int64_t i = 0; y4m.Ok() && i < count; ++i) {
            // The frame index i is relative to the range set above, not to the start of the file.
            if (!reader.GetFrame(image, i)) return Fail(Format("Frame %d can not be read.", a.from + i));
            y4m.Write(image);
            Progress("frames", i + 1, count);
        }
        if (!y4m.Ok()) return Fail("Stream writing error");
        out.Commit();
        std::fprintf(stderr, "korvane-cli: %lld frames of %dx%d (%s) written to %s\n",
                     static_cast<long long>(count), reader.Width(), reader.Height(),
                     a.yuv420 ? "4:2:0" : "4:4:4", a.output.c_str());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

int Samples(const std::vector<std::string>& args) {
    RangeArgs a;
    if (!ParseRangeArgs(args, false, a)) return Usage("samples FILE [--from S] [--count K] -o OUT.wav|-");
    if (RefuseSameFile(a)) return 1;
    try {
        TAudioReader reader(a.input);
        if (!reader.CanDecode()) return Fail("File " + a.input + " has no audio that can be read.");
        const int64_t available = reader.LastSample() + 1;
        // From 0, an empty audio stream is allowed and writes a WAVE with no samples, while a
        // later start past the end fails.
        if (a.from > 0 && a.from >= available)
            return Fail(Format("The range is empty: sample %d lies after the last sample %d.", a.from,
                               reader.LastSample()));
        // The count is clamped so it is never negative.
        const int64_t count = std::max<int64_t>(LimitCount(a, available, "samples"), 0);
        const TPCMFormat& format = reader.Format();
        // The data size is count times BlockAlign; for example 48000 sample frames of 16-bit
        // stereo, a BlockAlign of 4, need 192000 bytes.
        if (!WaveDataFits(count * format.BlockAlign()))
            return Fail("The samples do not fit one WAVE file (4 GiB); ask for fewer with --count.");
        OutputSink out(a.output);
        // WritePCMWave asks for samples through the callback; first counts from the start of the
        // requested range, so the reader is asked at a.from + first. A non-empty result is the
        // failure message.
        const std::string problem = WritePCMWave(
            out, format, count, 1 << 20, [&](int64_t first, int32_t n, uint8_t* buffer, int32_t bytes) {
                return reader.ReadSamples(n, buffer, bytes, a.from + first);
            });
        if (!problem.empty()) return Fail(problem);
        std::fprintf(stderr, "korvane-cli: %lld samples (%d Hz, %d channels, %d bits) written to %s\n",
                     static_cast<long long>(count), format.SamplesPerSec, format.Channels,
                     format.BitsPerSample, a.output.c_str());
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

} // namespace

// Names the same four commands that RunSourceCommand dispatches.
bool IsSourceCommand(const std::string& command) {
    return command == "sources" || command == "probe" || command == "frames" || command == "samples";
}

int RunSourceCommand(const std::string& command, const std::vector<std::string>& args) {
    if (command == "sources") return Sources(args);
    if (command == "probe") return Probe(args);
    if (command == "frames") return Frames(args);
    if (command == "samples") return Samples(args);
    // An unknown command returns the usage-error code 2 without printing anything.
    return 2;
}

const char* SourceCommandsHelp() {
    return kHelp;
}

} // namespace korvane
