/*
 * Runs the ivtc command. It parses the arguments and opens the source with TVideoReader.
 * RunInverseTelecine then fills a deinterlace settings object with the fitted frame list and rate
 * ratio, and the command prints a summary and the list. The chosen kind index serves three
 * purposes: it is cast to the settings' AutoType, it indexes kKindNames, and through
 * IvtcKind(kind).Period it sets the length of the printed pattern. Any exception during the run
 * ends as exit status 1.
 */
#include "app/IvtcCommand.h"

#include "base/Format.h"
#include "filters/Ivtc.h"
#include "job/MPEGEncodeJob.h"
#include "platform/PosixFile.h"
#include "sources/VideoReader.h"
#include "streams/FileReplacing.h"

#include <cstdio>
#include <unistd.h>

namespace korvane {

namespace {

const char* kIvtcUsage = "Usage: korvane-cli ivtc FILE [--kind KIND] [--list OUT] [--bottom-field-first]\n"
                         "  measure every field position of FILE, fit the inverse-telecine pattern and\n"
                         "  print the pattern, the output rate and the frame list (position, deinterlace\n"
                         "  type, repeat); --list writes the list to OUT instead of the screen.\n"
                         "  KIND: 24fps_Interlace (default), 24fps_Motion, 24fps_NonInterlace,\n"
                         "        30fps_Interlace, 60fps_Simple, 60fps_24_30fps\n"
                         "  --bottom-field-first: the source's bottom field comes first (default top)\n";

// The position in this array is the kind number that ParseIvtcKind returns and that is cast to
// jobenum::AutoType.
const char* const kKindNames[] = {"24fps_Interlace", "24fps_Motion", "24fps_NonInterlace",
                                  "30fps_Interlace", "60fps_Simple", "60fps_24_30fps"};

// Indexed by an entry's method modulo 17, the count of names here, so any method value picks a
// name.
const char* const kTypeNames[] = {"None",
                                  "TopField",
                                  "TopFieldEx",
                                  "TopFieldEx_Anime",
                                  "TopFieldEx_Anime2",
                                  "BottomField",
                                  "BottomFieldEx",
                                  "BottomFieldEx_Anime",
                                  "BottomFieldEx_Anime2",
                                  "Double",
                                  "DoubleEx",
                                  "Field_Double",
                                  "Field_DoubleEx",
                                  "Field_TopBottomField",
                                  "Field_TopBottomFieldEx",
                                  "Field_TopBottomFieldEx_Anime",
                                  "Field_TopBottomFieldEx_Anime2"};

int Fail(const std::string& message) {
    std::fprintf(stderr, "korvane-cli: %s\n", message.c_str());
    return 1;
}

} // namespace

// Accepts the name or its decimal index, so "3" and "30fps_Interlace" both give 3. "03" gives -1
// because only std::to_string's form is compared.
int32_t ParseIvtcKind(const std::string& text) {
    for (int32_t i = 0; i < 6; ++i)
        if (text == kKindNames[i] || text == std::to_string(i)) return i;
    return -1;
}

int IvtcCommand(const std::vector<std::string>& args) {
    std::string input, listFile;
    int32_t kind = 0;
    bool topFieldFirst = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // --kind or --list as the last argument fails its value check and ends in the usage
        // branch.
        if (a == "--kind" && i + 1 < args.size()) {
            kind = ParseIvtcKind(args[++i]);
            if (kind < 0) {
                std::fputs(kIvtcUsage, stderr);
                return 2;
            }
        } else if (a == "--bottom-field-first") {
            topFieldFirst = false;
        } else if (a == "--list" && i + 1 < args.size()) {
            listFile = args[++i];
        } else if (!a.empty() && a[0] != '-' && input.empty()) {
            input = a;
        } else {
            std::fputs(kIvtcUsage, stderr);
            return 2;
        }
    }
    if (input.empty()) {
        std::fputs(kIvtcUsage, stderr);
        return 2;
    }
    // Checked before the source is opened, so the list can never replace its own source.
    if (!listFile.empty() && platform::SameFile(input, listFile))
        return Fail("The list file " + listFile + " is the source itself.");
    try {
        TVideoReader reader(input);
        if (!reader.CanDecode()) return Fail("File " + input + " has no video that can be read.");
        reader.TopFieldFirst = topFieldFirst;
        TMPEGEncodeJob_Source_Video_DeinterlaceEx settings;
        settings.Enabled = true;
        settings.AutoType = static_cast<jobenum::AutoType>(kind);
        // Progress is drawn only when standard error is a terminal.
        const bool terminal = ::isatty(2) != 0;
        int64_t lastShown = -1;
        auto progress = [&](int64_t position, bool, int64_t count) {
            // Redraws once every 256 positions and at the last one. With count 1000 it draws at 0,
            // 256, 512, 768 and 999.
            if (terminal && (position / 256 != lastShown || position + 1 == count)) {
                lastShown = position / 256;
                std::fprintf(stderr, "\rmeasuring %lld/%lld", static_cast<long long>(position + 1),
                             static_cast<long long>(count));
                if (position + 1 == count) std::fputc('\n', stderr);
            }
        };
        const int64_t measured = RunInverseTelecine(reader, settings, IvtcCacheFolder(), progress);

        // The kept positions of the first period show the cadence that was found.
        const int32_t period = IvtcKind(kind).Period;
        // Positions run up to 2*RangeCount-2, so the pattern is one period long but no longer than
        // the positions that exist. With a period of 10 and 3 frames it has 5 characters.
        // Positions absent from the list stay '0', kept ones become '1', or '2' when the entry's
        // repeat bit is set.
        std::string pattern(size_t(std::min<int64_t>(period, 2 * reader.RangeCount() - 1)), '0');
        for (const auto& e : settings.FrameList)
            if (e.position < int32_t(pattern.size())) pattern[size_t(e.position)] = (e.flags & 1) ? '2' : '1';
        // The source rate is scaled by FrameRate1/FrameRate2, for example 29.97 * 4 / 5 = 23.976.
        const long double rate = reader.FramesPerSecond() * settings.FrameRate1 / settings.FrameRate2;
        std::printf("Kind: %s\n", kKindNames[kind]);
        std::printf("Pattern: %s\n", pattern.c_str());
        std::printf("Frame rate: %d/%d of the source, %.3f fps\n", settings.FrameRate1, settings.FrameRate2,
                    static_cast<double>(rate));
        std::printf("Positions measured: %lld of %lld\n", static_cast<long long>(measured),
                    static_cast<long long>(std::max<int64_t>(2 * reader.RangeCount() - 1, 0)));
        std::printf("Pictures: %zu\n", settings.FrameList.size());
        std::string list;
        for (size_t i = 0; i < settings.FrameList.size(); ++i) {
            const auto& e = settings.FrameList[i];
            // Each line holds the picture index, the field position, the deinterlace type name and
            // " repeat" when bit 0 of flags is set.
            list += std::to_string(i) + " " + std::to_string(e.position) + " " +
                    kTypeNames[size_t(e.method) % 17] + ((e.flags & 1) ? " repeat" : "") + "\n";
        }
        if (listFile.empty()) {
            std::fputs(list.c_str(), stdout);
        } else {
            // The confirmation goes to standard error, so standard output carries only the
            // summary.
            WriteFileReplacing(listFile, std::vector<uint8_t>(list.begin(), list.end()));
            std::fprintf(stderr, "korvane-cli: frame list of %zu pictures written to %s\n",
                         settings.FrameList.size(), listFile.c_str());
        }
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

} // namespace korvane
