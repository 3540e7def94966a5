/*
 * Front end of the MPEG audio encoder. It checks a WAVE format, turns user-facing options into a
 * TMPEGAudioEncoderConfig, and feeds TMPEGAudioEncoder in blocks of 4608 sample frames, either
 * from a WAVE file or from 16-bit PCM in memory. The file path runs in this order: reader, format
 * check, config, output creation, BeginEncode, block loop, EndEncode, then close. Any exception on
 * the way discards and deletes the partial output before it is raised again.
 */
#include "audio/AudioEncodeFront.h"
#include "platform/PosixFile.h"

#include "sources/WaveReader.h"

#include <algorithm>
#include <vector>

namespace korvane {

void CheckEncodableWave(const TWaveFormat& f) {
    if (f.SubFormatTag != WAVE_FORMAT_PCM)
        throw EAudioEncodeError("Only PCM WAVE files can be encoded (format tag " + std::to_string(f.FormatTag) + ")");
    if (f.BitsPerSample != 8 && f.BitsPerSample != 16)
        throw EAudioEncodeError("Only 8-bit and 16-bit WAVE files can be encoded");
    if (f.Channels != 1 && f.Channels != 2) throw EAudioEncodeError("Only mono and stereo WAVE files can be encoded");
    // For example, 16-bit stereo needs a block alignment of 2 * 16 / 8 = 4 bytes.
    if (f.BlockAlign != f.Channels * f.BitsPerSample / 8)
        throw EWaveFileError("block alignment does not match the sample layout");
    if (f.SamplesPerSec == 0 || f.SamplesPerSec > 1000000) throw EWaveFileError("sampling rate out of range");
}

int32_t ParseAudioChannelMode(const std::string& mode) {
    if (mode == "stereo") return amStereo;
    if (mode == "joint") return amJointStereo;
    if (mode == "dual") return amDualChannel;
    if (mode == "mono") return amSingleChannel;
    return -1;
}

int ParseEmphasis(const std::string& text) {
    if (text == "none" || text == "0") return 0;
    if (text == "50/15" || text == "1") return 1;
    if (text == "ccitt" || text == "3") return 3;
    return -1;
}

TMPEGAudioEncoderConfig MakeAudioEncoderConfig(const TAudioEncodeOptions& options, int32_t inputRate,
                                               int inputChannels) {
    if (options.Layer != 1 && options.Layer != 2)
        throw EAudioEncodeError("Audio layer must be 1 or 2");
    TMPEGAudioEncoderConfig c;
    // Layer 1 becomes stream type 0 and layer 2 becomes 1.
    c.StreamType = static_cast<uint8_t>(options.Layer - 1);
    if (options.Mode.empty()) {
        // Any channel count other than 1 defaults to stereo.
        c.ChannelMode = inputChannels == 1 ? amSingleChannel : amStereo;
    } else {
        c.ChannelMode = ParseAudioChannelMode(options.Mode);
        if (c.ChannelMode < 0) throw EAudioEncodeError("Unknown audio mode \"" + options.Mode + "\"");
    }
    // An explicit rate is not checked here. A 22050 Hz input with no rate given is encoded at
    // 44100 Hz, and the encoder converts the rate.
    if (options.OutputRate != 0) c.SamplingFrequency = options.OutputRate;
    else if (inputRate == 32000 || inputRate == 44100 || inputRate == 48000) c.SamplingFrequency = inputRate;
    else c.SamplingFrequency = 44100;
    int kbps = options.BitRateKbps;
    if (kbps == 0) {
        kbps = options.Layer == 1 ? 384 : 224;
        if (c.ChannelMode == amSingleChannel) kbps /= 2;
    }
    c.BitRate = kbps * 1000;
    c.CalcCRC = options.Crc;
    c.CopyrightFlag = options.Copyright;
    c.OriginalFlag = options.Original;
    c.PrivateFlag = options.Private;
    // Emphasis 2 is reserved in the header.
    if (options.Emphasis != 0 && options.Emphasis != 1 && options.Emphasis != 3)
        throw EAudioEncodeError("Emphasis must be none, 50/15 or ccitt");
    c.EmphasisType = static_cast<uint8_t>(options.Emphasis);
    return c;
}

TAudioEncodeResult EncodeWaveFileToAudioStream(const std::string& wavePath, const std::string& outputPath,
                                               const TAudioEncodeOptions& options,
                                               const std::function<void(int64_t framesDone)>& progress) {
    TWaveFileReader reader(wavePath);
    const TWaveFormat& f = reader.Format();
    CheckEncodableWave(f);

    TAudioEncodeResult result;
    result.InputRate = static_cast<int32_t>(f.SamplesPerSec);
    result.InputChannels = f.Channels;
    result.InputSampleFrames = reader.SampleFrames();
    result.Config = MakeAudioEncoderConfig(options, result.InputRate, f.Channels);

    // The output file is created before encoding starts, which is why failures below must remove
    // it.
    auto out = FileStreamClass()(outputPath, 0, fmCreate);
    try {
        TMPEGAudioEncoder encoder(out.get(), result.Config);
        // The callback reports the encoder's running count of written frames each time the encoder
        // raises OnProgress.
        if (progress) encoder.OnProgress = [&](TMPEGBaseEncoder*) { progress(encoder.GetOutputFrameCount()); };
        encoder.BeginEncode();
        const int32_t blockFrames = 4608;
        // For 16-bit stereo the buffer holds 4608 * 4 = 18432 bytes; the last block may be
        // shorter.
        std::vector<uint8_t> buffer(static_cast<size_t>(blockFrames) * f.BlockAlign);
        int64_t offset = 0;
        for (int64_t done = 0; done < result.InputSampleFrames;) {
            const int64_t want = std::min<int64_t>(blockFrames, result.InputSampleFrames - done);
            const int32_t bytes = static_cast<int32_t>(want * f.BlockAlign);
            const int32_t got = reader.ReadBytes(buffer.data(), bytes, offset);
            // A short read raises instead of encoding a truncated block, so a WAVE file whose data
            // is shorter than its header claims fails.
            if (got < bytes) throw EReadError();
            TPCMBlock block;
            block.SampleFormat = f.BitsPerSample == 8 ? psfPCM8 : psfPCM16;
            block.SamplingRate = result.InputRate;
            block.Channels = f.Channels;
            block.Data = buffer.data();
            block.Frames = want;
            encoder.EncodeSamples(block);
            offset += got;
            done += want;
        }
        encoder.EndEncode();
        // Read after EndEncode so the count includes the final zero-padded frame.
        result.OutputFrames = encoder.GetOutputFrameCount();
        out->Close();
        result.OutputBytes = out->GetSize();
    } catch (...) {
        // The stream is released before the file is deleted, then the original exception
        // continues.
        out.reset();
        platform::DeletePartialOutput(outputPath);
        throw;
    }
    return result;
}

int64_t EncodePcm16ToStream(TLargeStream& output, const TMPEGAudioEncoderConfig& config, const int16_t* samples,
                            int64_t sampleFrames, int channels, int32_t samplingRate) {
    // The data pointer advances by done * channels samples, so the second stereo block starts at
    // sample 9216. With zero frames the loop is skipped and EndEncode still writes one silent
    // frame.
    TMPEGAudioEncoder encoder(&output, config);
    encoder.BeginEncode();
    const int64_t blockFrames = 4608;
    for (int64_t done = 0; done < sampleFrames; done += blockFrames) {
        TPCMBlock block;
        block.SampleFormat = psfPCM16;
        block.SamplingRate = samplingRate;
        block.Channels = channels;
        block.Data = samples + done * channels;
        block.Frames = std::min(blockFrames, sampleFrames - done);
        encoder.EncodeSamples(block);
    }
    encoder.EndEncode();
    return encoder.GetOutputFrameCount();
}

} // namespace korvane
