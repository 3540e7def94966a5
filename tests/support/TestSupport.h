#pragma once
// Helpers shared by the test folders: scratch folders, running programs, reading
// decoded pictures back and comparing them.
#include "video/VideoTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

// A fresh folder under the build tree's testing area, removed on destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int exitCode = -1;
    std::string output; // stdout and stderr together
};

// Runs an argument vector (no shell) and captures its output.
CommandResult Run(const std::vector<std::string>& argv);
// A media file for a test, made by the ffmpeg program: the arguments before the
// output name (inputs, codecs, options).
struct MediaRecipe {
    std::string file; // the name inside the folder
    std::vector<std::string> args;
};
// Runs "ffmpeg -nostdin -v error -y ARGS FOLDER/FILE" for each recipe; returns ""
// or the first failure's command output.
std::string MakeMedia(const ScratchDir& dir, const std::vector<MediaRecipe>& recipes);

// Path of one of our built programs (korvane-cli, kvenc, ...).
std::string Tool(const std::string& name);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
// The committed seed corpus of a fuzz target (fuzz/corpus/<name>/), sorted.
std::vector<std::string> FuzzCorpusFiles(const std::string& name);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Decodes a file with the ffmpeg program into raw planar pictures of pix_fmt
// (e.g. "yuv420p"); returns the bytes, empty on failure. errors receives ffmpeg's
// messages when it is not null.
std::vector<uint8_t> DecodeToRaw(const std::string& path, const std::string& pixFmt, std::string* errors = nullptr);

// PSNR in dB of two equally sized 8-bit buffers (99 for identical).
double Psnr(const uint8_t* a, const uint8_t* b, size_t size);

// ffprobe -show_entries output (key=value lines) for the given selection.
std::string Probe(const std::string& path, const std::vector<std::string>& args);
// The value of the first "key=value" line with that key in such output ("" when absent).
std::string ProbeValue(const std::string& probe, const std::string& key);

// A constant-quality MPEG-1 or MPEG-2 encoder configuration (frame rate code 4,
// 4 Mbit/s peak) of the given size and GOP counts: the base of the unit tests'
// encoder set-ups.
TMPEGVideoEncoder_Config CQVideoConfig(int32_t width, int32_t height, bool mpeg2, int32_t p, int32_t b);

} // namespace korvane::test
