/*
 * Reads output pictures ahead on a worker thread for a consumer that takes them strictly in order.
 * The thread and GetFrame share a queue, a pool of reusable picture buffers and the produce and
 * consume counters, all under one mutex. Each side wakes the other through the same condition
 * variable after every change. The thread reads each frame without holding the lock. It stops when
 * the queue reaches its limit or memory runs low, and a failure is recorded for the consumer
 * rather than thrown across threads.
 */
#include "job/VideoThreadReader.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace korvane {

int64_t AvailablePhysicalMemory() {
    // MemAvailable counts the page cache the kernel can give back; free pages alone
    // would stop read-ahead on any machine that has been busy for a while.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    // Lines look like "MemAvailable:  123456 kB". The rest of each line, including the unit, is
    // skipped with getline. A line whose value is not a number ends the loop, and the code falls
    // back to sysconf.
    while (meminfo >> key >> kib) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:") return kib * 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
    // Free pages times page size, or 0 when either is unknown.
    return pages > 0 && pageSize > 0 ? int64_t{pages} * pageSize : 0;
}

TVideoThreadReader::TVideoThreadReader(TMPEGEncodeJob_DataReader& pipeline, int64_t firstFrame,
                                       bool memoryCheck, int64_t fetchBytes, int64_t pictureBytes)
    : pipeline_(pipeline), memoryCheck_(memoryCheck), pictureBytes_(std::max<int64_t>(pictureBytes, 1)),
      frameCount_(pipeline.OutputFrameCount()) {
    // The queue's length is the byte budget divided by one picture, kept between 1 and 4096. For
    // example, 64 MiB with 1920x1080x3 = 6220800-byte pictures gives 67108864 / 6220800 = 10
    // pictures.
    limit_ = static_cast<size_t>(std::clamp<int64_t>(fetchBytes / pictureBytes_, 1, 4096));
    nextProduce_ = nextConsume_ = std::max<int64_t>(firstFrame, 0);
    // The thread is started only after every other member has its value, because Run reads them at
    // once.
    thread_ = std::thread([this] { Run(); });
}

TVideoThreadReader::~TVideoThreadReader() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        // stop_ is set under the lock so the waiting thread cannot miss the notification. The join
        // waits at most for the frame that is being read.
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool TVideoThreadReader::MemoryAllows() const {
    if (!memoryCheck_ || queue_.empty()) return true;
    // An empty queue always allows one more picture, so the consumer is never left waiting on
    // memory. Otherwise the budget is two pictures' worth above a 5 MiB reserve.
    return 2 * pictureBytes_ < AvailablePhysicalMemory() - (int64_t{5} << 20);
}

size_t TVideoThreadReader::Queued() {
    std::lock_guard<std::mutex> hold(lock_);
    return queue_.size();
}

void TVideoThreadReader::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] {
            return stop_ || (nextProduce_ < frameCount_ && queue_.size() < limit_ && MemoryAllows());
        });
        if (stop_) return;
        std::unique_ptr<TDIB> picture;
        if (!pool_.empty()) {
            picture = std::move(pool_.back());
            pool_.pop_back();
        } else {
            picture = std::make_unique<TDIB>();
        }
        const int64_t n = nextProduce_;
        // The lock is released during the slow read, so GetFrame can take queued pictures
        // meanwhile. nextProduce_ is changed only by this thread.
        hold.unlock();
        TItem item;
        std::string error;
        try {
            pipeline_.ReadVideoFrame(*picture, item.Frame, n);
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "unknown error";
        }
        hold.lock();
        // The thread ends for good after a failure. Pictures queued before it stay available, and
        // the consumer is woken so it does not wait forever.
        if (!error.empty()) {
            failed_ = true;
            failure_ = error;
            changed_.notify_all();
            return;
        }
        if (item.Frame.YUV) {
            // The encoder's picture is made: the 24-bit one is only a scratch.
            pool_.push_back(std::move(picture));
        } else {
            item.Picture = std::move(picture);
        }
        queue_.push_back(std::move(item));
        ++nextProduce_;
        changed_.notify_all();
    }
}

void TVideoThreadReader::GetFrame(TDIB* picture, TDataReaderFrame& frame, int64_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    if (n != nextConsume_ || n >= frameCount_) throw EMPEGEncodeJobDataReaderError("Can not read video");
    changed_.wait(hold, [&] { return !queue_.empty() || failed_ || stop_; });
    // The queue is checked before failed_, so frames read before a failure are still handed out;
    // only an empty queue reports the error.
    if (queue_.empty())
        throw EMPEGEncodeJobDataReaderError(failed_ ? "Can not read video (" + failure_ + ")"
                                                    : "Can not read video");
    TItem item = std::move(queue_.front());
    queue_.pop_front();
    ++nextConsume_;
    TDIB& target = picture ? *picture : scratch_;
    frame = std::move(item.Frame);
    frame.Picture = item.Picture ? &target : nullptr;
    if (item.Picture) {
        // The buffers change hands: the caller's old one goes back to the pool.
        std::swap(target, *item.Picture);
        // target receives the new picture, and its old buffer is placed in the pool for reuse.
        // When memory is short or the pool is full, that buffer is freed instead.
        if (MemoryAllows() && pool_.size() < limit_) pool_.push_back(std::move(item.Picture));
    }
    hold.unlock();
    // Notifying after the unlock lets the producer refill the slot that was just freed.
    changed_.notify_all();
}

} // namespace korvane
