/*
 * Prints the comment text that ReadComments takes from an MPEG file, with carriage returns turned
 * into line feeds and a final line end added when missing; a read failure returns 1, a wrong
 * argument count 2.
 */
#include "app/CommentCommand.h"

#include "system/demux/Comments.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace korvane {

int CommentCommand(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        std::fputs("Usage: korvane-cli comment FILE\n", stderr);
        return 2;
    }
    std::string text;
    try {
        text = ReadComments(args[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvane-cli: %s: Illegal MPEG file (%s)\n", args[0].c_str(), e.what());
        return 1;
    }
    std::replace(text.begin(), text.end(), '\r', '\n');
    if (!text.empty() && text.back() != '\n') text += '\n';
    std::fputs(text.c_str(), stdout);
    return 0;
}

} // namespace korvane
