#pragma once
// The fuzz body for external tool descriptions (".acf"), shared by the fuzz program
// and the corpus test. Every listed tool's command line is built for encoding and
// resampling; a substituted value must never change how many arguments there are
// (values are never split), and a crash, a sanitizer report or an abort is a finding.
#include "job/external/ToolDescription.h"

#include <cstdlib>
#include <string>

namespace korvane::fuzz {

inline size_t ArgumentCount(const TToolDescriptionFile& file, TExternalProcessInfo info,
                            const std::string& value) {
    info.SrcFileName = value;
    info.DestFileName = value + "-out";
    try {
        return file.BuildCommandLine(info).Arguments.size();
    } catch (const EExternalToolError&) {
        return static_cast<size_t>(-1);
    }
}

inline int RunAcfInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    TToolDescriptionFile file;
    try {
        file.LoadFromText(std::string(reinterpret_cast<const char*>(data), size), "fuzz.acf");
    } catch (const EExternalToolError&) {
        return 0; // refused with a message naming the line: fine
    }
    for (const TToolDescription& tool : file.Tools()) {
        for (uint8_t kind :
             {uint8_t{ExternalProcess_Encode}, uint8_t{ExternalProcess_Resample}, uint8_t{7}}) {
            for (int layer = 0; layer < 3; ++layer) {
                TExternalProcessInfo info;
                info.Kind = kind;
                info.ProgramFileName = "/usr/bin/" + tool.FileName;
                info.AudioParameters.StreamType = static_cast<uint8_t>(layer);
                info.AudioParameters.ChannelMode = layer;
                info.AudioParameters.BitRate = 32000 * (layer + 1);
                info.InputChannels = 2;
                info.InputSamplingRate = 44100;
                info.OutputSamplingRate = 48000;
                const size_t plain = ArgumentCount(file, info, "a");
                const size_t odd = ArgumentCount(file, info, " b \"c\" $(d) -e\t");
                if (plain != odd) std::abort();
            }
            (void)file.ListTools(kind, 2, 0);
            (void)file.ListTools(kind, 2, 1);
        }
    }
    return 0;
}

} // namespace korvane::fuzz
