/*
 * Splits the arguments into switches and file parameters once, when the object is built, and the
 * lookups only scan the two stored lists.
 */
#include "app/Parameter.h"

#include <strings.h>

namespace korvane {

TParameter::TParameter(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        // Only a leading '-' makes a switch, so "-" alone is stored as an empty switch and an
        // empty argument becomes a file parameter.
        if (!a.empty() && a[0] == '-')
            switches_.push_back(a.substr(1));
        else
            files_.push_back(a);
    }
}

TParameter TParameter::FromArgv(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i] ? argv[i] : "");
    return TParameter(args);
}

int TParameter::SwitchIndex(const std::string& name) const {
    // The length test lets a differing switch fail before strcasecmp is called.
    for (size_t i = 0; i < switches_.size(); ++i)
        if (switches_[i].size() == name.size() && strcasecmp(switches_[i].c_str(), name.c_str()) == 0)
            return static_cast<int>(i);
    return -1;
}

std::string TParameter::FileParameter(size_t index) const {
    return index < files_.size() ? files_[index] : std::string();
}

} // namespace korvane
