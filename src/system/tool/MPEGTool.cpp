/*
 * Splits an MPEG file into one output file per selected stream, and joins selected streams into a
 * new system stream. Both operations report progress, raise EAbort through the stop callback, and
 * turn input damage into warnings. DemuxStreams resolves every selection before it creates any
 * output. It then either copies a whole elementary file to each target, or walks the packets once
 * and appends matching payloads to buffered sinks. MuxStreams opens every input the same way and
 * feeds them to a system encoder that writes into a TToolOutput, which is committed only after
 * encoding produced bytes. AllStreamTargets and AllowedMuxStreamType prepare arguments for those
 * two calls.
 */
#include "system/tool/MPEGTool.h"

#include "base/Format.h"
#include "base/MPEGError.h"
#include "system/MPEGSystemEncoder.h"
#include "system/demux/MPEGDemultiplexor.h"
#include "system/demux/MPEGDemultiplexorStream.h"
#include "system/tool/ToolOutput.h"

#include <algorithm>
#include <cstdlib>

namespace korvane {

namespace {
// Sinks flush once their buffer reaches this size (1 MiB), and the elementary copy reads chunks of
// this size.
constexpr size_t kSinkBuffer = 1 << 20;

// Maps ids to a kind: 0xE0–0xEF is video, 0xC0–0xDF is audio, and 0xBD with substream 0x80–0x89 is
// Dolby AC3. Anything else gives -1; for example, id 0xBD with substream 0x20 gives -1.
int32_t KindOfIds(uint8_t id, int32_t sub) {
    if (id >= 0xE0 && id <= 0xEF) return MPEGStreamKind_Video;
    if (id >= 0xC0 && id <= 0xDF) return MPEGStreamKind_Audio;
    if (id == 0xBD && sub >= 0x80 && sub <= 0x89) return MPEGStreamKind_DolbyAC3;
    return -1;
}

// Opens the selected stream of a file as a demultiplexing stream.
std::unique_ptr<TMPEGDemultiplexorStream> OpenSelection(const std::string& file, const TStreamSelection& s) {
    // Video and Audio open by kind alone. Audio tries MPEG audio first and falls back to AC3,
    // turning a second failure into its own encoder error.
    switch (s.Role) {
    case TStreamRole::Video:
        return TMPEGDemultiplexorStream::Open(file, MPEGStreamKind_Video, 0);
    case TStreamRole::Audio:
        try {
            return TMPEGDemultiplexorStream::Open(file, MPEGStreamKind_Audio, 0);
        } catch (const EMPEGError&) {
            try {
                return TMPEGDemultiplexorStream::Open(file, MPEGStreamKind_DolbyAC3, 0);
            } catch (const EMPEGError&) {
                throw EMPEGSystemEncoderError(0xD061200F);
            }
        }
    // Ids leaves the switch and opens exactly the given id pair below.
    case TStreamRole::Ids:
        break;
    }
    const int32_t kind = KindOfIds(s.StreamId, s.SubStreamId);
    // Ids of unknown kind are refused here. DemuxStreams avoids this by never calling
    // OpenSelection for them.
    if (kind < 0) throw EMPEGSystemEncoderError(0xD061200D);
    return TMPEGDemultiplexorStream::Open(file, kind, s.StreamId, s.SubStreamId);
}

// Throws EAbort when the caller's Stopped callback returns true; an unset callback never stops the
// work.
void CheckStop(const TMPEGToolEvents& events) {
    if (events.Stopped && events.Stopped()) throw EAbort();
}

// One demux target. Packets matching StreamId, and SubStreamId unless it is -1, are appended to
// Buffer minus Skip leading bytes, and Bytes counts what was kept.
struct TSink {
    uint8_t StreamId = 0;
    int32_t SubStreamId = -1; // -1: every packet of the id
    int64_t Skip = 0;         // private bytes dropped from each payload
    std::unique_ptr<TToolOutput> Output;
    std::vector<uint8_t> Buffer;
    int64_t Bytes = 0;

    // Writes and empties the buffer. It is called whenever the buffer reaches kSinkBuffer, and
    // once more at the end.
    void Flush() {
        Output->Stream().WriteBuffer(Buffer.data(), static_cast<int32_t>(Buffer.size()));
        Buffer.clear();
    }
};

// Counts of zero or less add nothing. Otherwise the count is added and a warning is pushed; for
// example, 3 gives "file: damaged input, 3 problems (first: ...)".
void AddDamage(TMPEGToolResult& r, int32_t count, const std::string& text, const std::string& file) {
    if (count <= 0) return;
    r.DamageCount += count;
    r.Warnings.push_back(
        Format("%s: damaged input, %d problem%s (first: %s)", file, count, count == 1 ? "" : "s", text));
}
} // namespace

// Accepts a stream type name, or a single digit whose type name is not "?". Input such as "12" or
// an unnamed digit gives -1.
int32_t ToolStreamType(const std::string& text) {
    const int32_t named = SystemStreamTypeFromName(text);
    if (named >= 0) return named;
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
        const int32_t n = text[0] - '0';
        return std::string(SystemStreamTypeName(n)) == "?" ? -1 : n;
    }
    return -1;
}

// Makes one Ids target per listed stream and names each output after the last path part of its
// default name, placed in folder, or "." if folder is empty. For example, "a/b/v.m1v" with folder
// "out" gives "out/v.m1v".
std::vector<TDemuxTarget> AllStreamTargets(const std::string& input, const std::string& folder) {
    std::vector<TDemuxTarget> targets;
    for (const TMPEGListItem& item : ListStreams(input).Items) {
        if (item.StreamId == 0xBE) continue; // padding carries nothing
        TDemuxTarget t;
        t.Stream.Role = TStreamRole::Ids;
        t.Stream.StreamId = item.StreamId;
        t.Stream.SubStreamId = item.SubStreamId;
        const size_t slash = item.DefaultOutputName.find_last_of('/');
        t.Output =
            (folder.empty() ? std::string(".") : folder) + "/" +
            (slash == std::string::npos ? item.DefaultOutputName : item.DefaultOutputName.substr(slash + 1));
        targets.push_back(std::move(t));
    }
    return targets;
}

TMPEGToolResult DemuxStreams(const std::string& input, const std::vector<TDemuxTarget>& targets,
                             const TMPEGToolEvents& events) {
    // These checks and CheckToolOutputs run before any file is opened.
    if (input.empty()) throw std::runtime_error("No input file name is specified.");
    if (targets.empty()) throw std::runtime_error("No output file name is specified.");
    std::vector<std::string> outputs;
    for (const auto& t : targets) {
        if (t.Output.empty()) throw std::runtime_error("No output file name is specified.");
        outputs.push_back(t.Output);
    }
    CheckToolOutputs({input}, outputs);

    // Resolve every selection (a missing stream raises its kind's message) before
    // any output exists.
    std::vector<TSink> sinks(targets.size());
    bool elementary = false;
    for (size_t i = 0; i < targets.size(); ++i) {
        const TStreamSelection& sel = targets[i].Stream;
        TSink& s = sinks[i];
        // The kind matters only for Ids; other roles get 0, which simply passes the test below.
        const int32_t kind = sel.Role == TStreamRole::Ids ? KindOfIds(sel.StreamId, sel.SubStreamId) : 0;
        // A selection that can be opened takes its ids, skip and elementary flag from the opened
        // stream. Ids of unknown kind are kept raw, with a one-byte skip when a substream is
        // given.
        if (sel.Role != TStreamRole::Ids || kind >= 0) {
            auto stream = OpenSelection(input, sel);
            s.StreamId = stream->StreamId();
            s.SubStreamId = stream->SubStreamId();
            // Each opened selection overwrites elementary, so the last one opened decides which
            // copy mode runs below.
            elementary = stream->Elementary();
            // Substream payloads start with private bytes: four are dropped for AC3 and one for
            // every other kind.
            if (s.SubStreamId >= 0) s.Skip = stream->Kind() == MPEGStreamKind_DolbyAC3 ? 4 : 1;
        } else {
            s.StreamId = sel.StreamId;
            s.SubStreamId = sel.SubStreamId;
            s.Skip = s.SubStreamId >= 0 ? 1 : 0;
        }
    }

    TMPEGToolResult result;
    std::vector<std::unique_ptr<TLargeStream>> owned;
    owned.push_back(FileStreamClass()(input, 0, fmOpenRead | fmShareDenyWrite));
    // owned keeps alive every stream that OpenMPEGInput layers on the file until return; source is
    // the one that is read.
    TLargeStream* source = OpenMPEGInput(owned.back().get(), owned);
    const int64_t total = std::max<int64_t>(source->GetSize(), 0);
    for (size_t i = 0; i < targets.size(); ++i) {
        sinks[i].Output = std::make_unique<TToolOutput>(targets[i].Output);
        // The headroom above the flush threshold takes the packet appended while the buffer is
        // just below it.
        sinks[i].Buffer.reserve(kSinkBuffer + 65536);
    }
    // Each sink rereads the whole source from offset 0, and Bytes is per sink, so the progress
    // count restarts for each target.
    if (elementary) {
        // The file is one elementary stream: each target of its kind gets all of it.
        for (size_t i = 0; i < sinks.size(); ++i) {
            TSink& s = sinks[i];
            source->Seek(0, soFromBeginning);
            std::vector<uint8_t> chunk(kSinkBuffer);
            for (;;) {
                CheckStop(events);
                const int32_t n = source->Read(chunk.data(), static_cast<int32_t>(chunk.size()));
                if (n <= 0) break;
                s.Output->Stream().WriteBuffer(chunk.data(), n);
                s.Bytes += n;
                if (events.OnProgress) events.OnProgress(s.Bytes, total);
            }
        }
    } else {
        TMPEGPacketWalker walker(*source);
        // Stop and progress are checked once per 4 MiB of input offset rather than on every
        // packet.
        int64_t nextCheck = 0;
        for (;;) {
            const TMPEGPacketWalker::TEvent e = walker.Next();
            if (e == TMPEGPacketWalker::weEnd) break;
            if (e != TMPEGPacketWalker::wePacket) continue;
            if (walker.Offset >= nextCheck) {
                CheckStop(events);
                if (events.OnProgress) events.OnProgress(walker.Offset, total);
                nextCheck = walker.Offset + 4 * 1024 * 1024;
            }
            const TMPEGPacket& p = walker.Packet;
            for (TSink& s : sinks) {
                if (s.StreamId != p.StreamId || (s.SubStreamId >= 0 && s.SubStreamId != p.SubStreamId))
                    continue;
                // length excludes the sink's private bytes, so a payload no longer than them adds
                // nothing.
                const int64_t length = p.PayloadLength - s.Skip;
                if (length <= 0) continue;
                const size_t at = s.Buffer.size();
                s.Buffer.resize(at + static_cast<size_t>(length));
                const int32_t got = walker.ReadAt(p.PayloadOffset + s.Skip, s.Buffer.data() + at,
                                                  static_cast<int32_t>(length));
                // A short read is recorded as damage and the buffer shrinks to the bytes actually
                // read; the missing bytes are dropped, not zero-filled.
                if (got < length) {
                    walker.NoteDamage("Stream reading error", p.PayloadOffset);
                    s.Buffer.resize(at + static_cast<size_t>(std::max(got, 0)));
                }
                s.Bytes += std::max(got, 0);
                if (s.Buffer.size() >= kSinkBuffer) s.Flush();
            }
        }
        AddDamage(result, walker.DamageCount, walker.FirstDamage, input);
    }
    // Every sink is flushed and committed even if it matched no packet, so each target yields a
    // file.
    for (TSink& s : sinks) {
        s.Flush();
        s.Output->Commit();
        result.Outputs.push_back(s.Output->Target());
    }
    if (events.OnProgress) events.OnProgress(total, total);
    return result;
}

TMPEGToolResult MuxStreams(int32_t streamType, const std::vector<TMuxInput>& inputs,
                           const std::string& output, const TMPEGToolEvents& events) {
    if (inputs.empty()) throw std::runtime_error("No input file name is specified.");
    if (output.empty()) throw std::runtime_error("No output file name is specified.");
    std::vector<std::string> names;
    for (const auto& in : inputs) {
        if (in.FileName.empty()) throw std::runtime_error("No input file name is specified.");
        names.push_back(in.FileName);
    }
    CheckToolOutputs(names, {output});

    // All inputs are opened before the output exists, so a missing stream fails before anything is
    // written.
    std::vector<std::unique_ptr<TMPEGDemultiplexorStream>> streams;
    for (const auto& in : inputs)
        streams.push_back(OpenSelection(in.FileName, in.Stream));

    TMPEGToolResult result;
    TPrivateFolder temp;
    TToolOutput out(output);
    {
        TMPEGSystemEncoderConfig config;
        config.StreamType = static_cast<uint8_t>(streamType);
        TMPEGSystemEncoder encoder(out.Stream(), config);
        encoder.TempFolder = temp.Path();
        // Each encoder progress callback also checks for a stop request. The total size is unknown
        // here, so 0 is passed.
        encoder.OnProgress = [&](TMPEGBaseEncoder*) {
            CheckStop(events);
            if (events.OnProgress) events.OnProgress(encoder.GetOutputSize(), 0);
        };
        for (size_t i = 0; i < streams.size(); ++i) {
            TMPEGStreamKindRecord record{streams[i]->Kind(), 0, 0};
            try {
                encoder.AddStream(record, *streams[i]);
            } catch (const EMPEGError& e) {
                // One encoder error code becomes a plain message; any other error propagates
                // unchanged.
                if (e.Code == 0xD0612034) throw std::runtime_error("Can not add stream any more.");
                throw;
            }
        }
        if (events.OnMessage) events.OnMessage("Multiplexing...");
        encoder.BeginEncode();
        encoder.EndEncode();
        result.UnderflowCount = encoder.GetUnderflowCount();
        // An empty result throws inside this scope, so out.Commit is never reached.
        if (encoder.GetOutputSize() == 0) throw std::runtime_error("Nothing was multiplexed.");
    }
    out.Commit();
    result.Outputs.push_back(output);
    for (size_t i = 0; i < streams.size(); ++i)
        AddDamage(result, streams[i]->DamageCount(), streams[i]->DamageText(), inputs[i].FileName);
    // Buffer underflow only adds a warning; the output stays committed.
    if (result.UnderflowCount > 0)
        result.Warnings.push_back(
            Format("%d s packets cause buffer underflow.\r\rThe MPEG file might cause error when it played.",
                   result.UnderflowCount));
    return result;
}

// Opens each input to see whether it is AC3 or MPEG-2 video; either one raises the lowest type to
// MPEG-2 program. DVD is always accepted. Any other request must lie between that lowest type and
// SuperVideoCD VBR, or the lowest type is returned instead. For example, an MPEG-1 request with an
// AC3 input gives MPEG-2 program.
int32_t AllowedMuxStreamType(int32_t requested, const std::vector<TMuxInput>& inputs) {
    bool programOnly = false;
    for (const auto& in : inputs) {
        const auto stream = OpenSelection(in.FileName, in.Stream);
        if (stream->Kind() == MPEGStreamKind_DolbyAC3 ||
            (stream->Kind() == MPEGStreamKind_Video && stream->Info().Video.MPEG2))
            programOnly = true;
    }
    const int32_t lowest =
        programOnly ? MPEGSystemEncoder_StreamType_MPEG2_Program : MPEGSystemEncoder_StreamType_MPEG1;
    const bool allowed = requested == MPEGSystemEncoder_StreamType_DVD ||
                         (requested >= lowest && requested <= MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR);
    return allowed ? requested : lowest;
}

} // namespace korvane
