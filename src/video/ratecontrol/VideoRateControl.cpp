/*
 * Adapts a TRateControl rate state to the encoder's per-picture callbacks. BeginGOP collects each
 * picture's macroblock statistics from its decisions, cached source statistics or a fresh
 * measurement of the source. It can let the reference-aware intra switch turn decided macroblocks
 * to intra, then weights the pictures and hands the plan to the rate state. For each picture the
 * encoder calls BeginPicture, then VBVDelay and MacroblockQuantiser, then EndPicture; flags make
 * the start-code and data-start events reach the rate state once per picture. Every bit position
 * is read from whatever writer the source returns at that moment, and EndGOP gathers display-order
 * picture letters across lists until the GOP is complete.
 */
#include "video/ratecontrol/VideoRateControl.h"

#include "video/MacroblockDecision.h"
#include "video/PredictedRateStatistics.h"
#include "video/YUVImage.h"
#include "video/ratecontrol/RateBudget.h"
#include "video/ratecontrol/TwoPassRecords.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvane {

// Copies the validated parameters into rate settings; luma area and macroblock count come from the
// macroblock grid, so 45x36 macroblocks give 720x576 = 414720 luma pixels.
TRateControlSettings RateControlSettingsFor(const TMPEGVideoEncodeParams& p) {
    const TMPEGVideoEncoder_Config& c = p.Config;
    TRateControlSettings s;
    s.mode = RateModeFromByte(c.RateControlMode);
    s.mpeg2 = p.MPEG2;
    s.peakRate = p.PeakRate;
    s.floorRate = p.FloorRate;
    s.averageRate = p.AverageRate;
    s.padding = p.Padding;
    s.vbvSize = p.VBVBufferSize;
    s.quality = c.Quality;
    s.qualityP = c.QualityP;
    s.qualityB = c.QualityB;
    s.frameRate = p.PictureRate;
    s.codeRate = p.CodeRate;
    s.lumaArea = p.MbWidth * 16 * p.MbHeight * 16;
    s.macroblocks = p.MbWidth * p.MbHeight;
    s.gopI = c.GOP_I_FrameCount;
    s.gopP = c.GOP_P_FrameCount;
    s.gopB = c.GOP_B_FrameCount;
    s.openGop = !c.GOP_BitStreamForEdit;
    s.nominalGopLength = p.GOPLength;
    s.intraWeightScale = c.IntraWeightScale;
    s.progressive = !p.Interlaced;
    // The Reference tune turns off the VBV guard, exact last-GOP handling and the two-pass carry,
    // and keeps the default P and B weight scales.
    const bool reference = c.Tune == MPEGVideoEncoder_Tune_Reference;
    s.vbvGuard = !reference;
    s.exactLastGop = !reference;
    s.twoPassCarry = !reference;
    if (!reference && IsCbrMode(s.mode)) {
        // On camera-like clips B pictures come out no worse than their references
        // with fewer bits; the bits serve the P pictures that B and P pictures
        // predict from (+0.02 to +0.035 dB at equal rate, bench/scripts/vs_ffmpeg.sh).
        // Measured at constant rate only: the variable-rate budgets stay as they were.
        s.pWeightScale = 1.3;
        s.bWeightScale = 0.5;
    }
    return s;
}

namespace {

// variance is the population variance of the 64 pixels; energy is the raw sum of their squares,
// not divided by 64.
struct TBlockStat {
    float variance = 0;
    int64_t energy = 0;
};

// Variance of an 8x8 block whose rows are step lines apart. Runs on the encode
// thread for every picture of a list, so the sums are taken eight pixels at a time.
TBlockStat Block(const uint8_t* p, int32_t stride) {
    int32_t sum = 0;
    int64_t squares = 0;
#if defined(__SSE2__)
    // _mm_loadl_epi64 zeroes the upper eight bytes, so the SAD against zero sums just the row's
    // eight pixels into the low lane, and madd of the widened pixels with themselves gives four
    // 32-bit partial sums of squares.
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero, sq = zero;
    for (int y = 0; y < 8; ++y, p += stride) {
        const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(row, zero));
        const __m128i w = _mm_unpacklo_epi8(row, zero);
        sq = _mm_add_epi32(sq, _mm_madd_epi16(w, w));
    }
    // The sum fits easily (at most 64 * 255 = 16320); the two shuffles fold the four lanes so lane
    // 0 holds the total, at most 64 * 65025 = 4161600, well inside int32.
    sum = _mm_cvtsi128_si32(sums);
    sq = _mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(1, 0, 3, 2)));
    sq = _mm_add_epi32(sq, _mm_shuffle_epi32(sq, _MM_SHUFFLE(2, 3, 0, 1)));
    squares = _mm_cvtsi128_si32(sq);
#else
    for (int y = 0; y < 8; ++y, p += stride)
        for (int x = 0; x < 8; ++x) {
            sum += p[x];
            squares += p[x] * p[x];
        }
#endif
    // Mean of squares minus squared mean: a flat block of 100s gives 640000 / 64 - 100 * 100 = 0.
    const float mean = static_cast<float>(sum) / 64.0f;
    return {static_cast<float>(squares) / 64.0f - mean * mean, squares};
}

} // namespace

void MeasureSourceStatistics(const TMPEGVideoEncoder_YUVImage& image, int32_t mbWidth, int32_t mbHeight,
                             bool interlaced, std::vector<TMacroblockRateStats>& out) {
    // assign resizes and resets every entry, so whatever out held before does not matter; luma
    // rows step by plane 0's stride.
    out.assign(static_cast<size_t>(mbWidth) * mbHeight, TMacroblockRateStats{});
    const int32_t stride = image.Stride(0);
    for (int32_t my = 0; my < mbHeight; ++my)
        for (int32_t mx = 0; mx < mbWidth; ++mx) {
            const uint8_t* mb = image.YRow(16 * my) + 16 * mx;
            TMacroblockRateStats& s = out[static_cast<size_t>(my) * mbWidth + mx];
            // The source view has no prediction, so every macroblock is marked intra.
            s.flags = kRateMbIntra;
            if (!interlaced) {
                // Progressive: the four 8x8 quadrants of the 16x16 luma macroblock, each with
                // consecutive frame lines.
                const TBlockStat b[4] = {Block(mb, stride), Block(mb + 8, stride),
                                         Block(mb + 8 * stride, stride), Block(mb + 8 * stride + 8, stride)};
                // Seeding both extremes with block 0 keeps min and max over real values; the sums
                // add onto the value-initialised entry.
                s.hiVariance = s.loVariance = b[0].variance;
                for (const auto& k : b) {
                    s.varianceSum += k.variance;
                    s.hiVariance = std::max(s.hiVariance, k.variance);
                    s.loVariance = std::min(s.loVariance, k.variance);
                    s.energy += k.energy;
                }
                continue;
            }
            // Each field gives two blocks; the macroblock keeps twice the smaller field, member by member.
            TMacroblockRateStats f[2];
            for (int field = 0; field < 2; ++field) {
                // Starting at line field and stepping two lines keeps each 8x8 block inside one
                // field, so a field block spans 16 frame lines; l and r are the left and right
                // halves.
                const TBlockStat l = Block(mb + field * stride, 2 * stride);
                const TBlockStat r = Block(mb + field * stride + 8, 2 * stride);
                f[field].varianceSum = l.variance + r.variance;
                f[field].hiVariance = std::max(l.variance, r.variance);
                f[field].loVariance = std::min(l.variance, r.variance);
                f[field].energy = l.energy + r.energy;
            }
            // A field gives two blocks where a frame gives four, so doubling the smaller field
            // puts it on the four-block scale; each member takes its own minimum, so hiVariance
            // may come from the other field than varianceSum.
            s.varianceSum = 2 * std::min(f[0].varianceSum, f[1].varianceSum);
            s.hiVariance = 2 * std::min(f[0].hiVariance, f[1].hiVariance);
            s.loVariance = 2 * std::min(f[0].loVariance, f[1].loVariance);
            s.energy = 2 * std::min(f[0].energy, f[1].energy);
        }
}

// params_ is held by reference, so the parameters must outlive the controller; the encode is begun
// at once, ready for a single-pass encode.
TMPEGVideoRateController::TMPEGVideoRateController(const TMPEGVideoEncodeParams& params, TWriterSource writer,
                                                   TRateControl::TLogSink log)
    : params_(params), writer_(std::move(writer)), rc_(RateControlSettingsFor(params), std::move(log)) {
    rc_.BeginEncode();
}

void TMPEGVideoRateController::BeginAnalysisPass(const std::string& tempFolder) {
    rc_.BeginAnalysisPass(tempFolder);
}

void TMPEGVideoRateController::EndAnalysisPass() {
    rc_.EndAnalysisPass();
    // The encode that follows is the second pass over the allocated rates.
    rc_.BeginEncode();
}

namespace {

// Index of a reference within the list, -1 when it lies outside.
int32_t ListIndex(const TMPEGVideoFrameInfoList& gop, const TMPEGVideoFrameInfo* ref) {
    // Pointer identity only: a null reference, or one held by an earlier list, yields -1.
    if (!ref) return -1;
    for (size_t i = 0; i < gop.Frames.size(); ++i)
        if (gop.Frames[i].get() == ref) return static_cast<int32_t>(i);
    return -1;
}

TPredictionUse PredictionUse(const TMacroblockInfo& mb, int direction, int32_t refPicture) {
    TPredictionUse u;
    const uint16_t flag = direction == 0 ? MBInfo_Forward : MBInfo_Backward;
    // An intra macroblock yields an unused prediction even when its direction flag is set.
    if (!(mb.Flags & flag) || (mb.Flags & MBInfo_Intra)) return u;
    const TMacroblockVectors& v = mb.Vectors[direction];
    u.used = true;
    u.refPicture = refPicture;
    u.field = mb.MotionType == MotionType_Field;
    u.x = v.X;
    u.y = v.Y;
    for (int f = 0; f < 2; ++f) {
        u.fieldX[f] = v.FX[f];
        u.fieldY[f] = v.FY[f];
        u.fieldSelect[f] = static_cast<uint8_t>(v.FieldSelect[f]);
    }
    return u;
}

} // namespace

void TMPEGVideoRateController::BeginGOP(TMPEGVideoFrameInfoList& gop) {
    // frames_ points into the list's frames, valid only while that list lives; stats_ and deps_
    // keep their inner vectors and are overwritten below.
    const size_t n = gop.Frames.size();
    const size_t mbs = static_cast<size_t>(params_.MbWidth) * params_.MbHeight;
    frames_.assign(n, nullptr);
    stats_.resize(n);
    deps_.resize(n);
    weights_.assign(n, TPictureWeights{});
    depPictures_.assign(n, TPictureDependency{});
    double periods = 0;
    // The reference-aware intra switch only acts on progressive coding; without it a
    // decided picture needs neither its source statistics nor its dependencies.
    const bool intraSwitch = !params_.Interlaced;
    std::vector<TMacroblockRateStats> source;
    for (size_t i = 0; i < n; ++i) {
        const TMPEGVideoFrameInfo& f = *gop.Frames[i];
        frames_[i] = &f;
        // Picture type values above 2 fold into type 2.
        weights_[i].type = static_cast<TPictureType>(std::min<uint8_t>(f.PictureType, 2));
        // Predicted pictures weigh what their decisions will code: the residual
        // of the chosen prediction, or the source where a macroblock went intra.
        const bool decided =
            weights_[i].type != TPictureType::I && f.Decision && f.Decision->Macroblocks.size() == mbs;
        // Source statistics are needed for an undecided picture's own stats, or for the
        // per-macroblock intra view the switch compares against; a cached SourceStats of the right
        // size beats measuring, and with neither the picture gets zero statistics.
        if (!decided || intraSwitch) {
            if (f.SourceStats && f.SourceStats->size() == mbs)
                source = *f.SourceStats;
            else if (f.Source)
                MeasureSourceStatistics(*f.Source, params_.MbWidth, params_.MbHeight, params_.Interlaced,
                                        source);
            else
                source.assign(mbs, TMacroblockRateStats{});
        }
        // Dependencies exist only for decided pictures with the switch on; an empty vector marks
        // the others and is skipped after the switch.
        deps_[i].assign(decided && intraSwitch ? mbs : 0, TMacroblockDependency{});
        if (decided) {
            DecisionRateStatistics(*f.Decision, stats_[i]);
            const int32_t fwd = ListIndex(gop, f.Forward.get()), bwd = ListIndex(gop, f.Backward.get());
            for (size_t m = 0; m < deps_[i].size(); ++m) {
                const TMacroblockInfo& mb = f.Decision->Macroblocks[m];
                deps_[i][m].forward = PredictionUse(mb, 0, fwd);
                deps_[i][m].backward = PredictionUse(mb, 1, bwd);
                deps_[i][m].intraStats = source[m];
            }
        } else {
            // The swap hands source to stats_[i] and leaves the old contents in source, which
            // every later refill overwrites whole.
            stats_[i].swap(source);
        }
        depPictures_[i] = {weights_[i].type, params_.MbWidth, params_.MbHeight, stats_[i], deps_[i]};
        weights_[i].frameQuality = f.FrameQuality;
        // A repeat-first-field picture lasts 1.5 frame periods, so I, B and an RFF P give 3.5.
        periods += f.RepeatFirstField ? 1.5 : 1.0;
    }
    // When the switch reports any change, the flagged macroblocks are rewritten in the list's own
    // decisions as intra, frame-motion macroblocks carrying their source statistics, so the
    // encoder codes them that way.
    if (intraSwitch && ApplyReferenceAwareIntraSwitch(depPictures_, true) > 0) {
        for (size_t i = 0; i < n; ++i) {
            if (deps_[i].empty()) continue;
            auto& decided = gop.Frames[i]->Decision->Macroblocks;
            for (size_t m = 0; m < mbs; ++m) {
                if (!deps_[i][m].switchedToIntra) continue;
                TMacroblockInfo& mb = decided[m];
                mb.Flags = MBInfo_Intra;
                mb.MotionType = MotionType_Frame;
                mb.Stats = {deps_[i][m].intraStats.varianceSum, deps_[i][m].intraStats.hiVariance,
                            deps_[i][m].intraStats.loVariance, deps_[i][m].intraStats.energy};
            }
        }
    }
    // Copied only after the switch has run.
    for (size_t i = 0; i < n; ++i)
        weights_[i].macroblocks = stats_[i];
    // A list without a positive bit rate falls back to the rate state's initial GOP rate.
    const double listRate = gop.BitRate > 0 ? static_cast<double>(gop.BitRate) : rc_.InitialGopRate();
    ComputeGopWeights(weights_, rc_.PlanningRate(listRate), rc_.Settings());
    // The weight total and the list's period count let the rate state split the list's bits from
    // the current stream position.
    double sum = 0;
    for (const auto& w : weights_)
        sum += w.weight;
    rc_.BeginGOP(
        {RateModeFromByte(gop.RateControlMode), listRate, gop.Quality, periods, sum, gop.EndOfStream},
        Bits());
    current_ = 0;
}

void TMPEGVideoRateController::BeginPicture(const TMPEGVideoFrameInfo& frame) {
    // A frame not in the current list leaves i equal to the list size: it gets no weight or
    // statistics and only the start-code reserve.
    size_t i = 0;
    while (i < frames_.size() && frames_[i] != &frame)
        ++i;
    TRateControl::TPictureInfo info;
    info.type = static_cast<TPictureType>(std::min<uint8_t>(frame.PictureType, 2));
    info.repeatFirstField = frame.RepeatFirstField;
    info.displayNumber = frame.DisplayNumber;
    info.frameQuality = frame.FrameQuality;
    // The start code always; a GOP start also carries its sequence and GOP headers
    // (matrices included), for which 256 bytes are ample after the first.
    info.leadingHeaderBytes = i == 0 ? 4 + 256 : 4;
    if (i < frames_.size()) {
        info.weight = weights_[i].weight;
        info.activity = weights_[i].activity;
        info.macroblocks = stats_[i];
    }
    current_ = i;
    // The rate state already took the stuffing off the targets; it is written in bits (bytes times
    // 8) before the picture header.
    const int32_t stuffing = rc_.BeginPicture(info, Bits());
    if (stuffing > 0) writer_().PutZeroStuffing(8 * stuffing);
    pictureOpen_ = true;
    delayTaken_ = false;
    dataStarted_ = false;
}

namespace {
// Bit position right after a picture start code written next.
int64_t AfterStartCode(int64_t bits) {
    // Rounds up to a byte boundary, then adds the 32-bit start code: position 1001 gives 1008 + 32
    // = 1040.
    return (bits + 7) / 8 * 8 + 32;
}
} // namespace

// With no picture open the call comes from a repeat picture and is counted as a P; within a
// picture the delay is computed once and the cached value is returned on later calls.
uint16_t TMPEGVideoRateController::VBVDelay() {
    if (!pictureOpen_) {
        // A repeat picture (frame-rate divisor): only the buffer moves.
        return rc_.RepeatPictureStartCode(TPictureType::P, AfterStartCode(Bits()));
    }
    if (!delayTaken_) {
        delay_ = rc_.PictureStartCode(AfterStartCode(Bits()));
        delayTaken_ = true;
    }
    return delay_;
}

int32_t TMPEGVideoRateController::MacroblockQuantiser(int32_t mbIndex) {
    // Asking for a quantiser before the vbv_delay still sends the start-code event first, then the
    // data start once per picture.
    if (!delayTaken_) VBVDelay();
    if (!dataStarted_) {
        rc_.PictureDataStart(Bits());
        dataStarted_ = true;
    }
    bool intra = true;
    // A macroblock index outside the picture's statistics, or a frame outside the list, is treated
    // as intra.
    if (current_ < stats_.size() && mbIndex >= 0 && static_cast<size_t>(mbIndex) < stats_[current_].size())
        intra = (stats_[current_][static_cast<size_t>(mbIndex)].flags & kRateMbIntra) != 0;
    const int32_t value = rc_.MacroblockQuantiser(mbIndex, intra, Bits());
    // The rate state's value is rounded down to a quantiser code valid for MPEG-1 or MPEG-2.
    return QuantiserCodeRoundDown(value, params_.MPEG2);
}

void TMPEGVideoRateController::EndPicture(const TMPEGVideoFrameInfo& frame, int64_t) {
    // In the analysis pass only luma distortion between source and reconstruction is recorded; the
    // bits argument is ignored in favour of the writer's position.
    if (rc_.InAnalysisPass() && frame.Source && frame.Reconstructed) {
        const auto& s = *frame.Source;
        const auto& r = *frame.Reconstructed;
        rc_.AddPictureDistortion(
            PictureDistortion(s.Y(), s.Stride(0), r.Y(), r.Stride(0), s.Format().Width, s.Format().Height));
    }
    last_ = rc_.EndPicture(Bits());
    pictureOpen_ = false;
}

void TMPEGVideoRateController::FillStatistics(TMPEGVideoEncoder_PictureStatistics& stats) const {
    stats.TargetBits = last_.targetBits;
    stats.OverflowBits = last_.overflowBits;
    stats.VBVSize = last_.vbvSize;
    stats.VBVFullness = last_.vbvFullness;
}

void TMPEGVideoRateController::EndGOP(const TMPEGVideoFrameInfoList& gop) {
    // The GOP's picture types in display order, e.g. "BBIBBPBBP"; a GOP handed over
    // in several lists (real-time modes) collects them list by list, which keeps
    // display order as each list follows the previous one's last reference.
    std::vector<const TMPEGVideoFrameInfo*> shown;
    for (const auto& f : gop.Frames)
        shown.push_back(f.get());
    // stable_sort keeps coded order among equal display numbers.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const auto* a, const auto* b) { return a->DisplayNumber < b->DisplayNumber; });
    for (const auto* f : shown)
        gopSequence_ += PictureTypeLetter(static_cast<TPictureType>(std::min<uint8_t>(f->PictureType, 2)));
    // The letter sequence is cleared only once a list reports the GOP complete, so a later list
    // appends to it.
    rc_.EndGOP(Bits(), gopSequence_, gop.Complete);
    if (gop.Complete) gopSequence_.clear();
}

// Stuffing to close the encode, from the writer's current total bits.
int64_t TMPEGVideoRateController::ClosingStuffingBits() const {
    return rc_.EndEncodeStuffingBits(writer_().TotalBits());
}

} // namespace korvane
