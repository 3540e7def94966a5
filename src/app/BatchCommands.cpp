/*
 * Implements the korvane-cli batch command. BatchCommand sends "add", "list", "remove" and "split"
 * to their handlers and passes anything else, with all its arguments, to Run. Every handler loads
 * the list through LoadList, which refuses any file not detected as a batch list and returns its
 * binary flag; the editing commands pass the negation of that flag to SaveToFile. Run connects the
 * batch runner's callbacks to standard error and routes SIGINT and SIGTERM into gBatchStop only
 * while the run lasts. It then prints the result log to standard output. A bad command line
 * returns 2 and a failure returns 1.
 */
#include "app/BatchCommands.h"

#include "app/BatchEncode.h"
#include "app/Messages.h"
#include "base/Format.h"
#include "job/JobFiles.h"
#include "platform/PosixFile.h"
#include "platform/UserFolders.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <strings.h>
#include <unistd.h>

namespace korvane {

namespace {

const char* kHelp = "  batch LIST.kvb [--all] [--save-state]\n"
                    "                                  run a batch list; the result log goes to standard\n"
                    "                                  output, exit 0 only when every item succeeded\n"
                    "  batch add LIST.kvb PROJECT.kvp [--output-kind mpeg|avi|wave|image] [-o OUT]\n"
                    "  batch list LIST.kvb\n"
                    "  batch remove LIST.kvb N         edit a batch list (items are numbered from 1)\n"
                    "  batch split LIST.kvb DIR        write one project per pending item, for running\n"
                    "                                  them as separate encode commands\n";

// The signal handler sets this flag, and Run hands it to both the batch runner and the encoder as
// their abort flag. An atomic store is all the handler does.
std::atomic<bool> gBatchStop{false};
extern "C" void OnBatchStopSignal(int) {
    gBatchStop.store(true);
}

// Exit code 2 marks a bad command line, which keeps it apart from the 1 that Fail returns for a
// failed operation.
int Usage(const char* text) {
    std::fprintf(stderr, "Usage: korvane-cli %s\n", text);
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "korvane-cli: %s\n", message.c_str());
    return 1;
}

// The flush after each group keeps standard output in step with standard error when both go to
// pipes or files.
void PrintLines(std::FILE* to, const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        std::fprintf(to, "%s\n", line.c_str());
    std::fflush(to);
}

// Loads a list and tells whether it was in binary form (so saving keeps the form).
bool LoadList(const std::string& name, TBatchEncodeList& list) {
    // ReadJobFile errors propagate, and the file counts only when it is detected as the BatchList
    // kind. Every caller catches the resulting exception and turns it into a Fail message.
    const std::vector<uint8_t> bytes = ReadJobFile(name);
    const auto detected = DetectJobFile(bytes);
    if (!detected || detected->kind != TJobFileKind::BatchList)
        throw std::runtime_error(Format("%s is not a batch list", name));
    LoadObjectFromBytes(list, TJobFileKind::BatchList, bytes);
    return detected->binary;
}

// A relative output name is joined to the current folder, so an item in the list keeps pointing at
// the same file when the batch later runs from another folder. If getcwd fails, for example
// because the folder path is longer than the 4096-byte buffer, the name is returned unchanged.
std::string Absolute(const std::string& name) {
    if (name.empty() || name[0] == '/') return name;
    std::vector<char> buffer(4096);
    if (!getcwd(buffer.data(), buffer.size())) return name;
    return std::string(buffer.data()) + "/" + name;
}

// The match ignores case, so "AVI" and "avi" both select AVI. For unknown text it returns false
// and leaves kind as it was.
bool ParseKind(const std::string& text, jobenum::OutputFileType& kind) {
    static const std::pair<const char*, jobenum::OutputFileType> kinds[] = {
        {"mpeg", jobenum::OutputFileType::MPEG},
        {"avi", jobenum::OutputFileType::AVI},
        {"wave", jobenum::OutputFileType::WAVE},
        {"image", jobenum::OutputFileType::Graphic},
    };
    for (const auto& [name, k] : kinds)
        if (strcasecmp(name, text.c_str()) == 0) {
            kind = k;
            return true;
        }
    return false;
}

// A name that cannot be built is shown as the error text in parentheses, so listing or adding
// never stops on one broken item.
std::string ItemName(const TMPEGEncodeJob& job) {
    try {
        return job.GetOutputDisplayName(job.OutputFileType);
    } catch (const std::exception& e) {
        return std::string("(") + e.what() + ")";
    }
}

int Run(const std::vector<std::string>& args) {
    const char* usage = "batch LIST.kvb [--all] [--save-state]";
    std::string listFile;
    bool all = false, saveState = false;
    // The first argument that does not start with a dash is the list. A second such argument or an
    // unknown dash option is a usage error, so "batch a.kvb b.kvb" returns 2.
    for (const std::string& a : args) {
        if (a == "--all")
            all = true;
        else if (a == "--save-state")
            saveState = true;
        else if (!a.empty() && a[0] == '-')
            return Usage(usage);
        else if (listFile.empty())
            listFile = a;
        else
            return Usage(usage);
    }
    if (listFile.empty()) return Usage(usage);

    TBatchEncodeList list;
    bool binary = false;
    try {
        binary = LoadList(listFile, list);
    } catch (const std::exception& e) {
        return Fail(Format(Msg("%s can not be loaded as a batch list: %s"), listFile, e.what()));
    }
    // An empty list is a failure. A list where nothing is pending is not, and returns 0 with a
    // hint about --all.
    if (list.Count() == 0) return Fail(Msg("No project has registered."));
    if (PendingCount(list, all) == 0) {
        std::fprintf(stderr, "%s (--all runs them again)\n",
                     Msg("There are no project which has not executed."));
        return 0;
    }

    // A log left by a run that was killed is shown before it is replaced.
    TBatchRunOptions options;
    // When the config folder cannot be made, LogFileName stays empty. The runner then keeps the
    // log only in memory, and the delete at the end is skipped.
    if (platform::EnsureUserConfigFolder()) {
        options.LogFileName = ResultLogFileName();
        if (platform::RegularFileExists(options.LogFileName)) {
            std::fprintf(stderr, "%s:\n", Msg("Result of batch encode"));
            PrintLines(stderr, ReadLogFile(options.LogFileName));
        }
    } else {
        std::fprintf(stderr, "korvane-cli: cannot create %s; the result log is kept in memory only\n",
                     platform::UserConfigFolder().c_str());
    }
    options.All = all;
    options.Abort = &gBatchStop;
    options.OnStatus = [](const std::string& status) {
        std::fprintf(stderr, "%s\n", status.c_str());
        std::fflush(stderr);
    };
    options.OnBlock = [](const std::vector<std::string>& block) { PrintLines(stderr, block); };
    // The list name is copied for the OnItemDone callback. A failed save sets saveFailed, which
    // turns the exit code into 1 even when every item succeeded.
    const std::string saveName = listFile;
    bool saveFailed = false;
    // With --save-state the list is rewritten after each finished item, so a killed run still
    // leaves the finished items' state on disk.
    if (saveState)
        options.OnItemDone = [&](const TBatchEncodeList& l) {
            try {
                l.SaveToFile(saveName, !binary);
            } catch (const std::exception& e) {
                saveFailed = true;
                std::fprintf(stderr, "korvane-cli: cannot save %s: %s\n", saveName.c_str(), e.what());
            }
        };

    TEncodeRunBatchOptions encodeOptions;
    encodeOptions.Abort = &gBatchStop;
    // Progress is printed only when the whole tenth changes. For example, fractions 0.05, 0.12 and
    // 0.19 print "0%" and then "10%" once.
    int lastTenth = -1;
    encodeOptions.OnProgress = [&](double fraction) {
        const int tenth = static_cast<int>(fraction * 10);
        if (tenth == lastTenth) return;
        lastTenth = tenth;
        std::fprintf(stderr, "  %d%%\n", tenth * 10);
    };

    // The flag is cleared before the handlers are installed, because an earlier run in the same
    // process may have left it set.
    gBatchStop.store(false);
    struct sigaction action {};
    action.sa_handler = OnBatchStopSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {
    }, oldTerm{};
    // The previous handlers are saved here and restored on both the exception path and the normal
    // path, so the custom handlers are active only around RunBatch.
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    TBatchRunResult result;
    try {
        const TBatchEncoder encoder = EncodeRunBatchEncoder(encodeOptions);
        // The wrapper resets lastTenth before each item, so every item's progress starts again
        // from "0%".
        const TBatchEncoder counted = [&](const TMPEGEncodeJob& job) {
            lastTenth = -1;
            return encoder(job);
        };
        result = RunBatch(list, counted, options);
    } catch (const std::exception& e) {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        return Fail(e.what());
    }
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);

    // The result log goes to standard output. The on-disk log is deleted only after the run has
    // returned and the log has been printed.
    PrintLines(stdout, result.Log);
    if (!options.LogFileName.empty()) platform::DeleteFile(options.LogFileName);
    return result.AllSucceeded() && !saveFailed ? 0 : 1;
}

int Add(const std::vector<std::string>& args) {
    const char* usage = "batch add LIST.kvb PROJECT.kvp [--output-kind mpeg|avi|wave|image] [-o OUT]";
    std::vector<std::string> files;
    std::string kindText, output;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // "--output-kind" and "-o" each take the next argument; either one given last with no
        // value is a usage error. Exactly two plain arguments must remain: the list first, then
        // the project.
        if (a == "--output-kind" || a == "-o") {
            if (i + 1 >= args.size()) return Usage(usage);
            (a == "-o" ? output : kindText) = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            return Usage(usage);
        } else {
            files.push_back(a);
        }
    }
    if (files.size() != 2) return Usage(usage);
    TMPEGEncodeJob job;
    try {
        job.LoadFromFile(files[1]);
    } catch (const std::exception& e) {
        return Fail(Format(Msg("%s can not be loaded as a project: %s"), files[1], e.what()));
    }
    // The kind is applied before the output name, so -o sets the file name for the chosen kind
    // whatever order the options came in.
    if (!kindText.empty() && !ParseKind(kindText, job.OutputFileType)) return Usage(usage);
    if (!output.empty()) SetOutputFileName(job, job.OutputFileType, Absolute(output));
    TBatchEncodeList list;
    bool binary = false;
    // A list that exists but does not load is never saved over.
    if (platform::FileExists(files[0])) {
        try {
            binary = LoadList(files[0], list);
        } catch (const std::exception& e) {
            return Fail(Format(Msg("%s can not be loaded as a batch list: %s"), files[0], e.what()));
        }
    }
    // A new item is appended and the job is copied into it. The count printed afterwards is that
    // item's 1-based number.
    list.Add().Job.Assign(job);
    try {
        list.SaveToFile(files[0], !binary);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    std::printf("%zu. %s\n", list.Count(), ItemName(job).c_str());
    return 0;
}

int List(const std::vector<std::string>& args) {
    // This takes exactly one argument, which must not look like an option.
    if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-')) return Usage("batch list LIST.kvb");
    TBatchEncodeList list;
    try {
        LoadList(args[0], list);
    } catch (const std::exception& e) {
        return Fail(Format(Msg("%s can not be loaded as a batch list: %s"), args[0], e.what()));
    }
    for (size_t i = 0; i < list.Count(); ++i) {
        const TBatchEncodeItem& item = list[i];
        std::string description;
        try {
            // A description that cannot be built is replaced by its error text, so one bad item
            // does not stop the listing.
            description = item.Job.GetOutputDescription(item.Job.OutputFileType);
        } catch (const std::exception& e) {
            description = e.what();
        }
        std::printf("%zu. [%s] %s\n   %s\n", i + 1, item.Encoded ? Msg("encoded") : Msg("pending"),
                    ItemName(item.Job).c_str(), description.c_str());
        if (!item.InformationText.empty()) std::printf("   %s\n", item.InformationText.c_str());
    }
    return 0;
}

int Remove(const std::vector<std::string>& args) {
    const char* usage = "batch remove LIST.kvb N";
    if (args.size() != 2) return Usage(usage);
    char* end = nullptr;
    // N must be a base-10 number of at least 1 with no trailing characters. "0", "-2", "3x" and ""
    // all give a usage error.
    const long long n = std::strtoll(args[1].c_str(), &end, 10);
    if (args[1].empty() || *end != '\0' || n < 1) return Usage(usage);
    TBatchEncodeList list;
    bool binary = false;
    try {
        binary = LoadList(args[0], list);
        // N is 1-based. The comparison is unsigned because Count is a size, and N is already known
        // to be positive. For example, N=1 deletes index 0.
        if (static_cast<unsigned long long>(n) > list.Count())
            return Fail(Format("%s has %d item(s)", args[0], static_cast<int64_t>(list.Count())));
        list.Delete(static_cast<size_t>(n - 1));
        list.SaveToFile(args[0], !binary);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return 0;
}

int Split(const std::vector<std::string>& args) {
    const char* usage = "batch split LIST.kvb DIR";
    if (args.size() != 2) return Usage(usage);
    TBatchEncodeList list;
    try {
        LoadList(args[0], list);
    } catch (const std::exception& e) {
        return Fail(Format(Msg("%s can not be loaded as a batch list: %s"), args[0], e.what()));
    }
    if (!platform::DirectoryExists(args[1])) return Fail(args[1] + " is not a folder");
    int written = 0;
    // Names are zero-padded to 3 digits below 1000 items and to 4 digits otherwise. Item 7 of 12
    // becomes DIR/item007.kvp.
    const int width = list.Count() >= 1000 ? 4 : 3;
    for (size_t i = 0; i < list.Count(); ++i) {
        const TBatchEncodeItem& item = list[i];
        if (item.Encoded) continue;
        // Items with a non-MPEG output only get a warning; they are still written.
        if (item.Job.OutputFileType != jobenum::OutputFileType::MPEG)
            std::fprintf(stderr,
                         "korvane-cli: item %zu is not an MPEG output; encode runs MPEG outputs only\n",
                         i + 1);
        // Numbered by list position so names are stable whatever is pending.
        const std::string name = Format("%s/item%0*d.kvp", args[1], width, static_cast<int>(i + 1));
        try {
            // The first failed save stops with exit code 1, and the files already written stay in
            // the folder.
            item.Job.SaveToFile(name, true);
        } catch (const std::exception& e) {
            return Fail(Format("%s: %s", name, e.what()));
        }
        std::printf("%s\n", name.c_str());
        ++written;
    }
    std::fprintf(stderr, "%s\n", Format(Msg("%d project(s) written to %s"), written, args[1]).c_str());
    return 0;
}

} // namespace

const char* BatchCommandHelp() {
    return kHelp;
}

// Any first word other than the four subcommands, including a list file name, is passed to Run
// with the full argument vector.
int BatchCommand(const std::vector<std::string>& args) {
    if (args.empty()) return Usage("batch LIST.kvb [--all] [--save-state] (or add|list|remove|split)");
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "add") return Add(rest);
    if (args[0] == "list") return List(rest);
    if (args[0] == "remove") return Remove(rest);
    if (args[0] == "split") return Split(rest);
    return Run(args);
}

} // namespace korvane
