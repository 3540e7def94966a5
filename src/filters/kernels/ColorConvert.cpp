/*
 * Fits each of the nine forward colour tables to the form Base + Sign (v K + floor(v M / 65536)),
 * checks each fit against every entry, and turns the fits into SIMD lane weights plus a shape word
 * that selects a compiled loop. PlanColorLanes goes through FitColorTablesCached, which keeps the
 * last forward tables and their result per thread, so repeated calls with equal tables skip the
 * fit. InstallColorConversion resolves the requested kernel set against processor support and
 * writes the SSE4.1 or AVX2 loops into the RGB24 and RGB32 converter slots.
 */
#include "filters/kernels/ColorKernels.h"
#include "filters/kernels/PictureKernels.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>

namespace korvane {

namespace {

// T[v] = Base + Sign (v K + floor(v M / 65536)) for v = 0..255, M in 0..65535.
bool FitTable(const int32_t* t, TColorFit& fit) {
    // With sign -1 a falling table turns into a rising d, so one search covers both directions.
    for (int32_t sign : {1, -1}) {
        int64_t d[256];
        for (int32_t v = 0; v < 256; ++v)
            d[v] = sign * (int64_t(t[v]) - t[0]);
        // floor(d[255] / 255), then the neighbours in case the fraction part needs them.
        const int64_t k0 = d[255] >= 0 ? d[255] / 255 : -((-d[255] + 254) / 255);
        // Because M < 65536, d[v] / v lies in [k, k + 1), which puts k close to d[255] / 255; the
        // five candidates cover the rounding.
        for (int64_t k = k0 - 2; k <= k0 + 2; ++k) {
            int64_t lo = 0, hi = 65535;
            // lo..hi narrows to the M values that every v allows; a negative f rules this k out at
            // once.
            for (int32_t v = 1; v < 256 && lo <= hi; ++v) {
                const int64_t f = d[v] - int64_t(v) * k;
                if (f < 0) {
                    lo = 1, hi = 0;
                    break;
                }
                // f <= v M / 65536 < f + 1
                lo = std::max(lo, (f * 65536 + v - 1) / v);
                hi = std::min(hi, ((f + 1) * 65536 + v - 1) / v - 1);
            }
            // The bound on k keeps |Sign K| within 2^17 + 2, which PlanColorLanes relies on to
            // reach Shift 3 at most.
            if (lo > hi || k < -(1 << 17) || k > (1 << 17)) continue;
            // The interval is then checked exactly with its smallest M over all 256 entries, v = 0
            // included.
            bool exact = true;
            for (int32_t v = 0; v < 256 && exact; ++v)
                exact = d[v] == int64_t(v) * k + ((int64_t(v) * lo) >> 16);
            if (!exact) continue;
            fit = TColorFit{t[0], int32_t(k), int32_t(lo), sign};
            return true;
        }
    }
    return false;
}

} // namespace

// Stops at the first table that does not fit, leaving the later fits untouched.
bool FitColorTables(const TMPEGVideoEncoder_ColorTables& t, TColorFitSet& fits) {
    const int32_t* tables[9] = {t.RY, t.GY, t.BY, t.RCb, t.GCb, t.BCb, t.RCr, t.GCr, t.BCr};
    for (int32_t i = 0; i < 9; ++i)
        if (!FitTable(tables[i], fits.Fit[i])) return false;
    // The three bases of one output are added in 32 bits.
    for (int32_t o = 0; o < 3; ++o) {
        const int64_t base =
            int64_t(fits.Fit[3 * o].Base) + fits.Fit[3 * o + 1].Base + fits.Fit[3 * o + 2].Base;
        if (base < INT32_MIN / 2 || base > INT32_MAX / 2) return false;
    }
    return true;
}

bool FitColorTablesCached(const TMPEGVideoEncoder_ColorTables& t, TColorFitSet& fits) {
    struct TCache {
        bool Valid = false, Fitted = false;
        TMPEGVideoEncoder_ColorTables Tables;
        TColorFitSet Fits;
    };
    thread_local TCache cache;
    // Only the nine forward tables (RY .. BCr, laid out first) enter the fit.
    constexpr size_t forwardBytes = offsetof(TMPEGVideoEncoder_ColorTables, YInv);
    // Only the forward bytes are compared, so a change in the inverse tables alone reuses the
    // cached result.
    if (!cache.Valid || std::memcmp(&cache.Tables, &t, forwardBytes) != 0) {
        cache.Tables = t;
        cache.Fitted = FitColorTables(t, cache.Fits);
        cache.Valid = true;
    }
    fits = cache.Fits;
    // A failed fit is cached as well and is returned as false each time until the tables change.
    return cache.Fitted;
}

bool PlanColorLanes(const TMPEGVideoEncoder_ColorTables& t, TColorLanePlan& plan) {
    plan = TColorLanePlan();
    if (!FitColorTablesCached(t, plan.Fits)) return false;
    for (int32_t i = 0; i < 9; ++i) {
        const TColorFit& f = plan.Fits.Fit[i];
        TColorLane& lane = plan.Lane[i];
        // |Sign K| <= 2^17 + 2 (the fit's bound), so W fits 16 bits by Shift 3.
        const int32_t p = f.Sign * f.K;
        // The arithmetic shift floors, so Rem stays in 0..2^Shift - 1 even for negative P; for
        // example P = -70001 gives Shift 2, W = -17501 and Rem = 3.
        while (lane.Shift < 3 && ((p >> lane.Shift) > 32767 || (p >> lane.Shift) < -32768))
            ++lane.Shift;
        lane.W = p >> lane.Shift;
        lane.Rem = p - lane.W * (1 << lane.Shift);
        lane.M = f.M;
        lane.Negative = f.Sign < 0;
        const uint32_t flags = (lane.Negative ? uint32_t(ColorLane_Negative) : 0u) |
                               (lane.Shift ? uint32_t(ColorLane_Shift) : 0u) |
                               (lane.Rem == 1 ? uint32_t(ColorLane_RemOne) : 0u) |
                               (lane.Rem > 1 ? uint32_t(ColorLane_RemMany) : 0u);
        // Table i = 3 o + ch lands at bit 12 o + 4 ch, matching ColorShape3 and ColorShape.
        plan.Shape |= uint64_t(flags) << (4 * i);
    }
    return true;
}

// Falls back from AVX2 to SSE2 to C; the SSE2 step installs the SSE4.1 loops, so it also needs
// HasSSE41. C returns with fs unchanged.
void InstallColorConversion(TMPEGVideoEncodeFuncSet& fs, TKernelSet set) {
    if (set == TKernelSet::Auto) set = ChosenKernelSet();
    if (set == TKernelSet::AVX2 && !KernelSetSupported(TKernelSet::AVX2)) set = TKernelSet::SSE2;
    if (set == TKernelSet::SSE2 && !(KernelSetSupported(TKernelSet::SSE2) && HasSSE41())) set = TKernelSet::C;
    if (set == TKernelSet::C) return;
    const int32_t slots[2] = {ColorSource_RGB24, ColorSource_RGB32};
    TColorLoops loops{};
    if (set == TKernelSet::AVX2)
        FillColorLoopsAVX2(loops);
    else
        FillColorLoopsSSE41(loops);
    // Only the RGB24 and RGB32 rows are replaced, each for both chroma formats.
    for (int32_t b = 0; b < 2; ++b)
        for (int32_t c = 0; c < 2; ++c)
            fs.ToYUV[slots[b]][c] = loops[b][c];
}

} // namespace korvane
