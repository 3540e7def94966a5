/*
 * Stores the first pass of two-pass VBR as fixed 20-byte little-endian records, one appended per
 * GOP. Allocate reads them all back, turns their difficulties into rates and writes each rate into
 * its record. It then rewinds, so the second pass reads the same records in order with the rates
 * filled in. PictureDistortion supplies the per-picture measure.
 */
#include "video/ratecontrol/TwoPassRecords.h"

#include "base/Format.h"
#include "base/LittleEndian.h"
#include "platform/PosixFile.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>

namespace korvane {

// Frames is a 4-byte float at offset 0; difficulty and the rate are 8-byte doubles at offsets 4
// and 12. Allocate relies on the rate's offset being 12.
void EncodeTwoPassRecord(const TTwoPassRecord& r, uint8_t out[kTwoPassRecordSize]) {
    PutLE(out, r.frames);
    PutLE(out + 4, r.difficulty);
    PutLE(out + 12, r.allocatedRate);
}

TTwoPassRecord DecodeTwoPassRecord(const uint8_t in[kTwoPassRecordSize]) {
    return {GetLE<float>(in), GetLE<double>(in + 4), GetLE<double>(in + 12)};
}

TTwoPassRecords::TTwoPassRecords(std::unique_ptr<TLargeStream> stream) : stream_(std::move(stream)) {}

std::unique_ptr<TTwoPassRecords> TTwoPassRecords::CreateTemporary(const std::string& folder) {
    // Exclusive creation through the shared counter; the file vanishes with its stream.
    auto stream = CreateNewTempFile(FileStreamClass(), folder, "vbr", "tmp", FILE_FLAG_DELETE_ON_CLOSE);
    // The name is read before the stream moves into the record store.
    const std::string name = stream->FileName();
    auto records = std::make_unique<TTwoPassRecords>(std::move(stream));
    records->fileName_ = name;
    return records;
}

void TTwoPassRecords::Append(const TTwoPassRecord& record) {
    uint8_t bytes[kTwoPassRecordSize];
    EncodeTwoPassRecord(record, bytes);
    stream_->WriteBuffer(bytes, kTwoPassRecordSize);
    // Allocate reads back count_ records, so only records written through Append get a rate.
    ++count_;
}

void AllocateTwoPassRates(std::vector<TTwoPassRecord>& records, int64_t averageRate, int64_t floorRate,
                          int64_t peakRate) {
    double totalFrames = 0, totalDifficulty = 0;
    for (const auto& r : records) {
        totalFrames += r.frames;
        totalDifficulty += r.difficulty;
    }
    // With no frames the mean is zero, so every ratio stays 1 and each GOP starts at the average
    // rate.
    const double meanDifficulty = totalFrames > 0 ? totalDifficulty / totalFrames : 0;
    std::vector<double> rates(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        double q = 1;
        if (records[i].frames > 0 && meanDifficulty > 0)
            q = (records[i].difficulty / records[i].frames) / meanDifficulty;
        // Easy GOPs keep the average; only hard ones get more.
        rates[i] = averageRate * std::max(1.0, q);
    }
    // Each of four rounds clamps every rate to [floor, max(floor, peak)] and rescales, so that
    // rate x frames sums toward averageRate x total frames. For example, two 10-frame GOPs with
    // difficulty 10 and 30 have mean 2 and ratios 0.5 and 1.5. They start at 1.0 and 1.5 times the
    // average, which spends 25 frames' worth against 20. The correction 0.8 then gives 0.8 and 1.2
    // times the average.
    double correction = 1;
    for (int iteration = 0; iteration < 4; ++iteration) {
        double spent = 0;
        for (size_t i = 0; i < records.size(); ++i) {
            rates[i] = std::clamp(rates[i] * correction, static_cast<double>(floorRate),
                                  static_cast<double>(std::max(floorRate, peakRate)));
            records[i].allocatedRate = rates[i];
            spent += rates[i] * records[i].frames;
        }
        correction = spent > 0 ? averageRate * totalFrames / spent : 1;
    }
}

void TTwoPassRecords::Allocate(int64_t averageRate, int64_t floorRate, int64_t peakRate) {
    // Append leaves the position at the end, so reading starts by rewinding.
    stream_->SetPosition(0);
    std::vector<TTwoPassRecord> records(static_cast<size_t>(count_));
    uint8_t bytes[kTwoPassRecordSize];
    for (auto& r : records) {
        stream_->ReadBuffer(bytes, kTwoPassRecordSize);
        r = DecodeTwoPassRecord(bytes);
    }
    AllocateTwoPassRates(records, averageRate, floorRate, peakRate);
    for (size_t i = 0; i < records.size(); ++i) {
        // Only record i's 8-byte rate is rewritten; its frames and difficulty stay as written.
        stream_->SetPosition(static_cast<int64_t>(i) * kTwoPassRecordSize + 12);
        uint8_t rate[8];
        PutLE(rate, records[i].allocatedRate);
        stream_->WriteBuffer(rate, 8);
    }
    stream_->SetPosition(0);
}

bool TTwoPassRecords::ReadNext(TTwoPassRecord& record) {
    uint8_t bytes[kTwoPassRecordSize];
    // A short read, including one at the end of the stream, ends the sequence.
    if (stream_->Read(bytes, kTwoPassRecordSize) != kTwoPassRecordSize) return false;
    record = DecodeTwoPassRecord(bytes);
    return true;
}

double PictureDistortion(const uint8_t* source, int32_t sourceStride, const uint8_t* reconstruction,
                         int32_t reconstructionStride, int32_t width, int32_t height) {
    double sum = 0;
    // Only whole 8x8 blocks count; rows and columns past the last multiple of 8 are ignored.
    for (int32_t by = 0; by + 8 <= height; by += 8)
        for (int32_t bx = 0; bx + 8 <= width; bx += 8) {
            int64_t absSum = 0, energy = 0;
            for (int32_t y = 0; y < 8; ++y) {
                const uint8_t* s = source + static_cast<ptrdiff_t>(by + y) * sourceStride + bx;
                const uint8_t* r =
                    reconstruction + static_cast<ptrdiff_t>(by + y) * reconstructionStride + bx;
                for (int32_t x = 0; x < 8; ++x) {
                    absSum += std::abs(static_cast<int32_t>(s[x]) - r[x]);
                    energy += static_cast<int64_t>(s[x]) * s[x];
                }
            }
            // The +1 lets an error-free block still add 1/(energy+2), and the +2 keeps an all-zero
            // source block from dividing by zero.
            const double a = static_cast<double>(absSum + 1);
            sum += a * a / static_cast<double>(energy + 2);
        }
    return std::pow(sum, 0.25);
}

} // namespace korvane
