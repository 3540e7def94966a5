/*
 * Carries the templates, encode, project and render commands of korvane-cli. Settings come from a
 * .mcf file or a built-in template found in the first template folder that holds any; MakeJob
 * builds a job from sources and settings, and ParseJobArgs and ApplyAssignments shape it from the
 * command line. RunJob hands a finished job to EncodeJob with SIGINT and SIGTERM turned into the
 * shared gStop flag and progress drawn by TProgressPrinter, while Render reads the job's pictures
 * and sound through the data reader and writes them as YUV4MPEG2 and WAVE.
 */
#include "app/EncodeCommand.h"

#include "app/ExternalToolSettings.h"
#include "app/MediaWriters.h"
#include "app/Option.h"
#include "app/OutputOptions.h"
#include "base/Format.h"
#include "base/MPEGError.h"
#include "job/DataReader.h"
#include "job/EncodeRun.h"
#include "job/MPEGEncodeJob.h"
#include "job/PropertyPath.h"
#include "job/outputs/OutputKind.h"
#include "job/outputs/OutputRun.h"
#include "platform/PosixFile.h"
#include "platform/UserFolders.h"
#include "sources/VideoReader.h"
#include "sources/WaveFormat.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

namespace korvane {

// The folders that hold the built-in templates: beside the program, then the
// source tree's data folder for programs run from a build tree.
std::vector<std::string> TemplateFolders() {
    // Tried in this order by BuiltInTemplates: the program's templates folder, the shared-data
    // folder one level above it, then the source tree's folder when that is compiled in; the names
    // are built by plain concatenation onto the program folder.
    std::vector<std::string> folders;
    const std::string program = platform::ProgramFolder();
    if (!program.empty()) {
        folders.push_back(program + "templates/");
        folders.push_back(program + "../share/korvane/templates/");
    }
#ifdef KORVANE_SOURCE_DATA_DIR
    folders.push_back(std::string(KORVANE_SOURCE_DATA_DIR) + "/templates/");
#endif
    return folders;
}

namespace {

const char* kHelp = "  templates                       list the built-in settings templates\n"
                    "  encode PROJECT.kvp [-o OUT] [--overwrite] [--strict] [--log FILE]\n"
                    "                                  run a project to its MPEG output\n"
                    "  encode -i VIDEO [-a AUDIO] --settings NAME|FILE.mcf -o OUT [--overwrite]\n"
                    "         [--strict] [--log FILE] [--save-project P.kvp] [PROPERTY=VALUE ...]\n"
                    "                                  encode a file with a template in one step\n"
                    "         encode also takes the output options below: the job's output kind\n"
                    "         (MPEG, AVI, WAVE or numbered stills) decides what is written\n"
                    "  render PROJECT.kvp -o OUT.y4m|- [--audio OUT.wav]\n"
                    "                                  write the pictures (YUV4MPEG2 4:4:4) and the sound\n"
                    "                                  (PCM WAVE) exactly as the encoder would receive them\n"
                    "  project new -i VIDEO [-a AUDIO] --settings NAME|FILE.mcf -o OUT P.kvp\n"
                    "  project set P.kvp PROPERTY=VALUE ...\n"
                    "  project get P.kvp [PROPERTY ...]\n"
                    "                                  create and edit projects by dotted property\n"
                    "                                  names (Job.MPEG.Video.CBR_BitRate=2000000)\n"
                    "  Progress goes to standard error, the encoder's log to standard output (or\n"
                    "  --log FILE); exit 0 on success, 1 on a failure or a stop, 2 on a usage error.\n";

// Set by the signal handler and read by the encode run through TEncodeRunOptions::Abort; atomic so
// the handler's store is seen by the encoding code.
std::atomic<bool> gStop{false};

extern "C" void OnStopSignal(int) {
    gStop.store(true);
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "korvane-cli: %s\n", message.c_str());
    return 1;
}

int Usage(const char* text) {
    std::fprintf(stderr, "Usage: korvane-cli %s\n", text);
    return 2;
}

// Names on the command line are relative to the current folder.
std::string Absolute(const std::string& name) {
    // Absolute names, empty names and - pass through unchanged; when getcwd fails, which includes
    // a current path longer than the buffer, the name is returned as given.
    if (name.empty() || name[0] == '/' || name == "-") return name;
    std::vector<char> buffer(4096);
    if (!getcwd(buffer.data(), buffer.size())) return name;
    return std::string(buffer.data()) + "/" + name;
}

struct TTemplateFile {
    std::string name; // file name without ".mcf"
    std::string path;
};

std::vector<TTemplateFile> BuiltInTemplates() {
    // The first folder that opens and holds at least one .mcf file wins and later folders are not
    // looked at, so templates are never merged across folders. The suffix test ignores case and
    // needs a name longer than the suffix; the result is sorted by name without the suffix.
    for (const std::string& folder : TemplateFolders()) {
        DIR* dir = opendir(folder.c_str());
        if (!dir) continue;
        std::vector<TTemplateFile> found;
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".mcf") == 0)
                found.push_back({name.substr(0, name.size() - 4), folder + name});
        }
        closedir(dir);
        if (found.empty()) continue;
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
        return found;
    }
    return {};
}

// NAME (a template's file name or display name) or a settings file.
TMPEGConfig LoadSettings(const std::string& nameOrFile) {
    TMPEGConfig config;
    // A name with a slash, or one naming an existing file, is read as a settings file; only other
    // names are looked up among the templates.
    if (nameOrFile.find('/') != std::string::npos || platform::RegularFileExists(nameOrFile)) {
        config.LoadFromFile(nameOrFile);
        return config;
    }
    for (const TTemplateFile& t : BuiltInTemplates()) {
        TMPEGConfig candidate;
        // A template matches by its file name or, after loading, by its display name, both
        // compared without regard to case; a file-name match skips the display-name test. The
        // first match in name order is returned, and a template that cannot be loaded ends the
        // search with its exception.
        if (strcasecmp(t.name.c_str(), nameOrFile.c_str()) != 0) {
            candidate.LoadFromFile(t.path);
            if (strcasecmp(candidate.GetTemplateDisplayName().c_str(), nameOrFile.c_str()) != 0) continue;
        } else {
            candidate.LoadFromFile(t.path);
        }
        return candidate;
    }
    throw std::runtime_error(
        Format("No settings template named %s (korvane-cli templates lists them).", nameOrFile));
}

// A template that fails to load is listed with its error in parentheses and the listing goes on;
// finding no template folder at all returns 1.
int Templates(const std::vector<std::string>& args) {
    if (!args.empty()) return Usage("templates");
    const auto list = BuiltInTemplates();
    if (list.empty()) return Fail("no template folder was found beside the program");
    for (const TTemplateFile& t : list) {
        try {
            TMPEGConfig config;
            config.LoadFromFile(t.path);
            std::printf("%-28s %s\n", t.name.c_str(), config.GetInformationText().c_str());
        } catch (const std::exception& e) {
            std::printf("%-28s (%s)\n", t.name.c_str(), e.what());
        }
    }
    return 0;
}

// Filled by ParseJobArgs: project is the first bare argument, assignments the NAME=VALUE arguments
// in their command-line order.
struct TJobArgs {
    std::string video, audio, settings, output, saveProject, log, project;
    bool overwrite = false, strict = false;
    std::vector<std::pair<std::string, std::string>> assignments;
};

// Parses the flags shared by encode and project new; false on a usage error.
bool ParseJobArgs(const std::vector<std::string>& args, TJobArgs& out, std::string& problem) {
    // Tests run in this order: known flags, then any other argument starting with a dash (so -x=1
    // is an unknown option), then NAME=VALUE with a non-empty name, then the first bare argument
    // as the project; a second bare argument is refused, and =x is taken as the project.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument as the flag's value and skips over it; a flag at the end
        // sets problem and fails the parse.
        const auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) {
                problem = a + " needs a value";
                return false;
            }
            into = args[++i];
            return true;
        };
        if (a == "-i") {
            if (!value(out.video)) return false;
        } else if (a == "-a") {
            if (!value(out.audio)) return false;
        } else if (a == "--settings") {
            if (!value(out.settings)) return false;
        } else if (a == "-o") {
            if (!value(out.output)) return false;
        } else if (a == "--save-project") {
            if (!value(out.saveProject)) return false;
        } else if (a == "--log") {
            if (!value(out.log)) return false;
        } else if (a == "--overwrite") {
            out.overwrite = true;
        } else if (a == "--strict") {
            out.strict = true;
        } else if (!a.empty() && a[0] == '-') {
            problem = "unknown option " + a;
            return false;
        } else if (const size_t eq = a.find('='); eq != std::string::npos && eq > 0) {
            out.assignments.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        } else if (out.project.empty()) {
            out.project = a;
        } else {
            problem = "unexpected argument " + a;
            return false;
        }
    }
    return true;
}

void ApplyAssignments(TMPEGEncodeJob& job,
                      const std::vector<std::pair<std::string, std::string>>& assignments) {
    // Each name is a dotted path below the root Job; applied in order, so a later assignment to
    // the same property wins.
    for (const auto& [name, value] : assignments)
        SetPropertyText(job, "Job", name, value);
}

// A new job from sources and settings, adapted to the sources as a newly chosen source is.
TMPEGEncodeJob MakeJob(const TJobArgs& a) {
    // Settings come first, the output kind is set to MPEG, then the video source is chosen from
    // what the reader reports so the job adapts to it, then the audio source and output name, and
    // the assignments last so they override anything chosen before them.
    TMPEGEncodeJob job;
    job.MPEG = LoadSettings(a.settings);
    job.OutputFileType = jobenum::OutputFileType::MPEG;
    const std::string video = Absolute(a.video);
    std::string audio = Absolute(a.audio);
    TVideoReader reader(video);
    if (!reader.CanDecode())
        throw std::runtime_error(Format("File \"%s\" can not open, or unsupported.", video));
    TSourceVideoInfo info;
    info.width = reader.Width();
    info.height = reader.Height();
    info.frameRate = reader.FramesPerSecond();
    info.frameCount = reader.RangeCount();
    job.ChooseVideoSource(video, info);
    // Without -a, a video file that also carries sound gives the audio source as well.
    if (audio.empty() && reader.AlsoHasAudio()) audio = video;
    if (!audio.empty()) {
        TAudioReader sound(audio);
        if (!sound.CanDecode())
            throw std::runtime_error(Format("File \"%s\" can not open, or unsupported.", audio));
        job.ChooseAudioSource(audio, sound.Format().SamplesPerSec, sound.Format().Channels);
    }
    job.OutputFileName = Absolute(a.output);
    ApplyAssignments(job, a.assignments);
    return job;
}

// Progress on standard error: a one-line bar on a terminal, a plain line at most once a second otherwise.
class TProgressPrinter {
public:
    // Whether standard error is a terminal decides once between the redrawn bar and plain lines.
    TProgressPrinter() : terminal_(isatty(STDERR_FILENO) == 1) {}
    ~TProgressPrinter() { Finish(); }
    void Show(const TEncodeRunProgress& p) {
        // The first report always prints. Later ones at the last printed position are dropped, and
        // others are dropped when under 200 ms (terminal) or 1000 ms have passed, except the last
        // one at or past Maximum. With Position 100, EncodeSeconds 4 and Maximum 300, fps is 25
        // and left is 4 / 100 * 200 = 8 seconds.
        const auto now = std::chrono::steady_clock::now();
        const bool last = p.Position >= p.Maximum;
        if (printed_ && p.Position == lastPosition_) return;
        if (!last && printed_ && now - lastPrint_ < std::chrono::milliseconds(terminal_ ? 200 : 1000)) return;
        lastPrint_ = now;
        lastPosition_ = p.Position;
        printed_ = true;
        const double fps = p.EncodeSeconds > 0 ? p.Position / p.EncodeSeconds : 0;
        const double left =
            p.Position > 0 ? std::max(0.0, p.EncodeSeconds / p.Position * (p.Maximum - p.Position)) : 0;
        const char* pass = p.AnalysisPass ? " (analysis)" : "";
        if (terminal_) {
            const int width = 30;
            // With Maximum 300 and Position 150, 15 of the 30 cells are filled; a zero Maximum
            // leaves the bar empty.
            const int filled = p.Maximum > 0 ? static_cast<int>(width * p.Position / p.Maximum) : 0;
            std::string bar(static_cast<size_t>(filled), '#');
            bar.resize(width, '-');
            // The leading carriage return and trailing spaces make each report overwrite the
            // previous one; open_ records that a line end is still owed.
            std::fprintf(stderr, "\r[%s] %lld/%lld frames%s  %.1f fps  %s elapsed  %s left   ", bar.c_str(),
                         static_cast<long long>(p.Frame), static_cast<long long>(p.FrameCount), pass, fps,
                         Clock(p.ElapsedSeconds).c_str(), Clock(left).c_str());
            open_ = true;
        } else {
            std::fprintf(stderr, "%lld/%lld frames%s, %.1f fps, %s elapsed, %s left\n",
                         static_cast<long long>(p.Frame), static_cast<long long>(p.FrameCount), pass, fps,
                         Clock(p.ElapsedSeconds).c_str(), Clock(left).c_str());
        }
        std::fflush(stderr);
    }
    void Finish() {
        // Closes a pending bar line so later messages start on a fresh line; the destructor calls
        // it again, and it writes nothing when the line is already closed.
        if (open_) std::fputc('\n', stderr);
        open_ = false;
    }

private:
    static std::string Clock(double seconds) {
        // Rounds to the nearest second: 3661.6 becomes 3662 and shows as 1:01:02.
        const long long s = static_cast<long long>(seconds + 0.5);
        return Format("%d:%02d:%02d", s / 3600, (s / 60) % 60, s % 60);
    }
    bool terminal_;
    bool printed_ = false;
    bool open_ = false;
    int64_t lastPosition_ = -1;
    std::chrono::steady_clock::time_point lastPrint_{};
};

// Encoder messages may carry line breaks of their own.
std::string OneLine(std::string text) {
    // Carriage returns become line feeds and trailing line ends are removed, so the text ends
    // where the caller adds its own line end; inner line breaks remain.
    for (char& c : text)
        if (c == '\r') c = '\n';
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

int RunJob(const TMPEGEncodeJob& job, const TJobArgs& a) {
    TEncodeRunOptions options = EnvironmentRunOptions(Environment());
    options.LogFileName = Absolute(a.log);
    options.Overwrite = a.overwrite;
    options.Strict = a.strict;
    options.Abort = &gStop;
    // With a log file the encoder's lines go only there; otherwise each is printed to standard
    // output.
    const bool logToFile = !options.LogFileName.empty();
    options.OnLog = [logToFile](const std::string& line) {
        if (!logToFile) std::printf("%s\n", line.c_str());
    };
    TProgressPrinter progress;
    options.OnProgress = [&](const TEncodeRunProgress& p) { progress.Show(p); };

    // Cleared before the handlers are installed, so a stop left from an earlier run does not end
    // this one.
    gStop.store(false);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    // The destructor puts back the previous SIGINT and SIGTERM handlers on every way out of
    // RunJob, exceptions included.
    struct TRestore {
        struct sigaction i, t;
        ~TRestore() {
            sigaction(SIGINT, &i, nullptr);
            sigaction(SIGTERM, &t, nullptr);
        }
    } restore{oldInt, oldTerm};

    try {
        const TEncodeRunResult r = EncodeJob(job, options);
        progress.Finish();
        // Standard output is flushed first so the encoder's log lines come before the summary when
        // both reach the same terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "%lld frames, %lld bytes written to %s\n",
                     static_cast<long long>(r.FramesEncoded), static_cast<long long>(r.OutputBytes),
                     r.OutputFileName.c_str());
        if (r.BlackPictures > 0)
            std::fprintf(stderr, "%lld pictures could not be read and were replaced by black\n",
                         static_cast<long long>(r.BlackPictures));
        if (r.SilentAudioReads > 0)
            std::fprintf(stderr, "%lld audio reads failed and were replaced by silence\n",
                         static_cast<long long>(r.SilentAudioReads));
        // A stopped run still prints the frame and byte summary above, then returns 1 like a
        // failure.
        if (r.Aborted) {
            std::fputs("Aborted by user\n", stderr);
            return 1;
        }
        std::fputs("Succeeded\n", stderr);
        return 0;
    } catch (const EAbort&) {
        progress.Finish();
        std::fputs("Aborted by user\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        progress.Finish();
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", OneLine(e.what()).c_str());
        return 1;
    }
}

int Encode(const std::vector<std::string>& args) {
    const char* usage =
        "encode PROJECT.kvp [-o OUT] [--overwrite] [--strict] [--log FILE] [OUTPUT OPTIONS]\n"
        "   or: korvane-cli encode -i VIDEO [-a AUDIO] --settings NAME|FILE.mcf -o OUT\n"
        "       [--overwrite] [--strict] [--log FILE] [--save-project P.kvp] [PROPERTY=VALUE ...]";
    TJobArgs a;
    std::string problem;
    std::vector<std::string> rest = args;
    TOutputOptions outputOptions;
    // Output options are taken out of the argument list first; ParseJobArgs sees only the rest, so
    // any flag it does not know is still an error.
    if (!TakeOutputOptions(rest, outputOptions, problem) || !ParseJobArgs(rest, a, problem)) {
        std::fprintf(stderr, "korvane-cli: %s\n", problem.c_str());
        return Usage(usage);
    }
    TMPEGEncodeJob job;
    if (!a.project.empty()) {
        // A project file carries its own sources and settings, so combining it with -i, -a,
        // --settings or --save-project is a usage error.
        if (!a.video.empty() || !a.audio.empty() || !a.settings.empty() || !a.saveProject.empty())
            return Usage(usage);
        try {
            job.LoadFromFile(a.project);
            ApplyOutputOptions(outputOptions, job, false);
            // Without -o the project's own output name stays; the name is set after the output
            // options so it goes to the output kind they choose.
            if (!a.output.empty()) SetOutputFileName(job, job.OutputFileType, Absolute(a.output));
            ApplyAssignments(job, a.assignments);
        } catch (const std::exception& e) {
            return Fail("cannot load " + a.project + ": " + OneLine(e.what()));
        }
    } else {
        // Without a project, -i, --settings and -o are all required.
        if (a.video.empty() || a.settings.empty() || a.output.empty()) return Usage(usage);
        try {
            job = MakeJob(a);
            ApplyOutputOptions(outputOptions, job, true);
            SetOutputFileName(job, job.OutputFileType, Absolute(a.output));
            // The assignments, already applied inside MakeJob, are applied again after the output
            // options and name so they win over both; the project is then saved in text form
            // before encoding, so it exists even when the encode fails.
            ApplyAssignments(job, a.assignments);
            if (!a.saveProject.empty()) job.SaveToFile(Absolute(a.saveProject), true);
        } catch (const std::exception& e) {
            return Fail(OneLine(e.what()));
        }
    }
    return RunJob(job, a);
}

int Project(const std::vector<std::string>& args) {
    const char* usage = "project new -i VIDEO [-a AUDIO] --settings NAME|FILE.mcf -o OUT P.kvp\n"
                        "   or: korvane-cli project set P.kvp PROPERTY=VALUE ...\n"
                        "   or: korvane-cli project get P.kvp [PROPERTY ...]";
    // An unknown verb or missing arguments print the usage and return 2; any load, save or
    // property error returns 1.
    if (args.empty()) return Usage(usage);
    const std::string verb = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    try {
        if (verb == "new") {
            TJobArgs a;
            std::string problem;
            // new needs the project path as its bare argument plus -i, --settings and -o; the
            // problem text is printed only when the parse itself failed.
            if (!ParseJobArgs(rest, a, problem) || a.project.empty() || a.video.empty() ||
                a.settings.empty() || a.output.empty()) {
                if (!problem.empty()) std::fprintf(stderr, "korvane-cli: %s\n", problem.c_str());
                return Usage(usage);
            }
            TMPEGEncodeJob job = MakeJob(a);
            job.SaveToFile(a.project, true);
            return 0;
        }
        if (verb == "set") {
            // set needs the project and at least one assignment; every argument after the project
            // must be NAME=VALUE with a non-empty name, all checked before any is applied, and the
            // project is saved back over the same file in text form.
            if (rest.size() < 2) return Usage(usage);
            TMPEGEncodeJob job;
            job.LoadFromFile(rest[0]);
            std::vector<std::pair<std::string, std::string>> assignments;
            for (size_t i = 1; i < rest.size(); ++i) {
                const size_t eq = rest[i].find('=');
                if (eq == std::string::npos || eq == 0) return Usage(usage);
                assignments.emplace_back(rest[i].substr(0, eq), rest[i].substr(eq + 1));
            }
            ApplyAssignments(job, assignments);
            job.SaveToFile(rest[0], true);
            return 0;
        }
        if (verb == "get") {
            if (rest.empty()) return Usage(usage);
            TMPEGEncodeJob job;
            job.LoadFromFile(rest[0]);
            // With only the project named, every property under Job is listed; otherwise each
            // named property is printed as NAME=VALUE in the given order.
            if (rest.size() == 1) {
                for (const auto& [name, value] : ListProperties(job, "Job"))
                    std::printf("%s=%s\n", name.c_str(), value.c_str());
                return 0;
            }
            for (size_t i = 1; i < rest.size(); ++i)
                std::printf("%s=%s\n", rest[i].c_str(), GetPropertyText(job, "Job", rest[i]).c_str());
            return 0;
        }
    } catch (const std::exception& e) {
        return Fail(OneLine(e.what()));
    }
    return Usage(usage);
}

// The output rate as a fraction for the YUV4MPEG2 header (NTSC rates as n000:1001).
std::pair<int64_t, int64_t> RateFraction(long double rate) {
    // Rates within 1e-6 of 24, 30 or 60 times 1000/1001 become n000:1001, so 23.976... gives
    // 24000:1001; any other rate is rounded to thousandths over 1000, so 25 gives 25000:1000.
    for (int64_t base : {24, 30, 60}) {
        const long double ntsc = base * 1000.0L / 1001;
        if (std::fabs(static_cast<double>(rate - ntsc)) < 1e-6) return {base * 1000, 1001};
    }
    return {static_cast<int64_t>(std::llround(static_cast<double>(rate) * 1000)), 1000};
}

int Render(const std::vector<std::string>& args) {
    const char* usage = "render PROJECT.kvp -o OUT.y4m|- [--audio OUT.wav]";
    std::string project, output, audio;
    // -o and --audio take the next argument, the first argument not starting with a dash is the
    // project, and anything else, including a flag missing its value, is a usage error.
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o" && i + 1 < args.size())
            output = args[++i];
        else if (args[i] == "--audio" && i + 1 < args.size())
            audio = args[++i];
        else if (project.empty() && !args[i].empty() && args[i][0] != '-')
            project = args[i];
        else
            return Usage(usage);
    }
    if (project.empty() || output.empty()) return Usage(usage);
    try {
        TMPEGEncodeJob job;
        job.LoadFromFile(project);
        // Refuses before reading any picture when the picture or sound output is the same file as
        // any entry's video or audio source; empty names and - are not checked.
        for (const std::string* out : {&output, &audio}) {
            if (out->empty() || *out == "-") continue;
            for (size_t i = 0; i < job.SourceList.Count(); ++i)
                for (const std::string* in :
                     {&job.SourceList[i].Video.SourceFileName, &job.SourceList[i].Audio.SourceFileName})
                    if (!in->empty() && platform::SameFile(*in, *out))
                        return Fail(Format("The output file %s is the source file %s.", *out, *in));
        }
        // Audio is requested from the reader only when --audio was given.
        const uint32_t flags = DataReader_Video | (audio.empty() ? 0u : uint32_t{DataReader_Audio});
        TMPEGEncodeJob_DataReader reader(job, DataReaderOutput_MPEG, flags);
        const TMPEGVideoEncoder_Config& v = reader.VideoParameters();
        const auto [num, den] = RateFraction(reader.TargetRate());
        // Refused before any picture is written, not after the whole video.
        if (!audio.empty() &&
            !WaveDataFits(reader.TotalOutputSamples() * reader.OutputAudioFormat().BlockAlign()))
            return Fail("The sound does not fit one WAVE file (4 GiB).");
        OutputSink sink(output);
        TY4MWriter y4m(sink, v.Width, v.Height, num, den, "A0:0", false);
        TDIB picture;
        TDataReaderFrame frame;
        const int64_t frames = reader.OutputFrameCount();
        // The loop stops at the first write error, which then returns 1.
        for (int64_t i = 0; y4m.Ok() && i < frames; ++i) {
            reader.GetVideoFrame(&picture, frame, i);
            y4m.Write(picture);
        }
        if (!y4m.Ok()) return Fail("Stream writing error");
        // The sound is written only after every picture; each callback of WritePCMWave is handed
        // to the reader's ReadAudio, and a non-empty returned text is the error.
        if (!audio.empty()) {
            OutputSink wave(audio);
            const std::string problem =
                WritePCMWave(wave, reader.OutputAudioFormat(), reader.TotalOutputSamples(), 65536,
                             [&](int64_t first, int32_t count, uint8_t* buffer, int32_t bytes) {
                                 return reader.ReadAudio(count, buffer, bytes, first);
                             });
            if (!problem.empty()) return Fail(problem);
        }
        // Reached only after all pictures and any sound were written without error.
        sink.Commit();
        std::fprintf(stderr, "%lld frames of %dx%d written to %s\n", static_cast<long long>(frames), v.Width,
                     v.Height, output.c_str());
    } catch (const std::exception& e) {
        return Fail(OneLine(e.what()));
    }
    return 0;
}

} // namespace

// Must name exactly the commands RunEncodeCommand handles; a name accepted here but not handled
// there returns 2.
bool IsEncodeCommand(const std::string& command) {
    return command == "encode" || command == "templates" || command == "project" || command == "render";
}

int RunEncodeCommand(const std::string& command, const std::vector<std::string>& args) {
    if (command == "encode") return Encode(args);
    if (command == "templates") return Templates(args);
    if (command == "project") return Project(args);
    if (command == "render") return Render(args);
    return 2;
}

// The folder of the first template found, which is the folder BuiltInTemplates chose, with its
// trailing slash; empty when no folder holds templates.
std::string TemplateFolder() {
    const auto found = BuiltInTemplates();
    if (found.empty()) return "";
    const std::string& path = found.front().path;
    return path.substr(0, path.find_last_of('/') + 1);
}

const char* EncodeCommandsHelp() {
    // Built once into a function-local static, so the returned pointer stays valid for the rest of
    // the program.
    static const std::string text = std::string(kHelp) + kOutputOptionsUsage + OutputCodecsHelp();
    return text.c_str();
}

} // namespace korvane
