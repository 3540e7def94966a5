#pragma once
// The fuzz body for the picture chain, shared by the fuzz program and the corpus
// test. The first byte picks what the rest drives:
//   0  the resampler: geometry, kernel and pixels; every kernel set must give the
//      plain set's bytes (an abort otherwise), in buffers that end at their last pixel;
//   1  clipping and arrangement with any clip amounts, modes, aspects and sizes;
//   2  the frame-number mapping with any rates, counts and modes;
//   3  a project file: its chain configuration and a few output pictures over a
//      synthetic source.
// A crash, a sanitizer report or an abort is a finding; refusals with a message are fine.
#include "filters/Arrange.h"
#include "filters/FilterChain.h"
#include "filters/ResizeImage.h"
#include "job/FilterChainConfig.h"
#include "job/JobFiles.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace korvane::fuzz {

class ByteSource {
public:
    ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    int32_t I16() { return static_cast<int16_t>(U8() | U8() << 8); }
    uint32_t U32() {
        return uint32_t(U8()) | uint32_t(U8()) << 8 | uint32_t(U8()) << 16 | uint32_t(U8()) << 24;
    }
    const uint8_t* Rest(size_t& size) const {
        size = size_ - pos_;
        return data_ + pos_;
    }

private:
    const uint8_t* data_;
    size_t size_, pos_ = 0;
};

inline void FuzzResize(ByteSource& in) {
    const int32_t bpp = (in.U8() & 1) ? 4 : 3;
    const int32_t sw = 1 + in.U8() % 96, sh = 1 + in.U8() % 64, dw = 1 + in.U8() % 96, dh = 1 + in.U8() % 64;
    const int32_t kernel = in.U8() % ResizeKernel_Count;
    const size_t srcBytes = size_t(sw) * sh * bpp, dstBytes = size_t(dw) * dh * bpp;
    std::unique_ptr<uint8_t[]> src(new uint8_t[srcBytes]);
    for (size_t i = 0; i < srcBytes; ++i)
        src[i] = static_cast<uint8_t>(in.U8() * 37 + i);
    std::vector<uint8_t> reference;
    for (TKernelSet set : {TKernelSet::C, TKernelSet::SSE2, TKernelSet::AVX2}) {
        if (!KernelSetSupported(set)) continue;
        TResizeFuncSet funcs;
        FillResizeFuncSet(funcs, set);
        std::unique_ptr<uint8_t[]> dst(new uint8_t[dstBytes]);
        // Bottom-up like the frame images.
        ResizeImage().Resample({bpp, dw, dh, dst.get() + dstBytes - size_t(dw) * bpp, -dw * bpp},
                               {bpp, sw, sh, src.get() + srcBytes - size_t(sw) * bpp, -sw * bpp}, kernel,
                               &funcs);
        if (reference.empty())
            reference.assign(dst.get(), dst.get() + dstBytes);
        else if (std::memcmp(reference.data(), dst.get(), dstBytes) != 0)
            std::abort();
    }
}

inline void FuzzArrange(ByteSource& in) {
    TDIB source(1 + in.U8() % 200, 1 + in.U8() % 200);
    const int32_t ow = 1 + in.U8() % 200, oh = 1 + (in.U8() | (in.U8() & 1) << 8) % 600;
    TClipSettings clip;
    clip.Enabled = in.U8() & 1;
    clip.Left = in.I16(), clip.Top = in.I16(), clip.Right = in.I16(), clip.Bottom = in.I16();
    const uint8_t masks = in.U8();
    clip.LeftMask = masks & 1, clip.TopMask = masks & 2, clip.RightMask = masks & 4,
    clip.BottomMask = masks & 8;
    TArrangeSettings a;
    a.Type = static_cast<TImageArrangeType>(in.U8() % 8); // 7 is no mode
    a.Width = in.I16() * 64;
    a.Height = in.I16() * 64;
    a.FillColor = in.U32();
    const long double sa = SourcePixelAspect(in.U8(), source.Width(), source.Height());
    const long double oa = OutputPixelAspect(in.U8() & 1, in.U8() % 16, ow, oh);
    const bool interlaced = in.U8() & 1;
    TDIB out;
    const TArrangeResult r = ArrangeImage(out, ow, oh, clip, a, double(sa), interlaced, source, double(oa));
    if (out.Width() != ow || out.Height() != oh) std::abort();
    if (!r.Filled && (r.Target.Left < 0 || r.Target.Top < 0 || r.Target.Right > ow || r.Target.Bottom > oh))
        std::abort();
}

inline void FuzzMapping(ByteSource& in) {
    TFrameRateInput r;
    r.OutputRate = in.I16() / 8.0L;
    r.ReaderRate = in.I16() / 8.0L;
    r.ReaderDecodes = in.U8() & 1;
    r.SourceCount = int64_t(in.U32() % 100000) - 10;
    r.InverseTelecine = in.U8() & 1;
    r.FrameRate1 = in.I16(), r.FrameRate2 = in.I16();
    r.AudioDecodes = in.U8() & 1;
    r.AudioSamples = in.U32();
    r.AudioSamplesPerSecond = in.I16();
    const uint8_t modes = in.U8();
    r.NoConvertFrameRate = modes & 1, r.Pulldown = modes & 2, r.FieldRate = modes & 4;
    try {
        const TFrameMapping m(r);
        for (int64_t n : {int64_t(0), int64_t(1), m.OutputCount() - 1, m.OutputCount(), int64_t(in.U32())}) {
            const int64_t p = m.Map(n);
            if (p < 0 || p >= std::max<int64_t>(m.PositionLimit(), 1)) std::abort();
            if (m.Pulldown()) PulldownPicture(p);
        }
    } catch (const EFrameMappingError&) {
    }
}

// Frames of the given size whose bytes tell their number.
class NumberedSource : public TFrameProvider {
public:
    NumberedSource(int32_t w, int32_t h, int64_t count) : w_(w), h_(h), count_(count) {}
    bool GetFrame(TDIB& image, int64_t n) override {
        if (n < 0 || n >= count_ || n % 7 == 5) return false; // some unreadable
        image.SetSize(w_, h_);
        std::memset(image.Bits(), int(n * 29), size_t(image.ImageSize()));
        return true;
    }

private:
    int32_t w_, h_;
    int64_t count_;
};

inline void FuzzProject(ByteSource& in) {
    TChainSourceFacts facts;
    facts.Width = 1 + in.U8() % 96;
    facts.Height = 1 + in.U8() % 96;
    facts.VideoRate = in.I16() / 4.0L;
    facts.VideoCount = in.U8();
    facts.AudioDecodes = in.U8() & 1;
    facts.AudioSamples = in.U32() % 1000000;
    facts.AudioSamplesPerSecond = in.I16();
    size_t size = 0;
    const uint8_t* rest = in.Rest(size);
    TMPEGEncodeJob job;
    try {
        LoadObjectFromBytes(job, TJobFileKind::Project, std::vector<uint8_t>(rest, rest + size));
    } catch (const std::exception&) {
        return;
    }
    try {
        TFilterChainSettings s = FilterChainSettingsFromJob(job, facts);
        // Keep the pictures small; the sizes a file names are checked elsewhere.
        if (s.OutputWidth > 256 || s.OutputHeight > 256) return;
        NumberedSource source(facts.Width, facts.Height, facts.VideoCount);
        TFilterChain chain(s, source);
        TDIB picture;
        for (int64_t n : {int64_t(0), int64_t(1), int64_t(2), chain.OutputCount() - 1}) {
            TOutputPictureInfo info;
            chain.GetOutputPicture(n, picture, info);
            if (s.OutputWidth > 0 && s.OutputHeight > 0 &&
                (picture.Width() != s.OutputWidth || picture.Height() != s.OutputHeight))
                std::abort();
        }
    } catch (const EFrameMappingError&) {
    } catch (const std::length_error&) {
    }
}

inline int RunPictureChainInput(const uint8_t* data, size_t size) {
    ByteSource in(data, size);
    switch (in.U8() % 4) {
    case 0:
        FuzzResize(in);
        break;
    case 1:
        FuzzArrange(in);
        break;
    case 2:
        FuzzMapping(in);
        break;
    default:
        FuzzProject(in);
        break;
    }
    return 0;
}

} // namespace korvane::fuzz
