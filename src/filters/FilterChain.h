#pragma once
// The picture chain of one encode: output frame number -> source position ->
// fetched source picture with its neighbours -> filter stage -> clipping, resizing
// and placement in the output frame, with 3:2 pulldown weaving. Source pictures
// come through a frame provider, so the chain runs over a video reader or over
// pictures a test makes.
#include "filters/Arrange.h"
#include "filters/FrameMapping.h"
#include "filters/SceneChange.h"
#include "filters/VideoFilter.h"
#include "sources/ImageCache.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace korvane {

class TFrameProvider {
public:
    virtual ~TFrameProvider() = default;
    // Frame n of the source (relative to its range); false when it cannot be read.
    virtual bool GetFrame(TDIB& image, int64_t n) = 0;
    // The field-addressed read (see PlanFieldRead): even fields are frames, odd
    // fields weave two frames; the result is deinterlaced with the planned method
    // unless noFilter. The default reads through GetFrame.
    virtual bool GetFieldFrame(TVideoFilter_DeinterlaceType type, TDIB& image, bool noFilter, int64_t field);
    // Deinterlace methods of the field read (null: pictures stay woven).
    TDeinterlacer Deinterlacer;
    bool TopFieldFirst = true;
};

// Weaves: rows whose parity equals rowParity come from later, the others from
// earlier (which stays untouched where later is absent or of another size).
void WeaveRows(TDIB& out, const TDIB& earlier, const TDIB* later, int32_t rowParity);

// The field read over any GetFrame (what TFrameProvider::GetFieldFrame does).
bool ReadFieldFrame(TFrameProvider& provider, TVideoFilter_DeinterlaceType type, TDIB& image, bool noFilter,
                    int64_t field);

struct TFilterChainSettings {
    TFrameRateInput Rates;
    int32_t OutputWidth = 352, OutputHeight = 240;
    TClipSettings Clip;
    TArrangeSettings Arrange;
    double SourceAspect = 1.0, OutputAspect = 1.0;
    bool InterlaceImage = false; // the job's InterlaceImage
    bool TopFieldFirst = false;
    // A Field_* method read through the provider's field read (Rates.FieldRate set).
    TVideoFilter_DeinterlaceType FieldRateType = VideoFilter_Deinterlace_None;
    // Inverse telecine: field position and method of source picture s (false: unreadable).
    std::function<bool(int64_t s, int64_t& field, TVideoFilter_DeinterlaceType& type)> InverseTelecine;
    bool NoFilter = false;
    TVideoFilterSettings Filter;
};

struct TOutputPictureInfo {
    int64_t SourcePosition = 0;    // mapped position p
    int64_t SourcePicture = 0;     // the (first) source picture shown
    bool OverrideLookup = true;    // per-frame overrides apply (false for woven pulldown pictures)
    bool SourceInterlaced = false; // travels to the encoder
    bool Black = false;            // the source picture could not be read
    int32_t PreviousDifference = -1, NextDifference = -1;
    int64_t BlockArea = 0;
};

class TFilterChain {
public:
    // Raises EFrameMappingError for unusable rates and for the combinations the chain
    // refuses.
    TFilterChain(const TFilterChainSettings& settings, TFrameProvider& provider);

    const TFrameMapping& Mapping() const { return mapping_; }
    int64_t OutputCount() const { return mapping_.OutputCount(); }
    TVideoFilter& Filter() { return filter_; }

    // Output frame n into image (sized to the output).
    void GetOutputPicture(int64_t n, TDIB& image, TOutputPictureInfo& info);

private:
    void ProduceSource(int64_t s, TDIB& out, TOutputPictureInfo& info);
    bool Fetch(int64_t s, TDIB& image, bool& interlaced);
    TImageCacheItem* Cached(int64_t s);
    bool InRange(int64_t s) const { return s >= 0 && s < sourceLimit_; }

    TFilterChainSettings settings_;
    TFrameProvider& provider_;
    TFrameMapping mapping_;
    TVideoFilter filter_;
    int64_t sourceLimit_;
    std::unique_ptr<TImageCache> sourceCache_, pulldownCache_;
    TDIB scratch_;
    // What the last two pulled-down source pictures reported.
    std::map<int64_t, TOutputPictureInfo> pulldownInfo_;
};

} // namespace korvane
