/*
 * Turns kvenc's settings into an encode job and runs it. RunKvenc first checks the option
 * combinations. It then scans the YUV4MPEG2 input, or writes a demo clip and test tone into a
 * private folder, builds the video encoder's record with MakeConfig and copies it into the job.
 * Hooks then impose that record on the encoder, feed LPCM and AC-3 to the multiplexer through
 * TExtraStreams, and write reconstructed pictures. After EncodeMPEG it prints statistics. A
 * damaged input still yields a stream of the whole frames, but with a nonzero status.
 */
#include "KvencJob.h"

#include "AudioFront.h"
#include "DemoPattern.h"
#include "RateOptions.h"
#include "SystemFront.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "job/EncodeRun.h"
#include "platform/PosixFile.h"
#include "platform/PrivateFolder.h"
#include "sources/WaveFormat.h"
#include "sources/WaveReader.h"
#include "sources/y4m/Y4MSpool.h"
#include "sources/y4m/Y4MStream.h"
#include "streams/LargeStream.h"
#include "system/DVDRules.h"
#include "system/LPCMPacketizer.h"
#include "system/MPEGSystemEncoder.h"
#include "video/FrameRates.h"
#include "video/MPEGVideoEncoder.h"
#include "video/VideoConfig.h"
#include "video/kernels/FuncSet.h"
#include "video/planning/OverrideList.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <sys/stat.h>

namespace korvane::kvenc {

namespace {

int32_t AspectCodeFor(int videoType, int32_t width, int32_t height, int32_t parNum, int32_t parDen) {
    // With no pixel aspect ratio, MPEG-2 at width 720 gets code 2 and everything else gets 1.
    if (parNum <= 0 || parDen <= 0) return videoType == 2 && width == 720 ? 2 : 1;
    if (videoType == 2) {
        if (parNum == parDen) return 1;
        // The display aspect is width*parNum / (height*parDen), and the nearest of 4:3, 16:9 and
        // 2.21 gives code 2, 3 or 4. For example, 720x480 with 10:11 pixels gives 7200/5280, about
        // 1.364, which is nearest 4:3, so the code is 2.
        const double dar = static_cast<double>(width) * parNum / (static_cast<double>(height) * parDen);
        const double ratios[3] = {4.0 / 3.0, 16.0 / 9.0, 2.21};
        int best = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(ratios[i] - dar) < std::fabs(ratios[best] - dar)) best = i;
        return best + 2;
    }
    // MPEG-1 carries the pel aspect ratio (pixel height / width).
    static const double pel[14] = {1.0,    0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
                                   0.9157, 0.9815, 1.0255, 1.0695, 1.0950, 1.1575, 1.2015};
    // The pel value is parDen/parNum, and the nearest table entry's index plus one is the code;
    // ties keep the lower index. For example, 10:11 gives 1.1, which is nearest 1.0950 at index
    // 11, so the code is 12.
    const double value = static_cast<double>(parDen) / parNum;
    int best = 0;
    for (int i = 1; i < 14; ++i)
        if (std::fabs(pel[i] - value) < std::fabs(pel[best] - value)) best = i;
    return best + 1;
}

// Picks profile and level for MPEG-2 unless the user named them.
void ChooseProfileLevel(const TKvencSettings& s, TMPEGVideoEncoder_Config& c, bool interlaced) {
    // Only the low 16 bits of FrameRate are looked up as the rate code.
    const long double rate = FrameRateCodeRate(c.FrameRate & 0xFFFF);
    // An explicit profile wins. Otherwise DC_prec 3 picks High, and 4:2:2 picks 422 when it fits
    // 720x576 at up to 30 fps and High beyond that. Everything else gets Main.
    if (s.Profile)
        c.Profile = *s.Profile;
    else if (c.DC_prec == 3)
        c.Profile = MPEGVideoEncoder_Profile_High;
    else if (c.YUVFormat == MPEGVideoEncoder_YUVFormat_422)
        c.Profile = c.Width <= 720 && c.Height <= 576 && rate <= 30 ? MPEGVideoEncoder_Profile_422
                                                                    : MPEGVideoEncoder_Profile_High;
    else
        c.Profile = MPEGVideoEncoder_Profile_Main;
    if (s.Level) {
        c.Level = *s.Level;
        return;
    }
    // High stays as the level when no level in the loop fits.
    c.Level = MPEGVideoEncoder_Level_High;
    const int32_t order[4] = {MPEGVideoEncoder_Level_Low, MPEGVideoEncoder_Level_Main,
                              MPEGVideoEncoder_Level_High1440, MPEGVideoEncoder_Level_High};
    // Width is rounded up to 16, and height to 32 when interlaced or 16 otherwise. For example,
    // progressive 1920x1080 counts as 1920x1088 when checked against the luma sample rate.
    const int64_t w16 = (c.Width + 15) / 16 * 16;
    const int64_t h = interlaced ? (c.Height + 31) / 32 * 32 : (c.Height + 15) / 16 * 16;
    // The lowest level that holds the picture and the bit rates asked for.
    const int64_t asked = std::max(s.MaxBitRate.value_or(0), s.BitRate.value_or(0));
    for (int32_t level : order) {
        // Levels the profile does not accept are skipped, and the first level that fits is taken.
        if (!MPEGVideoProfileLevelAccepted(c.Profile, level)) continue;
        const TMPEGVideoLevelLimits& l = *MPEGVideoLevelLimits(level);
        if (c.Width <= l.MaxWidth && c.Height <= l.MaxHeight && (rate <= 30 || l.RatesAbove30) &&
            static_cast<long double>(w16 * h) * rate <= l.MaxLumaSampleRate &&
            asked <= int64_t{l.MaxMbitPerSecond} * 1000000) {
            c.Level = level;
            return;
        }
    }
}

// The video encoder's parameter record for the settings and the input's header.
TMPEGVideoEncoder_Config MakeConfig(const TKvencSettings& s, const TY4MHeader& in) {
    TMPEGVideoEncoder_Config c;
    c.StreamType = s.VideoType == 1 ? MPEGVideoEncoder_StreamType_MPEG1 : MPEGVideoEncoder_StreamType_MPEG2;
    c.Width = in.Width;
    c.Height = in.Height;
    // An explicit chroma option wins. Otherwise MPEG-1 is given 1 and MPEG-2 takes the input's
    // chroma.
    c.YUVFormat = s.Chroma ? *s.Chroma : (s.VideoType == 1 ? 1 : in.Chroma);
    // DC precision is given in bits and stored as bits minus 8; for example, 10 bits becomes 2.
    c.DC_prec = s.DCPrecision - 8;
    if (s.EncodeMode)
        c.VideoEncodeMode = *s.EncodeMode;
    else if (s.VideoType == 2 && (in.Interlace == 't' || in.Interlace == 'b'))
        c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Interlace;
    else
        c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    // Only 'b' makes the bottom field first; any other value, progressive included, sets top
    // first.
    c.TopFieldFirst = in.Interlace == 'b' ? 0 : 1;
    // The frame rate is an explicit code, else the selectable rate closest to the input's, else
    // code 4 when the header has no rate.
    if (s.FrameRate)
        c.FrameRate = *s.FrameRate;
    else if (in.RateNum > 0)
        c.FrameRate = SelectableFrameRateFor(static_cast<long double>(in.RateNum) / in.RateDen);
    else
        c.FrameRate = 4;
    c.AspectRatio =
        s.Aspect ? *s.Aspect : AspectCodeFor(s.VideoType, in.Width, in.Height, in.AspectNum, in.AspectDen);
    // Disc-authoring tools read the television system from the display extension.
    if (s.SystemType == MPEGSystemEncoder_StreamType_DVD)
        c.VideoFormat = c.FrameRate == kDVDFrameRatePAL ? 1 : 2;
    // CQ is only the starting mode; ApplyRateControlOptions runs at the end and may replace it.
    c.RateControlMode = MPEGVideoEncoder_RateControlMode_CQ;
    c.GOP_I_FrameCount = s.GopI;
    c.GOP_P_FrameCount = s.GopP;
    c.GOP_B_FrameCount = s.GopB;
    c.GOP_SeqHeaderInterval = s.SeqInterval;
    c.GOP_BitStreamForEdit = s.ClosedGop;
    c.UseFloatDCT = s.FloatDCT;
    c.MotionSearchSpeed = s.MotionSpeed;
    c.Tune = s.Tune;
    c.MotionSearch_AlwaysHalfPel = s.AlwaysHalfPel;
    c.MotionSearch_FullPelOnly = s.FullPelOnly;
    c.SuperVideoCD = s.SVCD;
    c.EnableVideoPipeline = s.Pipeline;
    c.AnalyzeThreadCount = s.AnalyzeThreads;
    c.SceneChangeDetection = s.SceneChange;
    // When a comment is given, a non-empty one is followed by two CRLF pairs and then the fixed
    // credit line; an empty comment leaves just the credit line.
    if (s.Comment) {
        c.UserDataText = *s.Comment;
        if (!c.UserDataText.empty()) c.UserDataText += "\r\n\r\n";
        c.UserDataText += "encoded by Korvane b12e";
    }
    // Auto_Inv32Pulldown counts as interlaced here, which makes the level search round the height
    // to 32.
    const bool interlaced = c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Interlace ||
                            c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Auto_Inv32Pulldown;
    if (c.StreamType == MPEGVideoEncoder_StreamType_MPEG2) ChooseProfileLevel(s, c, interlaced);
    // MPEG-1's peak defaults to 1856000. MPEG-2 uses the chosen level's Mbit/s limit, or 15000000
    // when the level has no limits entry. --max-bitrate overrides either, and the result is
    // clamped to INT32_MAX.
    int64_t peak = 1856000;
    if (c.StreamType == MPEGVideoEncoder_StreamType_MPEG2) {
        const TMPEGVideoLevelLimits* l = MPEGVideoLevelLimits(c.Level);
        peak = l ? int64_t{l->MaxMbitPerSecond} * 1000000 : 15000000;
    }
    if (s.MaxBitRate) peak = *s.MaxBitRate;
    c.MaxBitRate = static_cast<int32_t>(std::min<int64_t>(peak, INT32_MAX));
    // Average equal to peak and minimum 0 are the defaults that ApplyRateControlOptions sees and
    // may change, so it has to run last.
    c.BitRate = c.MaxBitRate;
    c.MinBitRate = 0;
    ApplyRateControlOptions(s, c);
    return c;
}

// The job's video settings from the encoder's record, so that the job describes
// the stream (size, rate, modes and rates) as a saved project would.
void SetVideoSettings(TMPEGVideoConfig& v, const TMPEGVideoEncoder_Config& c) {
    v.StreamType = c.StreamType == MPEGVideoEncoder_StreamType_MPEG1 ? cfg::VideoStreamType::MPEG1
                                                                     : cfg::VideoStreamType::MPEG2;
    v.Width = c.Width;
    v.Height = c.Height;
    v.YUVFormat = c.YUVFormat;
    v.DC_prec = c.DC_prec;
    v.VideoEncodeMode = static_cast<cfg::VideoEncodeMode>(c.VideoEncodeMode);
    v.FrameRate = c.FrameRate;
    v.AspectRatio = c.AspectRatio;
    v.RateControlMode = static_cast<cfg::RateControlMode>(c.RateControlMode);
    v.MaxBitRate = c.MaxBitRate;
    v.CBR_BitRate = c.BitRate;
    v.VBR_AvgBitRate = c.BitRate;
    // One rate fills the fields of every rate control mode, so the job describes the same rates
    // whichever mode it is read in.
    v.VBR_MaxBitRate = v.MVBR_MaxBitRate = v.AVBR_MaxBitRate = v.CQ_MaxBitRate = c.MaxBitRate;
    v.VBR_MinBitRate = v.MVBR_MinBitRate = v.AVBR_MinBitRate = v.CQ_MinBitRate = c.MinBitRate;
    v.VBR_EnablePadding = v.MVBR_EnablePadding = v.AVBR_EnablePadding = v.CQ_EnablePadding = c.EnablePadding;
    v.AVBR_Quality = v.CQ_Quality = c.Quality;
    v.VBVBufferSize = c.VBVBufferSize;
    v.GOP_SeqHeaderInterval = c.GOP_SeqHeaderInterval;
    v.GOP_I_FrameCount = c.GOP_I_FrameCount;
    v.GOP_P_FrameCount = c.GOP_P_FrameCount;
    v.GOP_B_FrameCount = c.GOP_B_FrameCount;
    v.GOP_BitStreamForEdit = c.GOP_BitStreamForEdit;
    v.Profile = c.Profile;
    v.Level = c.Level;
    v.VideoFormat = c.VideoFormat;
    v.MotionSearchSpeed = static_cast<cfg::MotionSearchSpeed>(c.MotionSearchSpeed);
    v.MotionSearch_AlwaysHalfPel = c.MotionSearch_AlwaysHalfPel;
    v.UseFloatDCT = c.UseFloatDCT;
    v.VideoTune =
        c.Tune == MPEGVideoEncoder_Tune_Reference ? cfg::VideoTune::Reference : cfg::VideoTune::Default;
}

void SetAudioSettings(TMPEGAudioConfig& a, const TMPEGAudioEncoderConfig& c) {
    a.StreamType = static_cast<cfg::AudioStreamType>(c.StreamType);
    a.SamplingFrequency = c.SamplingFrequency;
    a.ChannelMode = c.ChannelMode;
    a.BitRate = c.BitRate;
    a.CalcCRC = c.CalcCRC;
    a.OriginalFlag = c.OriginalFlag;
    a.CopyrightFlag = c.CopyrightFlag;
    a.PrivateFlag = c.PrivateFlag;
    a.EmphasisType = c.EmphasisType;
}

// An override line of the list file as an item of the job's per-frame list.
TMPEGEncodeJob_Source_Video_ForceIPictItem JobOverride(const TVideoOverrideItem& in) {
    TMPEGEncodeJob_Source_Video_ForceIPictItem out;
    // The frame number and bit rate are clamped to 0..INT32_MAX to fit the job's 32-bit fields.
    out.FrameNumber = static_cast<int32_t>(std::clamp<int64_t>(in.FrameNumber, 0, INT32_MAX));
    out.ForcePictType = in.ForcePictType;
    out.PictType = static_cast<cfg::PictType>(in.PictType);
    out.BitRate = static_cast<int32_t>(std::clamp<int64_t>(in.BitRate, 0, INT32_MAX));
    out.BitRateType = static_cast<cfg::RateControlMode>(in.BitRateType);
    out.IPStillImage = in.IPStillImage;
    out.FrameQuality = in.FrameQuality;
    out.NewGroup = in.NewGroup;
    out.ForceQuantizeMatrix = in.ForceQuantizeMatrix;
    out.QuantizeMatrix_Intra = in.IntraMatrix;
    out.QuantizeMatrix_NonIntra = in.NonIntraMatrix;
    out.ForceMotionSearchType = in.ForceMotionSearchType;
    out.MotionSearchType = static_cast<cfg::MotionSearchSpeed>(in.MotionSearchType);
    return out;
}

// A new file for writing in the private folder (created exclusively).
std::FILE* CreateFile(const std::string& path) {
    // The "x" mode fails when the file already exists, so nothing already in the folder is
    // replaced. The text for errno goes into the message.
    std::FILE* f = std::fopen(path.c_str(), "wbx");
    if (!f) throw std::runtime_error(Format("cannot create '%s': %s", path, std::strerror(errno)));
    return f;
}

// Closes the file when the scope ends, including when a write throws. A null pointer is left
// alone.
struct TFileCloser {
    std::FILE* f;
    ~TFileCloser() {
        if (f) std::fclose(f);
    }
};

void WriteAll(std::FILE* f, const void* data, size_t size, const std::string& path) {
    // A zero-size write makes no fwrite call.
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        throw std::runtime_error(Format("cannot write '%s': %s", path, std::strerror(errno)));
}

void Finish(TFileCloser& file, const std::string& path) {
    // Taking the pointer out first means the destructor will not close the file a second time.
    // fclose flushes buffered data, so its failure is reported as a write failure.
    std::FILE* f = file.f;
    file.f = nullptr;
    if (std::fclose(f) != 0)
        throw std::runtime_error(Format("cannot write '%s': %s", path, std::strerror(errno)));
}

// frames pictures of the demo pattern as a YUV4MPEG2 file at 29.97 fps.
void WriteDemoClip(const std::string& path, int32_t width, int32_t height, int32_t chroma, int64_t frames) {
    TFileCloser out{CreateFile(path)};
    // 30000:1001 is the 29.97 fps rate, "Ip" marks progressive frames, and chroma 1 is written as
    // 420jpeg while any other value is written as 422.
    const std::string header =
        Format("YUV4MPEG2 W%d H%d F30000:1001 Ip C%s\n", width, height, chroma == 1 ? "420jpeg" : "422");
    WriteAll(out.f, header.data(), header.size(), path);
    std::vector<uint8_t> planes;
    for (int64_t n = 0; n < frames; ++n) {
        // Each frame is the line "FRAME\n" followed by the tightly packed planes from
        // DrawDemoFrame.
        WriteAll(out.f, "FRAME\n", 6, path);
        DrawDemoFrame(planes, width, height, chroma, n);
        WriteAll(out.f, planes.data(), planes.size(), path);
    }
    Finish(out, path);
}

// sampleFrames of the test tone as a 16-bit PCM WAVE file.
void WriteToneWave(const std::string& path, int32_t rate, int64_t sampleFrames) {
    constexpr int channels = 2;
    const int64_t dataBytes = sampleFrames * channels * 2;
    // The size is checked before the 32-bit RIFF and data lengths below are written.
    if (!WaveDataFits(dataBytes)) throw std::runtime_error("the test tone would not fit a WAVE file");
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    // This is a 44-byte header: the RIFF length is 36 + data bytes, then a 16-byte fmt chunk with
    // format 1, the channels and the rate. The byte rate is rate*4 and the block align 4, with 16
    // bits per sample, followed by the data chunk's length. For example, 48000 Hz gives a byte
    // rate of 192000.
    PutLE<uint32_t>(h + 4, static_cast<uint32_t>(36 + dataBytes));
    PutLE<uint32_t>(h + 16, 16);
    PutLE<uint16_t>(h + 20, 1);
    PutLE<uint16_t>(h + 22, channels);
    PutLE<uint32_t>(h + 24, static_cast<uint32_t>(rate));
    PutLE<uint32_t>(h + 28, static_cast<uint32_t>(rate * channels * 2));
    PutLE<uint16_t>(h + 32, channels * 2);
    PutLE<uint16_t>(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    PutLE<uint32_t>(h + 40, static_cast<uint32_t>(dataBytes));
    TFileCloser out{CreateFile(path)};
    WriteAll(out.f, h, sizeof h, path);
    std::unique_ptr<TKvencAudioSource> tone = MakeTestTone(rate, channels);
    // The tone hands out at most 65536 frames per Read, so the loop runs until all sampleFrames
    // are written.
    for (int64_t done = 0; done < sampleFrames;) {
        const TPCMBlock block = tone->Read(sampleFrames - done);
        WriteAll(out.f, block.Data, static_cast<size_t>(block.Frames) * channels * 2, path);
        done += block.Frames;
    }
    Finish(out, path);
}

// Audio the run does not encode itself: 16-bit LPCM for DVD, fed after every
// tenth picture like the encoded sound of earlier releases, and an AC-3 stream.
class TExtraStreams {
public:
    // Keeps a reference to the settings, so these must outlive the object. frameRate is the
    // stream's picture rate used to pace the LPCM.
    TExtraStreams(const TKvencSettings& s, long double frameRate) : s_(s), frameRate_(frameRate) {}

    // LPCM is checked against the DVD rules only for DVD. The AC-3 file is opened here, so a
    // missing file fails before the run.
    void Open(std::unique_ptr<TKvencAudioSource> lpcm) {
        lpcm_ = std::move(lpcm);
        if (lpcm_ && s_.SystemType == MPEGSystemEncoder_StreamType_DVD)
            CheckDVDAudio(MPEGStreamKind_LPCM, lpcm_->Rate(), 0);
        if (!s_.Ac3Input.empty()) ac3_ = FileStreamClass()(s_.Ac3Input, 0, fmOpenRead | fmShareDenyWrite);
    }
    bool Any() const { return lpcm_ || ac3_; }

    // The LPCM input is created in the multiplexer and gets the streamed WAVE header first; Write
    // later appends the samples after it. The AC-3 stream is added from the open file.
    void Add(TMPEGSystemEncoder& system) {
        if (lpcm_) {
            input_ = &system.CreateInput({MPEGStreamKind_LPCM, 0, 0});
            uint8_t header[kStreamedWaveHeaderBytes];
            PutStreamedWaveHeader(header, static_cast<uint32_t>(lpcm_->Rate()),
                                  static_cast<uint16_t>(lpcm_->Channels()));
            input_->WriteBuffer(header, sizeof header);
        }
        if (ac3_) system.AddStream({MPEGStreamKind_DolbyAC3, 0, 0}, *ac3_);
    }
    // Before picture frame: the sound of the pictures already coded, every ten.
    void BeforePicture(int64_t frame) {
        // Feeds only at pictures 10, 20 and so on, never at picture 0, up to the sound of the
        // pictures before this one.
        if (input_ && frame > 0 && frame % 10 == 0) FeedUntil(Due(frame));
    }
    void End(int64_t frames) {
        // The endless tone is cut at the sound of every picture coded, while a file is fed up to
        // its end.
        if (input_) FeedUntil(lpcm_->Endless() ? Due(frames) : INT64_MAX);
    }
    int64_t Fed() const { return fed_; }
    int32_t Rate() const { return lpcm_ ? lpcm_->Rate() : 0; }
    bool HasAc3() const { return ac3_ != nullptr; }

private:
    int64_t Due(int64_t pictures) const {
        // With no frame rate nothing is due. Otherwise due = floor(pictures * rate / frameRate);
        // for example, 10 pictures at 48000 Hz and 30000/1001 fps gives 16016.
        if (frameRate_ <= 0) return 0;
        return static_cast<int64_t>(
            std::floor(static_cast<long double>(pictures) * lpcm_->Rate() / frameRate_));
    }
    void FeedUntil(int64_t sampleFrames) {
        while (fed_ < sampleFrames) {
            const TPCMBlock block = lpcm_->Read(sampleFrames - fed_);
            // An empty block, for example at the end of a file, ends the loop before the target is
            // reached.
            if (block.Frames <= 0) break;
            Write(block);
            fed_ += block.Frames;
        }
    }
    // The LPCM input takes 16-bit little-endian WAVE samples.
    void Write(const TPCMBlock& block) {
        const int64_t values = block.Frames * block.Channels;
        if (block.SampleFormat == psfPCM16) {
            input_->WriteBuffer(block.Data, static_cast<int32_t>(values * 2));
            return;
        }
        // An 8-bit unsigned sample becomes a 16-bit value with a low byte of 0 and a high byte of
        // sample - 128. For example, 200 becomes 72*256 = 18432, and 0 becomes -32768.
        buffer_.assign(static_cast<size_t>(values * 2), 0);
        const auto* in = static_cast<const uint8_t*>(block.Data);
        for (int64_t i = 0; i < values; ++i)
            buffer_[static_cast<size_t>(2 * i + 1)] = static_cast<uint8_t>(in[i] - 128);
        input_->WriteBuffer(buffer_.data(), static_cast<int32_t>(buffer_.size()));
    }

    // A reference: the settings must outlive this object.
    const TKvencSettings& s_;
    long double frameRate_;
    std::unique_ptr<TKvencAudioSource> lpcm_;
    std::unique_ptr<TLargeFileStream> ac3_;
    TLargeStream* input_ = nullptr; // owned by the multiplexer
    std::vector<uint8_t> buffer_;
    // The count of sample frames already written to the LPCM input.
    int64_t fed_ = 0;
};

// The header and the whole frames of a YUV4MPEG2 file up to the first damage,
// whose cause goes to damage (empty when the file is whole).
struct TY4MScan {
    TY4MHeader Header;
    int64_t Frames = 0;
    std::string Damage;
};

// Counts whole frames by seeking over each frame's data without reading it. The file's size is
// taken once from fstat. A bad frame line, or a frame shorter than the header's frame size, stops
// the scan and records Damage. A failed seek stops it without recording any Damage.
TY4MScan ScanY4M(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error(Format("cannot open input file '%s': %s", path, std::strerror(errno)));
    TFileCloser closer{f};
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) throw EY4MError("cannot read '" + path + "'");
    TY4MReader reader(f);
    TY4MScan scan;
    scan.Header = reader.Header();
    const int64_t frameBytes = static_cast<int64_t>(scan.Header.FrameBytes());
    for (;;) {
        try {
            if (!reader.SkipFrameLine()) break;
        } catch (const EY4MError& e) {
            scan.Damage = e.what();
            break;
        }
        const int64_t at = ftello(f);
        // A failing ftello, or fewer than frameBytes left in the file, records damage at the
        // 1-based number of the frame being read, along with the bytes present.
        if (at < 0 || frameBytes > st.st_size - at) {
            scan.Damage = Format("the input ends inside frame %d (%d of %d bytes)", scan.Frames + 1,
                                 std::max<int64_t>(0, st.st_size - at), frameBytes);
            break;
        }
        ++scan.Frames;
        if (fseeko(f, static_cast<off_t>(at + frameBytes), SEEK_SET) != 0) break;
    }
    return scan;
}

std::string OutputName(const std::string& name) {
    // The run wants a folder in the name; a bare name is in the current folder.
    return name.find('/') == std::string::npos ? "./" + name : name;
}

} // namespace

int RunKvenc(const TKvencSettings& s) {
    // There is video with --demo or a named input, and WAVE-type audio with an audio file or the
    // demo tone. This holds for LPCM as well.
    const bool video = s.Demo || !s.Input.empty();
    const bool lpcm = s.Lpcm;
    const bool waveAudio = !s.AudioInput.empty() || s.DemoAudio;
    // Counting video, WAVE or tone audio, and AC-3, more than one of them is refused for an
    // elementary stream.
    if (s.SystemType == MPEGSystemEncoder_StreamType_ElementaryStream &&
        (int{video} + int{waveAudio} + int{!s.Ac3Input.empty()}) > 1)
        throw EKvencUsage("--system none writes an elementary stream, which holds a single stream: name a "
                          "system stream type for video with audio");
    // AC-3 also needs a system type to be named, and one other than elementary.
    if (!s.Ac3Input.empty() &&
        (!s.SystemType || *s.SystemType == MPEGSystemEncoder_StreamType_ElementaryStream))
        throw EKvencUsage("--ac3 needs a system stream type that can hold it (--system mpeg2, svcd or dvd)");
    // Two-pass VBR on standard input is refused because the input is read twice.
    if (video && !s.Demo && s.Input == "-" && UsesRateControl(s) && *s.RateControl == "vbr2pass")
        throw EKvencUsage("two-pass VBR reads its input twice: give an input file, not standard input");
    CheckOutputIsNotAnInput(s);

    // Holds the demo clip and the test tone written below; the job reads them from here.
    platform::TPrivateFolder temp("");
    TMPEGEncodeJob job;
    TEncodeRunOptions options;
    TMPEGVideoEncoder_Config config;
    long double frameRate = 0;
    std::string videoFile;
    TY4MScan scan;
    if (video) {
        TY4MHeader header;
        if (s.Demo) {
            // The demo header is progressive 4:2:0 at 30000/1001 fps, at the size asked for.
            header.Width = s.DemoWidth;
            header.Height = s.DemoHeight;
            header.RateNum = 30000;
            header.RateDen = 1001;
            header.Chroma = 1;
        } else {
            // Standard input or a pipe: the source's own copy in the process's private folder.
            videoFile = Y4MSpooledFile(s.Input);
            scan = ScanY4M(videoFile);
            header = scan.Header;
        }
        // The record and its checks come before any file is written, so bad settings fail early.
        config = MakeConfig(s, header);
        // The encoder's own checks, before any file is made.
        ValidateVideoConfig(config);
        if (s.SystemType == MPEGSystemEncoder_StreamType_DVD) CheckDVDVideoConfig(config);
        frameRate = FrameRateValueRate(config.FrameRate);
        if (s.Demo) {
            videoFile = temp.Path() + "demo.y4m";
            // The demo clip has --frames pictures, or 60 when that is negative, with chroma taken
            // from the config.
            WriteDemoClip(videoFile, header.Width, header.Height, config.YUVFormat,
                          s.MaxFrames >= 0 ? s.MaxFrames : 60);
        } else if (header.RateNum > 0) {
            const long double rate = static_cast<long double>(header.RateNum) / header.RateDen;
            // Each input frame would turn into hundreds of pictures: surely a broken header.
            if (frameRate / rate > 100)
                throw std::runtime_error(
                    Format("the input's frame rate (%.6g fps) is too low for the stream's "
                           "frame rate",
                           static_cast<double>(rate)));
        }
        // With no whole frame at all the run fails here. Damage after at least one whole frame is
        // reported when the run ends.
        if (scan.Frames == 0 && !scan.Damage.empty()) throw EY4MError(scan.Damage);
        SetVideoSettings(job.MPEG.Video, config);
        TMPEGEncodeJob_Source_Video& source = job.FirstSource().Video;
        source.SourceFileName = videoFile;
        source.TopFieldFirst = config.TopFieldFirst != 0;
        // kvenc's scene-change test is the encoder's own (--scene-change).
        source.AutoForceIPict = false;
        // The input's pictures are the stream's pictures: no fitting to the aspect ratio.
        source.ImageArrange.ArrangeType = jobenum::ImageArrangeType::FullScreen;
        // The whole frames before a damage, at most --frames of them.
        const int64_t limit = scan.Damage.empty() ? s.MaxFrames
                              : s.MaxFrames >= 0  ? std::min(s.MaxFrames, scan.Frames)
                                                  : scan.Frames;
        // The demo clip already holds exactly the frames wanted, so it gets no range.
        if (limit >= 0 && !s.Demo) {
            // The source's own frames 0 .. N-1 (the range's end is inclusive).
            const long double rate = header.RateNum > 0
                                         ? static_cast<long double>(header.RateNum) / header.RateDen
                                         : 30000.0L / 1001;
            source.SourceRange.Enabled = true;
            source.SourceRange.StartTime = 0;
            // EndTime is the start of the last frame kept, because the end is inclusive. For
            // example, 100 frames at 25 fps gives 99/25 = 3.96 s.
            source.SourceRange.EndTime = static_cast<long double>(limit - 1) / rate;
        }
        if (!s.Overrides.empty()) {
            TVideoOverrideList overrides;
            overrides.LoadFromFile(s.Overrides);
            // Forced pictures are enabled only when the list has items.
            source.EnableForceIPict = overrides.Size() > 0;
            for (const TVideoOverrideItem& item : overrides.Items())
                source.ForceIPict.Add().Assign(JobOverride(item));
        }
    }

    // The sound: a WAVE file or the test tone (as long as the pictures) for the
    // run's audio encoder, or the same as LPCM fed by the hooks below.
    TExtraStreams extra(s, frameRate);
    std::string audioFile = s.AudioInput;
    std::unique_ptr<TKvencAudioSource> lpcmSource;
    if (s.DemoAudio) {
        // The test tone uses 48000 Hz for DVD and 44100 Hz otherwise, and lasts as long as the
        // pictures.
        const int32_t rate = s.SystemType == MPEGSystemEncoder_StreamType_DVD ? 48000 : 44100;
        const int64_t pictures = s.MaxFrames >= 0 ? s.MaxFrames : 60;
        if (lpcm) {
            lpcmSource = MakeTestTone(rate);
        } else {
            audioFile = temp.Path() + "tone.wav";
            // For example, 60 pictures at 44100 Hz and 30000/1001 fps gives floor(88288.2) = 88288
            // sample frames.
            WriteToneWave(
                audioFile, rate,
                static_cast<int64_t>(std::floor(static_cast<long double>(pictures) * rate / frameRate)));
        }
    } else if (lpcm) {
        lpcmSource = OpenWaveSource(s.AudioInput);
        // With LPCM the sound goes through TExtraStreams, so clearing the name keeps the run's own
        // audio encoder out.
        audioFile.clear();
    }
    // Opened even without LPCM, so that an AC-3 file is still opened.
    extra.Open(std::move(lpcmSource));
    TMPEGAudioEncoderConfig audioConfig;
    if (!audioFile.empty()) {
        // The WAVE file is opened only for its format, which sets the encoder's rate and channels.
        TWaveFileReader wave(audioFile);
        CheckEncodableWave(wave.Format());
        audioConfig = MakeAudioEncoderConfig(s.Audio, static_cast<int32_t>(wave.Format().SamplesPerSec),
                                             wave.Format().Channels);
        if (s.SystemType == MPEGSystemEncoder_StreamType_DVD)
            CheckDVDAudio(MPEGStreamKind_Audio, audioConfig.SamplingFrequency, audioConfig.StreamType + 1);
        SetAudioSettings(job.MPEG.Audio, audioConfig);
        job.FirstSource().Audio.SourceFileName = audioFile;
    }

    const bool system = s.SystemType && *s.SystemType != MPEGSystemEncoder_StreamType_ElementaryStream;
    const bool audio = !audioFile.empty();
    if (system) job.MPEG.System.StreamType = static_cast<cfg::SystemStreamType>(*s.SystemType);
    // Audio here means only the run's own encoded audio; LPCM and AC-3 fed through the hooks do
    // not change the output type.
    job.MPEG.OutputStreamType =
        video && audio ? cfg::OutputStreamType::System_VideoAudio
        : video        ? (system ? cfg::OutputStreamType::System_VideoOnly : cfg::OutputStreamType::VideoOnly)
        : system       ? cfg::OutputStreamType::System_AudioOnly
                       : cfg::OutputStreamType::AudioOnly;
    job.OutputFileName = OutputName(s.Output);
    // The output's folder must already exist.
    if (!platform::DirectoryExists(platform::FolderOf(job.OutputFileName)))
        throw std::runtime_error(Format("File %s can not be created.", s.Output));

    options.TempFolderName = "";
    options.Overwrite = true; // kvenc replaces its output as it always did
    if (s.Verbose) options.OnLog = [](const std::string& line) { std::cerr << line << "\n"; };
    // Replaces the video record the run derives from the job with MakeConfig's record. config is
    // captured by reference and outlives EncodeMPEG.
    options.OnVideoParameters = [&config](TMPEGVideoEncoder_Config& c) { c = config; };
    std::FILE* reconFile = nullptr;
    TFileCloser reconCloser{nullptr};
    if (video) {
        if (!s.Recon.empty()) {
            reconFile = reconCloser.f = std::fopen(s.Recon.c_str(), "wb");
            if (!reconFile)
                throw std::runtime_error(Format("cannot create '%s': %s", s.Recon, std::strerror(errno)));
            options.PreviewFrequency = 1;
            // Each reconstructed picture is written tightly packed at display * frameBytes, so the
            // file ends up in display order. For example, 720x480 4:2:0 gives 518400 bytes per
            // picture. A failed seek drops that picture.
            options.OnPreview = [reconFile, &config](const TMPEGVideoEncoder_YUVImage& image,
                                                     int64_t display) {
                const int32_t w = config.Width, h = config.Height;
                const int32_t ch = config.YUVFormat == 1 ? h / 2 : h;
                // Pictures arrive in coded order; each goes to its display position.
                const int64_t frameBytes = int64_t{w} * h + 2 * int64_t{w / 2} * ch;
                if (fseeko(reconFile, static_cast<off_t>(display * frameBytes), SEEK_SET) != 0) return;
                for (int32_t r = 0; r < h; ++r)
                    std::fwrite(image.YRow(r), 1, w, reconFile);
                for (int32_t r = 0; r < ch; ++r)
                    std::fwrite(image.CbRow(r), 1, w / 2, reconFile);
                for (int32_t r = 0; r < ch; ++r)
                    std::fwrite(image.CrRow(r), 1, w / 2, reconFile);
            };
        }
        // A fixed quantiser is set when no rate control option is given. SetPreviewsPerGOP(0) goes
        // with PreviewFrequency 1 whenever a recon file is asked for.
        const bool fixed = !UsesRateControl(s);
        const bool everyPreview = !s.Recon.empty();
        options.OnVideoEncoder = [fixed, everyPreview, q = s.Quantiser](TMPEGVideoEncoder& encoder) {
            if (fixed) encoder.SetFixedQuantiser(q);
            if (everyPreview) encoder.SetPreviewsPerGOP(0);
        };
    }
    // The hooks are installed only when there is LPCM or AC-3. They capture extra by reference,
    // and it lives until RunKvenc returns.
    if (extra.Any()) {
        options.OnSystemEncoder = [&extra](TMPEGSystemEncoder& system) { extra.Add(system); };
        options.OnFrame = [&extra](int64_t frame) { extra.BeforePicture(frame); };
        options.OnSystemEnd = [&extra](TMPEGSystemEncoder&, int64_t frames) { extra.End(frames); };
    }

    const auto start = std::chrono::steady_clock::now();
    const TEncodeRunResult result = EncodeMPEG(job, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Finish reports a failed close of the recon file; otherwise reconCloser closes it when the
    // function returns.
    if (reconCloser.f) Finish(reconCloser, s.Recon);
    // A damaged input keeps the stream of the frames before the damage, and fails.
    const int status = scan.Damage.empty() || (s.MaxFrames >= 0 && s.MaxFrames <= scan.Frames) ? 0 : 1;
    if (status != 0) std::cerr << "kvenc: " << scan.Damage << "\n";
    // Without --stats only the status comes back.
    if (!s.Stats) return status;

    std::string summary;
    if (system) {
        summary = Format("output=%s system=%s", s.Output, SystemStreamTypeName(*s.SystemType));
        // "tone" is reported whenever no audio file was named.
        const char* kind = s.AudioInput.empty() ? "tone" : "wave";
        if (lpcm)
            summary += Format(" audio=%s lpcm_samples=%d audio_rate=%d", kind, extra.Fed(), extra.Rate());
        else if (audio)
            summary += Format(" audio=%s audio_frames=%d audio_rate=%d audio_kbps=%d", kind,
                              result.AudioFrames, audioConfig.SamplingFrequency, audioConfig.BitRate / 1000);
        if (extra.HasAc3()) summary += " ac3=yes";
        summary += Format(" underflows=%d", result.SystemUnderflows);
    }
    if (!video) {
        if (system) {
            std::cout << summary << Format(" bytes=%d", result.OutputBytes) << std::endl;
        } else {
            const long double samples =
                static_cast<long double>(result.AudioFrames) * (audioConfig.StreamType == 0 ? 384 : 1152);
            std::cout << Format("audio_frames=%d seconds=%.3f rate=%d kbps=%d bytes=%d", result.AudioFrames,
                                static_cast<double>(samples / audioConfig.SamplingFrequency),
                                audioConfig.SamplingFrequency, audioConfig.BitRate / 1000, result.OutputBytes)
                      << std::endl;
        }
        return status;
    }
    const int64_t frames = result.FramesEncoded;
    // kbps uses the stream's playing time, frames over frameRate, while fps uses wall-clock
    // seconds. For example, 300 frames at 29.97 fps play for 10.01 s.
    const double duration = frameRate > 0 ? static_cast<double>(frames / frameRate) : 0.0;
    const double kbps = duration > 0 ? result.OutputBytes * 8.0 / duration / 1000.0 : 0.0;
    std::cout << Format("frames=%d seconds=%.3f fps=%.2f bytes=%d kbps=%.1f", frames, seconds,
                        seconds > 0 ? frames / seconds : 0.0, result.OutputBytes, kbps)
              << std::endl;
    if (!summary.empty()) std::cout << summary << std::endl;
    return status;
}

} // namespace korvane::kvenc
