// The WAVE output run.
#include "base/Format.h"
#include "base/LittleEndian.h"
#include "job/DataReader.h"
#include "job/outputs/ACMEncoder.h"
#include "job/outputs/OutputRun.h"
#include "job/outputs/OutputRunParts.h"

#include <algorithm>

namespace korvane {

namespace {

// The sound is fed every 10 pictures up to the current one, e.g. i=0 to 1 and i=10 to 11.
constexpr int64_t kWaveStep = 10; // pictures per audio feed

void WriteAll(TLargeStream& stream, const void* data, int32_t size) {
    // A short write is an error; empty writes are skipped.
    if (size > 0 && stream.Write(data, size) != size) throw EEncodeRunError("Stream writing error");
}

// "RIFF" size, "WAVE", the "fmt " chunk with the destination record, the "data" header.
std::vector<uint8_t> WaveFileHeader(const TWaveFormatRecord& format, uint32_t dataBytes, size_t& dataSizeAt) {
    const std::vector<uint8_t> record = format.Bytes();
    std::vector<uint8_t> h;
    h.reserve(64 + record.size());
    const auto tag = [&](const char* t) {
        AppendLE<uint32_t>(h, GetLE<uint32_t>(reinterpret_cast<const uint8_t*>(t)));
    };
    // The fmt chunk is padded to an even length; the RIFF size counts "WAVE", both chunk headers
    // and the padded chunks, e.g. a 16-byte record and 1001 data bytes give 4+8+16+8+1001+1 =
    // 1038.
    const size_t fmtBytes = record.size() + (record.size() & 1);
    tag("RIFF");
    AppendLE<uint32_t>(h, static_cast<uint32_t>(4 + 8 + fmtBytes + 8 + dataBytes + (dataBytes & 1)));
    tag("WAVE");
    tag("fmt ");
    AppendLE<uint32_t>(h, static_cast<uint32_t>(record.size()));
    for (const uint8_t b : record)
        h.push_back(b);
    if (record.size() & 1) h.push_back(0);
    tag("data");
    // The offset of the data size field, 40 for a 16-byte record, which makes a 44-byte header.
    dataSizeAt = h.size();
    AppendLE<uint32_t>(h, dataBytes);
    return h;
}

} // namespace

TEncodeRunResult EncodeWAVE(const TMPEGEncodeJob& job, const TEncodeRunOptions& options) {
    const TMPEGEncodeJob_OutputConfig_Wave& config = job.OutputConfig_Wave;
    TOutputRunStart run(job, config.OutputFileName, options, false);
    TMPEGEncodeJob_DataReader reader(run.Copy(), DataReaderOutput_WAVE, DataReader_Audio);
    if (reader.AudioPassThrough()) throw EEncodeRunError("This audio source can not be outputted.");
    if (!reader.HasAudio())
        throw EEncodeRunError(
            Format("Invalid audio source (%s).", run.Copy().SourceList[0].Audio.SourceFileName));

    TWaveFormatRecord destination;
    // Without a configured record, the rate, channels and bits are taken from the pipeline, so the
    // encoder does no conversion of these.
    if (config.Format.empty()) {
        const TPCMFormat& p = reader.OutputAudioFormat();
        destination.Channels = static_cast<uint16_t>(p.Channels);
        destination.SamplesPerSec = static_cast<uint32_t>(p.SamplesPerSec);
        destination.BitsPerSample = static_cast<uint16_t>(p.BitsPerSample);
        destination.BlockAlign = static_cast<uint16_t>(p.BlockAlign());
        destination.AvgBytesPerSec = static_cast<uint32_t>(p.AvgBytesPerSec());
    } else {
        destination = ParseWaveFormatRecord(config.Format);
    }
    // The pipeline takes the destination's rate and channels before the encoder is built from its
    // format.
    reader.SetOutputAudioRate(static_cast<int32_t>(destination.SamplesPerSec), destination.Channels);
    TACMEncoder encoder(reader.OutputAudioFormat(), destination);

    TEncodeRunResult result;
    result.OutputFileName = config.OutputFileName;
    const int64_t frames = reader.OutputFrameCount();
    result.OutputFrameCount = frames;

    TOutputFile output(config.OutputFileName);
    TLargeStream& stream = output.Stream();
    size_t dataSizeAt = 0;
    // A header with data size 0 is written first, so the sound lands at its final offset; the real
    // sizes replace it at the end.
    const std::vector<uint8_t> header = WaveFileHeader(destination, 0, dataSizeAt);
    WriteAll(stream, header.data(), static_cast<int32_t>(header.size()));
    int64_t dataBytes = 0;
    const TACMEncoder::TOutput append = [&](const uint8_t* data, int32_t size, int64_t) {
        // The check runs before each write, so data and header never pass the 32-bit RIFF size
        // limit.
        if (dataBytes + size > int64_t(0xFFFFFFFFu) - int64_t(header.size()))
            throw EEncodeRunError("The sound does not fit one WAVE file (4 GiB).");
        WriteAll(stream, data, size);
        dataBytes += size;
    };

    TRunProgress progress(options, run.clock, frames, frames);
    TAudioFeeder feeder(reader, options, run.Logger());
    progress.Report(0, false);
    bool aborted = false;
    for (int64_t i = 0; i < frames; ++i) {
        if (options.OnFrame) options.OnFrame(i);
        // The stop is read once per picture, so the feed and the break below see the same answer.
        const bool stop = IsAborted(options);
        // A stop takes the sound up to this picture; the last feed takes everything.
        if (stop || i % kWaveStep == 0 || i == frames - 1) {
            const int64_t target = i == frames - 1 ? frames : i + 1;
            feeder.FeedTo(target,
                          [&](const uint8_t* data, int32_t count) { encoder.Write(data, count, append); });
        }
        result.FramesEncoded = i + 1;
        progress.Report(i + 1, false);
        if (stop) {
            aborted = true;
            break;
        }
    }
    // The encoder's remaining output goes through the same size check and count.
    encoder.Finish(append);
    // An odd data length gets a pad byte, counted in the RIFF size but not in the data size.
    if (dataBytes & 1) {
        const uint8_t pad = 0;
        WriteAll(stream, &pad, 1);
    }
    // The sizes are known now.
    const std::vector<uint8_t> final =
        WaveFileHeader(destination, static_cast<uint32_t>(dataBytes), dataSizeAt);
    // The final header has the same length as the first one, so rewriting it at offset 0
    // overwrites only the header.
    if (stream.Seek(0, 0) != 0) throw EEncodeRunError("Stream writing error");
    WriteAll(stream, final.data(), static_cast<int32_t>(final.size()));
    result.AudioSamples = feeder.Delivered();
    result.SilentAudioReads = reader.SilentAudioReads();
    result.OutputBytes = output.Commit();
    result.Aborted = aborted;
    return result;
}

} // namespace korvane
