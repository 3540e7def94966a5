#pragma once
// The MPEG-1/MPEG-2 video encoder.
//
// Use: create it over an output stream with a parameter record (validation
// errors are raised from the constructor), assign the events, call BeginEncode,
// EncodePicture once per frame in display order, then EndEncode.
//
// Seams for the parts that grow later: picture planning (TMPEGVideoPicturePlanner,
// which decides types and GOPs), rate control (TMPEGVideoRateControl, which gives
// the quantiser of every macroblock and the vbv_delay), and the macroblock coder
// (EncodePictureData dispatches on the picture type; predicted pictures add their
// branch there).
#include "streams/LargeBitStream.h"
#include "video/IntraCoding.h"
#include "video/MPEGBaseVideoEncoder.h"
#include "video/PicturePlanner.h"
#include "video/RateControl.h"
#include "video/VideoConfig.h"
#include "video/VideoSyntax.h"
#include "video/kernels/ColorTables.h"
#include "video/kernels/FuncSet.h"
#include "video/kernels/QuantTables.h"

#include <functional>
#include <memory>
#include <mutex>

namespace korvane {

class TMPEGVideoEncoder : public TMPEGBaseVideoEncoder {
public:
    // output is not owned. Raises EMPEGVideoEncoderError for an invalid record.
    TMPEGVideoEncoder(TLargeStream* output, const TMPEGVideoEncoder_Config& config);
    ~TMPEGVideoEncoder() override;

    void BeginEncode() override;
    void EndEncode() override;
    void GetConfig(TMPEGVideoEncoder_Config& out) const override { out = params_.Config; }
    int64_t GetOutputPictureCount() override;
    long double GetFrameRate() const override { return params_.SourceRate; }
    bool IsTwoPass() const override { return params_.TwoPass; }
    void GetImageFormat(TMPEGVideoEncoder_ImageFormat& out) const override { out = params_.ImageFormat; }
    const TMPEGVideoEncoder_ColorTables* GetColorTables() const override { return colorTables_.get(); }
    void BeginAnalysisPass() override;
    void AnalyzePicture(const TMPEGVideoEncoder_Picture& picture) override;
    void EndAnalysisPass() override;
    void EncodePicture(const TMPEGVideoEncoder_Picture& picture) override;

    // The validated and derived parameters.
    const TMPEGVideoEncodeParams& Params() const { return params_; }
    // Replaces the quantiser source (before BeginEncode). The default gives code 4
    // to every macroblock.
    void SetRateControl(std::unique_ptr<TMPEGVideoRateControl> rateControl);
    void SetFixedQuantiser(int32_t code);
    // Rate control of the parameter record's mode (before BeginEncode and any analysis pass).
    void UseRateControl();
    const TMPEGVideoEncodeFuncSet& FuncSet() const { return funcs_; }
    int64_t TotalBits() const { return writer_->TotalBits(); }

private:
    using THandler = void (TMPEGVideoEncoder::*)(const TMPEGVideoEncoder_Picture&);
    void SubmitPicture(const TMPEGVideoEncoder_Picture& record);
    void SubmitFrame(const TMPEGVideoEncoder_Picture& record, const TMPEGVideoEncoder_YUVImage* shareFrom,
                     std::unique_ptr<TMPEGVideoEncoder_YUVImage>& loaded);
    void AnalyzeHandler(const TMPEGVideoEncoder_Picture& record);
    void EncodeGOP(TMPEGVideoFrameInfoList& gop);
    void EncodeFrame(TMPEGVideoFrameInfo& frame, bool firstOfGOP, TMPEGVideoFrameInfoList& gop);
    void EncodePictureData(TMPEGVideoFrameInfo& frame, bool alternateScan);
    void WriteRepeatPictures(int pictureType);
    void WriteRepeatPicture(int pictureType, int32_t temporalReference);
    void LoadQuantizerTables(const uint8_t* intraNatural, const uint8_t* nonIntraNatural);
    int32_t EffectivePreviewInterval() const;
    // The writer bits go to: the bit counter during the analysis pass.
    TLargeBitStreamWriter& ActiveWriter() { return analysisPass_ ? *counter_ : *writer_; }

    TMPEGVideoEncodeParams params_;
    std::unique_ptr<TLargeBitStreamWriter> writer_;
    std::unique_ptr<TLargeBitStreamWriter> counter_; // bit counter without a target
    std::mutex lock_;
    TMPEGVideoEncodeFuncSet funcs_{};
    std::unique_ptr<TMPEGVideoEncoder_ColorTables> colorTables_;
    std::unique_ptr<TQuantizerTables> quantTables_;
    TQuantizeMatrix intraMatrix_{}, nonIntraMatrix_{};
    std::unique_ptr<TMPEGVideoIntraCoder> intra_;
    std::unique_ptr<TMPEGVideoSyntaxWriter> syntax_;
    std::unique_ptr<TMPEGVideoPicturePlanner> planner_;
    std::unique_ptr<TMPEGVideoRateControl> rateControl_;
    std::unique_ptr<TIntraMacroblock> mb_;
    THandler handler_ = nullptr;

    bool analysisPass_ = false;
    bool analysisEnded_ = false;
    bool encodeBegun_ = false;
    bool encodeEnded_ = false;
    bool sequenceHeaderWritten_ = false;
    uint8_t motionSearchSpeed_ = 0;
    long double rateAccumulator_ = 0;
    int64_t gopCount_ = 0;
    int64_t codedPictures_ = 0;  // source pictures coded
    int64_t outputPictures_ = 0; // pictures written, repeats included
    long double elapsed_ = 0;    // display seconds coded so far
    int32_t previewCountdown_ = 0;
    // The last coded source picture, for repeat pictures.
    int64_t lastDisplayNumber_ = -1;
    int64_t lastGOPFirstDisplay_ = 0;
    bool lastTopFieldFirst_ = true;
};

} // namespace korvane
