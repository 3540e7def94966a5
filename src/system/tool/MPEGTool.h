#pragma once
// The MPEG tool's operations on finished files: split a file into elementary
// streams and multiplex elementary streams (or streams of other MPEG files) into a
// system stream of any type.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

struct TMPEGToolEvents {
    // A status line (what is being done).
    std::function<void(const std::string&)> OnMessage;
    // A progress text that replaces the one before (which item, how far); frequent.
    std::function<void(const std::string&)> OnStatus;
    // Work done so far out of total (bytes); total 0 when unknown.
    std::function<void(int64_t done, int64_t total)> OnProgress;
    // Polled between steps: true stops the work (EAbort), leaving no output behind.
    std::function<bool()> Stopped;
};

// The outcome of an operation that finished: warnings (damaged input, buffer
// underflow) do not stop it but are reported.
struct TMPEGToolResult {
    int32_t UnderflowCount = 0;
    int32_t DamageCount = 0;
    std::vector<std::string> Warnings;
    std::vector<std::string> Outputs;
};

// One stream to take out of a file. Role: the first video stream, the first audio
// stream (MPEG audio, else AC-3), or the stream with the given ids.
enum class TStreamRole { Video, Audio, Ids };

struct TStreamSelection {
    TStreamRole Role = TStreamRole::Ids;
    uint8_t StreamId = 0;
    int32_t SubStreamId = -1;
};

struct TDemuxTarget {
    TStreamSelection Stream;
    std::string Output;
};

// Writes each selected stream's payload into its output in one pass over the input.
// A selected stream that does not exist raises the kind's "Illegal ..." message.
TMPEGToolResult DemuxStreams(const std::string& input, const std::vector<TDemuxTarget>& targets,
                             const TMPEGToolEvents& events = {});
// Targets for every stream of the file (padding excluded), named by the listing's
// default output names inside folder.
std::vector<TDemuxTarget> AllStreamTargets(const std::string& input, const std::string& folder);

struct TMuxInput {
    std::string FileName;
    TStreamSelection Stream;
};

// Multiplexes the inputs into one system stream of the given type
// (TMPEGSystemEncoder_StreamType).
TMPEGToolResult MuxStreams(int32_t streamType, const std::vector<TMuxInput>& inputs,
                           const std::string& output, const TMPEGToolEvents& events = {});

// The system stream type the inputs allow: MPEG-2 video and AC-3 need a program
// stream (types 5 and 6, or DVD), everything else fits types 1 to 6 (or DVD).
// requested when allowed, else the lowest allowed type; -1 asks for the lowest.
int32_t AllowedMuxStreamType(int32_t requested, const std::vector<TMuxInput>& inputs);

// The type from a command-line name (none, mpeg1, mpeg1-vbr, vcd, vcd-nolimit,
// mpeg2, svcd, ...) or its number; -1 otherwise.
int32_t ToolStreamType(const std::string& text);

} // namespace korvane
