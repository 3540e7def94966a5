#pragma once
// The descriptions of external audio tools (".acf", ini syntax): which programs
// exist, what each can do, and the parameter templates its command line is built
// from. The command line becomes an argument vector: literal text splits at white
// space (double quotes group), and every substituted value (a file name, a rate)
// stays one intact argument whatever characters it holds, so no shell and no
// quoting rules of another system are involved.
#include "audio/MPEGAudioEncoder.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane {

class EExternalToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum TExternalProcessKind : uint8_t { ExternalProcess_Encode = 0, ExternalProcess_Resample = 1 };

// What a tool is asked to do.
struct TExternalProcessInfo {
    uint8_t Kind = ExternalProcess_Encode;
    std::string ProgramFileName; // absolute path of the program
    std::string DestFileName;
    std::string SrcFileName;
    TMPEGAudioEncoderConfig AudioParameters; // encoding
    // Resampling: the input WAVE's PCM format and the rate wanted.
    int32_t InputChannels = 0;
    int32_t InputSamplingRate = 0;
    int32_t InputBitsPerSample = 16;
    int32_t OutputSamplingRate = 0;
};

// One line of a parameter section.
struct TToolParamLine {
    int32_t LineNumber = 0;
    std::string Template;  // quotes removed, checked: at most one %s, %% for a percent sign
    std::string Condition; // without the '!'
    bool Invert = false;
};

struct TToolDescription {
    std::string FileName; // the executable's base name as listed in [info]
    std::string ID;
    std::string Name; // display name (ID when not given)
    std::vector<std::string> SupportMethod, EncodeSupportTypes;
    std::vector<std::string> ResampleSupportInput, ResampleSupportOutput, ResampleSupportChannels;
    std::vector<TToolParamLine> EncodeParams, ResampleParams;

    bool Supports(uint8_t kind) const;
    bool SupportsLayer(int layer) const; // 1..3
};

// A built command line.
struct TToolCommand {
    std::vector<std::string> Arguments; // without the program itself
    std::string DisplayName;
    bool Empty = true; // no parameter line applied: for resampling, the step is skipped
};

class TToolDescriptionFile {
public:
    // Files larger than this are refused.
    static constexpr int64_t MaxFileSize = 1 << 20;

    TToolDescriptionFile() = default;
    // Reads a description file; raises EExternalToolError for a file that cannot be
    // read or whose parameter lines are malformed (the message names file and line).
    static TToolDescriptionFile Load(const std::string& fileName);
    // sourceName names the text in messages.
    void LoadFromText(const std::string& text, const std::string& sourceName);

    const std::vector<TToolDescription>& Tools() const { return tools_; }
    // The tool listed for a program's base name (compared without regard to case), or null.
    const TToolDescription* Find(const std::string& programFileName) const;

    // Raises "%s can not be used as external encoder." (with the program's base name)
    // for a program that is not listed, lacks the method, or an unknown kind.
    TToolCommand BuildCommandLine(const TExternalProcessInfo& info) const;

    // The tools for a settings window: form 0 one "> name (file)" line per tool
    // joined by "\r", form 1 a file-dialog filter. layer (1..3) limits encoders.
    std::string ListTools(uint8_t kind, int layer, int form) const;

private:
    std::string sourceName_;
    std::vector<TToolDescription> tools_;
};

// The base name of a path (the text after the last '/').
std::string ProgramBaseName(const std::string& path);

// The description file the programs use: "korvane.acf" beside the environment file
// when it exists, else the first "korvane.acf" found in the given folders (the
// shipped examples); "" when there is none.
std::string FindToolDescriptionFile(const std::string& environmentFolder,
                                    const std::vector<std::string>& shippedFolders);

} // namespace korvane
