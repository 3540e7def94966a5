/*
 * Turns the korvane-cli arguments into one command: RunCommandLine sets up the media log and the
 * environment, then dispatches on the first argument to the convert and describe handlers here or
 * to the command modules. Both local handlers go through ReadKnownFile, which detects a file's
 * kind and form from its bytes, and LoadDetected, which loads those bytes into a settings, project
 * or batch object. The exit status is 0 on success, 1 when a file cannot be read, loaded or
 * written, and 2 on a usage error.
 */
#include "app/CommandLine.h"

#include "app/BatchCommands.h"
#include "app/CommentCommand.h"
#include "app/EncodeCommand.h"
#include "app/IvtcCommand.h"
#include "app/MPEGToolCommand.h"
#include "app/Option.h"
#include "app/SourceCommands.h"
#include "sources/media/MediaLog.h"

#include "job/BatchEncodeList.h"
#include "job/JobFiles.h"
#include "job/MPEGConfig.h"
#include "job/MPEGEncodeJob.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace korvane {

namespace {
// Printed to standard error when no command is given, and to standard output by --help, where the
// help texts of the source, batch and encode commands follow it.
const char* kUsage =
    "Usage: korvane-cli COMMAND [ARGUMENTS]\n"
    "Korvane MPEG-1/MPEG-2 encoder, headless command line.\n"
    "\n"
    "Commands:\n"
    "  --help                          show this text\n"
    "  --version                       show the version\n"
    "  convert --text|--binary IN OUT  rewrite a settings (.mcf), project (.kvp) or\n"
    "                                  batch (.kvb) file in the text or binary form;\n"
    "                                  the kind is taken from the file's header\n"
    "  describe FILE                   print what a settings, project or batch file holds\n"
    "  comment FILE                    show the comments and streams of an MPEG file\n"
    "  mpegtool list|demux|mux|bind|report ...\n"
    "                                  probe, split, multiplex, join and inspect MPEG files\n"
    "  ivtc FILE [--kind KIND] [--list OUT]\n"
    "                                  find the inverse-telecine pattern and frame list\n";

// Prefixes the program name and returns exit status 1, so callers can write return Fail(...).
int Fail(const std::string& message) {
    std::fprintf(stderr, "korvane-cli: %s\n", message.c_str());
    return 1;
}

// Reads a file and tells which of our kinds it is; throws with a user message.
TDetectedJobFile ReadKnownFile(const std::string& name, std::vector<uint8_t>& bytes) {
    // Detection works on the bytes already read; an unrecognized file throws, and Convert or
    // Describe shows the message after the file's name.
    bytes = ReadJobFile(name);
    const auto detected = DetectJobFile(bytes);
    if (!detected)
        throw std::runtime_error(name + " is not a settings, project or batch file (Illegal stream format)");
    return *detected;
}

// Loads bytes of a detected kind; a binary file that fails is reported as damaged (the
// loader's own message is the text parser's, which says little about binary input).
template <class T>
void LoadDetected(T& object, const TDetectedJobFile& file, const std::vector<uint8_t>& bytes) {
    // The error of a text file is passed on unchanged; only the binary form gets the damaged-file
    // wrapper around the loader's message.
    try {
        LoadObjectFromBytes(object, file.kind, bytes);
    } catch (const std::exception& e) {
        if (!file.binary) throw;
        throw std::runtime_error(std::string("the binary file is damaged (") + e.what() + ")");
    }
}

int Convert(const std::vector<std::string>& args) {
    // Exactly three arguments with the first being --text or --binary; anything else prints the
    // convert usage and returns 2.
    if (args.size() != 3 || (args[0] != "--text" && args[0] != "--binary")) {
        std::fputs("Usage: korvane-cli convert --text|--binary IN OUT\n", stderr);
        return 2;
    }
    const bool text = args[0] == "--text";
    const std::string& in = args[1];
    const std::string& out = args[2];
    try {
        std::vector<uint8_t> bytes;
        const TDetectedJobFile file = ReadKnownFile(in, bytes);
        // The object is taken by value, so each case passes a freshly built object of the detected
        // kind; it is loaded from the bytes and saved to OUT in the requested form, whatever form
        // IN had.
        const auto rewrite = [&](auto object) {
            LoadDetected(object, file, bytes);
            object.SaveToFile(out, text);
        };
        switch (file.kind) {
        case TJobFileKind::Settings:
            rewrite(TMPEGConfig{});
            break;
        case TJobFileKind::Project:
            rewrite(TMPEGEncodeJob{});
            break;
        case TJobFileKind::BatchList:
            rewrite(TBatchEncodeList{});
            break;
        }
    } catch (const std::exception& e) {
        return Fail("cannot convert " + in + ": " + e.what());
    }
    return 0;
}

std::string OrNone(const std::string& s) {
    return s.empty() ? "none" : s;
}

// A job whose output name cannot be built shows the error text in parentheses instead of ending
// the description.
void DescribeJob(const TMPEGEncodeJob& job, const char* indent) {
    const auto type = job.OutputFileType;
    std::string output;
    try {
        output = job.GetOutputDisplayName(type);
    } catch (const std::exception& e) {
        output = std::string("(") + e.what() + ")";
    }
    std::printf("%sOutput: %s\n", indent, output.c_str());
    std::printf("%sFormat: %s\n", indent, job.GetOutputDescription(type).c_str());
    // Only the first entry of SourceList is described; with no sources both lines read none.
    const bool hasSource = job.SourceList.Count() > 0;
    std::printf("%sVideo: %s\n", indent,
                OrNone(hasSource ? job.SourceList[0].Video.SourceFileName : "").c_str());
    std::printf("%sAudio: %s\n", indent,
                OrNone(hasSource ? job.SourceList[0].Audio.SourceFileName : "").c_str());
}

// Wrong argument count returns 2; a file that cannot be read or loaded returns 1 with the reason
// after the file's name.
int Describe(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fputs("Usage: korvane-cli describe FILE\n", stderr);
        return 2;
    }
    const std::string& name = args[0];
    try {
        std::vector<uint8_t> bytes;
        const TDetectedJobFile file = ReadKnownFile(name, bytes);
        const char* form = file.binary ? "binary" : "text";
        switch (file.kind) {
        case TJobFileKind::Settings: {
            TMPEGConfig config;
            LoadDetected(config, file, bytes);
            std::printf("MPEG setting template (%s form)\n", form);
            std::printf("Name: %s\n", config.GetTemplateDisplayName().c_str());
            if (!config.Description.empty()) std::printf("Description: %s\n", config.Description.c_str());
            std::printf("Settings: %s\n", config.GetInformationText().c_str());
            break;
        }
        case TJobFileKind::Project: {
            TMPEGEncodeJob job;
            LoadDetected(job, file, bytes);
            std::printf("Project (%s form)\n", form);
            DescribeJob(job, "");
            break;
        }
        case TJobFileKind::BatchList: {
            TBatchEncodeList list;
            LoadDetected(list, file, bytes);
            // Items are numbered from 1 and each job is described indented by two spaces, followed
            // by its stored result text when it has one.
            std::printf("Batch list (%s form), %zu item%s\n", form, list.Count(),
                        list.Count() == 1 ? "" : "s");
            for (size_t i = 0; i < list.Count(); ++i) {
                const auto& item = list[i];
                std::printf("%zu.%s\n", i + 1, item.Encoded ? " (encoded)" : "");
                DescribeJob(item.Job, "  ");
                if (!item.InformationText.empty())
                    std::printf("  Result: %s\n", item.InformationText.c_str());
            }
            break;
        }
        }
    } catch (const std::exception& e) {
        return Fail("cannot read " + name + ": " + e.what());
    }
    return 0;
}

} // namespace

int RunCommandLine(int argc, char** argv) {
    // The media log and the environment are set up before the argument check, so every command,
    // help included, runs after them.
    ConfigureMediaLibraryLog();
    Environment(); // read once; hands the source options to the sources
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    // Help goes to standard output with status 0, unlike the bare usage above, which goes to
    // standard error with status 2.
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        std::fputs(SourceCommandsHelp(), stdout);
        std::fputs(BatchCommandHelp(), stdout);
        std::fputs(EncodeCommandsHelp(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("korvane-cli %s\n", KORVANE_VERSION);
        return 0;
    }
    if (command == "convert") return Convert(args);
    if (command == "describe") return Describe(args);
    // IsSourceCommand is tested before the fixed names below it, so a source command sharing a
    // later name would be taken first; an unmatched command returns 2.
    if (IsSourceCommand(command)) return RunSourceCommand(command, args);
    if (command == "comment") return CommentCommand(args);
    if (command == "mpegtool") return MPEGToolCommand(args);
    if (command == "batch") return BatchCommand(args);
    if (IsEncodeCommand(command)) return RunEncodeCommand(command, args);
    if (command == "ivtc") return IvtcCommand(args);
    std::fprintf(stderr, "korvane-cli: unknown command '%s' (try --help)\n", command.c_str());
    return 2;
}

} // namespace korvane
