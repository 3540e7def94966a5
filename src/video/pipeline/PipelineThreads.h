#pragma once
// The encoding pipeline: GOP analysis on analyse sub-threads and GOP encoding on
// an encode thread, overlapping picture intake on the caller's thread.
//
// Lists reach the encode stage strictly in submission order, whatever order
// their analyses finish in. A failure on a worker is kept: every later Submit,
// WaitIdle or Drain raises it in the caller's thread instead of waiting for work
// that will never finish. While blocked, the caller is woken at every wait
// time-out to report progress.
#include "base/MPEGError.h"
#include "video/VideoFrame.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvane {

// A worker's failure raised again in the caller's thread, with the worker's
// message and (for encoder errors) its code.
class EMPEGVideoEncoderWorkerError : public EMPEGVideoEncoderError {
public:
    EMPEGVideoEncoderWorkerError(uint32_t code, std::string text);
    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

using TVideoGOPStage = std::function<void(TMPEGVideoFrameInfoList&)>;

struct TVideoPipelineHooks {
    TVideoGOPStage DecideGOP;             // motion search and macroblock decisions
    TVideoGOPStage EncodeGOP;             // rate control and bit writing
    std::function<void()> NotifyProgress; // called on the waiting thread after each time-out
    std::chrono::milliseconds WaitTimeout{1000};
};

// The sticky error of a set of workers.
class TVideoWorkerFailure {
public:
    // Records the exception in flight (the first one wins). Call from a catch block.
    void Record();
    bool Failed() const { return failed_; }
    [[noreturn]] void Raise() const;

private:
    bool failed_ = false;
    uint32_t code_ = 0;
    std::string text_;
};

class TMPEGVideoEncoder_EncodePipelineThread {
public:
    explicit TMPEGVideoEncoder_EncodePipelineThread(const TVideoPipelineHooks& hooks);
    ~TMPEGVideoEncoder_EncodePipelineThread();
    TMPEGVideoEncoder_EncodePipelineThread(const TMPEGVideoEncoder_EncodePipelineThread&) = delete;
    TMPEGVideoEncoder_EncodePipelineThread& operator=(const TMPEGVideoEncoder_EncodePipelineThread&) = delete;

    // Waits for the previous list, then moves the list's items to the thread.
    void Submit(TMPEGVideoFrameInfoList& list);
    void WaitIdle();

private:
    void Body();
    void WaitWhileBusy(std::unique_lock<std::mutex>& lock);

    TVideoPipelineHooks hooks_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool busy_ = false, work_ = false, quit_ = false;
    TVideoWorkerFailure failure_;
    TMPEGVideoFrameInfoList list_;
    std::thread thread_;
};

class TMPEGVideoEncoder_AnalyzePipelineThread {
public:
    // encodeStage runs on the sub-thread whose turn it is, one list at a time.
    TMPEGVideoEncoder_AnalyzePipelineThread(int32_t threadCount, const TVideoPipelineHooks& hooks,
                                            TVideoGOPStage encodeStage);
    ~TMPEGVideoEncoder_AnalyzePipelineThread();
    TMPEGVideoEncoder_AnalyzePipelineThread(const TMPEGVideoEncoder_AnalyzePipelineThread&) = delete;
    TMPEGVideoEncoder_AnalyzePipelineThread&
    operator=(const TMPEGVideoEncoder_AnalyzePipelineThread&) = delete;

    // Hands the list to a free sub-thread, waiting for one when all are busy.
    void Submit(TMPEGVideoFrameInfoList& list);
    void WaitIdle();

private:
    struct TSubThread {
        bool busy = false, work = false;
        int64_t ticket = 0;
        TMPEGVideoFrameInfoList list;
        std::thread thread;
    };
    void Body(TSubThread& sub);
    bool AnyBusy() const;

    TVideoPipelineHooks hooks_;
    TVideoGOPStage encodeStage_;
    std::mutex lock_;
    std::condition_variable workerFree_; // the caller waits here
    std::condition_variable turn_;       // sub-threads wait here for work and for their turn
    std::vector<std::unique_ptr<TSubThread>> subs_;
    int64_t nextTicket_ = 0, due_ = 0;
    bool quit_ = false;
    TVideoWorkerFailure failure_;
};

// Both stages behind one door: Submit a formed GOP list, Drain at the end.
// With neither worker enabled everything runs on the caller's thread.
class TVideoEncodePipeline {
public:
    TVideoEncodePipeline(bool encodeThread, int32_t analyzeThreads, const TVideoPipelineHooks& hooks);
    ~TVideoEncodePipeline();

    void Submit(TMPEGVideoFrameInfoList& list);
    // Waits until both stages are idle and stops the workers; raises a failure.
    void Drain();
    bool Threaded() const { return useEncodeThread_ || analyzeThreads_ > 0; }

private:
    void EncodeStage(TMPEGVideoFrameInfoList& list);

    TVideoPipelineHooks hooks_;
    bool useEncodeThread_;
    int32_t analyzeThreads_;
    std::unique_ptr<TMPEGVideoEncoder_EncodePipelineThread> encode_;
    std::unique_ptr<TMPEGVideoEncoder_AnalyzePipelineThread> analyze_;
    TVideoWorkerFailure drainFailure_;
};

// A lock-protected free list of per-picture record arrays (one record per
// macroblock), so that arrays are reused across pictures and threads.
template <typename TRecord> class TMBInfoListPool {
public:
    explicit TMBInfoListPool(size_t count) : count_(count) {}
    std::unique_ptr<std::vector<TRecord>> Take() {
        {
            std::lock_guard guard(lock_);
            if (!free_.empty()) {
                auto a = std::move(free_.back());
                free_.pop_back();
                return a;
            }
        }
        return std::make_unique<std::vector<TRecord>>(count_);
    }
    void Give(std::unique_ptr<std::vector<TRecord>> array) {
        if (!array) return;
        std::lock_guard guard(lock_);
        free_.push_back(std::move(array));
    }
    size_t FreeCount() {
        std::lock_guard guard(lock_);
        return free_.size();
    }

private:
    size_t count_;
    std::mutex lock_;
    std::vector<std::unique_ptr<std::vector<TRecord>>> free_;
};

} // namespace korvane
