#pragma once
// Motion search: per-picture search buffers and the searcher classes.
//
// How the encoder uses it
//   - Each picture's frame information owns one TMotionSearchFrame made from a
//     TMotionSearchPicture (plain plane pointers of the source picture; the
//     planes must stay valid while the frame lives).
//   - Per picture and direction: CreateMotionSearch(fs, reference, current, params)
//     picks the class for params.Speed and params.Interlaced, obtains (creating on
//     first use) both frames' buffers of the class's kind, and returns the searcher.
//   - SearchFrame(x, y, result) for progressive coding, SearchField(x, y, class,
//     results) for interlaced coding; (x, y) is the macroblock's pixel position.
// Searches compare source pictures only; they never read outside the luma plane
// (Width × Height, both multiples of 16).
#include "video/kernels/FuncSet.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace korvane {

struct TMotionSearchPicture {
    const uint8_t* Y = nullptr;
    const uint8_t* Cb = nullptr;
    const uint8_t* Cr = nullptr;
    int32_t YStride = 0;
    int32_t CStride = 0;
    int32_t Width = 0;        // luma, multiple of 16
    int32_t Height = 0;       // luma, multiple of 16
    int32_t ChromaFormat = 1; // 1 = 4:2:0, 2 = 4:2:2
    bool Interlaced = false;  // chroma line pairing of 4:2:0 (for the RGB copy)
    int64_t DisplayNumber = 0;
};

enum TMotionSearchSpeed : uint8_t {
    MotionSearchSpeed_Fast = 0,
    MotionSearchSpeed_FastWide = 1,
    MotionSearchSpeed_Normal = 2,
    MotionSearchSpeed_Slow = 3,
    MotionSearchSpeed_HighCQ = 4,
    MotionSearchSpeed_MotionEstimate = 5,
};

class TMotionSearchFrame;

// Per-picture search data. BufferKind: 0 plain, 1 frame quarter-scale, 2 RGB, 3 field quarter-scale.
class TMotionSearchBuffer {
public:
    TMotionSearchBuffer(const TMotionSearchFrame& frame, const TMPEGVideoEncodeFuncSet& fs);
    virtual ~TMotionSearchBuffer() = default;
    virtual int BufferKind() const { return 0; }
    const TMotionSearchPicture& Picture() const { return picture_; }

protected:
    TMotionSearchPicture picture_;
};

class TMotionSearchBuffer_FrameMode_ZoomSearch : public TMotionSearchBuffer {
public:
    TMotionSearchBuffer_FrameMode_ZoomSearch(const TMotionSearchFrame& frame,
                                             const TMPEGVideoEncodeFuncSet& fs);
    int BufferKind() const override { return 1; }
    // (Width / 4) × (Height / 4) sums of 4 × 4 luma blocks; row stride QWidth.
    const int16_t* Quarter() const { return quarter_.data(); }
    int32_t QWidth() const { return picture_.Width / 4; }
    int32_t QHeight() const { return picture_.Height / 4; }

protected:
    std::vector<int16_t> quarter_;
};

class TMotionSearchBuffer_FieldMode_ZoomSearch : public TMotionSearchBuffer_FrameMode_ZoomSearch {
public:
    TMotionSearchBuffer_FieldMode_ZoomSearch(const TMotionSearchFrame& frame,
                                             const TMPEGVideoEncodeFuncSet& fs);
    int BufferKind() const override { return 3; }
    // Sums of 4 × 2 blocks on frame lines 4i, 4i + 2 (field 0) or 4i + 1, 4i + 3 (field 1).
    const int16_t* FieldQuarter(int field) const { return field ? bottom_.data() : top_.data(); }

private:
    std::vector<int16_t> top_, bottom_;
};

class TMotionSearchBuffer_FrameMode_HighCQ : public TMotionSearchBuffer {
public:
    TMotionSearchBuffer_FrameMode_HighCQ(const TMotionSearchFrame& frame, const TMPEGVideoEncodeFuncSet& fs);
    int BufferKind() const override { return 2; }
    const uint8_t* RGB() const { return rgb_.data(); }
    int32_t RGBStride() const { return rgbStride_; }
    // Per 4 × 4 block the three colour sums (in picture byte order); row stride 3 × Width / 4.
    const int16_t* QuarterRGB() const { return quarterRGB_.data(); }
    int32_t QuarterRGBStride() const { return 3 * (picture_.Width / 4); }

private:
    std::vector<uint8_t> rgb_;
    int32_t rgbStride_ = 0;
    std::vector<int16_t> quarterRGB_;
};

// The search part of a picture's frame information: the picture and its four
// buffer places, each created on first request under the frame's lock.
class TMotionSearchFrame {
public:
    explicit TMotionSearchFrame(const TMotionSearchPicture& picture) : picture_(picture) {}
    const TMotionSearchPicture& Picture() const { return picture_; }
    TMotionSearchBuffer& Buffer(int kind, const TMPEGVideoEncodeFuncSet& fs);
    bool HasBuffer(int kind) const;

private:
    TMotionSearchPicture picture_;
    mutable std::mutex lock_;
    std::unique_ptr<TMotionSearchBuffer> buffers_[4];
};

struct TMotionSearchParams {
    uint8_t Speed = MotionSearchSpeed_Normal;
    bool Interlaced = false;
    bool AlwaysHalfPel = false; // MotionSearch_AlwaysHalfPel
    bool FullPelOnly = false;   // MotionSearch_FullPelOnly
    bool MPEG2 = true;
    bool BPicture = false; // the current picture is a B picture (smaller steps)
    double FrameRate = 30.0;
    // Progressive fast and normal searches start from the vectors of the macroblocks
    // already searched (left, above, above right, their median) and skip the wide
    // search where a refined candidate is as good as its neighbours' results.
    // Off keeps the original search bit for bit.
    bool Predictors = false;
    // MotionEstimate: the pictures from the one next to the current picture up to
    // and including the reference, in that order. Empty = the reference alone.
    std::vector<TMotionSearchFrame*> Path;
};

struct TMotionSearchResult {
    int32_t X = 0, Y = 0;   // full-pel position of the chosen block (field: frame lines)
    int32_t VX = 0, VY = 0; // half-pels relative to the macroblock (field: half field lines)
    int32_t Cost = -1;      // SAD of the vector; −1 = not computed
    int32_t FieldSelect = 0;
};

struct TMotionSearchFieldResults {
    TMotionSearchResult Frame, Top, Bottom;
};

class TMotionSearch {
public:
    TMotionSearch(const TMPEGVideoEncodeFuncSet& fs, TMotionSearchBuffer& ref, TMotionSearchBuffer& cur,
                  const TMotionSearchParams& params);
    virtual ~TMotionSearch() = default;
    // Kind of TMotionSearchBuffer the class needs.
    virtual int BufferClass() const { return 0; }
    virtual void SearchFrame(int32_t x, int32_t y, TMotionSearchResult& result);
    virtual void SearchField(int32_t x, int32_t y, int32_t cls, TMotionSearchFieldResults& results);
    virtual const char* ClassName() const = 0;

    // A candidate position with its cost (search internals).
    struct Best {
        int32_t x, y;
        uint32_t cost;
    };
    static constexpr uint32_t kMax = 0xFFFFFFFFu;

protected:
    uint32_t FrameCost(int32_t x, int32_t y, int32_t px, int32_t py) const;
    // Field f of the macroblock at (x, y) against the 16 × 8 block on lines py, py + 2, ...
    uint32_t FieldCost(int32_t x, int32_t y, int f, int32_t px, int32_t py) const;
    bool InFrameWindow(int32_t px, int32_t py) const {
        return px >= 0 && py >= 0 && px <= W_ - 16 && py <= H_ - 16;
    }

    // Step search around (cx, cy) starting with step s; visit(px, py, best) evaluates a
    // candidate inside the window and updates best when strictly cheaper.
    template <class InWindow, class Visit>
    void StepSearch(Best& best, int32_t cx, int32_t cy, int32_t s, InWindow inWindow, Visit visit) const;
    // Ring entries first..count − 1 around (cx, cy); stops once best.cost <= stopAt.
    template <class InWindow, class Visit>
    void RingSearch(Best& best, int32_t cx, int32_t cy, int first, int count, int64_t stopAt,
                    InWindow inWindow, Visit visit) const;

    // Frame half-pel refinement around best (full-pel); fills result.
    void HalfPelFrame(int32_t x, int32_t y, const Best& best, uint32_t d0, uint32_t m, uint32_t T,
                      TMotionSearchResult& result) const;
    void HalfPelField(int32_t x, int32_t y, int f, const Best& best, uint32_t g, uint32_t m, uint32_t T,
                      TMotionSearchResult& result) const;

    // The search algorithms; the classes below combine them with their constants.
    int32_t StartStep() const { return params_.BPicture ? 1 : 2; }
    void FastFrame(int32_t x, int32_t y, uint32_t m, uint32_t T, TMotionSearchResult& r) const;
    void FastZoomFrame(int32_t x, int32_t y, uint32_t m, uint32_t T, TMotionSearchResult& r) const;
    void ZoomFrame(int32_t x, int32_t y, int coarse, int refine, uint32_t m, uint32_t T,
                   TMotionSearchResult& r) const;
    void HighCQFrame(int32_t x, int32_t y, TMotionSearchResult& r) const;
    void MotionEstimateFrame(int32_t x, int32_t y, uint32_t trackAbove, int32_t window, int64_t stopAt,
                             uint32_t m, uint32_t T, TMotionSearchResult& r) const;
    void FastField(int32_t x, int32_t y, int f, TMotionSearchResult& r) const;
    void FastZoomField(int32_t x, int32_t y, int f, TMotionSearchResult& r) const;
    void ZoomField(int32_t x, int32_t y, int f, int local, int coarse, int refine,
                   TMotionSearchResult& r) const;
    void MotionEstimateField(int32_t x, int32_t y, int f, TMotionSearchResult& r) const;
    // Class 0: fields only when the frame cost reaches threshold; 1 frame only; 2 fields only.
    template <class FramePart, class FieldPart>
    void ByClass(int32_t cls, uint32_t threshold, TMotionSearchFieldResults& results, FramePart frame,
                 FieldPart field) const;
    // Predictor search (params.Predictors): the best of the neighbours' vectors and
    // their median, refined by a small diamond. Returns whether that result is good
    // enough to stand without the wide search; best holds it either way.
    bool PredictorFrame(int32_t x, int32_t y, uint32_t d0, Best& best) const;
    // Keeps a macroblock's final result for the predictors of the ones after it.
    void Remember(int32_t x, int32_t y, const TMotionSearchResult& r) const;
    mutable std::vector<TMotionSearchResult> searched_; // one per macroblock, raster order; Cost −1 = not yet
    int32_t mbWidth_ = 0;
    // Path buffers for MotionEstimate (the reference alone when no path is given),
    // obtained on the first search; a searcher serves one thread.
    const std::vector<const TMotionSearchBuffer*>& PathBuffers(int kind) const;
    mutable std::vector<const TMotionSearchBuffer*> pathBuffers_;

    TMPEGVideoEncodeFuncSet fs_;
    bool alwaysHalfPel_;
    bool halfPelEnabled_;
    TMotionSearchParams params_;
    TMotionSearchBuffer& refBuffer_;
    TMotionSearchBuffer& curBuffer_;
    const uint8_t* ref_;
    const uint8_t* cur_;
    int32_t stride_;
    int32_t W_, H_;
};

#define KORVANE_MOTION_SEARCH_CLASS(Name, Kind)                                                              \
    class Name : public TMotionSearch {                                                                      \
    public:                                                                                                  \
        using TMotionSearch::TMotionSearch;                                                                  \
        int BufferClass() const override { return Kind; }                                                    \
        const char* ClassName() const override { return #Name; }                                             \
        void SearchFrame(int32_t x, int32_t y, TMotionSearchResult& result) override;                        \
        void SearchField(int32_t x, int32_t y, int32_t cls, TMotionSearchFieldResults& results) override;    \
    };
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FrameMode_FastSearch, 0)
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FieldMode_FastSearch, 0)
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FrameMode_FastZoomSearch, 1)
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FieldMode_FastZoomSearch, 3)
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FrameMode_ZoomSearch, 1)
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FieldMode_ZoomSearch, 3)
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FrameMode_MotionEstimate, 1)
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FieldMode_MotionEstimate, 3)
KORVANE_MOTION_SEARCH_CLASS(TMotionSearch_FrameMode_HighCQ, 2)
#undef KORVANE_MOTION_SEARCH_CLASS

// The class for a speed and coding mode, with its buffers obtained from both frames.
std::unique_ptr<TMotionSearch> CreateMotionSearch(const TMPEGVideoEncodeFuncSet& fs,
                                                  TMotionSearchFrame& reference, TMotionSearchFrame& current,
                                                  const TMotionSearchParams& params);
// Buffer kind the class for these parameters needs.
int MotionSearchBufferKind(uint8_t speed, bool interlaced);

} // namespace korvane
