#include "app/CommandLine.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace korvane {

namespace {
const char* kUsage =
    "Usage: korvane-cli COMMAND [ARGUMENTS]\n"
    "Korvane MPEG-1/MPEG-2 encoder, headless command line.\n"
    "\n"
    "Commands:\n"
    "  --help           show this text\n"
    "  --version        show the version\n";
} // namespace

int RunCommandLine(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("korvane-cli %s\n", KORVANE_VERSION);
        return 0;
    }
    std::fprintf(stderr, "korvane-cli: unknown command '%s' (try --help)\n", command.c_str());
    return 2;
}

} // namespace korvane
