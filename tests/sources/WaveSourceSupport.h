/*
 * Wraps one open file of the "WAVE" source for tests. The constructor fills a function table from
 * the plug-in class, opens the file through it and fetches the audio stream record, and the
 * destructor closes the handle. Read turns a span of frames into one audio read request and trims
 * the buffer to the frames delivered. ReadAll chains Reads from frame 0 until the reported count
 * or a short read. All calls share the table, handle and record, so reads assume Opened() was
 * true, and copying is deleted so the handle is closed once.
 */
#pragma once
// Opens files through the "WAVE" source's function table, as the plug-in list
// does, and reads sample frames with the status the source reports.
#include "sources/BuiltinSources.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::test {

class TWaveSourceFile {
public:
    explicit TWaveSourceFile(const std::string& fileName) {
        // The source checks this size before filling the table, so it must be set first.
        table_.Size = sizeof table_;
        ZRWavePluginClass().GetPluginFunc(&table_);
        status_ = table_.OpenFile(fileName.c_str(), &handle_);
        // On a failed open, info_ stays zeroed and status_ keeps the failure, so Opened() is
        // false.
        if (status_ != ZR_OK) return;
        info_.Size = sizeof info_;
        status_ = table_.GetStreamInfo(handle_, ZR_STREAMTYPE_AUDIO, &info_);
    }
    ~TWaveSourceFile() {
        // Runs whenever OpenFile gave a handle, even if GetStreamInfo then failed.
        if (handle_) table_.CloseFile(handle_);
    }
    TWaveSourceFile(const TWaveSourceFile&) = delete;
    TWaveSourceFile& operator=(const TWaveSourceFile&) = delete;

    // The handle alone does not show that the stream record was read, so status_ is checked too.
    bool Opened() const { return handle_ != nullptr && status_ == ZR_OK; }
    TZRHandle Handle() const { return handle_; }
    const TZRFunctionTable& Table() const { return table_; }
    const TZRAudioInfoRecord& Info() const { return info_; }
    // The frame count is held as two 32-bit halves.
    int64_t Count() const { return ZRJoin64(info_.SampleCountLow, info_.SampleCountHigh); }

    // Reads count frames from first; status receives the source's result.
    std::vector<uint8_t> Read(int64_t first, int32_t count, int32_t* status = nullptr) {
        // Sized for count whole frames plus one byte. The source delivers at most Wanted frames
        // and no more whole frames than DestinationSize holds.
        std::vector<uint8_t> bytes(static_cast<size_t>(count) * info_.BlockAlign + 1);
        TZRAudioReadRequest r{};
        r.Size = sizeof r;
        ZRSplit64(first, r.FirstSampleLow, r.FirstSampleHigh);
        r.Wanted = count;
        // count * BlockAlign must fit in 32 bits.
        r.DestinationSize = static_cast<int32_t>(bytes.size());
        r.Destination = bytes.data();
        const int32_t s = table_.ReadData(handle_, ZR_STREAMTYPE_AUDIO, &r);
        if (status) *status = s;
        // A negative Delivered is clamped to 0, so the result holds exactly the delivered frames.
        bytes.resize(static_cast<size_t>(std::max(0, r.Delivered)) * info_.BlockAlign);
        return bytes;
    }
    // The whole stream in sequential reads of step frames.
    std::vector<uint8_t> ReadAll(int32_t step) {
        std::vector<uint8_t> all;
        // Stops at the reported count even if more frames could be read.
        for (int64_t at = 0; at < Count(); at += step) {
            const auto part = Read(at, step);
            all.insert(all.end(), part.begin(), part.end());
            // A short part means the source hit the end. For example, with step 4000 and
            // BlockAlign 4, any part under 16000 bytes ends the loop.
            if (part.size() < static_cast<size_t>(step) * info_.BlockAlign) break;
        }
        return all;
    }

private:
    TZRFunctionTable table_{};
    TZRHandle handle_ = nullptr;
    TZRAudioInfoRecord info_{};
    // Starts as a failure so Opened() is false until OpenFile succeeds.
    int32_t status_ = ZR_FAIL;
};

} // namespace korvane::test
