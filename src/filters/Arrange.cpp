/*
 * Places a source picture into an output picture of a given size. ArrangeImage paints any masked
 * clip bands into the source and narrows the source rectangle by the clip settings. It then
 * derives a target size from the arrangement type and the source and output pixel-aspect factors,
 * centres that target, and trims both rectangles where the target spills past the output. CopyRect
 * then copies rows when the sizes match, or resamples through TResizeBuffer views, one per field
 * for interlaced material. The pixel-aspect functions turn aspect codes and picture sizes into the
 * aspect values that ArrangeImage's callers pass in.
 */
#include "filters/Arrange.h"

#include "base/Rounding.h"
#include "filters/ResizeImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvane {

namespace {

// Writes the colour to every pixel of r, from rows Top to Bottom-1 and columns Left to Right-1.
// Bits 16-23 go first in memory, so 0x00BBGGRR is stored as B, G, R. r must lie inside the
// picture, and every caller here clamps it first.
void FillRect(TDIB& image, const TRect& r, uint32_t color) {
    const uint8_t bgr[3] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color)};
    for (int32_t y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = image.ScanLine(y) + int64_t(r.Left) * 3;
        for (int32_t x = r.Left; x < r.Right; ++x, p += 3)
            std::memcpy(p, bgr, 3);
    }
}

// True when r lies within the picture and is not inverted; a zero-width rectangle with Left ==
// Right still passes.
bool Inside(const TRect& r, const TDIB& image) {
    return r.Left >= 0 && r.Top >= 0 && r.Right <= image.Width() && r.Bottom <= image.Height() &&
           r.Left <= r.Right && r.Top <= r.Bottom;
}

// A resampler view of rows firstRow, firstRow + rowStep and so on of r. Stride jumps rowStep
// picture rows, so rowStep 2 with firstRow 0 or 1 selects one field. rows must not reach past r's
// bottom.
TResizeBuffer Buffer(const TDIB& image, const TRect& r, int32_t firstRow, int32_t rows, int32_t rowStep) {
    TResizeBuffer b;
    b.BytesPerPixel = 3;
    b.Width = r.Width();
    b.Height = rows;
    b.Row0 = const_cast<uint8_t*>(image.ScanLine(r.Top + firstRow)) + int64_t(r.Left) * 3;
    b.Stride = image.Stride() * rowStep;
    return b;
}

// Any empty side makes this a no-op. Without quality it uses nearest neighbour. With quality it
// uses bilinear only when neither dimension shrinks, so a picture that shrinks along just one axis
// also takes the Triangle kernel.
void Resample(const TResizeBuffer& d, const TResizeBuffer& s, bool quality) {
    if (d.Width <= 0 || d.Height <= 0 || s.Width <= 0 || s.Height <= 0) return;
    if (!quality)
        ResampleNearest(d, s);
    else if (d.Width >= s.Width && d.Height >= s.Height)
        ResizeImage().Resample(d, s, ResizeKernel_Bilinear);
    else
        ResizeImage().Resample(d, s, ResizeKernel_Triangle);
}

// Splits a pixel aspect into horizontal and vertical factors so that the smaller one is 1. For
// example, 1.5 gives h 1 and v 1.5, while 0.75 gives h about 1.333 and v 1. The caller ensures
// value > 0.
void AspectFactors(double value, double& h, double& v) {
    if (value >= 1) {
        h = 1;
        v = value;
    } else {
        h = 1 / value;
        v = 1;
    }
}

} // namespace

void FillImage(TDIB& image, uint32_t color) {
    FillRect(image, {0, 0, image.Width(), image.Height()}, color);
}

// Non-positive inputs give 1. Example: width 720, height 480 and ratio 4/3 give w' = 720 * 704/720
// = 704, then (704 / 480) / (4/3) = 1.1.
long double DisplayRatioPixelAspect(int32_t width, int32_t height, long double ratio) {
    if (width <= 0 || height <= 0 || ratio <= 0) return 1.0L;
    const long double w = width % 180 == 0 ? width * (704.0L / 720.0L) : static_cast<long double>(width);
    const long double value = (w / height) / ratio;
    return std::fabs(value - 1.0L) < 1e-7L ? 1.0L : value;
}

// Codes 3, 6, 8, 12 and 44 have fixed values; 13, 14 and 15 depend on the full picture size; every
// other code gives 1.
long double SourcePixelAspect(uint32_t code, int32_t width, int32_t height) {
    switch (code) {
    case 3:
        return 0.7031L;
    case 6:
        return 0.8437L;
    case 8:
        return 0.9375L;
    case 12:
        return 1.125L;
    case 44:
        return 1.1L;
    case 13:
        return DisplayRatioPixelAspect(width, height, 4.0L / 3.0L);
    case 14:
        return DisplayRatioPixelAspect(width, height, 16.0L / 9.0L);
    case 15:
        return DisplayRatioPixelAspect(width, height, 2.11L);
    default:
        return 1.0;
    }
}

// With mpeg2, codes 2 to 4 use the display-ratio rule and every other code gives 1. Otherwise
// codes 1 to 13 index pel, and any other code gives 1. That value is then scaled by 44/45 when the
// width is a multiple of 180, or a multiple of 176 with a non-square value. Example: code 8 at
// width 720 gives 0.9375 * 44/45 ≈ 0.9167.
long double OutputPixelAspect(bool mpeg2, uint32_t code, int32_t width, int32_t height) {
    if (mpeg2) {
        switch (code) {
        case 2:
            return DisplayRatioPixelAspect(width, height, 4.0L / 3.0L);
        case 3:
            return DisplayRatioPixelAspect(width, height, 16.0L / 9.0L);
        case 4:
            return DisplayRatioPixelAspect(width, height, 2.11L);
        default:
            return 1.0;
        }
    }
    static const long double pel[14] = {1.0L,    1.0L,    0.6735L, 0.7031L, 0.7615L, 0.8055L, 0.8437L,
                                        0.8935L, 0.9375L, 0.9815L, 1.0255L, 1.0695L, 1.125L,  1.1575L};
    long double value = code >= 1 && code <= 13 ? pel[code] : 1.0L;
    if (width % 180 == 0 || (width % 176 == 0 && value != 1.0L)) value *= 44.0L / 45.0L;
    return value;
}

void CopyRect(TDIB& dst, const TDIB& src, const TRect& dstRect, bool interlaced, bool quality,
              const TRect& srcRect) {
    if (!Inside(dstRect, dst) || !Inside(srcRect, src) || dstRect.Empty() || srcRect.Empty()) return;
    // Matching sizes take a straight row copy, whatever interlaced and quality say.
    if (dstRect.Width() == srcRect.Width() && dstRect.Height() == srcRect.Height()) {
        for (int32_t y = 0; y < srcRect.Height(); ++y)
            std::memcpy(dst.ScanLine(dstRect.Top + y) + int64_t(dstRect.Left) * 3,
                        src.ScanLine(srcRect.Top + y) + int64_t(srcRect.Left) * 3,
                        size_t(srcRect.Width()) * 3);
        return;
    }
    // A one-row rectangle has no second field.
    if (interlaced && dstRect.Height() >= 2 && srcRect.Height() >= 2) {
        // Each field on its own; with an odd height the first field has the extra row.
        for (int32_t field = 0; field < 2; ++field) {
            // Rows per field. A height of 5 gives 3 rows to field 0 (rows 0, 2, 4) and 2 rows to
            // field 1 (rows 1, 3). Each destination field is resampled only from the same source
            // field.
            const int32_t dRows = (dstRect.Height() + 1 - field) / 2,
                          sRows = (srcRect.Height() + 1 - field) / 2;
            Resample(Buffer(dst, dstRect, field, dRows, 2), Buffer(src, srcRect, field, sRows, 2), quality);
        }
        return;
    }
    // The progressive path, which interlaced material also takes when either rectangle has a
    // single row.
    Resample(Buffer(dst, dstRect, 0, dstRect.Height(), 1), Buffer(src, srcRect, 0, srcRect.Height(), 1),
             quality);
}

// Sizes out to ow x oh first. Every early exit after that paints the whole output with the fill
// colour and sets Filled. Exits taken before the rectangles are trimmed leave Target and Source at
// zero.
TArrangeResult ArrangeImage(TDIB& out, int32_t ow, int32_t oh, const TClipSettings& clip,
                            const TArrangeSettings& arrange, double sourceAspect, bool interlaced,
                            TDIB& source, double outputAspect) {
    TArrangeResult result;
    out.SetSize(ow, oh);
    if (out.Empty()) return result;
    auto fillAll = [&] {
        FillImage(out, arrange.FillColor);
        result.Filled = true;
        return result;
    };
    // Outputs with fewer than 480 rows are handled as progressive whatever the flag says.
    if (oh < 480) interlaced = false;
    const int32_t sw0 = source.Width(), sh0 = source.Height();
    if (source.Empty()) return fillAll();

    // Clipping; masked sides are painted (bands larger than the picture stop at its edge).
    TRect r{0, 0, sw0, sh0};
    // Masked sides are painted into the caller's source picture and stay inside the rectangle, so
    // they appear as bands in the output. Unmasked sides are cut away instead.
    if (clip.Enabled) {
        auto band = [](int32_t v, int32_t limit) { return std::clamp(v, 0, limit); };
        if (clip.TopMask && clip.Top > 0)
            FillRect(source, {0, 0, sw0, band(clip.Top, sh0)}, arrange.FillColor);
        if (clip.BottomMask && clip.Bottom > 0)
            FillRect(source, {0, sh0 - band(clip.Bottom, sh0), sw0, sh0}, arrange.FillColor);
        if (clip.LeftMask && clip.Left > 0)
            FillRect(source, {0, 0, band(clip.Left, sw0), sh0}, arrange.FillColor);
        if (clip.RightMask && clip.Right > 0)
            FillRect(source, {sw0 - band(clip.Right, sw0), 0, sw0, sh0}, arrange.FillColor);
        r.Left = clip.LeftMask ? 0 : clip.Left;
        r.Top = clip.TopMask ? 0 : clip.Top;
        r.Right = sw0 - (clip.RightMask ? 0 : clip.Right);
        r.Bottom = sh0 - (clip.BottomMask ? 0 : clip.Bottom);
        // The top rounds up to an even row (5 becomes 6), so the clipped area keeps field parity.
        if (interlaced) r.Top = (r.Top + 1) / 2 * 2;
        // The clip amounts are not range-checked, so the rectangle is clamped to the picture here.
        // An inverted result is caught by the Empty test that follows.
        r.Left = std::max(r.Left, 0);
        r.Top = std::max(r.Top, 0);
        r.Right = std::min(r.Right, sw0);
        r.Bottom = std::min(r.Bottom, sh0);
    }
    if (r.Empty()) return fillAll();
    const int32_t sw = r.Width(), sh = r.Height();

    // Factor pairs for the source and output aspects; a non-positive aspect counts as square.
    double hs, vs, ho, vo;
    AspectFactors(sourceAspect > 0 ? sourceAspect : 1.0, hs, vs);
    AspectFactors(outputAspect > 0 ? outputAspect : 1.0, ho, vo);
    int64_t A = 0, W = 0;
    // Center keeps the clipped size and Center_KeepAspectRatio corrects only for aspect.
    // ForceImageSize takes the settings' size, and FullScreen stretches to the output. The
    // KeepAspectRatio variants scale the aspect-corrected size to the output.
    switch (arrange.Type) {
    case MPEGVideoConfig_ImageArrangeType_Center:
        A = sw;
        W = sh;
        break;
    case MPEGVideoConfig_ImageArrangeType_Center_KeepAspectRatio:
        A = Round(hs / ho * sw);
        W = Round(vs / vo * sh);
        break;
    case MPEGVideoConfig_ImageArrangeType_Center_ForceImageSize:
        A = arrange.Width;
        W = arrange.Height;
        break;
    case MPEGVideoConfig_ImageArrangeType_FullScreen:
        A = ow;
        W = oh;
        break;
    case MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio: {
        // The largest uniform scale that fits both axes. Example: 720x480 with vs/vo 1.1 gives t
        // 720 and u 528. On a 720x576 output, g = min(1.09, 1) = 1, so the target is 720x528.
        const double t = hs / ho * sw, u = vs / vo * sh, g = std::min(oh / u, ow / t);
        A = Round(g * t);
        W = Round(g * u);
        break;
    }
    case MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio2: {
        // g is derived from the whole source picture, not the clipped area, and then applied to
        // the clipped size. Clipping therefore leaves the scale unchanged and only shrinks the
        // target.
        const double t0 = hs / ho * sw0, u0 = vs / vo * sh0, g = std::min(oh / u0, ow / t0);
        A = Round(g * hs / ho * sw);
        W = Round(g * vs / vo * sh);
        break;
    }
    case MPEGVideoConfig_ImageArrangeType_FullScreen_KeepAspectRatio3: {
        // First scales down to fit with g, the smaller ratio. Then it scales up by k, the larger
        // remaining ratio, so the picture covers the output on both axes. The overflow is cut off
        // below by trimming the target.
        double t = sw * hs, u = sh * vs;
        const double g = std::min(oh * vo / u, ow * ho / t);
        t *= g;
        u *= g;
        const double k = std::max(oh * vo / u, ow * ho / t);
        t *= k;
        u *= k;
        A = Round(t / ho);
        W = Round(u / vo);
        break;
    }
    default:
        return fillAll();
    }
    // Sizes beyond any picture are refused like empty ones.
    if (A <= 0 || W <= 0 || A > TDIB::MaxSide * 64 || W > TDIB::MaxSide * 64) return fillAll();

    TRect target{0, 0, ow, oh};
    // Only a size that differs from the output is centred, and each half rounds down. Example: ow
    // 720 with A 701 gives left 360 - 350 = 10. A target larger than the output gets a negative
    // origin.
    if (A != ow || W != oh) {
        int32_t left = ow / 2 - int32_t(A / 2), top = oh / 2 - int32_t(W / 2);
        if (interlaced) top = top / 2 * 2;
        target = {left, top, int32_t(left + A), int32_t(top + W)};
    }
    // Source pixels per target pixel. Target parts outside the output are converted back and
    // removed from s. Example: target.Left -40 with ex 0.5 moves s.Left right by 20.
    const double ex = double(sw) / A, ey = double(sh) / W;
    TRect s = r;
    if (target.Left < 0) s.Left += int32_t(-Round(target.Left * ex));
    if (target.Top < 0) {
        int32_t move = int32_t(-Round(target.Top * ey));
        // The cut at the top rounds up to an even count, so s starts on the same field as r.
        if (interlaced) move = (move + 1) / 2 * 2;
        s.Top += move;
    }
    if (target.Right > ow) s.Right -= int32_t(Round((target.Right - ow) * ex));
    if (target.Bottom > oh) s.Bottom -= int32_t(Round((target.Bottom - oh) * ey));
    if (s.Empty()) return fillAll();
    // Both rectangles are clamped to their pictures before they are reported in the result and
    // used.
    s = {std::max(s.Left, 0), std::max(s.Top, 0), std::min(s.Right, sw0), std::min(s.Bottom, sh0)};
    target = {std::max(target.Left, 0), std::max(target.Top, 0), std::min(target.Right, ow),
              std::min(target.Bottom, oh)};
    result.Target = target;
    result.Source = s;
    if (s.Empty() || target.Empty()) return fillAll();
    // Whole source to whole output at the same size: a plain row copy flagged Copied, without
    // painting the fill colour.
    if (s == TRect{0, 0, sw0, sh0} && target == TRect{0, 0, ow, oh} && sw0 == ow && sh0 == oh) {
        for (int32_t y = 0; y < oh; ++y)
            std::memcpy(out.ScanLine(y), source.ScanLine(y), size_t(ow) * 3);
        result.Copied = true;
        return result;
    }
    // The fill colour goes first so the uncovered borders keep it. The picture is then always
    // resampled with quality on.
    FillImage(out, arrange.FillColor);
    CopyRect(out, source, target, interlaced, true, s);
    return result;
}

} // namespace korvane
