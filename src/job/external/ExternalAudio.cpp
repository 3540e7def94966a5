/*
 * Runs external command-line audio tools (an MPEG audio encoder and a sample-rate converter) on
 * the job's sound through temporary files. The pipeline's PCM is written into a WAVE file, the
 * tool's command line is built from the description file, and the tool runs with its messages
 * copied into the log. Its result is then checked before being used: MPEG output by walking its
 * frame headers, WAVE output by reading its format. Temporary files are held by guards, so every
 * exit path removes them except the one result that is kept and whose name is returned.
 */
#include "job/external/ExternalAudio.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "base/MPEGError.h"
#include "job/external/ToolProcess.h"
#include "platform/PosixFile.h"
#include "platform/PrivateFolder.h"
#include "sources/WaveReader.h"
#include "streams/LargeStream.h"
#include "system/demux/StreamInfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <utility>

namespace korvane {

namespace {

constexpr int64_t kAudioStep = 10;             // pictures per step, as the encode loop feeds its encoder
constexpr int32_t kAudioBlockBytes = 16384;    // PCM per pipeline read
constexpr int64_t kToolOutputHead = 48 * 1024; // tool messages copied to the log: the start ...
constexpr int64_t kToolOutputTail = 16 * 1024; // ... and the end
// The RIFF size field stores 36 + data bytes in 32 bits, so the data can be at most 0xFFFFFFFF -
// 36 bytes.
constexpr int64_t kMaxWaveData = 0xFFFFFFFFLL - 36;

bool IsAborted(const TExternalStepContext& c) {
    return c.Abort && c.Abort->load();
}

void Log(const TExternalStepContext& c, const std::string& line) {
    if (c.Log) c.Log(line);
}

// A temporary file that is removed unless kept.
class TTempFileGuard {
public:
    explicit TTempFileGuard(std::string name) : name_(std::move(name)) {}
    ~TTempFileGuard() {
        if (!name_.empty()) platform::DeleteFile(name_);
    }
    TTempFileGuard(const TTempFileGuard&) = delete;
    TTempFileGuard& operator=(const TTempFileGuard&) = delete;
    const std::string& Name() const { return name_; }
    // Hands over the name and empties it, so the destructor leaves the file alone.
    std::string Keep() { return std::exchange(name_, std::string()); }

private:
    std::string name_;
};

class TFd {
public:
    explicit TFd(int fd) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) platform::CloseFile(fd_);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

// The exclusive create fails when the file already exists, so an existing file is never opened or
// truncated here.
int CreateNew(const std::string& name) {
    platform::OpenRequest request;
    request.create = true;
    request.exclusive = true;
    const int fd = platform::OpenFile(name, request);
    if (fd < 0) throw EExternalToolError(Format("File %s can not be created.", name));
    return fd;
}

std::string NewTempName(const TExternalStepContext& c, const char* prefix, const char* extension) {
    const std::string name = MakeTempFileName(c.TempFolder, prefix, extension);
    // An empty name means no temporary file could be named; the error names the folder and prefix.
    if (name.empty()) throw EExternalToolError(Format("File %s can not be created.", c.TempFolder + prefix));
    return name;
}

// Builds the fixed 44-byte header of a plain PCM WAVE file. WriteTemporaryWave writes it first
// with 0 data bytes and overwrites it at offset 0 once the real size is known.
std::vector<uint8_t> WaveHeader(const TPCMFormat& f, int64_t dataBytes) {
    std::vector<uint8_t> h(44);
    std::memcpy(&h[0], "RIFF", 4);
    PutLE<uint32_t>(&h[4], static_cast<uint32_t>(36 + dataBytes));
    std::memcpy(&h[8], "WAVEfmt ", 8);
    PutLE<uint32_t>(&h[16], 16);
    PutLE<uint16_t>(&h[20], 1); // PCM
    PutLE<uint16_t>(&h[22], static_cast<uint16_t>(f.Channels));
    PutLE<uint32_t>(&h[24], static_cast<uint32_t>(f.SamplesPerSec));
    PutLE<uint32_t>(&h[28], static_cast<uint32_t>(f.AvgBytesPerSec()));
    PutLE<uint16_t>(&h[32], static_cast<uint16_t>(f.BlockAlign()));
    PutLE<uint16_t>(&h[34], static_cast<uint16_t>(f.BitsPerSample));
    std::memcpy(&h[36], "data", 4);
    PutLE<uint32_t>(&h[40], static_cast<uint32_t>(dataBytes));
    return h;
}

TToolDescriptionFile LoadDescription(const TExternalToolSettings& settings) {
    if (settings.DescriptionFileName.empty())
        throw EExternalToolError("No description of external tools (korvane.acf) was found.");
    return TToolDescriptionFile::Load(settings.DescriptionFileName);
}

// What a tool printed, into the log: printable text only, long output shortened.
void AppendToolOutput(const std::string& fileName, const TExternalStepContext& c) {
    // If the capture file cannot be opened or is empty, nothing is logged.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return;
    in.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(in.tellg());
    if (size <= 0) return;
    std::string text;
    const auto readAt = [&](int64_t offset, int64_t count) {
        std::string part(static_cast<size_t>(count), '\0');
        in.seekg(offset);
        in.read(part.data(), count);
        part.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
        // clear resets the flags set by a short read, so the following seekg still works.
        in.clear();
        return part;
    };
    // Output up to 64 KiB is logged whole. A 100000-byte output keeps its first 49152 and last
    // 16384 bytes, and the note between them reports 34464 bytes left out.
    if (size <= kToolOutputHead + kToolOutputTail) {
        text = readAt(0, size);
    } else {
        text = readAt(0, kToolOutputHead) +
               Format("\n(%d bytes of the program's messages left out)\n",
                      size - kToolOutputHead - kToolOutputTail) +
               readAt(size - kToolOutputTail, kToolOutputTail);
    }
    std::string line;
    const auto flush = [&] {
        // Lines made only of spaces are dropped.
        if (line.find_first_not_of(' ') != std::string::npos) Log(c, line);
        line.clear();
    };
    for (const char ch : text) {
        if (ch == '\n' || ch == '\r')
            flush();
        else
            line += (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') ? '?' : ch;
    }
    flush();
}

struct TToolMessages {
    const char* Running;     // with the tool's display name
    const char* CannotStart; // with the program's file name
    const char* NotRunProperly;
};
constexpr TToolMessages kEncoderMessages{"Encoding MPEG-Audio file in %s...",
                                         "Could not start external encoder %s .",
                                         "External encoder %s was not run properly."};
constexpr TToolMessages kResamplerMessages{"Converting sample frequency in %s...",
                                           "Could not start external sampling frequency convertor %s .",
                                           "External sampling frequency convertor %s was not run properly."};

// Runs the tool; its messages go to the log. Raises EAbort when stopped and the
// messages' errors when it could not start or did not end well.
void RunTool(const std::string& program, const TToolCommand& command, const TToolMessages& messages,
             const TExternalStepContext& c) {
    Log(c, Format(messages.Running, command.DisplayName));
    TTempFileGuard capture(NewTempName(c, "tool", "txt"));
    TToolProcessOptions options;
    options.WorkingFolder = platform::FolderOf(program);
    options.OutputFileName = capture.Name();
    options.Stop = c.Abort;
    options.TerminateGraceMilliseconds = c.TerminateGraceMilliseconds;
    const TToolProcessResult r = RunToolProcess(program, command.Arguments, options);
    // The tool's messages reach the log even when it failed or was stopped. The checks that follow
    // decide which error is raised: a failed start first, then a stop, then a bad exit.
    AppendToolOutput(capture.Name(), c);
    if (!r.Started) {
        Log(c, Format("%s: %s", program, std::strerror(r.StartError)));
        throw EExternalToolError(Format(messages.CannotStart, program));
    }
    // A stop is reported as EAbort, not as a tool error, even when the stopped tool also exited
    // badly.
    if (r.Stopped || IsAborted(c)) throw EAbort();
    if (!r.Success()) {
        Log(c, r.Exited ? Format("%s ended with exit status %d.", program, r.ExitStatus)
                        : Format("%s ended by signal %d.", program, r.Signal));
        throw EExternalToolError(Format(messages.NotRunProperly, program));
    }
}

} // namespace

std::unique_ptr<TLargeFileStream> OpenExternalAudioResult(const std::string& fileName) {
    return std::make_unique<TLargeFileStream>(fileName, 0, fmOpenRead);
}

void CopyWholeStream(TLargeStream& from, TLargeStream& to) {
    // Copies from the start of from, whatever its current position. Each block of up to 64 KiB is
    // written at to's current position.
    from.Seek(0, 0);
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        const int32_t got = from.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (got <= 0) break;
        to.WriteBuffer(buffer.data(), got);
    }
}

std::string ExternalEncoderProgram(const TExternalToolSettings& settings, uint8_t audioStreamType) {
    // Stream type 1 selects MPEGAudioEncoderFileName2 and type 2 selects
    // MPEGAudioEncoderFileName3, each only when enabled; anything else gives an empty name.
    if (audioStreamType == 1 && settings.UseMPEGAudioEncoder2) return settings.MPEGAudioEncoderFileName2;
    if (audioStreamType == 2 && settings.UseMPEGAudioEncoder3) return settings.MPEGAudioEncoderFileName3;
    return std::string();
}

void WriteTemporaryWave(TMPEGEncodeJob_DataReader& reader, const std::string& fileName,
                        const TExternalStepContext& context) {
    const TPCMFormat& f = reader.OutputAudioFormat();
    const int32_t blockAlign = f.BlockAlign();
    if (blockAlign <= 0 || f.SamplesPerSec <= 0)
        throw EExternalToolError("This audio format is not supported.");
    const int64_t total = reader.TotalOutputSamples();
    // The total is checked before the file is created. With blockAlign 4 the limit is 4294967259 /
    // 4 = 1073741814 samples, roughly 6.2 hours at 48000 Hz.
    if (total > kMaxWaveData / blockAlign)
        throw EExternalToolError("The sound is too long for a temporary WAVE file.");
    TFd fd(CreateNew(fileName));
    std::vector<uint8_t> header = WaveHeader(f, 0);
    const auto write = [&](const void* data, int32_t count) {
        if (platform::WriteFully(fd.Get(), data, count) != count)
            throw EExternalToolError(Format("File %s can not be written.", fileName));
    };
    write(header.data(), static_cast<int32_t>(header.size()));
    std::vector<uint8_t> buffer(kAudioBlockBytes);
    const int64_t frames = reader.OutputFrameCount();
    int64_t delivered = 0;
    int lastPercent = -1;
    // The sound is pulled in steps of ten output frames. The due count is derived from the frame
    // position in the same way TAudioFeeder does it, so the samples read match what the encode
    // loop would request.
    for (int64_t i = 0; i < frames && delivered < total; i += kAudioStep) {
        const int64_t target = std::min(frames, i + kAudioStep);
        const int64_t due =
            std::min(total, static_cast<int64_t>(std::trunc(target / reader.TargetRate() * f.SamplesPerSec)));
        while (delivered < due) {
            const int32_t want =
                static_cast<int32_t>(std::min<int64_t>(due - delivered, kAudioBlockBytes / blockAlign));
            const int32_t got = reader.ReadAudio(want, buffer.data(), kAudioBlockBytes, delivered);
            if (got <= 0) break;
            // got counts samples, so got * blockAlign bytes are written.
            write(buffer.data(), got * blockAlign);
            delivered += got;
        }
        const int percent = static_cast<int>(std::trunc(static_cast<double>(i) / frames * 100));
        // Since -1 / 25 is 0 in C++, 0% is not logged. Messages appear when i crosses 25%, 50% and
        // 75%; 100% never does, because i stays below frames.
        if (percent / 25 != lastPercent / 25) {
            Log(context, Format("Creating temporal Wave file... %d%%", percent));
            lastPercent = percent;
        }
        if (IsAborted(context)) throw EAbort();
    }
    // The data size is taken from what was delivered, which may be less than total if reads
    // stopped early.
    header = WaveHeader(f, delivered * blockAlign);
    if (platform::WriteAt(fd.Get(), header.data(), static_cast<int32_t>(header.size()), 0) !=
        static_cast<int32_t>(header.size()))
        throw EExternalToolError(Format("File %s can not be written.", fileName));
}

// Returns an empty string when the file holds the requested MPEG audio, or else a phrase naming
// the first problem, which the caller writes to the log. Frames are walked back to back from byte
// 0, so any bytes that are not a frame header fail the check.
std::string CheckMPEGAudioResult(const std::string& fileName, const TMPEGAudioEncoderConfig& asked,
                                 int64_t expectedSamples) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return "the result can not be opened";
    in.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(in.tellg());
    if (size <= 0) return "the result is empty";
    // StreamType 1 is checked as Layer 2 and StreamType 2 as Layer 3, which pairs with the choice
    // made in ExternalEncoderProgram.
    const int askedLayer = asked.StreamType + 1;
    int64_t offset = 0, samples = 0, frames = 0;
    while (offset < size) {
        uint8_t bytes[4] = {};
        in.seekg(offset);
        in.read(reinterpret_cast<char*>(bytes), 4);
        TMPEGAudioFrameHeader h;
        if (in.gcount() != 4 || !DecodeMPEGAudioFrameHeader(bytes, h) || h.FrameBytes <= 0)
            return Format("no MPEG audio frame header at byte %d", offset);
        if (h.Info.Layer() != askedLayer || h.Info.ID != 1)
            return Format("the frame at byte %d is not MPEG-1 Layer %d", offset, askedLayer);
        if (h.Info.SamplingRate != asked.SamplingFrequency)
            return Format("the frame at byte %d has %d Hz instead of %d Hz", offset, h.Info.SamplingRate,
                          asked.SamplingFrequency);
        // The header gives kbit/s while the request is in bit/s, so 192 is compared with 192000.
        if (int64_t{h.Info.BitRate} * 1000 != asked.BitRate)
            return Format("the frame at byte %d has %d kbit/s instead of %d kbit/s", offset, h.Info.BitRate,
                          asked.BitRate / 1000);
        // Joint stereo lets an encoder code a frame as plain stereo.
        const bool modeOk = h.Info.Mode == asked.ChannelMode ||
                            (asked.ChannelMode == amJointStereo && h.Info.Mode == amStereo);
        if (!modeOk)
            return Format("the frame at byte %d has channel mode %d instead of %d", offset, h.Info.Mode,
                          asked.ChannelMode);
        // The last frame must end inside the file; one cut short at the end fails the check.
        if (offset + h.FrameBytes > size) return Format("the frame at byte %d is cut short", offset);
        offset += h.FrameBytes;
        samples += h.SamplesPerFrame;
        ++frames;
    }
    // Encoders add their delay and pad the last frame; a result that is much
    // shorter or longer than the sound given is not that sound.
    const int64_t slack = expectedSamples / 50 + 4 * 1152 + 2048;
    if (samples < expectedSamples - slack || samples > expectedSamples + slack)
        return Format("the result holds %d samples where about %d were expected", samples, expectedSamples);
    return std::string();
}

std::string CheckWaveResult(const std::string& fileName, int32_t rate, int32_t channels,
                            int64_t expectedFrames) {
    try {
        TWaveFileReader reader(fileName);
        const TWaveFormat& f = reader.Format();
        // An extensible WAVE file keeps its real format in SubFormatTag, which takes precedence
        // when set.
        const uint16_t tag = f.SubFormatTag ? f.SubFormatTag : f.FormatTag;
        if (tag != 1 || f.BitsPerSample != 16) return "the result is not 16-bit PCM";
        if (static_cast<int32_t>(f.SamplesPerSec) != rate)
            return Format("the result has %d Hz instead of %d Hz", static_cast<int32_t>(f.SamplesPerSec),
                          rate);
        if (f.Channels != channels)
            return Format("the result has %d channels instead of %d", static_cast<int32_t>(f.Channels),
                          channels);
        // For 441000 expected frames the slack is 8820 + 256 = 9076.
        const int64_t slack = expectedFrames / 50 + 256;
        if (reader.SampleFrames() < expectedFrames - slack || reader.SampleFrames() > expectedFrames + slack)
            return Format("the result holds %d samples where about %d were expected", reader.SampleFrames(),
                          expectedFrames);
    } catch (const std::exception& e) {
        // The reader's exceptions become a problem text, so the caller reports them like any other
        // mismatch.
        return Format("the result is no usable WAVE file (%s)", e.what());
    }
    return std::string();
}

std::string EncodeAudioExternally(TMPEGEncodeJob_DataReader& reader, const std::string& program,
                                  const TExternalToolSettings& settings,
                                  const TExternalStepContext& context) {
    const TToolDescriptionFile description = LoadDescription(settings);
    TExternalProcessInfo info;
    info.Kind = ExternalProcess_Encode;
    info.ProgramFileName = program;
    info.AudioParameters = reader.AudioParameters();
    info.SrcFileName = NewTempName(context, "mpa", "wav");
    info.DestFileName = NewTempName(context, "mpa", "mpa");
    // Both temporary names are known before the command is built, because the command line
    // contains them.
    const TToolCommand command = description.BuildCommandLine(info);
    if (command.Empty)
        throw EExternalToolError(Format("%s can not be used as external encoder.", ProgramBaseName(program)));

    // The files exist from here on; the guards remove them on every path.
    TTempFileGuard input(info.SrcFileName), output(info.DestFileName);
    WriteTemporaryWave(reader, input.Name(), context);
    // The output file is created empty before the tool runs; it is held by its own guard and
    // removed on any failure.
    platform::CloseFile(CreateNew(output.Name()));
    RunTool(program, command, kEncoderMessages, context);

    const TPCMFormat& pcm = reader.OutputAudioFormat();
    // The sample count is converted from the pipeline's rate to the encoder's: 441000 samples at
    // 44100 Hz become 480000 at 48000 Hz.
    const int64_t expected =
        static_cast<int64_t>(std::llround(static_cast<long double>(reader.TotalOutputSamples()) *
                                          info.AudioParameters.SamplingFrequency / pcm.SamplesPerSec));
    if (const std::string problem = CheckMPEGAudioResult(output.Name(), info.AudioParameters, expected);
        !problem.empty()) {
        Log(context, Format("%s: %s.", program, problem));
        throw EExternalToolError(Format(kEncoderMessages.NotRunProperly, program));
    }
    // Only the MPEG file survives, and the caller gets its name. The input WAVE is removed when
    // its guard ends.
    return output.Keep();
}

bool ResampleJobAudio(TMPEGEncodeJob& copy, bool videoWanted, const TExternalToolSettings& settings,
                      const TExternalStepContext& context) {
    // A false return means nothing changed: there is no resampler, no audio, pass-through audio,
    // matching rates, or a tool that cannot do this conversion.
    if (!settings.UseResampler || settings.ResamplerFileName.empty()) return false;
    const std::string& program = settings.ResamplerFileName;
    std::string resampled;
    {
        // The reader exists only inside this block and is destroyed before the job's audio source
        // is replaced below.
        TMPEGEncodeJob_DataReader reader(copy, DataReaderOutput_MPEG,
                                         DataReader_Audio | (videoWanted ? uint32_t{DataReader_Video} : 0u));
        if (!reader.HasAudio() || reader.AudioPassThrough()) return false;
        const TPCMFormat& pcm = reader.OutputAudioFormat();
        TExternalProcessInfo info;
        info.Kind = ExternalProcess_Resample;
        info.ProgramFileName = program;
        info.AudioParameters = reader.AudioParameters();
        info.InputChannels = pcm.Channels;
        info.InputSamplingRate = pcm.SamplesPerSec;
        info.InputBitsPerSample = pcm.BitsPerSample;
        info.OutputSamplingRate = reader.AudioParameters().SamplingFrequency;
        if (info.InputSamplingRate == info.OutputSamplingRate) return false;
        const TToolDescriptionFile description = LoadDescription(settings);
        info.SrcFileName = NewTempName(context, "rspl", "wav");
        info.DestFileName = NewTempName(context, "rspl", "wav");
        const TToolCommand command = description.BuildCommandLine(info);
        if (command.Empty) {
            Log(context, Format("%s does not convert %d Hz to %d Hz; the audio encoder converts the rate.",
                                command.DisplayName, info.InputSamplingRate, info.OutputSamplingRate));
            return false;
        }

        TTempFileGuard input(info.SrcFileName), output(info.DestFileName);
        WriteTemporaryWave(reader, input.Name(), context);
        platform::CloseFile(CreateNew(output.Name()));
        RunTool(program, command, kResamplerMessages, context);
        const int64_t expected =
            static_cast<int64_t>(std::llround(static_cast<long double>(reader.TotalOutputSamples()) *
                                              info.OutputSamplingRate / info.InputSamplingRate));
        // The resampler must keep the channel count and deliver the encoder's rate, 16-bit PCM,
        // and about as many samples as the rate ratio predicts.
        if (const std::string problem =
                CheckWaveResult(output.Name(), info.OutputSamplingRate, info.InputChannels, expected);
            !problem.empty()) {
            Log(context, Format("%s: %s.", program, problem));
            throw EExternalToolError(Format(kResamplerMessages.NotRunProperly, program));
        }
        resampled = output.Keep();
    }
    // The range and the effects are in the resampled sound already.
    TMPEGEncodeJob_Source_Audio& audio = copy.FirstSource().Audio;
    // Only after the result is checked and kept is the first source's audio reset and pointed at
    // the resampled file.
    audio.Reset();
    audio.SourceFileName = resampled;
    copy.DeleteAudioSourceOnDestroy = true;
    return true;
}

} // namespace korvane
