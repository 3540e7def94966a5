// kvenc: encodes YUV4MPEG2 video (or a built-in test pattern) into an MPEG-1 or
// MPEG-2 video elementary stream, or with audio into a system stream. The flags
// make an encode job; the shared encode run does the rest.
#include "KvencJob.h"
#include "KvencOptions.h"
#include "SystemFront.h"

#include "base/MPEGError.h"
#include "sources/WaveReader.h"
#include "sources/media/MediaLog.h"
#include "sources/y4m/Y4MStream.h"
#include "video/kernels/FuncSet.h"

#include <iostream>

using namespace korvane;
using namespace korvane::kvenc;

namespace {

// Encoder messages use \r as their line break.
std::string UserText(std::string text) {
    for (char& c : text)
        if (c == '\r') c = '\n';
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

} // namespace

int main(int argc, char** argv) {
    korvane::ConfigureMediaLibraryLog();
    try {
        TKvencSettings settings = ParseKvencOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (settings.Help) {
            std::cout << KvencUsageText();
            return 0;
        }
        ApplyStreamDefaults(settings);
        InitKernels();
        TKernelSet kernels = TKernelSet::Auto;
        ParseKernelSet(settings.Cpu, kernels);
        SetKernelSetOverride(kernels);
        return RunKvenc(settings);
    } catch (const EKvencUsage& e) {
        std::cerr << "kvenc: " << e.what() << "\n";
        return 2;
    } catch (const EWaveFileError& e) {
        std::cerr << "kvenc: " << e.what() << (e.Detail.empty() ? "" : " (" + e.Detail + ")") << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "kvenc: " << UserText(e.what()) << "\n";
        return 1;
    }
}
