#include "SystemFront.h"
#include "platform/PosixFile.h"

#include "base/Format.h"
#include "system/DVDRules.h"
#include "system/LPCMPacketizer.h"
#include "system/MultiplexEngine.h"

#include <cmath>
#include <cstdio>

namespace korvane::kvenc {

namespace {

bool Given(const TKvencSettings& s, const char* name) {
    return s.Given.count(name) != 0;
}

bool IsMPEG1Family(int32_t type) {
    return type == MPEGSystemEncoder_StreamType_MPEG1 || type == MPEGSystemEncoder_StreamType_MPEG1_VBR ||
           type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD ||
           type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal;
}

bool IsDiscType(int32_t type) {
    return type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD ||
           type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal ||
           type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
}

// Audio is fed in blocks of this many pictures: often enough that the
// multiplexer never waits long for it, rarely enough to keep the calls cheap.
constexpr int64_t kAudioPictureStep = 10;

} // namespace

bool IsAudioOnly(const TKvencSettings& s) {
    return !s.Demo && s.Input.empty() && !s.AudioInput.empty();
}

void ApplyStreamDefaults(TKvencSettings& s) {
    if (s.Help) return;
    const bool video = s.Demo || !s.Input.empty();
    if (s.DemoAudio && !s.Demo) throw EKvencUsage("--demo-audio needs --demo");
    if (s.DemoAudio && !s.AudioInput.empty())
        throw EKvencUsage("--demo-audio and -a both name the audio: give one of them");
    const bool audio = !s.AudioInput.empty() || !s.Ac3Input.empty() || s.DemoAudio;
    if (!s.SystemType && video && audio)
        s.SystemType = s.VideoType == 1 && !Given(s, "--svcd") ? MPEGSystemEncoder_StreamType_MPEG1
                                                               : MPEGSystemEncoder_StreamType_MPEG2_Program;
    const bool dvd = s.SystemType && *s.SystemType == MPEGSystemEncoder_StreamType_DVD;
    if (s.Lpcm && !dvd) throw EKvencUsage("--lpcm needs --system dvd");
    if (s.Lpcm && s.AudioInput.empty() && !s.Demo) throw EKvencUsage("--lpcm needs audio: give -a or --demo");
    if (!s.SystemType) return;
    const int32_t type = *s.SystemType;
    if (type == MPEGSystemEncoder_StreamType_ElementaryStream) return;

    // A demo system stream carries the test tone unless a WAVE file is given.
    if (s.Demo && s.AudioInput.empty()) s.DemoAudio = true;
    if (video) {
        if (!Given(s, "--video-type")) s.VideoType = IsMPEG1Family(type) ? 1 : 2;
        if (s.Demo && !Given(s, "--demo-size")) {
            if (IsMPEG1Family(type)) {
                s.DemoWidth = 352;
                s.DemoHeight = 240;
            } else if (type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR) {
                s.DemoWidth = 480;
                s.DemoHeight = 480;
            }
        }
        if (type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR) s.SVCD = true;
        if (!Given(s, "--max-bitrate")) {
            if (type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD) s.MaxBitRate = 1150000;
            if (type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR) s.MaxBitRate = 2520000;
            if (dvd) s.MaxBitRate = kDVDMaxVideoBitRate;
        }
        // Disc types get their constant channel rate; other types keep the fixed
        // quantiser, coarse enough for MPEG-1 that the video stays near the rate in
        // its headers and the decoder buffers do not run dry.
        if (!Given(s, "--quantiser") && !Given(s, "--rc")) {
            if (type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD) {
                s.RateControl = "cbr";
                s.BitRate = 1150000;
            } else if (type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR) {
                s.RateControl = "cbr";
                s.BitRate = 2400000;
            } else if (dvd) {
                s.RateControl = "cbr";
                s.BitRate = 6000000;
            } else if (IsMPEG1Family(type)) {
                s.Quantiser = 8;
            }
        }
    }
    if (IsDiscType(type)) {
        // Disc players expect 44.1 kHz Layer II; the Video-CD rate is 224 kbit/s.
        if (!Given(s, "--audio-rate")) s.Audio.OutputRate = 44100;
        if (!Given(s, "--audio-layer")) s.Audio.Layer = 2;
        if (!Given(s, "--audio-bitrate")) s.Audio.BitRateKbps = 224;
    }
    if (dvd) {
        // DVD players take 48 kHz only.
        if (!Given(s, "--audio-rate")) s.Audio.OutputRate = 48000;
        if (!Given(s, "--audio-layer")) s.Audio.Layer = 2;
        if (!Given(s, "--audio-bitrate")) s.Audio.BitRateKbps = 224;
    }
}

void CheckOutputIsNotAnInput(const TKvencSettings& s) {
    for (const std::string* in : {&s.Input, &s.AudioInput, &s.Ac3Input}) {
        if (in->empty() || *in == "-") continue; // standard input is no file of ours
        if (platform::SameFile(*in, s.Output))
            throw ESystemOutputIsInput(Format("The output file %s is the input file %s.", s.Output, *in));
    }
}

TKvencStreams::TKvencStreams(const TKvencSettings& s, TLargeFileStream& output)
    : settings_(s), output_(output), outputName_(s.Output) {
    try {
        Open(s);
    } catch (...) {
        // No destructor runs for a half-built object: the partial output goes here.
        Release();
        platform::DeletePartialOutput(outputName_);
        throw;
    }
}

void TKvencStreams::Open(const TKvencSettings& s) {
    if (!s.AudioInput.empty())
        audioSource_ = OpenWaveSource(s.AudioInput);
    else if (s.DemoAudio)
        audioSource_ = MakeTestTone(s.SystemType == MPEGSystemEncoder_StreamType_DVD ? 48000 : 44100);
    if (audioSource_ && !s.Lpcm)
        audioConfig_ = MakeAudioEncoderConfig(s.Audio, audioSource_->Rate(), audioSource_->Channels());
    if (audioSource_ && s.SystemType == MPEGSystemEncoder_StreamType_DVD) {
        if (s.Lpcm)
            CheckDVDAudio(MPEGStreamKind_LPCM, audioSource_->Rate(), 0);
        else
            CheckDVDAudio(MPEGStreamKind_Audio, audioConfig_.SamplingFrequency, audioConfig_.StreamType + 1);
    }
    const bool plain = !s.SystemType || (*s.SystemType == MPEGSystemEncoder_StreamType_ElementaryStream &&
                                         !audioSource_ && s.Ac3Input.empty());
    if (!plain) {
        TMPEGSystemEncoderConfig config;
        config.StreamType = static_cast<uint8_t>(*s.SystemType);
        system_ = std::make_unique<TMPEGSystemEncoder>(output_, config);
    }
    if (!s.Ac3Input.empty()) {
        if (!system_)
            throw EKvencUsage(
                "--ac3 needs a system stream type that can hold it (--system mpeg2, svcd or dvd)");
        ac3File_ = FileStreamClass()(s.Ac3Input, 0, fmOpenRead | fmShareDenyWrite);
    }
}

TKvencStreams::~TKvencStreams() {
    Release();
    if (!finished_) platform::DeletePartialOutput(outputName_);
}

void TKvencStreams::Release() {
    system_.reset();
    plainVideo_.reset();
    ac3File_.reset();
    video_ = nullptr;
    audio_ = nullptr;
    lpcmInput_ = nullptr;
}

TMPEGVideoEncoder& TKvencStreams::AddVideo(const TMPEGVideoEncoder_Config& config) {
    if (!system_) {
        plainVideo_ = std::make_unique<TMPEGVideoEncoder>(&output_, config);
        video_ = plainVideo_.get();
        return *video_;
    }
    system_->AddVideoEncoder([&](TLargeStream& input) -> std::unique_ptr<TMPEGBaseEncoder> {
        auto encoder = std::make_unique<TMPEGVideoEncoder>(&input, config);
        video_ = encoder.get();
        return encoder;
    });
    return *video_;
}

void TKvencStreams::BeginEncode() {
    begun_ = true;
    if (!system_) {
        if (video_) video_->BeginEncode();
        return;
    }
    // Audio goes in after the video so the streams keep a fixed order.
    if (audioSource_ && settings_.Lpcm) {
        lpcmInput_ = &system_->CreateInput({MPEGStreamKind_LPCM, 0, 0});
        uint8_t header[kStreamedWaveHeaderBytes];
        PutStreamedWaveHeader(header, static_cast<uint32_t>(audioSource_->Rate()),
                              static_cast<uint16_t>(audioSource_->Channels()));
        lpcmInput_->WriteBuffer(header, sizeof header);
    } else if (audioSource_) {
        system_->AddAudioEncoder([&](TLargeStream& input) -> std::unique_ptr<TMPEGBaseEncoder> {
            auto encoder = std::make_unique<TMPEGAudioEncoder>(&input, audioConfig_);
            audio_ = encoder.get();
            return encoder;
        });
    }
    if (ac3File_) system_->AddStream({MPEGStreamKind_DolbyAC3, 0, 0}, *ac3File_);
    system_->BeginEncode();
}

int64_t TKvencStreams::DueSampleFrames(int64_t pictures) const {
    if (!audioSource_ || frameRate_ <= 0) return 0;
    return static_cast<int64_t>(
        std::floor(static_cast<long double>(pictures) * audioSource_->Rate() / frameRate_));
}

void TKvencStreams::FeedAudioUntil(int64_t sampleFrames) {
    while ((audio_ || lpcmInput_) && audioFed_ < sampleFrames) {
        const TPCMBlock block = audioSource_->Read(sampleFrames - audioFed_);
        if (block.Frames <= 0) break;
        if (lpcmInput_)
            WriteLPCM(block);
        else
            audio_->EncodeSamples(block);
        audioFed_ += block.Frames;
    }
}

void TKvencStreams::WriteLPCM(const TPCMBlock& block) {
    // The LPCM input takes 16-bit little-endian WAVE samples.
    const int64_t values = block.Frames * block.Channels;
    if (block.SampleFormat == psfPCM16) {
        lpcmInput_->WriteBuffer(block.Data, static_cast<int32_t>(values * 2));
        return;
    }
    lpcmBuffer_.assign(static_cast<size_t>(values * 2), 0);
    if (block.SampleFormat == psfPCM8) {
        const auto* in = static_cast<const uint8_t*>(block.Data);
        for (int64_t i = 0; i < values; ++i)
            lpcmBuffer_[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(in[i] - 128);
    }
    lpcmInput_->WriteBuffer(lpcmBuffer_.data(), static_cast<int32_t>(lpcmBuffer_.size()));
}

void TKvencStreams::PictureDone(int64_t pictures) {
    if ((audio_ || lpcmInput_) && pictures % kAudioPictureStep == 0)
        FeedAudioUntil(DueSampleFrames(pictures));
}

void TKvencStreams::EndEncode(int64_t pictures) {
    if (!begun_) BeginEncode();
    if (audio_ || lpcmInput_) FeedAudioUntil(audioSource_->Endless() ? DueSampleFrames(pictures) : INT64_MAX);
    if (system_)
        system_->EndEncode();
    else if (video_)
        video_->EndEncode();
    // Counted after the end, which writes the last, partly filled frame.
    if (audio_) audioFrames_ = audio_->GetOutputFrameCount();
    finished_ = true;
}

std::string TKvencStreams::Summary() const {
    if (!system_ && !settings_.SystemType) return std::string();
    std::string text = Format("output=%s system=%s", settings_.Output,
                              SystemStreamTypeName(settings_.SystemType.value_or(0)));
    if (audioSource_ && settings_.Lpcm)
        text += Format(" audio=%s lpcm_samples=%d audio_rate=%d",
                       settings_.AudioInput.empty() ? "tone" : "wave", audioFed_, audioSource_->Rate());
    else if (audioSource_)
        text += Format(" audio=%s audio_frames=%d audio_rate=%d audio_kbps=%d",
                       settings_.AudioInput.empty() ? "tone" : "wave", audioFrames_,
                       audioConfig_.SamplingFrequency, audioConfig_.BitRate / 1000);
    if (ac3File_) text += " ac3=yes";
    if (system_) text += Format(" underflows=%d", system_->GetUnderflowCount());
    return text;
}

} // namespace korvane::kvenc
