#pragma once
// The prefetch thread of the encode source pipeline: reads and filters the next
// output pictures in order while the consumer encodes, up to a byte budget. A
// stop (destruction) never waits for more than the picture being read; an error
// in the thread fails the consumer's next read instead of hanging it.
#include "job/DataReader.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane {

// Bytes of physical memory still available (0 when unknown).
int64_t AvailablePhysicalMemory();

class TVideoThreadReader {
public:
    // Starts reading ahead from firstFrame. pictureBytes is the size of one queued
    // picture; the queue holds max(fetchBytes / pictureBytes, 1) pictures. With
    // memoryCheck the thread stops running ahead while memory runs low.
    TVideoThreadReader(TMPEGEncodeJob_DataReader& pipeline, int64_t firstFrame, bool memoryCheck,
                       int64_t fetchBytes, int64_t pictureBytes);
    // Stops the thread and frees every queued picture.
    ~TVideoThreadReader();
    TVideoThreadReader(const TVideoThreadReader&) = delete;
    TVideoThreadReader& operator=(const TVideoThreadReader&) = delete;

    // Output frame n, which must be the next one in order: copied into picture (or
    // into this reader's scratch picture when null); a frame carrying the encoder's
    // YUV picture (converted on this thread) leaves picture alone and has no Picture. Raises
    // EMPEGEncodeJobDataReaderError "Can not read video" out of order, past the end
    // or after the thread failed (its cause follows in the message).
    void GetFrame(TDIB* picture, TDataReaderFrame& frame, int64_t n);

    size_t QueueLimit() const { return limit_; }
    // Pictures read ahead and not yet taken (for tests and progress displays).
    size_t Queued();

private:
    struct TItem {
        std::unique_ptr<TDIB> Picture;
        TDataReaderFrame Frame;
    };
    void Run();
    bool MemoryAllows() const; // under lock_

    TMPEGEncodeJob_DataReader& pipeline_;
    const bool memoryCheck_;
    const int64_t pictureBytes_;
    const int64_t frameCount_;
    size_t limit_ = 1;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TItem> queue_;
    std::vector<std::unique_ptr<TDIB>> pool_;
    int64_t nextProduce_ = 0, nextConsume_ = 0;
    bool stop_ = false, failed_ = false;
    std::string failure_;
    TDIB scratch_;
    std::thread thread_;
};

} // namespace korvane
