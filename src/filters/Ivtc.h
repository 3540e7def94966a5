#pragma once
// Inverse telecine: the per-field-position measures of a source with their cache
// (TProcess24fpsAnalyzeData), the periodic keep/drop fit that turns them into a
// frame list (TProcess24fpsData), and reading output pictures through that list.
#include "filters/FrameMapping.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvane {

class TVideoReader;
class TDIB;
class TMPEGEncodeJob_Source_Video_DeinterlaceEx;

using TIvtcOldKey = std::array<uint8_t, 294>;
using TIvtcNewKey = std::array<uint8_t, 298>;

// Stored measures are capped here so that a huge picture never reads as "not measured".
constexpr int32_t kIvtcMeasureCap = 0x7FFFFFFF;

// CRC-32 (reflected 0xEDB88320, start 0xFFFFFFFF, no final inversion), continued from crc.
uint32_t IvtcCrc32(const uint8_t* data, size_t size, uint32_t crc = 0xFFFFFFFFu);

// The measures a cache block holds for one key: F flicker values, then F motion values.
struct TIvtcCacheContent {
    std::vector<int32_t> Flicker, Motion;
};
// Reads a cache block (file or project block) against both keys. The field count is
// taken from the key; a block shorter than key plus 8 bytes per position, or with
// another key, gives false. Never throws.
bool ParseIvtcCache(const uint8_t* data, size_t size, const TIvtcOldKey& oldKey, const TIvtcNewKey& newKey,
                    TIvtcCacheContent& out);
// The field count a key names (bytes 289..292), or -1 when negative.
int32_t IvtcKeyFieldCount(const uint8_t* key);

class TProcess24fpsAnalyzeData {
public:
    // Called for every position measured: (position from the pass start, seek, count).
    // Raising from it aborts the pass; what was measured stays and is saved.
    using TProgress = std::function<void(int64_t position, bool seek, int64_t count)>;

    // projectCache: the job's "Cache" block, or nullptr. cacheFolder ends with '/'
    // or is empty (no cache files).
    TProcess24fpsAnalyzeData(TVideoReader& reader, std::vector<uint8_t>* projectCache,
                             const std::string& cacheFolder);
    ~TProcess24fpsAnalyzeData();
    TProcess24fpsAnalyzeData(const TProcess24fpsAnalyzeData&) = delete;
    TProcess24fpsAnalyzeData& operator=(const TProcess24fpsAnalyzeData&) = delete;

    TVideoReader& Reader() const { return reader_; }
    bool TopFieldFirst() const { return topFieldFirst_; }
    // F = 2 x (last frame) + 1 positions; 0 for a source without frames.
    int32_t FieldCount() const { return fieldCount_; }
    int32_t Flicker(int64_t p) const { return p >= 0 && p < fieldCount_ ? flicker_[size_t(p)] : 0; }
    int32_t Motion(int64_t p) const { return p >= 0 && p < fieldCount_ ? motion_[size_t(p)] : -1; }
    bool Measured() const { return measured_; }
    // How many positions the last passes actually measured (the rest came from caches).
    int64_t PositionsMeasured() const { return positionsMeasured_; }
    const std::vector<std::string>& CacheFileNames() const { return cacheFileNames_; }
    const TIvtcNewKey& NewKey() const { return newKey_; }

    // Measures the absolute positions [first, first + count).
    void Measure(int64_t first, int64_t count);
    TProgress OnProgress;

    // Writes the new-style cache file and the project block (errors ignored).
    void Save();
    // The cache content: new-style key, flicker[], motion[].
    std::vector<uint8_t> CacheContent() const;

private:
    void BuildKeys();
    void LoadCaches();

    TVideoReader& reader_;
    bool topFieldFirst_;
    int32_t fieldCount_ = 0;
    std::vector<int32_t> flicker_, motion_;
    TIvtcOldKey oldKey_{};
    TIvtcNewKey newKey_{};
    std::vector<std::string> cacheFileNames_;
    std::vector<uint8_t>* projectCache_;
    bool measured_ = false;
    int64_t positionsMeasured_ = 0;
};

struct TIvtcParameters {
    int32_t First = 0;
    int32_t Count = 0;
    int32_t AutoType = 0;            // jobenum::AutoType
    int32_t AutoDeinterlaceType = 0; // jobenum::AutoDeinterlaceType
    int32_t AutoForceDeinterlaceType = 0;
    int32_t AutoDeinterlaceThreshold = 600;
};

// One conversion kind of the fit.
struct TIvtcKind {
    int32_t FrameRate1, FrameRate2;
    int32_t Period;
    int32_t GapMin, GapMax;
    float SwitchPenalty;
    std::vector<std::pair<std::string, float>> Patterns;
    int32_t LookAhead;
    bool PairMode, FixUp, Fill;
    // Stretches of true interlaced video (no repeated field) keep every stored frame:
    // set for the kinds whose output rate can carry one picture per frame.
    bool KeepVideo;
};
// The kind of an AutoType (0..5); throws std::out_of_range otherwise.
const TIvtcKind& IvtcKind(int32_t autoType);

class TProcess24fpsData {
public:
    struct TDecision {
        uint8_t Kept = 0;
        uint8_t Type = 0; // TVideoFilter_DeinterlaceType
        uint8_t Repeat = 0;
    };
    // (position, seek, count, highest position, total); raising aborts.
    using TProgress =
        std::function<void(int64_t position, bool seek, int64_t count, int64_t highest, int64_t total)>;

    // Resets the decisions and fits; afterwards Decisions(), FrameRate1/2 hold the result.
    void Run(const TIvtcParameters& parameters, TProcess24fpsAnalyzeData& analysis);

    const std::vector<TDecision>& Decisions() const { return decisions_; }
    int32_t FrameRate1 = 4, FrameRate2 = 5;
    TProgress OnProgress;

    // Cost of decision position j (before clipping at zero), exposed for tests and tools.
    int64_t Cost(int64_t j) const;
    // Whether decision position j lies in true interlaced video: five consecutive
    // positions around it, on one side, show no repeated field.
    bool InVideo(int64_t j) const;

private:
    int32_t FlickerAt(int64_t j) const;
    int32_t MotionAt(int64_t j) const;
    void Search(const TIvtcKind& kind);
    void FixUp();
    void KeepVideoFrames();
    void DecideDeinterlace();

    std::vector<TDecision> decisions_;
    TIvtcParameters p_;
    TProcess24fpsAnalyzeData* analysis_ = nullptr;
    int64_t base_ = 0; // absolute position of decision position 0
    bool pairMode_ = false;
    int64_t total_ = 0, position_ = 0, highest_ = 0;
};

// Runs the analysis for a job's source the way the encode run does: measures (with the
// job's "Cache" block and the cache folder), fits the job's kind and stores the frame
// list and rate factors in settings. Returns the number of positions measured afresh.
int64_t RunInverseTelecine(TVideoReader& reader, TMPEGEncodeJob_Source_Video_DeinterlaceEx& settings,
                           const std::string& cacheFolder,
                           const TProcess24fpsAnalyzeData::TProgress& progress = {});

class TMPEGEncodeJob;

// What the encode run hands to its inverse-telecine step.
struct TIvtcPrepareHooks {
    std::string CacheFolder;                          // ends with '/'; empty: no cache files
    const std::atomic<bool>* Abort = nullptr;         // set: the analysis stops with EAbort
    std::function<void(const std::string&)> OnStatus; // status line, at most every 300 ms
    std::vector<uint8_t>* UserCache = nullptr;        // the user's own job's "Cache" block, updated
};

// The preparation step of a run: when the copy's first source asks for inverse
// telecine (DeinterlaceEx enabled, and AutoProcess on or no frame list yet), measures
// its video over the source range, fits the job's kind and stores the frame list in
// the copy with AutoProcess off, so the pipeline reads pictures through it. Returns
// whether the analysis ran. A source without decodable video is left to the pipeline.
bool PrepareInverseTelecine(TMPEGEncodeJob& copy, const TIvtcPrepareHooks& hooks);

// The folder "Cache" in the user's configuration folder, ending with '/'.
std::string IvtcCacheFolder();

// Output picture n of the frame list: false outside the list or when the read fails.
// A repeat entry reads the nearest earlier entry without the repeat bit.
bool ReadInverseTelecinePicture(TVideoReader& reader,
                                const TMPEGEncodeJob_Source_Video_DeinterlaceEx& settings, int64_t n,
                                TDIB& image);

} // namespace korvane
