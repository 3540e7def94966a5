#pragma once
// The start-up parameters of a front: switches begin with "-" (on Linux "/" begins
// every absolute path, so it is never a switch) and are stored without it; every
// other parameter, an empty one included, is a file parameter, in order.
#include <string>
#include <vector>

namespace korvane {

class TParameter {
public:
    TParameter() = default;
    // args without the program's name.
    explicit TParameter(const std::vector<std::string>& args);
    static TParameter FromArgv(int argc, const char* const* argv);

    // Case-blind.
    bool HasSwitch(const std::string& name) const { return SwitchIndex(name) >= 0; }
    int SwitchIndex(const std::string& name) const;
    // Empty when index is outside the list.
    std::string FileParameter(size_t index) const;

    const std::vector<std::string>& Switches() const { return switches_; }
    const std::vector<std::string>& FileParameters() const { return files_; }

private:
    std::vector<std::string> switches_;
    std::vector<std::string> files_;
};

} // namespace korvane
