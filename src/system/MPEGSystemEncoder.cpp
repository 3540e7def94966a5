/*
 * Wraps one multiplex engine. Each added encoder, file or raw input becomes an engine input, and
 * BeginEncode and EndEncode pass through to the encoders before the engine finishes the multiplex.
 * MultiplexFiles drives the same class from files. It refuses an output that is also an input,
 * opens every input and sniffs kinds where asked, and feeds the files as existing streams. It then
 * begins and ends at once, and deletes the partial output on any exception. One name table maps
 * command-line names to stream types in both directions.
 */
#include "system/MPEGSystemEncoder.h"
#include "platform/PosixFile.h"

#include "base/MPEGError.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvane {

// Any nonzero SpillEverything asks the engine to spill every stream from its first byte.
TMPEGSystemEncoder::TMPEGSystemEncoder(TLargeStream& output, const TMPEGSystemEncoderConfig& config)
    : engine_(CreateMultiplexEngine(*this, output, config.StreamType, config.SpillEverything != 0)) {}

TMPEGSystemEncoder::~TMPEGSystemEncoder() {
    // Encoders write into the engine's inputs: they go first.
    encoders_.clear();
    // The engine goes only after every encoder is gone, so no encoder is left holding an input the
    // engine has freed.
    engine_.reset();
}

TMPEGBaseEncoder& TMPEGSystemEncoder::AddEncoder(const TEncoderFactory& create,
                                                 const TMPEGStreamKindRecord& kind) {
    // The engine creates and owns the input. If the factory throws or returns null, the input is
    // handed back, so its stream id can be given out again.
    TLargeStream* input = engine_->CreateInput(kind, nullptr);
    try {
        std::unique_ptr<TMPEGBaseEncoder> encoder = create(*input);
        if (!encoder) throw std::invalid_argument("No encoder was created");
        encoders_.push_back(std::move(encoder));
    } catch (...) {
        engine_->ReleaseInput(input);
        throw;
    }
    // The reference stays valid as long as the encoder is held in encoders_, which is until
    // destruction.
    return *encoders_.back();
}

TMPEGBaseEncoder& TMPEGSystemEncoder::AddVideoEncoder(const TEncoderFactory& create,
                                                      TMPEGStreamKindRecord kind) {
    // The kind is forced to video whatever the record says; ids are kept.
    kind.Kind = MPEGStreamKind_Video;
    return AddEncoder(create, kind);
}

TMPEGBaseEncoder& TMPEGSystemEncoder::AddAudioEncoder(const TEncoderFactory& create,
                                                      TMPEGStreamKindRecord kind) {
    // A record left at the video default becomes MPEG audio; AC-3 and LPCM kinds pass unchanged.
    if (kind.Kind == MPEGStreamKind_Video) kind.Kind = MPEGStreamKind_Audio;
    return AddEncoder(create, kind);
}

void TMPEGSystemEncoder::AddStream(const TMPEGStreamKindRecord& kind, TLargeStream& file) {
    // The packetizer pumps bytes from the file itself; no encoder is attached, so only the
    // engine's FinishAll drives it to the end.
    engine_->CreateInput(kind, &file);
}

TLargeStream& TMPEGSystemEncoder::CreateInput(const TMPEGStreamKindRecord& kind) {
    return *engine_->CreateInput(kind, nullptr);
}

void TMPEGSystemEncoder::BeginEncode() {
    // Repeated calls do nothing. EndEncode calls this first, so encoders that were never begun
    // still get one BeginEncode.
    if (begun_) return;
    begun_ = true;
    for (auto& e : encoders_)
        e->BeginEncode();
}

void TMPEGSystemEncoder::EndEncode() {
    if (ended_) return;
    BeginEncode();
    ended_ = true;
    for (auto& e : encoders_)
        e->EndEncode();
    // By now every encoder has pushed its last bytes into its input, so the engine can parse the
    // rest and write the final packs.
    engine_->FinishAll();
}

int64_t TMPEGSystemEncoder::GetOutputSize() {
    return engine_->GetOutputSize();
}

int32_t TMPEGSystemEncoder::GetUnderflowCount() {
    return engine_->GetUnderflowCount();
}

namespace {
// Looked up in both directions; the first matching entry wins.
const struct {
    const char* name;
    int32_t type;
} kTypeNames[] = {
    {"none", MPEGSystemEncoder_StreamType_ElementaryStream},
    {"mpeg1", MPEGSystemEncoder_StreamType_MPEG1},
    {"mpeg1-vbr", MPEGSystemEncoder_StreamType_MPEG1_VBR},
    {"vcd", MPEGSystemEncoder_StreamType_MPEG1_VideoCD},
    {"vcd-nolimit", MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal},
    {"mpeg2", MPEGSystemEncoder_StreamType_MPEG2_Program},
    {"svcd", MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR},
    {"dvd", MPEGSystemEncoder_StreamType_DVD},
};
} // namespace

// Exact, case-sensitive match.
int32_t SystemStreamTypeFromName(const std::string& name) {
    for (const auto& n : kTypeNames)
        if (name == n.name) return n.type;
    return -1;
}

const char* SystemStreamTypeName(int32_t type) {
    for (const auto& n : kTypeNames)
        if (type == n.type) return n.name;
    return "?";
}

TMultiplexFilesResult MultiplexFiles(const std::string& outputFileName, int32_t streamType,
                                     const std::vector<TMultiplexInputFile>& inputs,
                                     const TMultiplexFilesOptions& options) {
    if (inputs.empty()) throw std::invalid_argument("No elementary stream to multiplex");
    // Refuse an output that is one of the inputs before anything is opened for writing.
    for (const auto& in : inputs) {
        // Checked before any input or output is opened, so a clash never truncates an input.
        if (platform::SameFile(in.FileName, outputFileName))
            throw ESystemOutputIsInput(
                Format("The output file %s is the input file %s.", outputFileName, in.FileName));
    }
    std::vector<std::unique_ptr<TLargeFileStream>> files;
    std::vector<int32_t> kinds;
    for (const auto& in : inputs) {
        files.push_back(FileStreamClass()(in.FileName, 0, fmOpenRead | fmShareDenyWrite));
        int32_t kind = in.Kind;
        // A negative kind means sniff. Up to 16 bytes are read, then the file is rewound so the
        // packetizer sees it from byte 0. A failed read counts as zero bytes, which
        // DetectStreamKind rejects.
        if (kind < 0) {
            uint8_t head[16] = {};
            const int32_t n = files.back()->Read(head, sizeof head);
            files.back()->Seek(0, soFromBeginning);
            kind = DetectStreamKind(head, static_cast<size_t>(std::max(n, 0)));
            if (kind < 0) throw EMPEGSystemEncoderError(0xD061200E);
        }
        kinds.push_back(kind);
    }

    // The output is created only after every input opened and its kind is known, so those failures
    // leave no output file behind.
    auto output = FileStreamClass()(outputFileName, 0, fmCreate);
    TMultiplexFilesResult result;
    try {
        TMPEGSystemEncoderConfig config;
        config.SpillEverything = options.SpillEverything ? 1 : 0;
        config.StreamType = static_cast<uint8_t>(streamType);
        // The encoder lives inside the try, so it and its engine are destroyed before the catch
        // closes and deletes the output.
        TMPEGSystemEncoder encoder(*output, config);
        encoder.TempFolder = options.TempFolder;
        encoder.OnLog = options.OnLog;
        encoder.OnProgress = options.OnProgress;
        for (size_t i = 0; i < inputs.size(); ++i) {
            TMPEGStreamKindRecord record{kinds[i], inputs[i].StreamId, inputs[i].SubStreamId};
            encoder.AddStream(record, *files[i]);
        }
        // No encoders are attached, so EndEncode's FinishAll is what pumps and multiplexes the
        // files.
        encoder.BeginEncode();
        encoder.EndEncode();
        // Read before the encoder goes out of scope at the end of the try.
        result.OutputBytes = encoder.GetOutputSize();
        result.UnderflowCount = encoder.GetUnderflowCount();
        output->Close();
    } catch (...) {
        // The output stream is closed by destroying it before the file is deleted.
        output.reset();
        platform::DeletePartialOutput(outputFileName);
        throw;
    }
    return result;
}

} // namespace korvane
