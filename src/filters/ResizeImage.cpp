/*
 * Resamples 24- or 32-bit pictures. A kernel table maps each kernel either to a weight function or
 * to nothing; kernels without a weight function take the direct nearest-neighbour or bilinear
 * paths. BuildResizeContrib turns a weight function into fixed-point tap lists for each target
 * sample, plus 16-bit lane layouts for the vectorised loops. TResizeImage::Resample chooses a path
 * and gets those tables from Prepare, which caches them by geometry and kernel under a mutex. It
 * then runs a horizontal pass into intermediate rows and a vertical pass over them, through the
 * chosen row and column functions, and only a dimension that changes gets a pass.
 */
#include "filters/ResizeImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>
#include <vector>

namespace korvane {

namespace {

constexpr double Pi = std::numbers::pi;

// Smooth cubic step 2a³ − 3a² + 1: it is 1 at the centre and 0 from |x| = 1 on, with zero slope at
// both ends.
double WFilter(double x) {
    const double a = std::fabs(x);
    return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
}
// The interval is half-open, so a tap lying exactly half a sample away counts on one side only.
double WBox(double x) {
    return (x > -0.5 && x <= 0.5) ? 1 : 0;
}
// Reaches 0 at 0.8, not 1.
double WTriangle(double x) {
    const double a = std::fabs(x);
    return a < 0.8 ? 0.8 - a : 0;
}
// Two quadratic pieces that meet at |x| = 0.5 with the value 0.5: 0.75 at the centre and 0 from
// 1.5 on.
double WBell(double x) {
    const double a = std::fabs(x);
    if (a < 0.5) return 0.75 - a * a;
    if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
    return 0;
}
// Cubic B-spline: 2/3 at the centre, 1/6 at |x| = 1 and 0 from 2 on; the Battle-Lemarie kernel
// builds on it.
double WBSpline(double x) {
    const double a = std::fabs(x);
    if (a < 1) return 0.5 * a * a * a - a * a + 2.0 / 3.0;
    if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
    return 0;
}
// sin(πa)/(πa) cut off at |x| = 1; the centre returns the limit 1 so that 0/0 is never computed.
double WSine(double x) {
    const double a = std::fabs(x);
    if (a == 0) return 1;
    return a < 1 ? std::sin(Pi * a) / (Pi * a) : 0;
}
// The sinc is multiplied by a raised cosine that falls to 0 at |x| = 1; the centre returns 2, the
// limit of that product at a = 0.
double WSine2(double x) {
    const double a = std::fabs(x);
    if (a == 0) return 2;
    return a < 1 ? std::sin(Pi * a) / (Pi * a) * (std::cos(Pi * a) + 1) : 0;
}
// Same shape with a wider cosine that reaches 0 at |x| = 1.5, which is also the cut-off.
double WSine3(double x) {
    const double a = std::fabs(x);
    if (a == 0) return 2;
    return a < 1.5 ? std::sin(Pi * a) / (Pi * a) * (std::cos(2 * Pi * a / 3) + 1) : 0;
}
double Sinc(double x) {
    return x == 0 ? 1 : std::sin(Pi * x) / (Pi * x);
}
// Three-lobe Lanczos: the sinc windowed by a sinc stretched three times, and 0 from |x| = 3 on.
double WLanczos3(double x) {
    const double a = std::fabs(x);
    return a < 3 ? Sinc(a) * Sinc(a / 3) : 0;
}
double WMitchell(double x) {
    const double a = std::fabs(x);
    if (a < 1) return (7 * a * a * a - 12 * a * a + 16.0 / 3.0) / 6;
    if (a < 2) return (-(7.0 / 3.0) * a * a * a + 12 * a * a - 20 * a + 32.0 / 3.0) / 6;
    return 0;
}
constexpr double BattleLemarieCoefficients[12] = {
    0.7665037508062175,  0.4341635636485402,   -0.049497474683058325, -0.11030865786510141,
    0.03252691193458119, 0.042426406871192854, -0.01697056274847714,  -0.018384776310850236,
    0.00848528137423857, 0.00848528137423857,  -0.004242640687119285, -0.00282842712474619};
// Works on b = 2|x|: each table entry near b is weighted by the B-spline at b − i, and the result
// is divided by the total weight. Entries past index 11 count as 0, and beyond b = 11 the result
// is 0.
double WBattleLemarie(double x) {
    const double b = 2 * std::fabs(x);
    if (b > 11) return 0;
    double sum = 0, weighted = 0;
    // The B-spline is non-zero only for |b − i| < 2, so i runs from ceil(b − 2) to floor(b + 2);
    // for example, b = 1.5 gives i = 0..3.
    for (int i = static_cast<int>(std::ceil(b - 2)); i <= static_cast<int>(std::floor(b + 2)); ++i) {
        const double g = WBSpline(b - i);
        if (g == 0) continue;
        const int k = std::abs(i);
        sum += g;
        weighted += g * (k < 12 ? BattleLemarieCoefficients[k] : 0);
    }
    return sum != 0 ? weighted / sum : 0;
}

// Indexed by TResizeKernel, so the order must match the enum. The first two entries have no weight
// function and Resample sends them to the direct paths. Support is the radius beyond which Weight
// returns 0.
const TResizeFilterInfo Kernels[ResizeKernel_Count] = {{"Nearest neighbor", nullptr, 0},
                                                       {"Bi-linear", nullptr, 0},
                                                       {"Filter", WFilter, 1.0},
                                                       {"Box", WBox, 0.5},
                                                       {"Triangle", WTriangle, 1.0},
                                                       {"Bell", WBell, 1.5},
                                                       {"B-Spline", WBSpline, 2.0},
                                                       {"Sine", WSine, 1.0},
                                                       {"Sine-2", WSine2, 1.0},
                                                       {"Sine-3", WSine3, 1.5},
                                                       {"Lanczos-3", WLanczos3, 3.0},
                                                       {"Mitchell", WMitchell, 2.0},
                                                       {"Battle-Lemarie", WBattleLemarie, 12.0}};

} // namespace

const TResizeFilterInfo& ResizeFilterInfo(int32_t kernel) {
    if (kernel < 0 || kernel >= ResizeKernel_Count) throw std::invalid_argument("Unknown resize kernel");
    return Kernels[kernel];
}

// When downscaling (n < m), the kernel is stretched by 1/s and its values are scaled by s, so each
// target sample averages more source samples; upscaling uses the kernel as it is. Example: m =
// 1920, n = 960 with Lanczos-3 gives s = 0.5 and e = 6, so about 13 taps per sample.
void BuildResizeContrib(TResizeContrib& c, int32_t m, int32_t n, const TResizeFilterInfo& kernel) {
    c = TResizeContrib();
    c.SourceCount = m;
    c.TargetCount = n;
    const double s = n < m ? double(n) / m : 1.0;
    const double e = kernel.Support / s;
    c.First.resize(n);
    c.Count.resize(n);
    c.Offset.resize(n);
    std::vector<int32_t> w;
    for (int32_t i = 0; i < n; ++i) {
        // Centre without a half-pixel offset: target sample i sits on source m*i/n.
        const double t = double(m) * i / n;
        // Taps are clamped to the picture, so samples near an edge lose the taps outside it, and
        // the normalisation below shares the full weight among the taps that remain.
        const int32_t lo = std::max(static_cast<int32_t>(std::floor(t - e)), 0);
        const int32_t hi = std::min(static_cast<int32_t>(std::ceil(t + e)), m - 1);
        w.assign(hi - lo + 1, 0);
        double sum = 0;
        for (int32_t j = lo; j <= hi; ++j) {
            const double raw = s * kernel.Weight(s * (t - j));
            if (raw == 0) continue;
            // Each weight is truncated to 14-bit fixed point (16384 = 1.0) before normalising;
            // taps whose raw weight is zero stay 0.
            w[j - lo] = static_cast<int32_t>(raw * 16384);
            sum += raw;
        }
        int32_t total = 0;
        for (int32_t& v : w) {
            // Dividing by the sum of the real weights brings the integers close to 16384 in total;
            // a zero sum leaves every weight as it is.
            if (sum != 0) v = static_cast<int32_t>(v * (1.0 / sum));
            total += v;
        }
        // The rounding remainder goes to the tap at floor(t), the source sample at or left of the
        // centre, so the weights always sum to exactly 16384. Example: two taps of 8191 total
        // 16382, so 2 is added to that tap; with a zero sum, that tap receives all 16384.
        w[static_cast<int32_t>(t) - lo] += 16384 - total;
        int32_t first = 0, last = static_cast<int32_t>(w.size()) - 1;
        // Leading and trailing zero taps are dropped, but at least one tap always remains.
        while (first < last && w[first] == 0)
            ++first;
        while (last > first && w[last] == 0)
            --last;
        c.First[i] = lo + first;
        c.Count[i] = last - first + 1;
        // Offset indexes this sample's run within the concatenated Weights of all samples.
        c.Offset[i] = static_cast<int32_t>(c.Weights.size());
        c.Weights.insert(c.Weights.end(), w.begin() + first, w.begin() + last + 1);
    }
    // The 16-bit pairs of the SIMD loops.
    c.Fits16 =
        std::all_of(c.Weights.begin(), c.Weights.end(), [](int32_t v) { return v >= -32768 && v <= 32767; });
    c.Offset16.resize(n);
    c.Count16.resize(n);
    c.LastTap = 0;
    for (int32_t i = 0; i < n; ++i) {
        c.Offset16[i] = static_cast<int32_t>(c.Weights16.size());
        // Tap counts are rounded up to even for the pairwise 16-bit loops, padding with weight 0;
        // for example, 5 taps become 6. UniformTaps is the largest padded count.
        c.Count16[i] = (c.Count[i] + 1) & ~1;
        for (int32_t k = 0; k < c.Count16[i]; ++k)
            c.Weights16.push_back(k < c.Count[i] ? static_cast<int16_t>(c.Weights[c.Offset[i] + k]) : 0);
        c.UniformTaps = std::max(c.UniformTaps, c.Count16[i]);
    }
    // When any weight needs more than 16 bits, the lane tables stay empty and LastTap stays 0;
    // Resample then uses the plain loops.
    if (!c.Fits16) return;
    const int32_t pairs = c.UniformTaps / 2;
    // For each target sample and each pair of taps there are 8 int16 lanes. Tap k is written into
    // lane 2·ch + (k & 1) of every channel, so each channel holds its two taps side by side.
    // Lanes3 leaves lanes 6 and 7 at zero, and pairs past a sample's own count stay 0.
    c.Lanes3.assign(size_t(n) * pairs * 8, 0);
    c.Lanes4.assign(size_t(n) * pairs * 8, 0);
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < c.Count[i]; ++k) {
            const int16_t w = static_cast<int16_t>(c.Weights[c.Offset[i] + k]);
            int16_t* l3 = c.Lanes3.data() + (size_t(i) * pairs + k / 2) * 8;
            int16_t* l4 = c.Lanes4.data() + (size_t(i) * pairs + k / 2) * 8;
            for (int32_t ch = 0; ch < 3; ++ch)
                l3[2 * ch + (k & 1)] = w;
            for (int32_t ch = 0; ch < 4; ++ch)
                l4[2 * ch + (k & 1)] = w;
        }
        // LastTap is the highest source index that a loop of UniformTaps taps starting at First
        // can touch; Resample pads each row up to it.
        c.LastTap = std::max(c.LastTap, c.First[i] + c.UniformTaps - 1);
    }
    // UniformTaps is rounded up to a multiple of 8, with a minimum of 8 (e.g. 13 becomes 16);
    // Lanes1 gives every sample that many int16 slots, zero beyond its own taps.
    c.Taps8 = std::max((c.UniformTaps + 7) & ~7, 8);
    c.Lanes1.assign(size_t(n) * c.Taps8, 0);
    for (int32_t i = 0; i < n; ++i)
        for (int32_t k = 0; k < c.Count[i]; ++k)
            c.Lanes1[size_t(i) * c.Taps8 + k] = static_cast<int16_t>(c.Weights[c.Offset[i] + k]);
}

// Steps are in 14-bit fixed point. Example, 640 to 320 wide: sx = 32768, so target column 3 reads
// source column (3·32768) >> 14 = 6. Whole pixels of bpp bytes are copied.
void ResampleNearest(const TResizeBuffer& dst, const TResizeBuffer& src) {
    const int64_t sx = int64_t(src.Width) * 16384 / dst.Width, sy = int64_t(src.Height) * 16384 / dst.Height;
    const int32_t bpp = src.BytesPerPixel;
    for (int32_t j = 0; j < dst.Height; ++j) {
        const uint8_t* s = src.Row(static_cast<int32_t>((j * sy) >> 14));
        uint8_t* d = dst.Row(j);
        for (int32_t i = 0; i < dst.Width; ++i, d += dst.BytesPerPixel)
            std::memcpy(d, s + ((i * sx) >> 14) * bpp, bpp);
    }
}

// Vertical weights 256 - fy and fy, like the horizontal ones, so a constant picture
// keeps its value.
void ResampleBilinear(const TResizeBuffer& dst, const TResizeBuffer& src) {
    // Steps use an 8-bit fraction, and x1 and r1 clamp to the last column and row, so the right
    // and bottom edges blend with themselves. Example, 3 to 2 wide: sx = 384, and target 1 gets x0
    // = 1, x1 = 2 and fx = 128, an even mix.
    const int64_t sx = int64_t(src.Width) * 256 / dst.Width, sy = int64_t(src.Height) * 256 / dst.Height;
    const int32_t bpp = src.BytesPerPixel;
    std::vector<int32_t> x0(dst.Width), x1(dst.Width), fx(dst.Width);
    for (int32_t i = 0; i < dst.Width; ++i) {
        const int64_t x = i * sx;
        x0[i] = static_cast<int32_t>(x >> 8);
        x1[i] = std::min(x0[i] + 1, src.Width - 1);
        fx[i] = static_cast<int32_t>(x & 255);
    }
    for (int32_t j = 0; j < dst.Height; ++j) {
        const int64_t y = j * sy;
        const int32_t r0 = static_cast<int32_t>(y >> 8), r1 = std::min(r0 + 1, src.Height - 1);
        const int32_t fy = static_cast<int32_t>(y & 255);
        const uint8_t* a = src.Row(r0);
        const uint8_t* b = src.Row(r1);
        uint8_t* d = dst.Row(j);
        for (int32_t i = 0; i < dst.Width; ++i, d += dst.BytesPerPixel) {
            const uint8_t* p00 = a + x0[i] * bpp;
            const uint8_t* p01 = a + x1[i] * bpp;
            const uint8_t* p10 = b + x0[i] * bpp;
            const uint8_t* p11 = b + x1[i] * bpp;
            const int32_t gx = 256 - fx[i];
            for (int32_t ch = 0; ch < bpp; ++ch) {
                const int32_t top = p00[ch] * gx + p01[ch] * fx[i];
                const int32_t bottom = p10[ch] * gx + p11[ch] * fx[i];
                // The horizontal weights give top and bottom a factor of 256 and the vertical
                // weights another 256, so >> 16 returns to 8 bits; the result is truncated, not
                // rounded.
                d[ch] = static_cast<uint8_t>((top * (256 - fy) + bottom * fy) >> 16);
            }
        }
    }
}

// The geometry and kernel that key the cache, plus the contribution tables; they are not changed
// after Prepare returns them.
struct TResizeImage::TTables {
    int32_t SourceWidth, SourceHeight, TargetWidth, TargetHeight, Kernel;
    std::unique_ptr<TResizeContrib> Horizontal, Vertical; // null when the size is kept
};

std::shared_ptr<const TResizeImage::TTables> TResizeImage::Prepare(int32_t sw, int32_t sh, int32_t dw,
                                                                   int32_t dh, int32_t kernel) {
    // The lock covers both the check and the build, so concurrent callers asking for a new
    // geometry build it only once. Callers keep their own shared_ptr, so replacing last_ does not
    // free tables that are still in use.
    std::lock_guard<std::mutex> hold(lock_);
    if (last_ && last_->SourceWidth == sw && last_->SourceHeight == sh && last_->TargetWidth == dw &&
        last_->TargetHeight == dh && last_->Kernel == kernel)
        return last_;
    auto t = std::make_shared<TTables>();
    t->SourceWidth = sw;
    t->SourceHeight = sh;
    t->TargetWidth = dw;
    t->TargetHeight = dh;
    t->Kernel = kernel;
    const TResizeFilterInfo& info = ResizeFilterInfo(kernel);
    if (sw != dw) {
        t->Horizontal = std::make_unique<TResizeContrib>();
        BuildResizeContrib(*t->Horizontal, sw, dw, info);
    }
    if (sh != dh) {
        t->Vertical = std::make_unique<TResizeContrib>();
        BuildResizeContrib(*t->Vertical, sh, dh, info);
    }
    // Counts builds only; a cache hit returns above without counting.
    ++prepareCount_;
    last_ = t;
    return t;
}

int64_t TResizeImage::PrepareCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return prepareCount_;
}

void TResizeImage::Resample(const TResizeBuffer& dst, const TResizeBuffer& src, int32_t kernel,
                            const TResizeFuncSet* funcs) {
    // The kernel is validated first, so an unknown kernel throws even for empty buffers; empty
    // sizes then return with dst untouched.
    const TResizeFilterInfo& info = ResizeFilterInfo(kernel);
    if (dst.Width <= 0 || dst.Height <= 0 || src.Width <= 0 || src.Height <= 0) return;
    if ((src.BytesPerPixel != 3 && src.BytesPerPixel != 4) || dst.BytesPerPixel != src.BytesPerPixel)
        throw std::invalid_argument("Resize buffers must both be 24-bit or both 32-bit");
    // A 1×1 source always takes the nearest path, whatever the kernel.
    if ((src.Width == 1 && src.Height == 1) || kernel == ResizeKernel_NearestNeighbor) {
        ResampleNearest(dst, src);
        return;
    }
    if (!info.Weight) {
        ResampleBilinear(dst, src);
        return;
    }
    // The function set is copied once, so both passes use the same set.
    const TResizeFuncSet chosen = funcs ? *funcs : ResizeFuncs();
    const std::shared_ptr<const TTables> tables =
        Prepare(src.Width, src.Height, dst.Width, dst.Height, kernel);
    const int32_t bpp = src.BytesPerPixel;
    const TResizeContrib* h = tables->Horizontal.get();
    const TResizeContrib* v = tables->Vertical.get();
    const int64_t rowBytes = int64_t(dst.Width) * bpp;

    // Horizontal pass: every source row into the intermediate rows, or straight
    // into the target when the height is kept.
    std::vector<uint8_t> middle;
    int64_t middleStride = 0;
    if (h) {
        // The vectorised row loop runs only when every weight fits 16 bits and the set offers a
        // loop distinct from the plain one.
        const bool simd = h->Fits16 && chosen.Row != chosen.PlainRow;
        const TResizeRowFunc row = simd ? chosen.Row : chosen.PlainRow;
        // The SIMD loops read pixel pairs: a padded copy of each row keeps them inside.
        std::vector<uint8_t> padded(size_t(std::max<int64_t>(int64_t(h->LastTap) + 2, src.Width) * bpp + 16),
                                    0);
        if (v) {
            // Intermediate rows have the target width and the source height. The stride is rounded
            // up to 4 bytes (for example, 5 pixels × 3 = 15 becomes 16), with 32 spare bytes at
            // the end.
            middleStride = (rowBytes + 3) & ~int64_t(3);
            middle.assign(size_t(middleStride * src.Height + 32), 0);
        }
        for (int32_t y = 0; y < src.Height; ++y) {
            const uint8_t* in = src.Row(y);
            if (simd) {
                // Only the real row is copied; the rest of padded stays zero from construction, so
                // taps that reach past the row read zeros.
                std::memcpy(padded.data(), in, size_t(int64_t(src.Width) * bpp));
                in = padded.data();
            }
            // With a vertical pass to follow, row y goes to the intermediate buffer; when the
            // height is kept, it goes straight to dst.
            row(v ? middle.data() + y * middleStride : dst.Row(y), in, bpp, *h);
        }
    }
    if (!v) {
        // Neither dimension changes, so the rows are copied as they are.
        if (!h)
            for (int32_t y = 0; y < dst.Height; ++y)
                std::memcpy(dst.Row(y), src.Row(y), size_t(rowBytes));
        return;
    }
    // Vertical pass over the intermediate rows (or the source rows).
    auto inputRow = [&](int32_t y) -> const uint8_t* {
        return h ? middle.data() + y * middleStride : src.Row(y);
    };
    const bool simd = v->Fits16 && chosen.Column != chosen.PlainColumn;
    std::vector<const uint8_t*> rows;
    for (int32_t y = 0; y < dst.Height; ++y) {
        const int32_t first = v->First[y], count = v->Count[y];
        // With the 16-bit loops each target row takes Count16 input rows. The extra row repeats
        // the last real one (index clamped to count − 1) and has weight 0, so no pointer falls
        // outside the sample's own rows.
        const int32_t taps = simd ? v->Count16[y] : count;
        rows.resize(taps);
        for (int32_t k = 0; k < taps; ++k)
            rows[k] = inputRow(first + std::min(k, count - 1));
        // The vectorised loop gets both the 32-bit and the 16-bit weights; the plain loop gets the
        // 16-bit pointer as null.
        if (simd)
            chosen.Column(dst.Row(y), rows.data(), v->Weights.data() + v->Offset[y], count,
                          v->Weights16.data() + v->Offset16[y], taps, static_cast<int32_t>(rowBytes));
        else
            chosen.PlainColumn(dst.Row(y), rows.data(), v->Weights.data() + v->Offset[y], count, nullptr, 0,
                               static_cast<int32_t>(rowBytes));
    }
}

// Function-local static: built on the first call and shared by every caller.
TResizeImage& ResizeImage() {
    static TResizeImage instance;
    return instance;
}

} // namespace korvane
