#pragma once
// Frame-number arithmetic of the picture chain: the output frame count and the
// mapping of output frame numbers to source positions (frame-rate conversion,
// NoConvertFrameRate, 3:2 pulldown and the field-rate modes), the pulldown phase
// table and the field-addressed read of the video reader. Pure functions over
// rates, counts and modes.
#include <cstdint>
#include <stdexcept>

namespace korvane {

// The deinterlace methods in stored order.
enum TVideoFilter_DeinterlaceType : int32_t {
    VideoFilter_Deinterlace_None,
    VideoFilter_Deinterlace_TopField,
    VideoFilter_Deinterlace_TopFieldEx,
    VideoFilter_Deinterlace_TopFieldEx_Anime,
    VideoFilter_Deinterlace_TopFieldEx_Anime2,
    VideoFilter_Deinterlace_BottomField,
    VideoFilter_Deinterlace_BottomFieldEx,
    VideoFilter_Deinterlace_BottomFieldEx_Anime,
    VideoFilter_Deinterlace_BottomFieldEx_Anime2,
    VideoFilter_Deinterlace_Double,
    VideoFilter_Deinterlace_DoubleEx,
    VideoFilter_Deinterlace_Field_Double,
    VideoFilter_Deinterlace_Field_DoubleEx,
    VideoFilter_Deinterlace_Field_TopBottomField,
    VideoFilter_Deinterlace_Field_TopBottomFieldEx,
    VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime,
    VideoFilter_Deinterlace_Field_TopBottomFieldEx_Anime2,
};

// The six methods that give one picture per field.
bool IsFieldRateDeinterlace(TVideoFilter_DeinterlaceType type);
// The adaptive methods, which compare a picture with its neighbours.
bool IsAdaptiveDeinterlace(TVideoFilter_DeinterlaceType type);
// TopField <-> BottomField and each Ex variant with its counterpart; others unchanged.
TVideoFilter_DeinterlaceType MirrorDeinterlace(TVideoFilter_DeinterlaceType type);

// Raised for settings the chain cannot work with (zero rates and the like).
class EFrameMappingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TFrameRateInput {
    long double OutputRate = 0; // MPEG frame rate (M)
    long double ReaderRate = 0; // the reader's frames per second; 0 or no decoding: M
    bool ReaderDecodes = true;
    int64_t SourceCount = 0;      // the reader's range count or the inverse-telecine list's count
    bool InverseTelecine = false; // rate factor FrameRate1 / FrameRate2 applies
    int32_t FrameRate1 = 4, FrameRate2 = 5;
    bool AudioDecodes = false; // the audio may lengthen the video
    int64_t AudioSamples = 0;
    int32_t AudioSamplesPerSecond = 0;
    bool NoConvertFrameRate = false;
    bool Pulldown = false;  // 3:2 pulldown insertion
    bool FieldRate = false; // a Field_* deinterlace method
};

class TFrameMapping {
public:
    // Raises EFrameMappingError for rates of zero or less, and for pulldown together
    // with a field-rate method.
    explicit TFrameMapping(const TFrameRateInput& in);

    long double OutputRate() const { return m_; }
    long double SourceRate() const { return s_; } // after the field-rate or pulldown factor
    int64_t SourceCount() const { return c_; }
    int64_t OutputCount() const { return n_; }
    int64_t PositionLimit() const { return limit_; }
    bool Pulldown() const { return pulldown_; }

    // Source position of output frame n (a field number with a field-rate method, a
    // pulled-down picture number with pulldown).
    int64_t Map(int64_t n) const;

private:
    long double m_, s_;
    int64_t c_, n_, limit_;
    bool noConvert_, pulldown_;
};

// Which source pictures make pulled-down picture p: First alone, or First woven
// with Second (Second >= 0). OverrideLookup: phases 0, 3 and 4 take the per-frame
// overrides of First.
struct TPulldownPicture {
    int64_t First = 0;
    int64_t Second = -1;
    int32_t Phase = 0;
    bool OverrideLookup() const { return Phase == 0 || Phase == 3 || Phase == 4; }
};
TPulldownPicture PulldownPicture(int64_t p);

// The field-addressed read: which frames make field f and how it is deinterlaced.
struct TFieldRead {
    int64_t Frame = 0;  // frame f div 2 (after the adjustments)
    bool Weave = false; // woven with Frame + 1 (rows of the top-field-first parity from Frame)
    TVideoFilter_DeinterlaceType Type = VideoFilter_Deinterlace_None;
    bool TopFieldFirst = true; // parity given to the deinterlacer (flipped for a woven picture)
};
TFieldRead PlanFieldRead(TVideoFilter_DeinterlaceType type, int64_t field, bool noFilter, bool topFieldFirst);

} // namespace korvane
