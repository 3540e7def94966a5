/*
 * Encodes MPEG video: pictures enter through AnalyzePicture or EncodePicture, and handler_ passes
 * them to SubmitPicture and SubmitFrame. These share or convert the image and give it to the
 * picture planner, whose finished GOP lists go to the pipeline, which calls DecideGOP and
 * EncodeGOP through hooks. EncodeGOP writes headers and picture data with the rate controller
 * bracketing each GOP and picture. A two-pass run is BeginAnalysisPass, AnalyzePicture and
 * EndAnalysisPass, writing into a bit counter and then resetting all coding state. The output run
 * is BeginEncode, EncodePicture and EndEncode.
 */
#include "video/MPEGVideoEncoder.h"

#include "base/Format.h"
#include "base/MPEGError.h"
#include "video/ratecontrol/VideoRateControl.h"

#include <algorithm>

namespace korvane {

namespace {
const char* PictureTypeLetter(int type) {
    return type == 0 ? "I" : type == 1 ? "P" : "B";
}
} // namespace

TMPEGVideoEncoder::TMPEGVideoEncoder(TLargeStream* output, const TMPEGVideoEncoder_Config& config)
    : params_(ValidateVideoConfig(config)) {
    writer_ = std::make_unique<TLargeBitStreamWriter>(output);
    // A writer with no stream: the analysis pass codes into it only to count bits.
    counter_ = std::make_unique<TLargeBitStreamWriter>(nullptr);
    InitKernels();
    FillFuncSet(funcs_);
    colorTables_ = std::make_unique<TMPEGVideoEncoder_ColorTables>();
    TColorCoefficients coefficients;
    std::copy(params_.Config.ColorCoefficients.begin(), params_.Config.ColorCoefficients.end(),
              coefficients.Value);
    BuildColorTables(coefficients, *colorTables_);
    quantTables_ = std::make_unique<TQuantizerTables>();
    LoadQuantizerTables(params_.Config.QuantizeMatrix_Intra.data(),
                        params_.Config.QuantizeMatrix_NonIntra.data());
    // Quantiser tables must exist before the coders, which keep references to them. intra_ must
    // exist before predicted_, which takes it.
    intra_ = std::make_unique<TMPEGVideoIntraCoder>(params_, funcs_, *quantTables_);
    syntax_ = std::make_unique<TMPEGVideoSyntaxWriter>(*writer_, params_);
    mb_ = std::make_unique<TIntraMacroblock>();
    decider_ = std::make_unique<TMPEGVideoMacroblockDecider>(params_, funcs_);
    predicted_ = std::make_unique<TMPEGVideoPredictedCoder>(params_, funcs_, *quantTables_, *intra_);
    rateControl_ = std::make_unique<TMPEGVideoFixedQuantiser>(4);
    motionSearchSpeed_ = params_.Config.MotionSearchSpeed;
    const bool realtime = IsRealtimeMode(RateModeFromByte(params_.Config.RateControlMode));
    TVideoPipelineHooks hooks;
    hooks.DecideGOP = [this](TMPEGVideoFrameInfoList& gop) { DecideGOP(gop); };
    hooks.EncodeGOP = [this](TMPEGVideoFrameInfoList& gop) { EncodeGOP(gop); };
    hooks.NotifyProgress = [this] { NotifyProgress(); };
    // The pipeline is enabled only outside realtime mode and when configured. Realtime mode gets
    // zero analyse threads.
    pipeline_ =
        std::make_unique<TVideoEncodePipeline>(!realtime && params_.Config.EnableVideoPipeline,
                                               realtime ? 0 : params_.Config.AnalyzeThreadCount, hooks);
}

TMPEGVideoEncoder::~TMPEGVideoEncoder() {
    // Stops the pipeline before any member is destroyed, since its hooks call back into this
    // object.
    pipeline_.reset();
}

void TMPEGVideoEncoder::SetRateControl(std::unique_ptr<TMPEGVideoRateControl> rateControl) {
    // A null argument keeps the current controller.
    if (rateControl) rateControl_ = std::move(rateControl);
}

void TMPEGVideoEncoder::SetFixedQuantiser(int32_t code) {
    rateControl_ = std::make_unique<TMPEGVideoFixedQuantiser>(code);
}

void TMPEGVideoEncoder::UseRateControl() {
    // The controller reaches the writer through ActiveWriter, so it follows the switch between the
    // counter and the real output.
    rateControl_ = std::make_unique<TMPEGVideoRateController>(
        params_, [this]() -> TLargeBitStreamWriter& { return ActiveWriter(); },
        [this](const char* line) { WriteLog(line ? line : ""); });
}

void TMPEGVideoEncoder::LoadQuantizerTables(const uint8_t* intraNatural, const uint8_t* nonIntraNatural) {
    BuildQuantizerTables(*quantTables_, intraNatural, nonIntraNatural, params_.Config.QuantizeModeVal_Intra,
                         params_.Config.QuantizeModeVal_NonIntra, params_.MPEG2, params_.Config.DC_prec);
    // Keeps copies of the built matrices, which the sequence header writes.
    std::copy(quantTables_->IntraMatrix, quantTables_->IntraMatrix + 64, intraMatrix_.begin());
    std::copy(quantTables_->NonIntraMatrix, quantTables_->NonIntraMatrix + 64, nonIntraMatrix_.begin());
}

int64_t TMPEGVideoEncoder::GetOutputPictureCount() {
    std::lock_guard guard(lock_);
    // Reports zero during the analysis pass, so only output pictures are counted.
    return analysisPass_ ? 0 : outputPictures_;
}

int32_t TMPEGVideoEncoder::EffectivePreviewInterval() const {
    const int32_t n = PreviewFrequency();
    const bool pipelines = params_.Config.EnableVideoPipeline || params_.Config.AnalyzeThreadCount > 0;
    // A preview every picture becomes one in ten when a pipeline or analyse threads run. Other
    // intervals pass unchanged.
    return n == 1 && pipelines ? 10 : n;
}

// ---- Passes ----

void TMPEGVideoEncoder::BeginAnalysisPass() {
    // The first pass codes every GOP into the bit counter for the rate controller.
    analysisPass_ = true;
    // The first pass codes every GOP into the bit counter for the rate controller.
    syntax_ = std::make_unique<TMPEGVideoSyntaxWriter>(*counter_, params_);
    planner_ = std::make_unique<TMPEGVideoPicturePlanning>(params_);
    rateControl_->BeginAnalysisPass(TempFolder());
    handler_ = &TMPEGVideoEncoder::SubmitPicture;
}

void TMPEGVideoEncoder::AnalyzeHandler(const TMPEGVideoEncoder_Picture&) {}

void TMPEGVideoEncoder::EndAnalysisPass() {
    // Makes a repeated call a no-op.
    if (analysisEnded_) return;
    analysisEnded_ = true;
    if (planner_) {
        std::vector<TMPEGVideoFrameInfoList> gops;
        // The planner's last partial GOPs are handed over and the pipeline drained before the rate
        // controller closes the pass, so every analysed picture is counted.
        planner_->Flush(gops);
        HandOver(gops);
        planner_.reset();
    }
    pipeline_->Drain();
    rateControl_->EndAnalysisPass();
    // Back to the real output, with nothing of the pass left behind.
    analysisPass_ = false;
    syntax_ = std::make_unique<TMPEGVideoSyntaxWriter>(*writer_, params_);
    // Undoes any per-picture matrices loaded while coding the pass.
    LoadQuantizerTables(params_.Config.QuantizeMatrix_Intra.data(),
                        params_.Config.QuantizeMatrix_NonIntra.data());
    gopCount_ = codedPictures_ = 0;
    elapsed_ = rateAccumulator_ = 0;
    previewCountdown_ = 0;
    lastDisplayNumber_ = -1;
    lastGOPFirstDisplay_ = 0;
    {
        std::lock_guard guard(lock_);
        outputPictures_ = 0;
    }
    // Later AnalyzePicture calls only report progress.
    handler_ = nullptr;
}

void TMPEGVideoEncoder::AnalyzePicture(const TMPEGVideoEncoder_Picture& picture) {
    if (handler_) (this->*handler_)(picture);
    NotifyProgress();
}

void TMPEGVideoEncoder::BeginEncode() {
    analysisPass_ = false;
    encodeBegun_ = true;
    sequenceHeaderWritten_ = false;
    planner_ = std::make_unique<TMPEGVideoPicturePlanning>(params_);
    handler_ = &TMPEGVideoEncoder::SubmitPicture;
}

void TMPEGVideoEncoder::EncodePicture(const TMPEGVideoEncoder_Picture& picture) {
    if (handler_) (this->*handler_)(picture);
    NotifyProgress();
}

// ---- Picture intake ----

void TMPEGVideoEncoder::SubmitPicture(const TMPEGVideoEncoder_Picture& record) {
    // A per-record motion search override stays in force for later pictures.
    if (record.ForceMotionSearchType) motionSearchSpeed_ = record.MotionSearchType;
    const TMPEGVideoEncoder_YUVImage* shareFrom = nullptr;
    // A ready YUV image is shared instead of converted.
    if (record.Image.Format == MPEGVideoEncoder_ImageFormat_YUVImage) {
        shareFrom = static_cast<const TMPEGVideoEncoder_YUVImage*>(record.Image.Pixels);
        // A ready image must have exactly this encoder's picture format.
        if (!shareFrom || !(shareFrom->Format() == params_.ImageFormat))
            throw EMPEGVideoEncoderError(0xD0612029);
    }
    // Filled by the first SubmitFrame that needs it, so repeats of one record convert it only
    // once.
    std::unique_ptr<TMPEGVideoEncoder_YUVImage> loaded;
    if (record.SourceFrameRate == 0) {
        SubmitFrame(record, shareFrom, loaded);
        return;
    }
    // Repeat or drop so that pictures come out at the encoder's frame rate.
    const long double f = params_.SourceRate;
    // Rate conversion by accumulation. With a source of 24 against 30: the first record is
    // submitted twice (0, 24), leaving 18, and the next three once each. That makes 5 pictures
    // from 4 records. With 60 against 30, every other record is dropped.
    while (rateAccumulator_ < f) {
        SubmitFrame(record, shareFrom, loaded);
        rateAccumulator_ += record.SourceFrameRate;
    }
    rateAccumulator_ -= f;
}

void TMPEGVideoEncoder::SubmitFrame(const TMPEGVideoEncoder_Picture& record,
                                    const TMPEGVideoEncoder_YUVImage* shareFrom,
                                    std::unique_ptr<TMPEGVideoEncoder_YUVImage>& loaded) {
    auto frame = std::make_shared<TMPEGVideoFrameInfo>();
    if (shareFrom) {
        frame->Source = TMPEGVideoEncoder_YUVImage::CreateShared(*shareFrom);
    } else if (loaded) {
        frame->Source = TMPEGVideoEncoder_YUVImage::CreateShared(*loaded);
    } else {
        loaded = std::make_unique<TMPEGVideoEncoder_YUVImage>(params_.ImageFormat);
        // Converts with the record's colour tables when it has them, otherwise the encoder's.
        loaded->SetPicture(record.Image, record.ColorTables ? record.ColorTables : colorTables_.get(),
                           funcs_);
        frame->Source = TMPEGVideoEncoder_YUVImage::CreateShared(*loaded);
    }
    frame->MotionSearchSpeed = motionSearchSpeed_;
    // Refreshed on every frame, so preview settings changed from another thread take effect at
    // once.
    planner_->SetPreviewMarks(EffectivePreviewInterval(), PreviewsPerGOP(), analysisPass_);
    std::vector<TMPEGVideoFrameInfoList> gops;
    // Submit may complete zero or more GOP lists, which go straight to the pipeline.
    planner_->Submit(std::move(frame), record, gops);
    HandOver(gops);
}

void TMPEGVideoEncoder::HandOver(std::vector<TMPEGVideoFrameInfoList>& gops) {
    for (auto& gop : gops)
        pipeline_->Submit(gop);
}

// ---- Coding ----

void TMPEGVideoEncoder::DecideGOP(TMPEGVideoFrameInfoList& gop) {
    // Predicted pictures are decided before rate control weighs the list.
    const double intraBias = IntraBiasFactor(params_, gop.BitRate);
    decider_->DecideGOP(gop, intraBias);
    // Rate control weighs intra pictures, and progressive predicted ones for the
    // intra switch, by their source; measured here, off the encode thread.
    for (auto& f : gop.Frames) {
        // Pictures without a source are skipped, and so are non-intra pictures when interlaced.
        if (!f->Source || (params_.Interlaced && f->PictureType != MPEGVideoEncoder_PictureType_I)) continue;
        auto stats = std::make_shared<std::vector<TMacroblockRateStats>>();
        MeasureSourceStatistics(*f->Source, params_.MbWidth, params_.MbHeight, params_.Interlaced, *stats);
        f->SourceStats = std::move(stats);
    }
}

void TMPEGVideoEncoder::EncodeGOP(TMPEGVideoFrameInfoList& gop) {
    // Reconstruction and preview marks come with the list from GOP forming.
    rateControl_->BeginGOP(gop);
    for (size_t i = 0; i < gop.Frames.size(); ++i)
        EncodeFrame(*gop.Frames[i], i == 0, gop);
    rateControl_->EndGOP(gop);
    // Coded: drop the reference links so finished lists are freed.
    for (auto& f : gop.Frames) {
        f->Forward.reset();
        f->Backward.reset();
        f->Decision.reset();
        f->SourceStats.reset();
    }
}

void TMPEGVideoEncoder::EncodeFrame(TMPEGVideoFrameInfo& frame, bool firstOfGOP,
                                    TMPEGVideoFrameInfoList& gop) {
    const TMPEGVideoEncoder_Config& c = params_.Config;
    const int32_t d = params_.FrameRate.Divisor;
    // Repeat pictures of the previous source picture before the next picture
    // (a divisor above 1 has no B pictures, so coded order is display order).
    if (d > 1 && codedPictures_ > 0) WriteRepeatPictures(MPEGVideoEncoder_PictureType_P);

    // Measured before the headers, so header bits count toward this picture.
    const int64_t bitsBefore = ActiveWriter().TotalBits();
    rateControl_->BeginPicture(frame);
    const TMPEGVideoFrameInfo& first = *gop.Frames.front();
    if (firstOfGOP) {
        // Due on the first GOP and on every GOP whose count is a multiple of the interval. With
        // interval 3, that is GOPs 0, 3, 6 and so on.
        const bool due = !sequenceHeaderWritten_ ||
                         (c.GOP_SeqHeaderInterval >= 1 && gopCount_ % c.GOP_SeqHeaderInterval == 0);
        if (due) {
            // A picture's own matrices replace the current ones only when every GOP carries a
            // sequence header.
            if (frame.PictureType == MPEGVideoEncoder_PictureType_I && frame.ForceQuantizeMatrix &&
                c.GOP_SeqHeaderInterval == 1)
                LoadQuantizerTables(frame.IntraMatrix.data(), frame.NonIntraMatrix.data());
            syntax_->WriteSequenceHeader(intraMatrix_.data(), nonIntraMatrix_.data());
            // User data goes only with the first sequence header.
            if (!sequenceHeaderWritten_) syntax_->WriteSequenceUserData(c.UserDataText);
            sequenceHeaderWritten_ = true;
        }
        syntax_->WriteGOPHeader(elapsed_, first.DisplayNumber == codedPictures_);
        ++gopCount_;
    }

    TPictureHeaderValues h;
    h.PictureType = frame.PictureType;
    // Counted from the list's first picture in display order (leading B pictures come before its I).
    int64_t firstDisplay = first.DisplayNumber;
    for (const auto& f : gop.Frames)
        firstDisplay = std::min(firstDisplay, f->DisplayNumber);
    // With d = 1, firstDisplay 100 and display 103, the reference is 3. With d = 2 it is 6,
    // leaving 7 for the repeat picture. The value wraps at 1024.
    h.TemporalReference = static_cast<int32_t>(((frame.DisplayNumber - firstDisplay) * d) % 1024);
    // Motion codes exist only when a decision was made. Otherwise the header's own FCode values
    // stay.
    if (frame.Decision)
        std::copy(&frame.Decision->FCode[0][0], &frame.Decision->FCode[0][0] + 4, &h.FCode[0][0]);
    h.VBVDelay = rateControl_->VBVDelay();
    h.TopFieldFirst = frame.TopFieldFirst;
    h.RepeatFirstField = frame.RepeatFirstField;
    h.ProgressiveFrame = frame.ProgressiveFrame;
    h.FramePredFrameDCT = !params_.Interlaced;
    h.QScaleType = 1;
    h.IntraVlcFormat = 1;
    // Interlaced MPEG-2 pictures use the alternate scan, which the coders also receive.
    h.AlternateScan = params_.MPEG2 && !frame.ProgressiveFrame;
    h.Chroma420Type = !params_.Interlaced;
    syntax_->WritePictureHeader(h);
    if (c.SuperVideoCD && frame.PictureType == MPEGVideoEncoder_PictureType_I) syntax_->WriteSVCDUserData();

    // Allocated on first need and reused when the frame already has one.
    if (frame.Reconstruct && !frame.Reconstructed)
        frame.Reconstructed = std::make_unique<TMPEGVideoEncoder_YUVImage>(params_.ImageFormat);
    EncodePictureData(frame, h.AlternateScan);

    const int64_t bits = ActiveWriter().TotalBits() - bitsBefore;
    rateControl_->EndPicture(frame, bits);
    // A picture with repeat_first_field lasts one and a half frame periods.
    elapsed_ += (frame.RepeatFirstField ? 1.5L : 1.0L) / params_.CodeRate;
    {
        std::lock_guard guard(lock_);
        ++outputPictures_;
    }
    ++codedPictures_;
    lastDisplayNumber_ = frame.DisplayNumber;
    lastGOPFirstDisplay_ = first.DisplayNumber;
    lastTopFieldFirst_ = frame.TopFieldFirst;

    // Logs here only when the rate controller does not log pictures itself.
    if (!rateControl_->LogsPictures())
        WriteLog(Format("frame=%8d [%s] compressed size=%8d", frame.DisplayNumber,
                        PictureTypeLetter(frame.PictureType), static_cast<int64_t>(bits / 8)));
    TMPEGVideoEncoder_PictureStatistics stats;
    stats.DisplayNumber = frame.DisplayNumber;
    stats.CodedIndex = codedPictures_ - 1;
    stats.DisplayTime = frame.DisplayTime;
    stats.FieldCount = frame.FieldCount;
    stats.PictureType = frame.PictureType;
    stats.ProgressiveFrame = frame.ProgressiveFrame;
    stats.TopFieldFirst = frame.TopFieldFirst;
    stats.RepeatFirstField = frame.RepeatFirstField;
    stats.CodedBits = static_cast<int32_t>(bits);
    stats.VBVSize = params_.VBVBufferSize;
    rateControl_->FillStatistics(stats);
    NotifyPictureStatistics(&stats);
    if (frame.Preview) {
        const uint64_t n = static_cast<uint64_t>(frame.DisplayNumber);
        // The 64-bit display number is passed as low and high 32-bit halves.
        NotifyPreview(frame.Reconstructed.get(), static_cast<uint32_t>(n), static_cast<uint32_t>(n >> 32));
    }
    NotifyProgress();
}

void TMPEGVideoEncoder::EncodePictureData(TMPEGVideoFrameInfo& frame, bool alternateScan) {
    // Float DCT is used only in the output pass. The analysis pass always uses the integer
    // transform.
    const bool floatDCT = params_.Config.UseFloatDCT && !analysisPass_;
    // Non-intra pictures with a decision go to the predicted coder. Everything else is coded intra
    // here.
    if (frame.PictureType != MPEGVideoEncoder_PictureType_I && frame.Decision) {
        predictedCounts_ += predicted_->EncodePicture(frame, *frame.Decision, *syntax_, *rateControl_,
                                                      alternateScan, floatDCT);
        return;
    }
    const bool writeDCTType = params_.Interlaced;
    TSliceCodingState state;
    TIntraMacroblock& mb = *mb_;
    const TMPEGVideoEncoder_YUVImage& src = *frame.Source;
    int32_t index = 0;
    for (int32_t mby = 0; mby < params_.MbHeight; ++mby) {
        for (int32_t mbx = 0; mbx < params_.MbWidth; ++mbx, ++index) {
            // The quantiser is asked per macroblock index in raster order.
            const int32_t q = rateControl_->MacroblockQuantiser(index);
            const bool fieldDCT = params_.Interlaced && intra_->PreferFieldDCT(src, mbx, mby);
            intra_->Analyse(src, mbx, mby, fieldDCT, q, floatDCT, mb, alternateScan);
            // Applied after Analyse, so the quantiser chosen there is kept while only DC levels
            // survive.
            if (rateControl_->DropCoefficients()) mb.DropAC();
            // MPEG-2 starts a slice on every macroblock row, and MPEG-1 codes the whole picture as
            // one slice.
            const bool sliceStart = params_.MPEG2 ? mbx == 0 : index == 0;
            if (sliceStart) {
                syntax_->WriteSliceHeader(mby, mb.Quantiser);
                state.Reset(mb.Quantiser);
                // mbx is 0 at every slice start here, so this writes increment 1.
                syntax_->WriteAddressIncrement(mbx + 1);
            } else {
                syntax_->WriteAddressIncrement(1);
            }
            intra_->Write(*syntax_, frame.PictureType, writeDCTType, alternateScan, mb, state);
            // Runs after Write, which may have set a DC-only macroblock's quantiser to the one in
            // force.
            if (frame.Reconstructed) intra_->Reconstruct(mb, *frame.Reconstructed, mbx, mby);
        }
    }
}

void TMPEGVideoEncoder::WriteRepeatPictures(int pictureType) {
    const int32_t d = params_.FrameRate.Divisor;
    for (int32_t i = 1; i < d; ++i) {
        // With d = 3, last display 5 and GOP start 4, the repeats get 16-12 = 4 and 5, following
        // the picture's own 3.
        const int64_t tr = (lastDisplayNumber_ * d + i) - lastGOPFirstDisplay_ * d;
        WriteRepeatPicture(pictureType, static_cast<int32_t>(tr % 1024));
    }
}

void TMPEGVideoEncoder::WriteRepeatPicture(int pictureType, int32_t temporalReference) {
    TPictureHeaderValues h;
    h.PictureType = pictureType;
    h.TemporalReference = temporalReference;
    h.VBVDelay = rateControl_->VBVDelay();
    // Motion codes are 1 in MPEG-2 and 7 in MPEG-1.
    const int fcode = params_.MPEG2 ? 1 : 7;
    h.FCode[0][0] = h.FCode[0][1] = fcode;
    // A P picture leaves its backward codes at 15.
    h.FCode[1][0] = h.FCode[1][1] = params_.MPEG2 ? 15 : fcode;
    h.FramePredFrameDCT = true;
    h.QScaleType = 0;
    h.IntraVlcFormat = 1;
    h.AlternateScan = false;
    h.ProgressiveFrame = !params_.Interlaced;
    h.Chroma420Type = !params_.Interlaced;
    h.TopFieldFirst = params_.Interlaced ? lastTopFieldFirst_ : true;
    h.RepeatFirstField = false;
    syntax_->WritePictureHeader(h);

    // Only the first and last macroblock of each slice are coded (forward, zero
    // vector, no coefficients); everything between is skipped.
    const uint32_t flags = MBFlag_Forward;
    auto codeMacroblock = [&](int32_t increment) {
        syntax_->WriteAddressIncrement(increment);
        syntax_->WriteMacroblockType(pictureType, flags);
        syntax_->WriteMotionDelta(0, fcode);
        syntax_->WriteMotionDelta(0, fcode);
    };
    // MPEG-2 writes one slice per row, MPEG-1 one slice for all macroblocks. For a 45x36 MPEG-2
    // picture, each row codes macroblock 0 with increment 1 and macroblock 44 with increment 44,
    // skipping 43.
    const int32_t rows = params_.MPEG2 ? params_.MbHeight : 1;
    const int32_t perSlice = params_.MPEG2 ? params_.MbWidth : params_.MbWidth * params_.MbHeight;
    for (int32_t row = 0; row < rows; ++row) {
        syntax_->WriteSliceHeader(row, 1);
        codeMacroblock(1);
        if (perSlice > 1) codeMacroblock(perSlice - 1);
    }
    // Each repeat picture lasts one frame period.
    elapsed_ += 1.0L / params_.CodeRate;
    std::lock_guard guard(lock_);
    ++outputPictures_;
}

void TMPEGVideoEncoder::EndEncode() {
    // Makes a repeated call a no-op.
    if (encodeEnded_) return;
    if (planner_ && handler_) {
        std::vector<TMPEGVideoFrameInfoList> gops;
        planner_->Flush(gops);
        handler_ = nullptr;
        HandOver(gops);
    }
    handler_ = nullptr;
    // A worker's failure is raised here, and again by any later call.
    pipeline_->Drain();
    encodeEnded_ = true;
    // Trailing repeat pictures, stuffing and the sequence end are written only if something was
    // coded, but the writer is always flushed.
    if (codedPictures_ > 0) {
        // The last coded picture still needs its repeats.
        if (params_.FrameRate.Divisor > 1) WriteRepeatPictures(MPEGVideoEncoder_PictureType_P);
        if (params_.CBRMode) {
            const int64_t stuffing = rateControl_->ClosingStuffingBits();
            // In CBR mode the rate controller's closing stuffing is written as zero bits.
            if (stuffing > 0) writer_->PutZeroStuffing(static_cast<int32_t>(stuffing));
        }
        syntax_->WriteSequenceEnd();
    }
    writer_->Flush();

    WriteLog("");
    WriteLog(Format("Number of encode frame = %d", codedPictures_));
    if (params_.Config.VideoEncodeMode == MPEGVideoEncoder_VideoEncodeMode_Auto_Inv32Pulldown &&
        codedPictures_ > 0)
        WriteLog(Format("Inverse 3:2 pulldown state = %d/%d (Output/Input field count)", 2 * codedPictures_,
                        planner_ ? planner_->FieldCount() : int64_t{0}));
    const double seconds = static_cast<double>(elapsed_);
    // The average is total output bits over coded duration. It is zero when no time has elapsed.
    const double kbps = seconds > 0 ? static_cast<double>(writer_->TotalBits()) / seconds / 1000.0 : 0.0;
    WriteLog(Format("Average bitrate of video = %.2f kbps", kbps));
    if (params_.VBVAutomatic) WriteLog(Format("VBV buffer size = %d KB", params_.VBVBufferSize / 1024));
    if (rateControl_->LogsPictures()) {
        WriteLog(Format("Number of VBV buffer underflows = %d", rateControl_->VBVUnderflows()));
        WriteLog(Format("Number of VBV buffer overflows = %d", rateControl_->VBVOverflows()));
    }
    WriteLog("");
    WriteLog("Finished encoding video");
    WriteLog("");
    WriteLog("-------------------------------------------------------------");
}

} // namespace korvane
