/*
 * Runs the mpegtool command. MPEGToolCommand dispatches on the first argument to List, Demux, Mux,
 * Bind or Report, and each of these parses the remaining arguments and calls the stream tools.
 * Demux, mux and bind share ProgressEvents, whose Stopped callback reads a flag set by the SIGINT
 * and SIGTERM handlers. These three and report end through Finish, which prints warnings and turns
 * them into status 3. Failures give status 1 through Fail, EAbort prints "stopped" with status 1,
 * and bad arguments print the usage with status 2.
 */
#include "app/MPEGToolCommand.h"

#include "base/Format.h"
#include "base/MPEGError.h"
#include "system/MPEGSystemEncoder.h"
#include "system/demux/MPEGDemultiplexor.h"
#include "system/demux/MPEGDemultiplexorStream.h"
#include "system/tool/Bind.h"
#include "system/tool/MPEGTool.h"
#include "system/tool/StreamReport.h"
#include "system/tool/ToolOutput.h"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace korvane {

namespace {
const char* kToolUsage = "Usage: korvane-cli mpegtool SUBCOMMAND ...\n"
                         "  list IN [--info]                 one line per stream: number, id, sub-id, kind,\n"
                         "                                   description, default output name\n"
                         "  demux IN [--video OUT] [--audio OUT] [--stream ID[:SUB]=OUT]... [--all DIR]\n"
                         "  mux [--type TYPE] [--video F] [--audio F] [--stream ID[:SUB]=F]... -o OUT\n"
                         "  bind --type TYPE -o OUT [--auto-correct] FILE[@START[,END]]...\n"
                         "  report IN [--png OUT.png] [--csv OUT.csv]\n"
                         "TYPE: mpeg1, mpeg1-vbr, vcd, vcd-nolimit, mpeg2, svcd (or 1..6)\n"
                         "Exit status: 0 ok, 1 error, 2 usage, 3 done with warnings.\n";

int Usage() {
    std::fputs(kToolUsage, stderr);
    return 2;
}

// Messages may separate lines with carriage returns; each becomes a newline so the text prints as
// separate lines.
std::string Lines(std::string text) {
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "korvane-cli: %s\n", Lines(message).c_str());
    return 1;
}

int Finish(const TMPEGToolResult& r) {
    for (const auto& w : r.Warnings)
        std::fprintf(stderr, "korvane-cli: warning: %s\n", Lines(w).c_str());
    // Any warning makes the status 3 even though the work finished.
    return r.Warnings.empty() ? 0 : 3;
}

// An interrupt or termination request stops the work at the next step, so the
// temporary outputs are removed instead of being left behind.
volatile std::sig_atomic_t stopRequested = 0;
// Only sets the flag. Nothing here clears it, so after one request every later Stopped check in
// the process returns true.
extern "C" void RequestStop(int) {
    stopRequested = 1;
}

// Progress on standard error: a line that rewrites itself on a terminal, a line per
// tenth otherwise.
TMPEGToolEvents ProgressEvents(const std::string& what) {
    TMPEGToolEvents events;
    // Installed each time events are built; doing it again installs the same handler.
    std::signal(SIGINT, RequestStop);
    std::signal(SIGTERM, RequestStop);
    events.Stopped = [] { return stopRequested != 0; };
    const bool tty = ::isatty(2) != 0;
    // Shared by every copy of the OnProgress callback, so the last shown step survives the
    // copying. The start value of -1 matches no step, so the first report always prints.
    auto last = std::make_shared<int>(-1);
    events.OnMessage = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    // Status texts come every few pictures: at most one a second.
    auto lastStatus = std::make_shared<std::chrono::steady_clock::time_point>();
    // lastStatus starts at the clock's epoch, so the first status prints and later ones within a
    // second of the last shown are dropped. On a terminal the text overwrites the line, and \x1b[K
    // erases what is left of the older text.
    events.OnStatus = [tty, lastStatus](const std::string& text) {
        const auto now = std::chrono::steady_clock::now();
        if (now - *lastStatus < std::chrono::seconds(1)) return;
        *lastStatus = now;
        std::fprintf(stderr, tty ? "\r%s\x1b[K" : "%s\n", text.c_str());
    };
    events.OnProgress = [what, tty, last](int64_t done, int64_t total) {
        // Without a known total, progress is shown by size once per 16 MB written. At 40 MB, mb is
        // 40 and the step is 2, and a line prints only when the step changes.
        if (total <= 0) {
            const int mb = static_cast<int>(done >> 20);
            if (mb / 16 == *last) return;
            *last = mb / 16;
            std::fprintf(stderr, tty ? "\r%s: %d MB written" : "%s: %d MB written\n", what.c_str(), mb);
            return;
        }
        // The percent is clamped to 100. On a terminal each new percent redraws the line, with a
        // newline at 100. Elsewhere one line prints per tenth: 37% prints at step 3, and the next
        // line waits for 40%.
        const int percent = static_cast<int>(std::min<int64_t>(done * 100 / total, 100));
        if (tty) {
            if (percent == *last) return;
            *last = percent;
            std::fprintf(stderr, "\r%s: %3d%%%s", what.c_str(), percent, percent == 100 ? "\n" : "");
        } else if (percent / 10 != *last) {
            *last = percent / 10;
            std::fprintf(stderr, "%s: %d%%\n", what.c_str(), percent);
        }
    };
    return events;
}

// "ID[:SUB]" in hexadecimal (0x..) or decimal.
bool ParseIds(const std::string& text, uint8_t& id, int32_t& sub) {
    // strtol with base 0 takes "0xc0", "192" or an octal "0300". Each number must be whole and lie
    // in 0..255, and without a colon sub stays -1.
    const size_t colon = text.find(':');
    const auto number = [](const std::string& s, long& out) {
        if (s.empty()) return false;
        char* end = nullptr;
        out = std::strtol(s.c_str(), &end, 0);
        return *end == '\0' && out >= 0 && out <= 255;
    };
    long a = 0, b = -1;
    if (!number(text.substr(0, colon), a)) return false;
    if (colon != std::string::npos && !number(text.substr(colon + 1), b)) return false;
    id = static_cast<uint8_t>(a);
    sub = static_cast<int32_t>(b);
    return true;
}

// "ID[:SUB]=NAME"
bool ParseStreamArgument(const std::string& text, TStreamSelection& sel, std::string& name) {
    const size_t eq = text.find('=');
    // Rejects text without '=' or with nothing after it, such as "0xe0=".
    if (eq == std::string::npos || eq + 1 >= text.size()) return false;
    sel.Role = TStreamRole::Ids;
    name = text.substr(eq + 1);
    return ParseIds(text.substr(0, eq), sel.StreamId, sel.SubStreamId);
}

// Kinds other than the three named print as "other".
const char* KindText(int32_t kind) {
    switch (kind) {
    case MPEGStreamKind_Video:
        return "video";
    case MPEGStreamKind_Audio:
        return "audio";
    case MPEGStreamKind_DolbyAC3:
        return "ac3";
    default:
        return "other";
    }
}

// Prints indented detail lines for video, MPEG audio or AC-3 streams; any other kind prints
// nothing.
void PrintInfo(const TMPEGStreamInfo& info) {
    if (info.Kind == MPEGStreamKind_Video) {
        const TMPEGVideoStreamInfo& v = info.Video;
        std::printf("\tsize %dx%d, aspect_ratio_information %d, frame_rate_code %d (%.5g fps)\n",
                    v.HorizontalSize, v.VerticalSize, v.AspectRatioInformation, v.FrameRateCode,
                    static_cast<double>(v.FrameRate()));
        // A VBR stream prints "VBR" in place of its rate in bit/s.
        std::printf("\tbit_rate %lld (%s), vbv_buffer_size %d, constrained_parameters_flag %d\n",
                    static_cast<long long>(v.BitRate),
                    v.VBR ? "VBR" : Format("%d bit/s", v.BitsPerSecond()).c_str(), v.VbvBufferSize,
                    v.ConstrainedParametersFlag ? 1 : 0);
        std::printf("\tintra matrix %s, non-intra matrix %s\n",
                    v.LoadIntraQuantiserMatrix ? "loaded" : "default",
                    v.LoadNonIntraQuantiserMatrix ? "loaded" : "default");
        // The profile, level and display lines are printed only for MPEG-2 streams.
        if (v.MPEG2) {
            const int32_t pl = v.ProfileAndLevelIndication;
            // The escape bit marks the 4:2:2 profile, whose low bits name Main (5) or High (2) level.
            const int32_t profile = (pl & 0x80) ? 133 : (pl >> 4) & 7;
            // Without the escape bit, profile is bits 4..6 and level is the low four bits. With
            // it, profile becomes 133, low bits 5 and 2 map to levels 8 and 4, and other values
            // are kept.
            const int32_t level = (pl & 0x80) ? ((pl & 15) == 5 ? 8 : (pl & 15) == 2 ? 4 : pl & 15) : pl & 15;
            std::printf("\t%s, progressive_sequence %d, chroma_format %d, low_delay %d\n",
                        ProfileLevelText(profile, level).c_str(), v.ProgressiveSequence ? 1 : 0,
                        v.ChromaFormat, v.LowDelay ? 1 : 0);
            if (v.DisplayExtension)
                std::printf("\tdisplay %dx%d, video_format %d, colour_description %d\n",
                            v.DisplayHorizontalSize, v.DisplayVerticalSize, v.VideoFormat,
                            v.ColourDescription ? 1 : 0);
        }
    } else if (info.Kind == MPEGStreamKind_Audio) {
        const TMPEGAudioStreamInfo& a = info.Audio;
        static const char* const kModes[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
        // The mode is masked to two bits, so any value indexes one of the four names.
        std::printf("\tlayer %d, %d Hz, %d kbit/s, %s\n", a.Layer(), a.SamplingRate, a.BitRate,
                    kModes[a.Mode & 3]);
    } else if (info.Kind == MPEGStreamKind_DolbyAC3) {
        std::printf("\t%d Hz, %d kbit/s\n", info.AC3.SamplingRate, info.AC3.BitRate);
    }
}

int List(const std::vector<std::string>& args) {
    std::string input;
    bool info = false;
    for (const auto& a : args) {
        // A second plain argument, or any argument starting with '-' other than --info, is a usage
        // error.
        if (a == "--info")
            info = true;
        else if (input.empty() && !a.empty() && a[0] != '-')
            input = a;
        else
            return Usage();
    }
    if (input.empty()) return Usage();
    TMPEGStreamListing listing;
    try {
        listing = ListStreams(input);
    } catch (const std::exception& e) {
        return Fail(input + ": " + e.what());
    }
    for (size_t i = 0; i < listing.Items.size(); ++i) {
        const TMPEGListItem& item = listing.Items[i];
        // A negative sub-stream id prints "-" in that column.
        const std::string sub = item.SubStreamId >= 0 ? Format("0x%.2x", item.SubStreamId) : "-";
        std::printf("%zu\t0x%.2x\t%s\t%s\t%s\t%s\n", i, item.StreamId, sub.c_str(), KindText(item.Kind),
                    item.Description.empty() ? item.Name.c_str() : item.Description.c_str(),
                    item.DefaultOutputName.c_str());
        // Streams of negative kind get no detail lines. A stream that fails to open prints its
        // error indented, and the listing goes on.
        if (info && item.Kind >= 0) {
            try {
                auto s = TMPEGDemultiplexorStream::Open(input, item.Kind, item.StreamId, item.SubStreamId);
                PrintInfo(s->Info());
            } catch (const std::exception& e) {
                std::printf("\t(%s)\n", e.what());
            }
        }
    }
    // Damage is reported only after the full listing and gives status 3.
    if (listing.DamageCount > 0) {
        std::fprintf(stderr, "korvane-cli: warning: %s: damaged input (first: %s)\n", input.c_str(),
                     listing.DamageText.c_str());
        return 3;
    }
    return 0;
}

int Demux(const std::vector<std::string>& args) {
    std::string input, allFolder;
    std::vector<TDemuxTarget> targets;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((a == "--video" || a == "--audio") && hasValue) {
            TDemuxTarget t;
            t.Stream.Role = a == "--video" ? TStreamRole::Video : TStreamRole::Audio;
            t.Output = args[++i];
            targets.push_back(t);
        } else if (a == "--stream" && hasValue) {
            TDemuxTarget t;
            if (!ParseStreamArgument(args[++i], t.Stream, t.Output)) return Usage();
            targets.push_back(t);
        } else if (a == "--all" && hasValue) {
            allFolder = args[++i];
        } else if (input.empty() && !a.empty() && a[0] != '-') {
            input = a;
        } else {
            return Usage();
        }
    }
    // At least one target is needed, either named one by one or through --all.
    if (input.empty() || (targets.empty() && allFolder.empty())) return Usage();
    try {
        if (!allFolder.empty()) {
            // Streams found for --all are appended after the ones named explicitly.
            const auto all = AllStreamTargets(input, allFolder);
            targets.insert(targets.end(), all.begin(), all.end());
        }
        const TMPEGToolResult r = DemuxStreams(input, targets, ProgressEvents("demux"));
        // Each written file name goes to standard output, one per line.
        for (const auto& o : r.Outputs)
            std::printf("%s\n", o.c_str());
        return Finish(r);
    } catch (const EAbort&) {
        std::fputs("korvane-cli: stopped\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        return Fail(input + ": " + e.what());
    }
}

int Mux(const std::vector<std::string>& args) {
    std::string output, typeText;
    std::vector<TMuxInput> inputs;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if ((a == "--video" || a == "--audio") && hasValue) {
            TMuxInput in;
            in.Stream.Role = a == "--video" ? TStreamRole::Video : TStreamRole::Audio;
            in.FileName = args[++i];
            inputs.push_back(in);
        } else if (a == "--stream" && hasValue) {
            TMuxInput in;
            if (!ParseStreamArgument(args[++i], in.Stream, in.FileName)) return Usage();
            inputs.push_back(in);
        } else if (a == "--type" && hasValue) {
            typeText = args[++i];
        } else if (a == "-o" && hasValue) {
            output = args[++i];
        } else {
            return Usage();
        }
    }
    // Missing inputs or a missing output are errors with status 1, not usage errors.
    if (inputs.empty()) return Fail("No input file name is specified.");
    if (output.empty()) return Fail("No output file name is specified.");
    int32_t type = -1;
    if (!typeText.empty()) {
        // A negative result means an unknown name, which is a usage error with status 2.
        type = ToolStreamType(typeText);
        if (type < 0) {
            std::fprintf(stderr, "korvane-cli: unknown stream type '%s'\n", typeText.c_str());
            return 2;
        }
    }
    try {
        // Without a type the streams choose the lowest that carries them; a type asked
        // for is kept, and the multiplexer refuses streams it cannot carry.
        if (type < 0) type = AllowedMuxStreamType(type, inputs);
        const TMPEGToolResult r = MuxStreams(type, inputs, output, ProgressEvents("mux"));
        return Finish(r);
    } catch (const EAbort&) {
        std::fputs("korvane-cli: stopped\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        return Fail(output + ": " + e.what());
    }
}
int Bind(const std::vector<std::string>& args) {
    std::string output, typeText;
    bool autoCorrect = false;
    std::vector<TBindItem> items;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--type" && hasValue) {
            typeText = args[++i];
        } else if (a == "-o" && hasValue) {
            output = args[++i];
        } else if (a == "--auto-correct") {
            autoCorrect = true;
        } else if (!a.empty() && a[0] != '-') {
            // FILE[@START[,END]]
            TBindItem item;
            const size_t at = a.find_last_of('@');
            item.FileName = a.substr(0, at);
            if (at != std::string::npos) {
                const std::string range = a.substr(at + 1);
                const size_t comma = range.find(',');
                // START is parsed with false and END with true as ParseToolTime's second argument.
                // A range without a comma sets only Start.
                item.Start = ParseToolTime(range.substr(0, comma), false);
                if (comma != std::string::npos) item.End = ParseToolTime(range.substr(comma + 1), true);
            }
            items.push_back(item);
        } else {
            return Usage();
        }
    }
    // Bind requires --type, unlike mux, which chooses a type from its inputs.
    if (typeText.empty()) return Usage();
    const int32_t type = ToolStreamType(typeText);
    if (type < 0) {
        std::fprintf(stderr, "korvane-cli: unknown stream type '%s'\n", typeText.c_str());
        return 2;
    }
    // A missing source or output is an error with status 1.
    if (items.empty()) return Fail("No source file is selected.");
    if (output.empty()) return Fail("No output file name is specified.");
    try {
        TMPEGToolEvents events = ProgressEvents("bind");
        const TMPEGToolResult r = BindFiles(type, items, output, autoCorrect, events);
        return Finish(r);
    } catch (const EAbort&) {
        std::fputs("korvane-cli: stopped\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
// Commit is called only after WriteBuffer returns, so if writing throws, the output is never
// committed.
void WriteWhole(const std::string& name, const std::string& bytes) {
    TToolOutput out(name);
    out.Stream().WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    out.Commit();
}

int Report(const std::vector<std::string>& args) {
    std::string input, png, csv;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--png" && hasValue)
            png = args[++i];
        else if (a == "--csv" && hasValue)
            csv = args[++i];
        else if (input.empty() && !a.empty() && a[0] != '-')
            input = a;
        else
            return Usage();
    }
    if (input.empty()) return Usage();
    try {
        std::vector<std::string> outputs;
        if (!png.empty()) outputs.push_back(png);
        if (!csv.empty()) outputs.push_back(csv);
        // Runs before the video is opened, so a rejected output name stops the report before any
        // reading or printing.
        CheckToolOutputs({input}, outputs);
        auto video = TMPEGDemultiplexorStream::Open(input, MPEGStreamKind_Video, 0);
        const TStreamReport r = MakeStreamReport(*video);
        // The picture type is masked to three bits and indexed here: 1 gives I, 2 gives P, 3 gives
        // B, 4 gives D, and anything else gives '?'.
        static const char kTypes[] = "?IPBD???";
        std::printf("# picture type bits fullness_before_removal\n");
        for (size_t i = 0; i < r.Pictures.size(); ++i) {
            const TReportPicture& p = r.Pictures[i];
            std::printf("picture %zu %c %lld %.0f\n", i, kTypes[p.Type & 7], static_cast<long long>(p.Bits),
                        static_cast<double>(p.FullnessBefore));
        }
        std::printf("# gop first_picture pictures bit_rate\n");
        for (size_t g = 0; g < r.Gops.size(); ++g)
            std::printf("gop %zu %d %d %.0f\n", g, r.Gops[g].FirstPicture, r.Gops[g].Pictures,
                        static_cast<double>(r.Gops[g].BitRate));
        std::printf("stream %s\n",
                    Describe(TMPEGStreamInfo{MPEGStreamKind_Video, r.Info, {}, {}}).Description.c_str());
        // Count is indexed by picture type, so entries 1, 2 and 3 are the I, P and B totals.
        std::printf("pictures %zu (I %d, P %d, B %d), %.3f s\n", r.Pictures.size(), r.Count[1], r.Count[2],
                    r.Count[3], static_cast<double>(r.Seconds));
        std::printf("bit rate mean %.0f, peak %.0f (GOP), header %.0f bit/s\n",
                    static_cast<double>(r.MeanRate), static_cast<double>(r.PeakRate),
                    static_cast<double>(r.BitRate));
        std::printf("vbv buffer %lld bits, %s, underflows %d, overflows %d\n",
                    static_cast<long long>(r.BufferBits),
                    r.ConstantRate ? "replayed from vbv_delay" : "variable rate (no vbv_delay)", r.Underflows,
                    r.Overflows);
        // The CSV and PNG files are written only after the whole text report has been printed.
        if (!csv.empty()) WriteWhole(csv, StreamReportCsv(r));
        if (!png.empty()) {
            const auto image = StreamReportPng(r);
            WriteWhole(png, std::string(image.begin(), image.end()));
        }
        TMPEGToolResult result;
        // Buffer underflows, overflows and input damage become warnings. The report still writes
        // its files and then exits with 3.
        if (r.Underflows > 0 || r.Overflows > 0)
            result.Warnings.push_back(Format("%s: the decoder buffer underflows %d and overflows %d times",
                                             input, r.Underflows, r.Overflows));
        if (video->DamageCount() > 0)
            result.Warnings.push_back(Format("%s: damaged input (first: %s)", input, video->DamageText()));
        return Finish(result);
    } catch (const std::exception& e) {
        return Fail(input + ": " + e.what());
    }
}
} // namespace

int MPEGToolCommand(const std::vector<std::string>& args) {
    if (args.empty()) return Usage();
    const std::string& sub = args[0];
    // The subcommand gets the arguments without its own name.
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (sub == "list") return List(rest);
    if (sub == "demux") return Demux(rest);
    if (sub == "mux") return Mux(rest);
    if (sub == "bind") return Bind(rest);
    if (sub == "report") return Report(rest);
    // Help goes to standard output with status 0, unlike the usage text printed on bad arguments.
    if (sub == "--help" || sub == "help") {
        std::fputs(kToolUsage, stdout);
        return 0;
    }
    return Usage();
}

} // namespace korvane
