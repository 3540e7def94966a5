#pragma once
// The system-stream encoder: owns the multiplex engine of one output file,
// hands out the input streams the video and audio encoders write into, and
// finishes everything in order. MultiplexFiles is the file-to-file entry used
// by the tools.
#include "base/MPEGBaseEncoder.h"
#include "system/MultiplexEngine.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

// Two one-byte fields: spill every stream from the start and multiplex at the
// end; the system stream type (TMPEGSystemEncoder_StreamType).
struct TMPEGSystemEncoderConfig {
    uint8_t SpillEverything = 0;
    uint8_t StreamType = MPEGSystemEncoder_StreamType_MPEG1;
};

class TMPEGSystemEncoder : public TMPEGBaseEncoder {
public:
    // Creates the encoder that writes into the given input stream (the video or
    // audio encoder of the run); the system encoder owns what it returns.
    using TEncoderFactory = std::function<std::unique_ptr<TMPEGBaseEncoder>(TLargeStream& input)>;

    TMPEGSystemEncoder(TLargeStream& output, const TMPEGSystemEncoderConfig& config);
    ~TMPEGSystemEncoder() override;

    // Folder for spill and scan files (the TempFolderName option).
    std::string TempFolder;

    // The encoder seams: an input stream of the given kind is created and the
    // factory builds the encoder on it; on failure the input is freed again.
    TMPEGBaseEncoder& AddVideoEncoder(const TEncoderFactory& create,
                                      TMPEGStreamKindRecord kind = {MPEGStreamKind_Video, 0, 0});
    TMPEGBaseEncoder& AddAudioEncoder(const TEncoderFactory& create,
                                      TMPEGStreamKindRecord kind = {MPEGStreamKind_Audio, 0, 0});
    // An existing elementary-stream file (not owned; it must outlive the encoder).
    void AddStream(const TMPEGStreamKindRecord& kind, TLargeStream& file);
    // A raw input for callers that write elementary-stream bytes themselves
    // (pass-through streams, tests); owned by the engine.
    TLargeStream& CreateInput(const TMPEGStreamKindRecord& kind);

    void BeginEncode() override;
    void EndEncode() override;

    int64_t GetOutputSize();
    int32_t GetUnderflowCount();
    TMultiplexEngine& Engine() { return *engine_; }

private:
    TMPEGBaseEncoder& AddEncoder(const TEncoderFactory& create, const TMPEGStreamKindRecord& kind);

    std::unique_ptr<TMultiplexEngine> engine_;
    std::vector<std::unique_ptr<TMPEGBaseEncoder>> encoders_;
    bool begun_ = false;
    bool ended_ = false;
};

// ---- Multiplexing existing elementary-stream files ----

struct TMultiplexInputFile {
    std::string FileName;
    int32_t Kind = -1; // TMPEGStreamKind; -1 = detect from the first bytes
    uint8_t StreamId = 0;
    uint8_t SubStreamId = 0;
};

struct TMultiplexFilesOptions {
    std::string TempFolder;
    bool SpillEverything = false;
    TMPEGBaseEncoder::TLogEvent OnLog;
    TMPEGBaseEncoder::TProgressEvent OnProgress;
};

struct TMultiplexFilesResult {
    int64_t OutputBytes = 0;
    int32_t UnderflowCount = 0;
};

// Multiplexes the files into one system stream of the given type. An output that
// is one of the inputs is refused before anything is written. On failure the
// partial output is deleted and the exception passes on.
TMultiplexFilesResult MultiplexFiles(const std::string& outputFileName, int32_t streamType,
                                     const std::vector<TMultiplexInputFile>& inputs,
                                     const TMultiplexFilesOptions& options = {});

// Raised by MultiplexFiles when the output names one of its inputs.
class ESystemOutputIsInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Stream type from its command-line name: none, mpeg1, mpeg1-vbr, vcd, vcd-nolimit, mpeg2, svcd, dvd; -1
// otherwise.
int32_t SystemStreamTypeFromName(const std::string& name);
// The command-line name of a stream type; "?" for a number that names none.
const char* SystemStreamTypeName(int32_t type);

} // namespace korvane
