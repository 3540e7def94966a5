/*
 * Completes the stream choices after parsing and before the encode run. ApplyStreamDefaults first
 * rejects option pairs that cannot go together and picks a system type when video and audio meet
 * without one. From that type it fills in the video type, demo size, peak rate, rate control and
 * audio format. It touches only options whose long names are missing from Given.
 * CheckOutputIsNotAnInput compares each named input file with the output so the encode never
 * overwrites its own source.
 */
#include "SystemFront.h"
#include "platform/PosixFile.h"

#include "base/Format.h"
#include "system/DVDRules.h"

namespace korvane::kvenc {

namespace {

// Looks up the long name as recorded by the parser, for example "--svcd".
bool Given(const TKvencSettings& s, const char* name) {
    return s.Given.count(name) != 0;
}

// These four types get video type 1 and a 352x240 demo picture.
bool IsMPEG1Family(int32_t type) {
    return type == MPEGSystemEncoder_StreamType_MPEG1 || type == MPEGSystemEncoder_StreamType_MPEG1_VBR ||
           type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD ||
           type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal;
}

// The three Video-CD and Super Video-CD types share the Layer II audio defaults below. DVD is not
// among them and is handled on its own.
bool IsDiscType(int32_t type) {
    return type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD ||
           type == MPEGSystemEncoder_StreamType_MPEG1_VideoCD_Illegal ||
           type == MPEGSystemEncoder_StreamType_MPEG2_SuperVideoCD_VBR;
}

} // namespace

void ApplyStreamDefaults(TKvencSettings& s) {
    // With --help nothing is checked, so a help request is not refused for conflicting options.
    if (s.Help) return;
    const bool video = s.Demo || !s.Input.empty();
    if (s.DemoAudio && !s.Demo) throw EKvencUsage("--demo-audio needs --demo");
    if (s.DemoAudio && !s.AudioInput.empty())
        throw EKvencUsage("--demo-audio and -a both name the audio: give one of them");
    const bool audio = !s.AudioInput.empty() || !s.Ac3Input.empty() || s.DemoAudio;
    // For example, --video-type 1 with -a gives an MPEG-1 system stream; adding --svcd, or leaving
    // the type at 2, gives an MPEG-2 program stream.
    if (!s.SystemType && video && audio)
        s.SystemType = s.VideoType == 1 && !Given(s, "--svcd") ? MPEGSystemEncoder_StreamType_MPEG1
                                                               : MPEGSystemEncoder_StreamType_MPEG2_Program;
    const bool dvd = s.SystemType && *s.SystemType == MPEGSystemEncoder_StreamType_DVD;
    if (s.Lpcm && !dvd) throw EKvencUsage("--lpcm needs --system dvd");
    // An AC-3 input does not count here: LPCM needs a WAVE file or the demo's tone.
    if (s.Lpcm && s.AudioInput.empty() && !s.Demo) throw EKvencUsage("--lpcm needs audio: give -a or --demo");
    if (!s.SystemType) return;
    const int32_t type = *s.SystemType;
    // An elementary stream keeps every option as the user left it.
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
        // Peaks: Video-CD 1150000 bit/s, Super Video-CD 2520000 bit/s, DVD its constant. Other
        // types, including the illegal Video-CD variant, keep the level's maximum.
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
    // The DVD block comes after this one and sets 48 kHz where this block would set 44.1 kHz; the
    // two blocks never both apply.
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
    // Standard input and unnamed inputs are skipped, so only real files are compared with the
    // output.
    for (const std::string* in : {&s.Input, &s.AudioInput, &s.Ac3Input}) {
        if (in->empty() || *in == "-") continue; // standard input is no file of ours
        if (platform::SameFile(*in, s.Output))
            throw ESystemOutputIsInput(Format("The output file %s is the input file %s.", s.Output, *in));
    }
}

} // namespace korvane::kvenc
