/*
 * Per-picture and per-macroblock rate control. BeginEncode or BeginAnalysisPass resets state. For
 * each GOP list, BeginGOP sets mode, rate and budget, then each picture runs BeginPicture,
 * PictureStartCode, PictureDataStart, one MacroblockQuantiser per macroblock and EndPicture, and
 * EndGOP closes the list. A complexity estimate, the bit debt, elapsed time and a VBV model carry
 * over from picture to picture. Each quantiser is k·complexity/√target, scaled by a running
 * overspend ratio and the macroblock's v, with optional CQ bounds and a VBV guard. totalBits is
 * the caller's running count of bits written.
 */
#include "video/ratecontrol/RateControl.h"

#include "base/Format.h"
#include "base/Rounding.h"

#include <algorithm>
#include <cmath>

namespace korvane {

TRateControl::TRateControl(const TRateControlSettings& settings, TLogSink log)
    : settings_(settings), log_(std::move(log)) {
    // Defaults keep later divisions valid: 30 fps, a code rate equal to the frame rate, and at
    // least one macroblock.
    if (settings_.frameRate <= 0) settings_.frameRate = 30;
    if (settings_.codeRate <= 0) settings_.codeRate = settings_.frameRate;
    settings_.macroblocks = std::max(1, settings_.macroblocks);
    ResetState();
}

TRateControl::~TRateControl() = default;

void TRateControl::Log(const std::string& line) {
    if (log_) log_(line.c_str());
}

void TRateControl::ResetState() {
    coded_ = 0;
    elapsed_ = 0;
    // Complexity starting value until the first coded picture replaces it.
    complexity_ = 300;
    debt_ = 0;
    gopCount_ = 0;
    gopOpen_ = false;
    twoPassAllocated_ = 0;
    // -1 means the second-pass carry has not started yet.
    twoPassStartBits_ = -1;
    gopMode_ = settings_.mode;
    gopRate_ = settings_.averageRate;
    cqQuality_ = settings_.quality;
    distortionMax_ = 1.0;
    distortionSum_ = 0;
    vbv_.Reset(settings_.vbvSize, settings_.peakRate, settings_.floorRate, settings_.padding,
               settings_.codeRate);
}

void TRateControl::BeginEncode() {
    ResetState();
    firstPass_ = false;
    // Records left by a finished first pass drive the second pass.
    secondPass_ = records_ != nullptr;
}

void TRateControl::BeginAnalysisPass(const std::string& tempFolder) {
    BeginAnalysisPass(TTwoPassRecords::CreateTemporary(tempFolder));
}

void TRateControl::BeginAnalysisPass(std::unique_ptr<TTwoPassRecords> records) {
    ResetState();
    records_ = std::move(records);
    firstPass_ = true;
    secondPass_ = false;
}

void TRateControl::EndAnalysisPass() {
    // Does nothing unless a first pass is running.
    if (!firstPass_) return;
    firstPass_ = false;
    if (records_) records_->Allocate(settings_.averageRate, settings_.floorRate, settings_.peakRate);
}

double TRateControl::PlanningRate(double listRate) const {
    // Same 80% of the average rate that BeginGOP uses in the first pass.
    return firstPass_ ? 0.8 * settings_.averageRate : listRate;
}

void TRateControl::BeginGOP(const TGopInfo& gop, int64_t totalBits) {
    // The real-time modes code a GOP as several lists; its count, bits and time
    // start with its first list.
    if (!gopOpen_) {
        gopOpen_ = true;
        ++gopCount_;
        bitsAtGopStart_ = totalBits;
        timeAtGopStart_ = elapsed_;
        gopPictures_ = 0;
        distortionMax_ = 1.0;
    }
    TRateMode mode = gop.mode;
    double rate = gop.rate;
    // The first pass codes everything as VBRManual at 80% of the average; the second pass also
    // uses VBRManual, at the rate allocated to this GOP.
    if (firstPass_) {
        mode = TRateMode::VBRManual;
        rate = 0.8 * settings_.averageRate;
    } else if (secondPass_) {
        TTwoPassRecord record;
        mode = TRateMode::VBRManual;
        // A GOP the first pass never saw gets the average rate.
        rate = records_->ReadNext(record) ? static_cast<double>(Trunc(record.allocatedRate))
                                          : settings_.averageRate;
    }
    gopDuration_ = GopDuration(gop.framePeriods, settings_.nominalGopLength, settings_.frameRate);
    // Nothing follows the last list to even out a budget stretched to half a
    // nominal GOP, so it gets what its own pictures last.
    if (settings_.exactLastGop && gop.endOfStream && settings_.frameRate > 0 && gop.framePeriods > 0)
        gopDuration_ = gop.framePeriods / settings_.frameRate;
    if (secondPass_ && settings_.twoPassCarry && gopDuration_ > 0) {
        // The lists undershoot their allocations by a few percent (their budgets
        // are estimates); what earlier lists left unspent raises this list's rate,
        // within the floor and peak, so the stream lands on its average.
        if (twoPassStartBits_ < 0) twoPassStartBits_ = totalBits;
        const long double unspent =
            twoPassAllocated_ - static_cast<long double>(totalBits - twoPassStartBits_);
        twoPassAllocated_ += static_cast<long double>(rate) * gopDuration_;
        const double raised = static_cast<double>(rate + unspent / gopDuration_);
        const double top = settings_.peakRate > 0 ? static_cast<double>(settings_.peakRate) : raised;
        rate =
            std::clamp(raised, std::min(rate, static_cast<double>(settings_.floorRate)), std::max(rate, top));
    }
    gopMode_ = mode;
    gopRate_ = rate;
    cqQuality_ = gop.cqQuality;
    gopFramePeriods_ = gop.framePeriods;
    gopWeightSum_ = gop.weightSum;
    gopBudget_ = 0;
    // Real-time and CQ modes have no GOP budget; their targets come from the nominal GOP and from
    // duration·peak.
    if (!IsRealtimeMode(mode) && mode != TRateMode::CQ)
        gopBudget_ = GopBudget(mode, gopDuration_, rate, settings_.peakRate, settings_.floorRate,
                               settings_.quality, gop.weightSum);
}

void TRateControl::EndGOP(int64_t totalBits, const std::string& gopSequenceText, bool complete) {
    // Partial lists leave the GOP's count, bits and time running and log nothing.
    if (!complete) return; // more lists of this GOP follow
    gopOpen_ = false;
    const long double seconds = elapsed_ - timeAtGopStart_;
    const double kbps =
        seconds > 0
            ? static_cast<double>(static_cast<long double>(totalBits - bitsAtGopStart_) / seconds / 1000)
            : 0;
    Log(Format("Current bitrate = %.2f kbps", kbps));
    if (!gopSequenceText.empty()) Log("GOP Sequence = " + gopSequenceText);
    // After each complete GOP's lines, the sink is called with null.
    if (log_) log_(nullptr);
    if (firstPass_ && records_)
        records_->Append({static_cast<float>(gopFramePeriods_), gopPictures_ * distortionMax_, 0.0});
}

void TRateControl::AddPictureDistortion(double distortion) {
    distortionMax_ = std::max(distortionMax_, distortion);
    distortionSum_ += distortion;
}

int32_t TRateControl::BeginPicture(const TPictureInfo& p, int64_t totalBits) {
    picture_ = p;
    picture_.macroblocks = {};
    pictureStart_ = totalBits;
    const size_t mbs = static_cast<size_t>(settings_.macroblocks);
    bitWeight_.assign(mbs, 1.0);
    quantWeight_.assign(mbs, 1.0);
    // Planned weights are copied where given; other macroblocks keep 1.
    for (size_t i = 0; i < std::min(mbs, p.macroblocks.size()); ++i) {
        bitWeight_[i] = p.macroblocks[i].w;
        quantWeight_[i] = p.macroblocks[i].v;
    }
    // prefixWeight_[i] is the weight of macroblocks 0..i-1, and its last entry is the picture
    // total.
    prefixWeight_.assign(mbs + 1, 0.0);
    for (size_t i = 0; i < mbs; ++i)
        prefixWeight_[i + 1] = prefixWeight_[i] + bitWeight_[i];
    pictureWeight_ = prefixWeight_[mbs];
    // A weight given by the caller takes precedence over the sum of the copied weights.
    const double wp = p.weight > 0 ? p.weight : pictureWeight_;

    TPictureTarget target;
    if (IsRealtimeMode(gopMode_)) {
        target = RealtimePictureTarget(settings_, gopMode_,
                                       {p.type, p.repeatFirstField, gopCount_ <= 1, gopRate_, debt_});
    } else if (gopMode_ == TRateMode::CQ) {
        target =
            CqPictureTarget(wp, gopWeightSum_, gopDuration_, settings_.peakRate, settings_.floorRate, debt_);
    } else {
        target = BudgetPictureTarget(wp, gopWeightSum_, gopBudget_, debt_);
    }
    share_ = target.share;
    // The end position if the picture spends its share less the debt; EndPicture reports overflow
    // against it.
    expected_ = totalBits + target.share - debt_;
    int32_t upper = target.upper, lower = target.lower;
    int32_t stuffing = 0;
    if (!firstPass_)
        stuffing = vbv_.AdjustTargets(upper, lower, p.type, p.repeatFirstField, settings_.mode, totalBits,
                                      p.leadingHeaderBytes);
    plannedUpper_ = upper;
    plannedLower_ = lower;
    stuffingBits_ = 8 * static_cast<int64_t>(stuffing);

    if (IsCqMode(gopMode_))
        cq_ = CqQuantisers(cqQuality_, settings_.qualityP, settings_.qualityB, p.type, p.frameQuality);
    // Feedback ratios start at 0.8, slightly below the plan.
    r_ = r2_ = 0.8;
    eSum_ = 0;
    eCount_ = 0;
    diffusion_ = 0;
    q_ = q2_ = 0;
    k_ = 1;
    upper_ = upper;
    lower_ = lower;
    dataStart_ = totalBits;
    return stuffing;
}

uint16_t TRateControl::PictureStartCode(int64_t totalBits) {
    const uint16_t delay =
        vbv_.PictureHeader(picture_.type, picture_.repeatFirstField, settings_.mode, totalBits, firstPass_,
                           [this](const std::string& line) { Log(line); });
    // Everything up to the next picture's start code (its sequence and GOP
    // headers included) must be in the buffer when this picture is removed.
    guardActive_ = settings_.vbvGuard && IsCbrMode(settings_.mode) && !firstPass_ && vbv_.Size() > 0;
    // 4 bytes of start code plus 300 bytes allowed for the following headers.
    constexpr int64_t kNextHeadersBits = 8 * (4 + 300);
    // The last bit position this picture may reach: current position plus the buffer fullness in
    // bits, less the next headers.
    guardLimit_ = totalBits + static_cast<int64_t>(std::floor(8.0 * vbv_.Fullness())) - kNextHeadersBits;
    drop_ = false;
    return delay;
}

double TRateControl::GuardScale(int32_t index, int64_t totalBits) {
    const int32_t mbs = settings_.macroblocks;
    const int64_t room = guardLimit_ - totalBits;
    // The least the rest of the picture can cost with the coarsest quantiser:
    // DC terms and macroblock headers in intra pictures, a few bits otherwise,
    // plus slice headers.
    const int64_t perMb = picture_.type == TPictureType::I ? 96 : 32;
    // For example, 100 macroblocks left in a P picture need 100·32 + 64 = 3264 bits.
    const int64_t floorBits = static_cast<int64_t>(mbs - index) * perMb + 64;
    // With no room for even the minimum, the huge scale drives the quantiser to its clamp, and
    // drop_ records the case.
    if (room <= floorBits) {
        drop_ = true;
        return 1e6;
    }
    const double spent = static_cast<double>(totalBits - dataStart_);
    const double fraction = pictureWeight_ > 0 ? prefixWeight_[static_cast<size_t>(index)] / pictureWeight_
                                               : static_cast<double>(index) / mbs;
    // Bits the rest would take at the rate so far (or at the plan this early).
    const double need = fraction > 0.05 ? spent * (1.0 - fraction) / fraction
                                        : std::max(0.0, static_cast<double>(upper_) - spent);
    // Start raising the quantiser while a tenth of the room is still spare.
    const double usable = 0.9 * static_cast<double>(room - floorBits);
    if (need <= usable) return 1.0;
    // The scale is capped at 64.
    return std::min(need / usable, 64.0);
}

void TRateControl::PictureDataStart(int64_t totalBits) {
    dataStart_ = totalBits;
    // Header bits are those from the picture start to its data, stuffing excluded; they come off
    // both targets, leaving upper at least 1.
    const int64_t header = totalBits - pictureStart_ - stuffingBits_;
    upper_ = static_cast<int32_t>(std::max<int64_t>(1, plannedUpper_ - header));
    lower_ = plannedLower_ > 0 ? static_cast<int32_t>(std::max<int64_t>(0, plannedLower_ - header)) : 0;
    const double mbs = settings_.macroblocks;
    const double activity = picture_.activity > 0 ? picture_.activity : mbs;
    // Activity per macroblock sets k: 1 gives k 1, 51 gives √2; the 0.01 floor keeps k at least
    // 0.1.
    k_ = std::sqrt(std::max(0.01, (activity / mbs - 1.0) / 50.0 + 1.0));
    // For example, complexity 300 with upper 90000 gives q 300/300 = 1, clamped to 0.1–10.
    q_ = std::clamp(k_ * complexity_ / std::sqrt(static_cast<double>(upper_)), 0.1, 10.0);
    q2_ = lower_ > 0 ? std::clamp(k_ * complexity_ / std::sqrt(static_cast<double>(lower_)), 0.1, 10.0) : 0.0;
}

int32_t TRateControl::MacroblockQuantiser(int32_t index, bool intra, int64_t totalBits) {
    const int32_t mbs = settings_.macroblocks;
    index = std::clamp(index, 0, mbs - 1);
    // The first macroblock has no spending to compare, so r keeps its starting value.
    if (index >= 1) {
        const double spent = static_cast<double>(totalBits - dataStart_);
        const double fraction =
            pictureWeight_ > 0 ? prefixWeight_[static_cast<size_t>(index)] / pictureWeight_ : 0;
        const auto feedback = [&](int32_t target) {
            const double scale = std::max<int64_t>(5120, (16 * static_cast<int64_t>(target)) / mbs);
            // Overspend relative to the weighted plan, over at least 5120 bits: 2560 bits ahead
            // gives 1.5, and the ratio never drops below 0.3. r moves a tenth of the way toward it
            // on each macroblock.
            return std::max(0.3, (spent - fraction * target) / scale + 1.0);
        };
        r_ = 0.9 * r_ + 0.1 * feedback(upper_);
        if (lower_ > 0) r2_ = 0.9 * r2_ + 0.1 * feedback(lower_);
    }
    const double v = quantWeight_[static_cast<size_t>(index)];
    // For example, q 1, r 0.8 and v 1 give 4.96, which truncates to 4.
    const double u = q_ * r_ * 6.2 * v;
    const double u2 = lower_ > 0 ? q2_ * r2_ * 6.2 * v : 1000000.0;
    double value, e;
    if (!IsCqMode(gopMode_)) {
        value = std::trunc(u);
        e = q_ * r_;
    } else {
        const double c = intra ? cq_.intra : cq_.nonIntra;
        // In CQ, the constant value c is used between two bounds: the upper-target quantiser u
        // when it is coarser, and the lower-target quantiser u2 when c would be coarser than u2.
        // u2 is 10^6 (no bound) without a lower target.
        if (u > c) {
            value = std::trunc(u);
            e = q_ * r_;
        } else if (c <= u2) {
            // Carry the fractional part so the picture's mean matches c.
            const double whole = std::floor(c);
            // For example, c 4.3 yields 4, 4, 4, 5, with 0.2 left for the next macroblock.
            diffusion_ += c - whole;
            const double carry = std::floor(diffusion_);
            diffusion_ -= carry;
            value = whole + carry;
            // The q·r equivalent of c, so the complexity update sees the quantiser actually used.
            e = c / std::max(0.001, 6.2 * v);
        } else {
            value = std::trunc(u2);
            e = q2_ * r2_;
        }
    }
    eSum_ += e;
    ++eCount_;
    if (guardActive_) {
        const double scale = GuardScale(index, totalBits);
        // The guard only ever coarsens, and it starts from at least 1.
        if (scale > 1.0) value = std::max(value, 1.0) * scale;
    }
    return static_cast<int32_t>(std::clamp(value, 1.0, 1000000.0));
}

TRateControl::TPictureResult TRateControl::EndPicture(int64_t totalBits) {
    const int64_t actual = totalBits - pictureStart_;
    // Actual bits include headers and stuffing and are compared with the share.
    debt_ = DebtAfterPicture(gopMode_, debt_, actual, share_);
    if (eCount_ > 0 && actual > 0) {
        // Inverts q = k·C/√T with the picture's mean e: 90000 bits, mean e 1 and k 1 give 300.
        const double c = std::sqrt(static_cast<double>(actual)) * (eSum_ / eCount_) / k_;
        if (c > 0) complexity_ = c;
    }
    ++coded_;
    ++gopPictures_;
    // A repeated first field lasts one and a half periods.
    elapsed_ += (picture_.repeatFirstField ? 1.5L : 1.0L) / settings_.codeRate;

    TPictureResult result;
    result.targetBits = plannedUpper_;
    result.codedBits = static_cast<int32_t>(std::min<int64_t>(actual, INT32_MAX));
    result.overflowBits =
        static_cast<int32_t>(std::clamp<int64_t>(totalBits - expected_, INT32_MIN, INT32_MAX));
    result.vbvSize = settings_.vbvSize;
    // Fullness in bytes, less what has been written since the model's last update.
    result.vbvFullness = static_cast<int32_t>(
        Trunc(vbv_.Fullness() - static_cast<double>(totalBits - vbv_.BitsAtLastUpdate()) / 8.0));
    if (!firstPass_) {
        const char* letter = PictureTypeLetter(picture_.type);
        if (IsCqMode(gopMode_))
            Log(Format("frame=%8d [%s] compressed size=%8d", picture_.displayNumber, letter, actual / 8));
        else
            Log(Format("frame=%8d [%s] estimated compressed size=%8d compressed size=%8d overflow=%8d",
                       picture_.displayNumber, letter, plannedUpper_ / 8, actual / 8,
                       (totalBits - expected_) / 8));
    }
    return result;
}

// A repeated picture goes through the VBV model and advances time by one period, but takes no
// target or debt.
uint16_t TRateControl::RepeatPictureStartCode(TPictureType type, int64_t totalBits) {
    const uint16_t delay = vbv_.PictureHeader(type, false, settings_.mode, totalBits, firstPass_,
                                              [this](const std::string& line) { Log(line); });
    elapsed_ += 1.0L / settings_.codeRate;
    return delay;
}

int64_t TRateControl::EndEncodeStuffingBits(int64_t totalBits) const {
    // Only CBR with more than 1024 bits of credit pads: debt -5000 gives 3976 bits, capped by the
    // room left under the rate.
    if (!IsCbrMode(settings_.mode) || debt_ >= -1024) return 0;
    // Never beyond the rate times the coded duration: a short last GOP is
    // planned as half a nominal GOP, and padding up to that plan would leave the
    // stream above its rate.
    const int64_t room = Trunc(static_cast<long double>(settings_.averageRate) * elapsed_) - totalBits;
    return std::max<int64_t>(0, std::min<int64_t>(-debt_ - 1024, room));
}

} // namespace korvane
