// kvenc: encodes YUV4MPEG2 video (or a built-in test pattern) into an MPEG-1 or
// MPEG-2 video elementary stream, or with audio into a system stream.
#include "AudioFront.h"
#include "DemoPattern.h"
#include "KvencOptions.h"
#include "RateOptions.h"
#include "SystemFront.h"

#include "base/Format.h"
#include "base/MPEGError.h"
#include "sources/WaveReader.h"
#include "sources/media/MediaLog.h"
#include "sources/y4m/Y4MStream.h"
#include "streams/LargeStream.h"
#include "system/DVDRules.h"
#include "video/FrameRates.h"
#include "video/MPEGVideoEncoder.h"
#include "video/VideoConfig.h"
#include "video/planning/OverrideList.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

using namespace korvane;
using namespace korvane::kvenc;

namespace {

// Encoder messages use \r as their line break.
std::string UserText(std::string text) {
    for (char& c : text)
        if (c == '\r') c = '\n';
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

int32_t AspectCodeFor(int videoType, int32_t width, int32_t height, int32_t parNum, int32_t parDen) {
    if (parNum <= 0 || parDen <= 0) return videoType == 2 && width == 720 ? 2 : 1;
    if (videoType == 2) {
        if (parNum == parDen) return 1;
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
    const double value = static_cast<double>(parDen) / parNum;
    int best = 0;
    for (int i = 1; i < 14; ++i)
        if (std::fabs(pel[i] - value) < std::fabs(pel[best] - value)) best = i;
    return best + 1;
}

// Picks profile and level for MPEG-2 unless the user named them.
void ChooseProfileLevel(const TKvencSettings& s, TMPEGVideoEncoder_Config& c, bool interlaced) {
    const long double rate = FrameRateCodeRate(c.FrameRate & 0xFFFF);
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
    c.Level = MPEGVideoEncoder_Level_High;
    const int32_t order[4] = {MPEGVideoEncoder_Level_Low, MPEGVideoEncoder_Level_Main,
                              MPEGVideoEncoder_Level_High1440, MPEGVideoEncoder_Level_High};
    const int64_t w16 = (c.Width + 15) / 16 * 16;
    const int64_t h = interlaced ? (c.Height + 31) / 32 * 32 : (c.Height + 15) / 16 * 16;
    // The lowest level that holds the picture and the bit rates asked for.
    const int64_t asked = std::max(s.MaxBitRate.value_or(0), s.BitRate.value_or(0));
    for (int32_t level : order) {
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

TMPEGVideoEncoder_Config MakeConfig(const TKvencSettings& s, const TY4MHeader& in) {
    TMPEGVideoEncoder_Config c;
    c.StreamType = s.VideoType == 1 ? MPEGVideoEncoder_StreamType_MPEG1 : MPEGVideoEncoder_StreamType_MPEG2;
    c.Width = in.Width;
    c.Height = in.Height;
    c.YUVFormat = s.Chroma ? *s.Chroma : (s.VideoType == 1 ? 1 : in.Chroma);
    c.DC_prec = s.DCPrecision - 8;
    if (s.EncodeMode)
        c.VideoEncodeMode = *s.EncodeMode;
    else if (s.VideoType == 2 && (in.Interlace == 't' || in.Interlace == 'b'))
        c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Interlace;
    else
        c.VideoEncodeMode = MPEGVideoEncoder_VideoEncodeMode_Progressive;
    c.TopFieldFirst = in.Interlace == 'b' ? 0 : 1;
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
    if (s.Comment) {
        c.UserDataText = *s.Comment;
        if (!c.UserDataText.empty()) c.UserDataText += "\r\n\r\n";
        c.UserDataText += "encoded by Korvane b12e";
    }
    const bool interlaced = c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Interlace ||
                            c.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Auto_Inv32Pulldown;
    if (c.StreamType == MPEGVideoEncoder_StreamType_MPEG2) ChooseProfileLevel(s, c, interlaced);
    int64_t peak = 1856000;
    if (c.StreamType == MPEGVideoEncoder_StreamType_MPEG2) {
        const TMPEGVideoLevelLimits* l = MPEGVideoLevelLimits(c.Level);
        peak = l ? int64_t{l->MaxMbitPerSecond} * 1000000 : 15000000;
    }
    if (s.MaxBitRate) peak = *s.MaxBitRate;
    c.MaxBitRate = static_cast<int32_t>(std::min<int64_t>(peak, INT32_MAX));
    c.BitRate = c.MaxBitRate;
    c.MinBitRate = 0;
    ApplyRateControlOptions(s, c);
    return c;
}

// Converts the input's chroma planes to the stream's chroma format.
void ConvertChroma(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int32_t w, int32_t h,
                   int32_t from, int32_t to) {
    const size_t lumaSize = static_cast<size_t>(w) * h;
    const int32_t cw = w / 2, inRows = from == 1 ? h / 2 : h, outRows = to == 1 ? h / 2 : h;
    out.resize(lumaSize + 2 * static_cast<size_t>(cw) * outRows);
    std::memcpy(out.data(), in.data(), lumaSize);
    for (int plane = 0; plane < 2; ++plane) {
        const uint8_t* src = in.data() + lumaSize + static_cast<size_t>(plane) * cw * inRows;
        uint8_t* dst = out.data() + lumaSize + static_cast<size_t>(plane) * cw * outRows;
        for (int32_t r = 0; r < outRows; ++r) {
            if (from == 2 && to == 1) {
                const uint8_t* a = src + static_cast<size_t>(2 * r) * cw;
                const uint8_t* b = a + cw;
                for (int32_t c = 0; c < cw; ++c)
                    dst[static_cast<size_t>(r) * cw + c] = (a[c] + b[c] + 1) >> 1;
            } else {
                std::memcpy(dst + static_cast<size_t>(r) * cw, src + static_cast<size_t>(r / 2) * cw, cw);
            }
        }
    }
}

int Run(const TKvencSettings& s) {
    std::FILE* inputFile = nullptr;
    std::unique_ptr<TY4MReader> reader;
    TY4MHeader header;
    if (s.Demo) {
        header.Width = s.DemoWidth;
        header.Height = s.DemoHeight;
        header.RateNum = 30000;
        header.RateDen = 1001;
        header.Chroma = 1;
    } else {
        if (s.Input == "-" && UsesRateControl(s) && *s.RateControl == "vbr2pass") {
            std::cerr
                << "kvenc: two-pass VBR reads its input twice: give an input file, not standard input\n";
            return 2;
        }
        inputFile = s.Input == "-" ? stdin : std::fopen(s.Input.c_str(), "rb");
        if (!inputFile) {
            std::cerr << "kvenc: cannot open input file '" << s.Input << "': " << std::strerror(errno)
                      << "\n";
            return 1;
        }
        reader = std::make_unique<TY4MReader>(inputFile);
        header = reader->Header();
    }
    struct TCloser {
        std::FILE* f;
        ~TCloser() {
            if (f && f != stdin) std::fclose(f);
        }
    } closer{inputFile};

    const TMPEGVideoEncoder_Config config = MakeConfig(s, header);
    if (s.SystemType == MPEGSystemEncoder_StreamType_DVD) CheckDVDVideoConfig(config);
    InitKernels();
    TKernelSet kernels = TKernelSet::Auto;
    ParseKernelSet(s.Cpu, kernels);
    SetKernelSetOverride(kernels);
    // Read before the output exists, so a bad list leaves no half-made file.
    TVideoOverrideList overrides;
    if (!s.Overrides.empty()) overrides.LoadFromFile(s.Overrides);
    // A source whose rate differs from the stream's is repeated or thinned out by
    // the encoder so that the duration is kept.
    long double sourceRate = 0;
    if (!s.Demo && header.RateNum > 0) {
        const long double rate = static_cast<long double>(header.RateNum) / header.RateDen;
        if (std::fabs(static_cast<double>(rate - FrameRateValueRate(config.FrameRate))) >
            1e-6 * static_cast<double>(rate))
            sourceRate = rate;
        // Each input frame would turn into hundreds of pictures: surely a broken header.
        if (sourceRate > 0 && FrameRateValueRate(config.FrameRate) / sourceRate > 100) {
            std::cerr << "kvenc: the input's frame rate (" << static_cast<double>(sourceRate)
                      << " fps) is too low for the stream's frame rate\n";
            return 1;
        }
    }

    CheckOutputIsNotAnInput(s);
    auto output = std::make_unique<TLargeFileStream>(s.Output, 0, fmCreate);
    TKvencStreams streams(s, *output);
    TMPEGVideoEncoder* encoder = &streams.AddVideo(config);
    streams.SetFrameRate(sourceRate > 0 ? sourceRate : FrameRateValueRate(config.FrameRate));
    if (UsesRateControl(s))
        encoder->UseRateControl();
    else
        encoder->SetFixedQuantiser(s.Quantiser);
    if (s.Verbose)
        encoder->OnLog = [](TMPEGBaseEncoder*, const char* text) { std::cerr << (text ? text : "") << "\n"; };

    std::FILE* reconFile = nullptr;
    if (!s.Recon.empty()) {
        reconFile = std::fopen(s.Recon.c_str(), "wb");
        if (!reconFile) {
            std::cerr << "kvenc: cannot create '" << s.Recon << "': " << std::strerror(errno) << "\n";
            return 1;
        }
        encoder->SetPreviewFrequency(1);
        encoder->OnPreview = [reconFile, &config](TMPEGBaseVideoEncoder*, TMPEGVideoEncoder_YUVImage* image,
                                                  uint32_t low, uint32_t high) {
            if (!image) return;
            const int32_t w = config.Width, h = config.Height;
            const int32_t ch = config.YUVFormat == 1 ? h / 2 : h;
            // Pictures arrive in coded order; each goes to its display position.
            const int64_t display = static_cast<int64_t>((uint64_t{high} << 32) | low);
            const int64_t frameBytes = int64_t{w} * h + 2 * int64_t{w / 2} * ch;
            if (fseeko(reconFile, static_cast<off_t>(display * frameBytes), SEEK_SET) != 0) return;
            for (int32_t r = 0; r < h; ++r)
                std::fwrite(image->YRow(r), 1, w, reconFile);
            for (int32_t r = 0; r < ch; ++r)
                std::fwrite(image->CbRow(r), 1, w / 2, reconFile);
            for (int32_t r = 0; r < ch; ++r)
                std::fwrite(image->CrRow(r), 1, w / 2, reconFile);
        };
    }
    struct TReconCloser {
        std::FILE* f;
        ~TReconCloser() {
            if (f) std::fclose(f);
        }
    } reconCloser{reconFile};

    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> planes, converted;
    const int64_t limit = s.MaxFrames >= 0 ? s.MaxFrames : (s.Demo ? 60 : -1);
    // Fills picture with frame index of the input; false at its end.
    const auto nextPicture = [&](TMPEGVideoEncoder_Picture& picture, int64_t index) -> bool {
        if (limit >= 0 && index >= limit) return false;
        int32_t chroma = header.Chroma;
        if (s.Demo) {
            chroma = config.YUVFormat;
            DrawDemoFrame(planes, header.Width, header.Height, chroma, index);
        } else if (!reader->ReadFrame(planes)) {
            return false;
        }
        const std::vector<uint8_t>* source = &planes;
        if (chroma != config.YUVFormat) {
            ConvertChroma(planes, converted, header.Width, header.Height, chroma, config.YUVFormat);
            source = &converted;
        }
        picture.Image.Format = config.YUVFormat == 1 ? MPEGVideoEncoder_ImageFormat_YUV420Planar
                                                     : MPEGVideoEncoder_ImageFormat_YUV422Planar;
        picture.Image.Width = header.Width;
        picture.Image.Height = header.Height;
        picture.Image.Pixels = const_cast<uint8_t*>(source->data());
        picture.SourceFrameRate = sourceRate;
        if (const TVideoOverrideItem* item = overrides.Find(index))
            ApplyOverrideItem(*item, config.RateControlMode, picture);
        return true;
    };
    if (UsesRateControl(s) && encoder->IsTwoPass()) {
        // Analysis pass over the whole input, then the input again from its start.
        encoder->BeginAnalysisPass();
        for (int64_t n = 0;; ++n) {
            TMPEGVideoEncoder_Picture picture;
            if (!nextPicture(picture, n)) break;
            encoder->AnalyzePicture(picture);
        }
        encoder->EndAnalysisPass();
        if (!s.Demo) {
            std::fclose(inputFile);
            inputFile = closer.f = std::fopen(s.Input.c_str(), "rb");
            if (!inputFile) {
                std::cerr << "kvenc: cannot reopen input file '" << s.Input << "': " << std::strerror(errno)
                          << "\n";
                return 1;
            }
            reader = std::make_unique<TY4MReader>(inputFile);
        }
    }
    streams.BeginEncode();
    int64_t frames = 0;
    int status = 0;
    try {
        for (;;) {
            TMPEGVideoEncoder_Picture picture;
            if (!nextPicture(picture, frames)) break;
            encoder->EncodePicture(picture);
            ++frames;
            streams.PictureDone(frames);
        }
    } catch (const EY4MError& e) {
        // Keep what was read: the stream is still finished properly.
        std::cerr << "kvenc: " << e.what() << "\n";
        status = 1;
    }
    streams.EndEncode(frames);
    output->Close();
    const int64_t bytes = output->GetSize();
    const std::string streamSummary = streams.Summary();
    streams.Release();
    output.reset();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (s.Stats) {
        const long double rate = sourceRate > 0 ? sourceRate : FrameRateValueRate(config.FrameRate);
        const double duration = rate > 0 ? static_cast<double>(frames / rate) : 0.0;
        const double kbps = duration > 0 ? bytes * 8.0 / duration / 1000.0 : 0.0;
        std::cout << Format("frames=%d seconds=%.3f fps=%.2f bytes=%d kbps=%.1f", frames, seconds,
                            seconds > 0 ? frames / seconds : 0.0, bytes, kbps)
                  << std::endl;
        if (!streamSummary.empty()) std::cout << streamSummary << std::endl;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    korvane::ConfigureMediaLibraryLog();
    try {
        TKvencSettings settings = ParseKvencOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (settings.Help) {
            std::cout << KvencUsageText();
            return 0;
        }
        ApplyStreamDefaults(settings);
        if (IsAudioOnly(settings)) return RunAudioOnly(settings);
        return Run(settings);
    } catch (const EKvencUsage& e) {
        std::cerr << "kvenc: " << e.what() << "\n";
        return 2;
    } catch (const EMPEGError& e) {
        std::cerr << "kvenc: " << UserText(e.what()) << "\n";
        return 1;
    } catch (const EY4MError& e) {
        std::cerr << "kvenc: " << e.what() << "\n";
        return 1;
    } catch (const EWaveFileError& e) {
        std::cerr << "kvenc: " << e.what() << (e.Detail.empty() ? "" : " (" + e.Detail + ")") << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "kvenc: " << UserText(e.what()) << "\n";
        return 1;
    }
}
