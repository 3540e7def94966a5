#pragma once
// The first pass of two-pass VBR: one 20-byte record per GOP in a temporary
// file, the difficulty measure of a coded picture, and the allocation that turns
// difficulties into per-GOP rates for the second pass.
#include "streams/LargeStream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvane {

struct TTwoPassRecord {
    float frames = 0;         // display frame periods of the GOP
    double difficulty = 0;    // pictures x the GOP's largest picture distortion
    double allocatedRate = 0; // bit/s, filled by the allocation
};

constexpr int32_t kTwoPassRecordSize = 20;

class TTwoPassRecords {
public:
    // Works over the given stream (positioned at its start), which it owns.
    explicit TTwoPassRecords(std::unique_ptr<TLargeStream> stream);
    // A self-deleting file "vbr_N.tmp" in folder (the system temporary folder
    // when folder does not exist).
    static std::unique_ptr<TTwoPassRecords> CreateTemporary(const std::string& folder);

    void Append(const TTwoPassRecord& record);
    // Computes every GOP's rate, stores it in place and rewinds for reading.
    void Allocate(int64_t averageRate, int64_t floorRate, int64_t peakRate);
    // Next record in order; false after the last one.
    bool ReadNext(TTwoPassRecord& record);
    int32_t Count() const { return count_; }
    TLargeStream& Stream() { return *stream_; }
    const std::string& FileName() const { return fileName_; }

private:
    std::unique_ptr<TLargeStream> stream_;
    std::string fileName_;
    int32_t count_ = 0;
};

// Packs and unpacks the little-endian record layout.
void EncodeTwoPassRecord(const TTwoPassRecord& record, uint8_t out[kTwoPassRecordSize]);
TTwoPassRecord DecodeTwoPassRecord(const uint8_t in[kTwoPassRecordSize]);

// The allocation on records in memory (the file form calls this).
void AllocateTwoPassRates(std::vector<TTwoPassRecord>& records, int64_t averageRate, int64_t floorRate,
                          int64_t peakRate);

// Distortion of a coded picture: over all 8x8 luma blocks,
// (sum of (sum|s - r| + 1)^2 / (sum s^2 + 2)) ^ (1/4).
double PictureDistortion(const uint8_t* source, int32_t sourceStride, const uint8_t* reconstruction,
                         int32_t reconstructionStride, int32_t width, int32_t height);

// Temporary name folder + "<prefix>_<N>.<extension>" with N from a process-wide
// counter, advanced until no such file exists.
std::string MakeRateTempFileName(const std::string& folder, const std::string& prefix,
                                 const std::string& extension);

} // namespace korvane
