/*
 * Decides, for every macroblock of a predicted picture, how it is predicted: forward, backward or
 * bidirectional, frame or field motion, or intra, plus whether it uses field DCT. It also records
 * the statistics and search costs of that choice and the f_codes of the picture. DecideGOP lists
 * the group's pictures in display order and gives each non-I picture a pooled decision array.
 * Decide builds motion searchers with MakeSearchers and runs DecideProgressive or
 * DecideInterlaced, then ChooseFCodes. The pool in arrays_ is shared with every decision's
 * deleter, so arrays return to it when the last owner of a decision lets go.
 */
#include "video/MacroblockDecision.h"

#include "video/MotionVectorCoding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

namespace korvane {

namespace {

// Population variance of one 8 × 8 block from its sample sum and sum of squares: E[x²] − mean².
// Example: 64 samples of 10 give sum 640 and sumSq 6400, so 100 − 100 = 0.
float BlockVariance(int32_t sum, int32_t sumSq) {
    const float mean = static_cast<float>(sum) / 64.0f;
    return static_cast<float>(sumSq) / 64.0f - mean * mean;
}

// Summary of one field's two 8 × 8 blocks: Sum adds their variances, Hi and Lo are the larger and
// the smaller, and SumSq adds their raw sums of squares.
struct TFieldPair {
    float Sum = 0, Hi = 0, Lo = 0;
    int64_t SumSq = 0;
};

// The two 8 × 8 blocks (left, right) of field f.
TFieldPair FieldPairOf(const TMPEGVideoEncodeFuncSet& fs, const uint8_t* src, int32_t stride,
                       const uint8_t* pred, int32_t predStride, int f) {
    // Offsetting the start by f rows picks the field's first line. half 0 is the left block at
    // column 0 and half 1 is the right block at column 8. With pred set, the figures describe the
    // residual instead of the source.
    TFieldPair r;
    float v[2];
    for (int half = 0; half < 2; ++half) {
        int32_t sum = 0, sumSq = 0;
        const uint8_t* s = src + static_cast<ptrdiff_t>(f) * stride + half * 8;
        if (pred)
            fs.FieldResidualStats(s, stride, pred + static_cast<ptrdiff_t>(f) * predStride + half * 8,
                                  predStride, &sum, &sumSq);
        else
            fs.FieldBlockStats(s, stride, &sum, &sumSq);
        v[half] = BlockVariance(sum, sumSq);
        r.SumSq += sumSq;
    }
    // Sum adds the two variances, not the sample sums, so it is on the same scale as
    // FrameStatistic's VarianceSum.
    r.Sum = v[0] + v[1];
    r.Hi = std::max(v[0], v[1]);
    r.Lo = std::min(v[0], v[1]);
    return r;
}

// Only the frame vector is copied; the field members keep their defaults.
TMacroblockVectors FromFrame(const TPredictionSearchResult& r) {
    TMacroblockVectors v;
    v.X = r.VX;
    v.Y = r.VY;
    return v;
}

// Packs the top and bottom field search results into the two field vector slots, each with its
// reference field select.
TMacroblockVectors FromFields(const TPredictionSearchResult& top, const TPredictionSearchResult& bottom) {
    TMacroblockVectors v;
    v.FieldSelect[0] = top.FieldSelect;
    v.FX[0] = top.VX;
    v.FY[0] = top.VY;
    v.FieldSelect[1] = bottom.FieldSelect;
    v.FX[1] = bottom.VX;
    v.FY[1] = bottom.VY;
    return v;
}

// Only directions flagged in use are checked. Vectors are in half-pel units, since PredictLuma
// splits them with >> 1 and & 1, so a component above 2 moves more than one whole pixel. Field
// vectors face the same threshold on both fields.
bool LargeMotion(const TMacroblockInfo& mb) {
    for (int s = 0; s < 2; ++s) {
        if (!(mb.Flags & (s == 0 ? MBInfo_Forward : MBInfo_Backward))) continue;
        const TMacroblockVectors& v = mb.Vectors[s];
        if (mb.MotionType == MotionType_Frame) {
            if (std::abs(v.X) > 2 || std::abs(v.Y) > 2) return true;
        } else {
            for (int f = 0; f < 2; ++f)
                if (std::abs(v.FX[f]) > 2 || std::abs(v.FY[f]) > 2) return true;
        }
    }
    return false;
}

// A missing reference gives null, which TryZeroVectors and PredictLuma's callers rely on to mean
// "no forward picture".
const TMPEGVideoEncoder_YUVImage* SourceOf(const TMPEGVideoFrameInfoPtr& f) {
    return f ? f->Source.get() : nullptr;
}

} // namespace

// The four luma blocks are taken in raster order: row = (b >> 1) * 8 and col = (b & 1) * 8, so b =
// 3 is the block at row 8, column 8. With pred null the figures describe the source. Otherwise
// they describe the source minus a 16-wide prediction.
TMacroblockStatistic FrameStatistic(const TMPEGVideoEncodeFuncSet& fs, const uint8_t* src, int32_t stride,
                                    const uint8_t* pred, int32_t predStride) {
    TMacroblockStatistic s;
    // Starting Hi and Lo at the opposite extremes lets the first block set both.
    s.Hi = -std::numeric_limits<float>::max();
    s.Lo = std::numeric_limits<float>::max();
    for (int b = 0; b < 4; ++b) {
        const int32_t row = (b >> 1) * 8, col = (b & 1) * 8;
        int32_t sum = 0, sumSq = 0;
        const uint8_t* p = src + static_cast<ptrdiff_t>(row) * stride + col;
        if (pred)
            fs.ResidualStats(p, stride, pred + static_cast<ptrdiff_t>(row) * predStride + col, predStride,
                             &sum, &sumSq);
        else
            fs.BlockStats(p, stride, &sum, &sumSq);
        const float v = BlockVariance(sum, sumSq);
        s.VarianceSum += v;
        s.Hi = std::max(s.Hi, v);
        s.Lo = std::min(s.Lo, v);
        s.SumSq += sumSq;
    }
    return s;
}

// The results are doubled because each field covers only two blocks. That puts them on the same
// four-block scale as FrameStatistic, so the two can be compared directly.
TMacroblockStatistic FieldStatistic(const TMPEGVideoEncodeFuncSet& fs, const uint8_t* src, int32_t stride,
                                    const uint8_t* pred, int32_t predStride) {
    const TFieldPair a = FieldPairOf(fs, src, stride, pred, predStride, 0);
    const TFieldPair b = FieldPairOf(fs, src, stride, pred, predStride, 1);
    TMacroblockStatistic s;
    if (!pred) {
        // A source that is smooth in either field codes well with field blocks.
        s.VarianceSum = 2 * std::min(a.Sum, b.Sum);
        s.Hi = 2 * std::min(a.Hi, b.Hi);
        s.Lo = 2 * std::min(a.Lo, b.Lo);
        s.SumSq = 2 * std::min(a.SumSq, b.SumSq);
    } else {
        // With a prediction, the worse field is doubled, so a residual is judged by its larger
        // half. Hi and Lo add the two fields instead.
        s.VarianceSum = 2 * std::max(a.Sum, b.Sum);
        s.Hi = a.Hi + b.Hi;
        s.Lo = a.Lo + b.Lo;
        s.SumSq = 2 * std::max(a.SumSq, b.SumSq);
    }
    return s;
}

// Starts at 1 so a direction with no vectors gets the smallest range. Each used vector raises the
// range to |component| + 1; intra macroblocks are skipped. A field vector's vertical part is
// doubled because it counts field lines. Example: a frame X of −7 lifts hmax to at least 8, and a
// field FY of 3 lifts vmax to 7.
void ChooseFCodes(TMPEGVideoMacroblockDecision& d, int pictureType, bool mpeg2) {
    int32_t hmax[2] = {1, 1}, vmax[2] = {1, 1};
    for (const TMacroblockInfo& mb : d.Macroblocks) {
        if (mb.Flags & MBInfo_Intra) continue;
        for (int s = 0; s < 2; ++s) {
            if (!(mb.Flags & (s == 0 ? MBInfo_Forward : MBInfo_Backward))) continue;
            const TMacroblockVectors& v = mb.Vectors[s];
            if (mb.MotionType == MotionType_Frame) {
                hmax[s] = std::max(hmax[s], std::abs(v.X) + 1);
                vmax[s] = std::max(vmax[s], std::abs(v.Y) + 1);
            } else {
                for (int f = 0; f < 2; ++f) {
                    hmax[s] = std::max(hmax[s], std::abs(v.FX[f]) + 1);
                    vmax[s] = std::max(vmax[s], 2 * std::abs(v.FY[f]) + 1);
                }
            }
        }
    }
    for (int s = 0; s < 2; ++s) {
        // MPEG-1 has one f_code per direction for both components, so the larger of the two ranges
        // serves both.
        if (!mpeg2) hmax[s] = vmax[s] = std::max(hmax[s], vmax[s]);
        d.FCode[s][0] = FCodeForRange(hmax[s]);
        d.FCode[s][1] = FCodeForRange(vmax[s]);
    }
    if (!mpeg2) return; // MPEG-1 headers carry only the codes of the directions in use
    if (pictureType == MPEGVideoEncoder_PictureType_I) {
        d.FCode[0][0] = d.FCode[0][1] = d.FCode[1][0] = d.FCode[1][1] = 15;
    } else if (pictureType == MPEGVideoEncoder_PictureType_P) {
        d.FCode[1][0] = d.FCode[1][1] = 15;
    }
}

// 0.3 × pixels per second divided by the target bit rate, never below 1. A missing or zero target
// gives 1. Example: 720 × 576 at 25 pictures/s is 10,368,000 pixels/s, ×0.3 = 3,110,400. At
// 4,000,000 bit/s that gives 0.78, so 1.0; at 1,000,000 bit/s it gives 3.11.
double IntraBiasFactor(const TMPEGVideoEncodeParams& params, int64_t targetBitRate) {
    if (targetBitRate < 1) return 1.0;
    const double area = static_cast<double>(params.ImageFormat.Width) * params.ImageFormat.Height;
    return std::max(1.0, 0.3 * area * static_cast<double>(params.PictureRate) /
                             static_cast<double>(targetBitRate));
}

// Builds a 16 × 16 luma prediction into pred, stride 16. The first direction in use writes with
// the Put kernels and the second averages over it with the Avg kernels, which makes a
// bidirectional prediction the mean of both. The kernel index is the horizontal half-pel bit plus
// twice the vertical one. Example: X = 5, Y = −3 start at (x + 2, y − 2) with index 3.
void PredictLuma(const TMPEGVideoEncodeFuncSet& fs, const TMacroblockInfo& mb,
                 const TMPEGVideoEncoder_YUVImage* fwd, const TMPEGVideoEncoder_YUVImage* bwd, int32_t x,
                 int32_t y, uint8_t* pred) {
    bool first = true;
    for (int s = 0; s < 2; ++s) {
        if (!(mb.Flags & (s == 0 ? MBInfo_Forward : MBInfo_Backward))) continue;
        const TMPEGVideoEncoder_YUVImage* img = s == 0 ? fwd : bwd;
        // The luma stride is taken as the image width.
        const int32_t S = img->Format().Width;
        const TMacroblockVectors& v = mb.Vectors[s];
        const TMCFunc* fn = first ? fs.PutLuma : fs.AvgLuma;
        if (mb.MotionType == MotionType_Frame) {
            const uint8_t* src = img->Y() + static_cast<ptrdiff_t>(y + (v.Y >> 1)) * S + x + (v.X >> 1);
            fn[(v.X & 1) | ((v.Y & 1) << 1)](pred, 16, src, S, 16);
        } else {
            for (int f = 0; f < 2; ++f) {
                const int32_t line = y / 2 + (v.FY[f] >> 1);
                const uint8_t* src =
                    img->Y() + static_cast<ptrdiff_t>(2 * line + v.FieldSelect[f]) * S + x + (v.FX[f] >> 1);
                fn[(v.FX[f] & 1) | ((v.FY[f] & 1) << 1)](pred + f * 16, 32, src, 2 * S, 8);
            }
        }
        first = false;
    }
}

// The same Put-then-Avg scheme for both chroma planes, 8 columns wide. The chroma position is x /
// 2 across. Down, it is y / 2 for 4:2:0 and y otherwise, with 8 or 16 rows to match.
void PredictChroma(const TMPEGVideoEncodeFuncSet& fs, const TMacroblockInfo& mb,
                   const TMPEGVideoEncoder_YUVImage* fwd, const TMPEGVideoEncoder_YUVImage* bwd, int32_t x,
                   int32_t y, uint8_t* predCb, uint8_t* predCr) {
    bool first = true;
    for (int s = 0; s < 2; ++s) {
        if (!(mb.Flags & (s == 0 ? MBInfo_Forward : MBInfo_Backward))) continue;
        const TMPEGVideoEncoder_YUVImage* img = s == 0 ? fwd : bwd;
        const TMPEGVideoEncoder_ImageFormat& fmt = img->Format();
        const bool is420 = fmt.YUVFormat == MPEGVideoEncoder_YUVFormat_420;
        const int32_t C = fmt.ChromaWidth;
        const int32_t cx = x / 2, cy = is420 ? y / 2 : y;
        const TMacroblockVectors& v = mb.Vectors[s];
        const TMCFunc* fn = first ? fs.PutChroma : fs.AvgChroma;
        for (int plane = 1; plane <= 2; ++plane) {
            uint8_t* dst = plane == 1 ? predCb : predCr;
            const uint8_t* base = img->Plane(plane);
            if (mb.MotionType == MotionType_Frame) {
                // Chroma vectors: the luma vector halved toward zero where chroma is subsampled.
                const int32_t vx = v.X / 2, vy = is420 ? v.Y / 2 : v.Y;
                const uint8_t* src = base + static_cast<ptrdiff_t>(cy + (vy >> 1)) * C + cx + (vx >> 1);
                fn[(vx & 1) | ((vy & 1) << 1)](dst, 8, src, C, is420 ? 8 : 16);
            } else {
                for (int f = 0; f < 2; ++f) {
                    // Division truncates toward zero before the half-pel split. Example: FX = −3
                    // gives vx = −1, so a whole-pixel offset of −1 with the half-pel bit set, i.e.
                    // −0.5 chroma pixels.
                    const int32_t vx = v.FX[f] / 2, vy = is420 ? v.FY[f] / 2 : v.FY[f];
                    const int32_t line = cy / 2 + (vy >> 1);
                    const uint8_t* src =
                        base + static_cast<ptrdiff_t>(2 * line + v.FieldSelect[f]) * C + cx + (vx >> 1);
                    fn[(vx & 1) | ((vy & 1) << 1)](dst + f * 8, 16, src, 2 * C, is420 ? 4 : 8);
                }
            }
        }
        first = false;
    }
}

namespace {

using TStatisticFunc = TMacroblockStatistic (*)(const TMPEGVideoEncodeFuncSet&, const uint8_t*, int32_t,
                                                const uint8_t*, int32_t);

// Tries zero vectors (both directions in a B picture with both references) in
// place of the searched prediction; when the residual is clearly smaller they
// replace mb, pred and residual. Returns whether they were taken.
bool TryZeroVectors(const TMPEGVideoEncodeFuncSet& fs, TStatisticFunc statistic, bool bPicture,
                    const TMPEGVideoEncoder_YUVImage* fwd, const TMPEGVideoEncoder_YUVImage* bwd, int32_t x,
                    int32_t y, const uint8_t* src, int32_t stride, uint8_t* pred, TMacroblockInfo& mb,
                    TMacroblockStatistic& residual) {
    // Without a forward reference there is no zero-vector prediction to try. A residual with no
    // energy cannot be improved.
    if (!fwd || residual.SumSq <= 0) return false;
    TMacroblockInfo zero;
    zero.MotionType = MotionType_Frame;
    // Only a B picture that has a backward reference tries zero vectors in both directions; every
    // other case tries forward only.
    zero.Flags = bPicture && bwd ? MBInfo_Forward | MBInfo_Backward : MBInfo_Forward;
    // The search costs of the replaced candidate carry over unchanged; they are not recomputed for
    // the zero vectors.
    zero.Cost[0] = mb.Cost[0];
    zero.Cost[1] = mb.Cost[1];
    // pred keeps the chosen prediction unless the zero vectors win.
    alignas(32) uint8_t zeroPred[256];
    PredictLuma(fs, zero, fwd, bwd, x, y, zeroPred);
    const TMacroblockStatistic z = statistic(fs, src, stride, zeroPred, 16);
    // Zero vectors win in two cases. First, if their residual variance is below 8 and at least 5%
    // under the searched one: 7 beats 7.5 because 7 × 1.05 = 7.35. Second, if the searched
    // residual exceeds 1.5 times theirs: 20 beats 12 because 20 > 18.
    if (!((z.VarianceSum < 8 && z.VarianceSum * 1.05f < residual.VarianceSum) ||
          residual.VarianceSum > 1.5f * z.VarianceSum))
        return false;
    std::memcpy(pred, zeroPred, sizeof zeroPred);
    mb = zero;
    residual = z;
    return true;
}

} // namespace

// The pool holds the macroblock arrays lent to decisions; it is created with the picture's
// macroblock count.
TMPEGVideoMacroblockDecider::TMPEGVideoMacroblockDecider(const TMPEGVideoEncodeParams& params,
                                                         const TMPEGVideoEncodeFuncSet& funcs)
    : p_(params), fs_(funcs), arrays_(std::make_shared<TMBInfoListPool<TMacroblockInfo>>(
                                  static_cast<size_t>(params.MbWidth) * params.MbHeight)) {}

// Runs with a fresh search-frame set and an empty display order, so MakeSearchers builds no
// tracking path.
void TMPEGVideoMacroblockDecider::Decide(const TMPEGVideoFrameInfo& frame, double intraBias,
                                         TMPEGVideoMacroblockDecision& out) const {
    TPredictionSearchFrames frames;
    Decide(frame, intraBias, out, frames, {});
}

void TMPEGVideoMacroblockDecider::Decide(const TMPEGVideoFrameInfo& frame, double intraBias,
                                         TMPEGVideoMacroblockDecision& out, TPredictionSearchFrames& frames,
                                         const std::vector<const TMPEGVideoFrameInfo*>& displayOrder) const {
    // Every macroblock starts from its default record, so nothing carries over from a recycled
    // array.
    out.Macroblocks.assign(static_cast<size_t>(p_.MbWidth) * p_.MbHeight, TMacroblockInfo{});
    if (frame.StillImage && frame.Forward) {
        // A still picture repeats its reference: zero forward vectors, nothing coded.
        for (TMacroblockInfo& mb : out.Macroblocks) {
            mb.Flags = MBInfo_Forward | MBInfo_NoResidual;
            mb.MotionType = MotionType_Frame;
        }
    } else {
        TPictureSearchers searchers = MakeSearchers(frame, frames, displayOrder);
        // Only MPEG-2 streams take the interlaced path; interlaced MPEG-1 input is decided as
        // progressive.
        if (p_.Interlaced && p_.MPEG2)
            DecideInterlaced(frame, searchers, intraBias, out);
        else
            DecideProgressive(frame, searchers, out);
    }
    // F codes come from the final vectors. A still picture has only zero vectors, so it gets the
    // smallest ranges.
    ChooseFCodes(out, frame.PictureType, p_.MPEG2);
}

void TMPEGVideoMacroblockDecider::DecideGOP(TMPEGVideoFrameInfoList& gop, double intraBias) const {
    TPredictionSearchFrames frames;
    std::vector<const TMPEGVideoFrameInfo*> displayOrder;
    for (const auto& f : gop.Frames)
        displayOrder.push_back(f.get());
    if (gop.InheritedReference) displayOrder.push_back(gop.InheritedReference.get());
    std::sort(displayOrder.begin(), displayOrder.end(),
              [](const TMPEGVideoFrameInfo* a, const TMPEGVideoFrameInfo* b) {
                  return a->DisplayNumber < b->DisplayNumber;
              });
    for (auto& f : gop.Frames) {
        if (f->PictureType == MPEGVideoEncoder_PictureType_I) continue;
        // The decision borrows an array from the pool. Its deleter moves the array back into the
        // pool before freeing the decision. Capturing arrays_ by value keeps the pool alive while
        // any decision remains.
        auto* decision = new TMPEGVideoMacroblockDecision;
        decision->Macroblocks = std::move(*arrays_->Take());
        f->Decision = std::shared_ptr<TMPEGVideoMacroblockDecision>(
            decision, [pool = arrays_](TMPEGVideoMacroblockDecision* d) {
                auto array = std::make_unique<std::vector<TMacroblockInfo>>(std::move(d->Macroblocks));
                delete d;
                pool->Give(std::move(array));
            });
        Decide(*f, intraBias, *f->Decision, frames, displayOrder);
    }
}

TPictureSearchers TMPEGVideoMacroblockDecider::MakeSearchers(
    const TMPEGVideoFrameInfo& frame, TPredictionSearchFrames& frames,
    const std::vector<const TMPEGVideoFrameInfo*>& displayOrder) const {
    TMotionSearchParams s;
    s.Speed = frame.MotionSearchSpeed;
    s.Interlaced = p_.Interlaced && p_.MPEG2;
    // Predictors are off only under the Reference tune, and turning them on also forces half-pel
    // refinement.
    s.Predictors = p_.Config.Tune != MPEGVideoEncoder_Tune_Reference;
    // Half-pel refinement of every vector: +0.03 to +0.05 dB and higher SSIM on
    // both jobs of bench/scripts/vs_ffmpeg.sh for a few percent more time.
    s.AlwaysHalfPel = p_.Config.MotionSearch_AlwaysHalfPel || s.Predictors;
    s.FullPelOnly = p_.Config.MotionSearch_FullPelOnly;
    s.MPEG2 = p_.MPEG2;
    s.BPicture = frame.PictureType == MPEGVideoEncoder_PictureType_B;
    s.FrameRate = static_cast<double>(p_.PictureRate);
    TMotionSearchFrame& current = frames.For(frame);
    // Tracking path: the pictures from the one next to the current picture up to the reference.
    auto makeFor = [&](const TMPEGVideoFrameInfo& reference) {
        TMotionSearchParams params = s;
        const int64_t from = frame.DisplayNumber, to = reference.DisplayNumber;
        std::vector<const TMPEGVideoFrameInfo*> between;
        for (const TMPEGVideoFrameInfo* f : displayOrder)
            if ((to > from && f->DisplayNumber > from && f->DisplayNumber < to) ||
                (to < from && f->DisplayNumber < from && f->DisplayNumber > to))
                between.push_back(f);
        if (to < from) std::reverse(between.begin(), between.end());
        if (!between.empty()) {
            for (const TMPEGVideoFrameInfo* f : between)
                params.Path.push_back(&frames.For(*f));
            params.Path.push_back(&frames.For(reference));
        }
        return std::make_unique<TPredictionSearch>(fs_, frames.For(reference), current, params);
    };
    TPictureSearchers r;
    if (frame.Forward) r.Fwd = makeFor(*frame.Forward);
    // A backward searcher is made only for B pictures, even when a P picture has a Backward link.
    if (frame.Backward && s.BPicture) r.Bwd = makeFor(*frame.Backward);
    return r;
}

// Frame-motion decision for every macroblock, in raster order.
void TMPEGVideoMacroblockDecider::DecideProgressive(const TMPEGVideoFrameInfo& frame,
                                                    TPictureSearchers& searchers,
                                                    TMPEGVideoMacroblockDecision& out) const {
    const TMPEGVideoEncoder_YUVImage* fwd = SourceOf(frame.Forward);
    // The backward reference is used only when a backward searcher exists.
    const TMPEGVideoEncoder_YUVImage* bwd = searchers.Bwd ? SourceOf(frame.Backward) : nullptr;
    const int32_t S = frame.Source->Format().Width;
    const bool bPicture = frame.PictureType == MPEGVideoEncoder_PictureType_B;
    alignas(32) uint8_t pred[256];
    size_t index = 0;
    for (int32_t mby = 0; mby < p_.MbHeight; ++mby) {
        for (int32_t mbx = 0; mbx < p_.MbWidth; ++mbx, ++index) {
            TMacroblockInfo& mb = out.Macroblocks[index];
            const int32_t x = 16 * mbx, y = 16 * mby;
            const uint8_t* src = frame.Source->Y() + static_cast<ptrdiff_t>(y) * S + x;
            const TMacroblockStatistic source = FrameStatistic(fs_, src, S, nullptr, 0);
            mb = TMacroblockInfo{};
            mb.MotionType = MotionType_Frame;
            // best stays at the maximum when there is no forward searcher, so the backward search
            // always runs then.
            int64_t best = std::numeric_limits<int64_t>::max();
            TPredictionSearchResult rf, rb;
            if (searchers.Fwd) {
                searchers.Fwd->SearchFrame(x, y, rf);
                mb.Flags = MBInfo_Forward;
                mb.Vectors[0] = FromFrame(rf);
                mb.Cost[0] = rf.Cost;
                best = rf.Cost;
            }
            // A zero-cost forward match skips the backward search. On a tie, forward stays,
            // because the comparison is strict.
            if (searchers.Bwd && best > 0) {
                searchers.Bwd->SearchFrame(x, y, rb);
                mb.Cost[1] = rb.Cost;
                mb.Vectors[1] = FromFrame(rb);
                if (rb.Cost < best) {
                    mb.Flags = MBInfo_Backward;
                    best = rb.Cost;
                }
            }
            // Both directions are averaged only when both searches ran and the backward one
            // returned a non-negative cost. The SAD of the averaged prediction is compared with
            // the best search cost, and a tie goes to bidirectional.
            if (searchers.Fwd && searchers.Bwd && best > 0 && rb.Cost >= 0) {
                TMacroblockInfo bi = mb;
                bi.Flags = MBInfo_Forward | MBInfo_Backward;
                bi.Vectors[0] = FromFrame(rf);
                bi.Vectors[1] = FromFrame(rb);
                PredictLuma(fs_, bi, fwd, bwd, x, y, pred);
                const int64_t sad = fs_.SADWork16x16(src, S, pred);
                if (best >= sad) {
                    mb = bi;
                    best = sad;
                }
            }
            if (mb.Flags & MBInfo_Intra) { // no reference at all
                mb.Stats = source;
                continue;
            }
            PredictLuma(fs_, mb, fwd, bwd, x, y, pred);
            TMacroblockStatistic residual = FrameStatistic(fs_, src, S, pred, 16);
            const bool zeroTaken =
                TryZeroVectors(fs_, FrameStatistic, bPicture, fwd, bwd, x, y, src, S, pred, mb, residual);
            // Both terms count squared deviations over all 256 samples: four blocks × 64 samples ×
            // variance is 64 × VarianceSum. The macroblock goes intra when residual energy exceeds
            // 1024 and that source figure. After a zero-vector win, the source variance must also
            // be below 1.1 × the residual's. Example: source VarianceSum 50 needs SumSq above
            // 3200.
            if (residual.SumSq > 1024 && source.VarianceSum * 64 < residual.SumSq &&
                (!zeroTaken || source.VarianceSum < 1.1f * residual.VarianceSum)) {
                mb.Flags = MBInfo_Intra;
                mb.Stats = source;
                continue;
            }
            mb.Stats = residual;
            if (LargeMotion(mb)) mb.Flags |= MBInfo_LargeMotion;
        }
    }
}

// Like DecideProgressive, but weighs frame against field motion and picks the DCT type. intraBias
// (F) scales the intra thresholds.
void TMPEGVideoMacroblockDecider::DecideInterlaced(const TMPEGVideoFrameInfo& frame,
                                                   TPictureSearchers& searchers, double intraBias,
                                                   TMPEGVideoMacroblockDecision& out) const {
    const TMPEGVideoEncoder_YUVImage* fwd = SourceOf(frame.Forward);
    const TMPEGVideoEncoder_YUVImage* bwd = searchers.Bwd ? SourceOf(frame.Backward) : nullptr;
    const int32_t S = frame.Source->Format().Width;
    const bool bPicture = frame.PictureType == MPEGVideoEncoder_PictureType_B;
    const double F = intraBias;
    alignas(32) uint8_t pred[256];
    size_t index = 0;
    for (int32_t mby = 0; mby < p_.MbHeight; ++mby) {
        for (int32_t mbx = 0; mbx < p_.MbWidth; ++mbx, ++index) {
            TMacroblockInfo& mb = out.Macroblocks[index];
            mb = TMacroblockInfo{};
            const int32_t x = 16 * mbx, y = 16 * mby;
            const uint8_t* src = frame.Source->Y() + static_cast<ptrdiff_t>(y) * S + x;
            const TMacroblockStatistic frameSource = FrameStatistic(fs_, src, S, nullptr, 0);
            const TMacroblockStatistic fieldSource = FieldStatistic(fs_, src, S, nullptr, 0);
            // cls is 1 when the field arrangement is over three times as busy as the frame, 2 for
            // the reverse, and 0 otherwise. It is handed to each field search.
            int32_t cls = 0;
            if (fieldSource.VarianceSum > 3 * frameSource.VarianceSum)
                cls = 1;
            else if (frameSource.VarianceSum > 3 * fieldSource.VarianceSum)
                cls = 2;

            TPredictionSearchResults rf, rb;
            if (searchers.Fwd) searchers.Fwd->SearchField(x, y, cls, rf);
            if (searchers.Bwd) searchers.Bwd->SearchField(x, y, cls, rb);

            int64_t best = std::numeric_limits<int64_t>::max();
            bool chosen = false;
            auto take = [&](uint16_t flags, uint8_t type, int64_t cost) {
                mb.Flags = flags;
                mb.MotionType = type;
                best = cost;
                chosen = true;
            };
            const bool fFrame = searchers.Fwd && rf.Frame.Cost >= 0;
            const bool bFrame = searchers.Bwd && rb.Frame.Cost >= 0;
            const bool fField = searchers.Fwd && rf.Top.Cost >= 0 && rf.Bottom.Cost >= 0;
            const bool bField = searchers.Bwd && rb.Top.Cost >= 0 && rb.Bottom.Cost >= 0;
            TMacroblockVectors frameVec[2] = {FromFrame(rf.Frame), FromFrame(rb.Frame)};
            TMacroblockVectors fieldVec[2] = {FromFields(rf.Top, rf.Bottom), FromFields(rb.Top, rb.Bottom)};
            auto bidirCost = [&](uint8_t type) {
                TMacroblockInfo bi;
                bi.Flags = MBInfo_Forward | MBInfo_Backward;
                bi.MotionType = type;
                bi.Vectors[0] = type == MotionType_Frame ? frameVec[0] : fieldVec[0];
                bi.Vectors[1] = type == MotionType_Frame ? frameVec[1] : fieldVec[1];
                PredictLuma(fs_, bi, fwd, bwd, x, y, pred);
                return static_cast<int64_t>(fs_.SADWork16x16(src, S, pred));
            };
            // Candidates are tried in order. Backward needs a strictly lower cost, while
            // bidirectional wins ties, as in the progressive path.
            if (fFrame && rf.Frame.Cost <= best) take(MBInfo_Forward, MotionType_Frame, rf.Frame.Cost);
            if (bFrame && rb.Frame.Cost < best) take(MBInfo_Backward, MotionType_Frame, rb.Frame.Cost);
            if (fFrame && bFrame) {
                const int64_t c = bidirCost(MotionType_Frame);
                if (c <= best) take(MBInfo_Forward | MBInfo_Backward, MotionType_Frame, c);
            }
            // After a frame candidate is chosen, a field candidate must beat its cost by more than
            // 512. Example: frame cost 3000 needs a field total under 3512.
            if (chosen) best += 512; // field prediction costs more side information
            if (fField && rf.Top.Cost + rf.Bottom.Cost < best)
                take(MBInfo_Forward, MotionType_Field, rf.Top.Cost + rf.Bottom.Cost);
            if (bField && rb.Top.Cost + rb.Bottom.Cost < best)
                take(MBInfo_Backward, MotionType_Field, rb.Top.Cost + rb.Bottom.Cost);
            if (fField && bField) {
                const int64_t c = bidirCost(MotionType_Field);
                if (c < best) take(MBInfo_Forward | MBInfo_Backward, MotionType_Field, c);
            }
            if (!chosen) { // no reference searched
                mb.Flags = MBInfo_Intra;
                mb.Stats = fieldSource;
                // Field DCT is flagged when the field arrangement's variance is more than 10%
                // under the frame's.
                if (fieldSource.VarianceSum * 1.1f < frameSource.VarianceSum) mb.Flags |= MBInfo_FieldDCT;
                continue;
            }
            // Search costs of the chosen motion type (field: the sum of both fields).
            const TPredictionSearchResults* results[2] = {&rf, &rb};
            for (int s = 0; s < 2; ++s) {
                mb.Vectors[s] = mb.MotionType == MotionType_Frame ? frameVec[s] : fieldVec[s];
                const TPredictionSearchResults& r = *results[s];
                if (mb.MotionType == MotionType_Frame)
                    mb.Cost[s] = r.Frame.Cost;
                else
                    mb.Cost[s] = r.Top.Cost < 0 || r.Bottom.Cost < 0 ? -1 : r.Top.Cost + r.Bottom.Cost;
            }

            // Equal same-parity field vectors are a frame vector in disguise.
            if (mb.MotionType == MotionType_Field) {
                // Each direction in use must have equal vectors on both fields, with the top field
                // predicted from the top and the bottom from the bottom.
                bool same = true;
                for (int s = 0; s < 2; ++s) {
                    if (!(mb.Flags & (s == 0 ? MBInfo_Forward : MBInfo_Backward))) continue;
                    const TMacroblockVectors& v = mb.Vectors[s];
                    same = same && v.FX[0] == v.FX[1] && v.FY[0] == v.FY[1] && v.FieldSelect[0] == 0 &&
                           v.FieldSelect[1] == 1;
                }
                if (same) {
                    mb.MotionType = MotionType_Frame;
                    for (int s = 0; s < 2; ++s) {
                        TMacroblockVectors& v = mb.Vectors[s];
                        v.X = v.FX[0];
                        // Field vertical units become frame units. Example: FY = 4 (two field
                        // lines) gives Y = 8 (four frame lines).
                        v.Y = 2 * (v.FY[0] & ~1) + (v.FY[0] & 1);
                    }
                }
            }

            PredictLuma(fs_, mb, fwd, bwd, x, y, pred);
            TMacroblockStatistic residual = FieldStatistic(fs_, src, S, pred, 16);
            const bool zeroTaken =
                TryZeroVectors(fs_, FieldStatistic, bPicture, fwd, bwd, x, y, src, S, pred, mb, residual);
            // m is the source variance of whichever arrangement, frame or field, is smoother.
            const double m = std::min(frameSource.VarianceSum, fieldSource.VarianceSum);
            const double e = static_cast<double>(residual.SumSq);
            // B pictures need more residual energy before going intra: 2.5 F instead of 1.5 F.
            // Example: F = 1 and m = 10 in a P picture gives thresholds of 1536 and 960, so e must
            // exceed 1536.
            const bool intra =
                bPicture
                    ? e > 1536 && e > m * 64 * F * 2.5 && (!zeroTaken || residual.VarianceSum > m * F * 2)
                    : e > 1536 && e > m * 64 * F * 1.5 && (!zeroTaken || residual.VarianceSum > m * F * 1.5);
            if (intra) {
                mb.Flags = MBInfo_Intra;
                mb.Stats = fieldSource;
                if (fieldSource.VarianceSum * 1.1f < frameSource.VarianceSum) mb.Flags |= MBInfo_FieldDCT;
                continue;
            }
            mb.Stats = residual;
            // The frame-arranged residual of the same prediction, used only to pick the DCT type.
            const TMacroblockStatistic residualFrame = FrameStatistic(fs_, src, S, pred, 16);
            // As for intra blocks, field DCT is chosen when its residual variance is over 10%
            // under the frame's.
            if (residual.VarianceSum * 1.1f < residualFrame.VarianceSum) mb.Flags |= MBInfo_FieldDCT;
            if (LargeMotion(mb)) mb.Flags |= MBInfo_LargeMotion;
        }
    }
}

} // namespace korvane
