/*
 * Passes GOP lists through a decide stage and an encode stage, and either stage can run on worker
 * threads. TVideoEncodePipeline creates the workers on the first Submit. The analyse coordinator
 * stamps each list with a ticket, and a sub-thread runs the encode stage only when its ticket
 * equals due_. That stage in turn hands lists to the single encode thread, which holds one list at
 * a time. Each worker class guards its flags, lists and failure with one mutex. Drain empties the
 * analyse stage before the encode stage, then destroys both, so the next Submit builds fresh
 * workers.
 */
#include "video/pipeline/PipelineThreads.h"

#include <exception>

namespace korvane {
namespace {

// One step of a wait loop on a caller's thread: sleeps until notified or the
// time-out, and after a time-out reports progress with the lock released.
void WaitReporting(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                   const TVideoPipelineHooks& hooks) {
    // Unlocking before NotifyProgress lets workers change state while the callback runs. Callers
    // loop and recheck their condition, so spurious wakes do no harm.
    if (cv.wait_for(lock, hooks.WaitTimeout) == std::cv_status::timeout) {
        lock.unlock();
        if (hooks.NotifyProgress) hooks.NotifyProgress();
        lock.lock();
    }
}

} // namespace

EMPEGVideoEncoderWorkerError::EMPEGVideoEncoderWorkerError(uint32_t code, std::string text)
    : EMPEGVideoEncoderError(code), text_(std::move(text)) {}

// The bare throw rethrows the exception being handled in order to classify it, so this must run
// inside a catch block. An EMPEGError keeps its Code; any other exception leaves code_ at 0.
void TVideoWorkerFailure::Record() {
    if (failed_) return;
    failed_ = true;
    try {
        throw;
    } catch (const EMPEGError& e) {
        code_ = e.Code;
        text_ = e.what();
    } catch (const std::exception& e) {
        text_ = e.what();
    } catch (...) {
        text_ = "Unknown failure in a video encoder worker";
    }
}

void TVideoWorkerFailure::Raise() const {
    // Each call throws a new EMPEGVideoEncoderWorkerError built from the stored code and text, so
    // the worker's exception type is not carried over.
    throw EMPEGVideoEncoderWorkerError(code_, text_);
}

// ---- Encode thread ----

TMPEGVideoEncoder_EncodePipelineThread::TMPEGVideoEncoder_EncodePipelineThread(
    const TVideoPipelineHooks& hooks)
    : hooks_(hooks) {
    thread_ = std::thread([this] { Body(); });
}

// Body tests quit_ before work_, so a list that was submitted but not yet started is dropped
// unencoded. A running EncodeGOP finishes before join returns.
TMPEGVideoEncoder_EncodePipelineThread::~TMPEGVideoEncoder_EncodePipelineThread() {
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void TMPEGVideoEncoder_EncodePipelineThread::WaitWhileBusy(std::unique_lock<std::mutex>& lock) {
    while (busy_ && !failure_.Failed())
        WaitReporting(changed_, lock, hooks_);
    // The check also runs when the thread is idle, so once a failure is recorded, every later
    // Submit and WaitIdle throws.
    if (failure_.Failed()) failure_.Raise();
}

void TMPEGVideoEncoder_EncodePipelineThread::Submit(TMPEGVideoFrameInfoList& list) {
    std::unique_lock lock(lock_);
    WaitWhileBusy(lock);
    list_ = std::move(list);
    list = TMPEGVideoFrameInfoList{};
    busy_ = true;
    // work_ tells Body that a list is waiting, and Body clears it when it takes the list. busy_
    // stays set until EncodeGOP returns, so Submit waits for the previous list to finish, not just
    // to start.
    work_ = true;
    lock.unlock();
    changed_.notify_all();
}

void TMPEGVideoEncoder_EncodePipelineThread::WaitIdle() {
    std::unique_lock lock(lock_);
    WaitWhileBusy(lock);
}

void TMPEGVideoEncoder_EncodePipelineThread::Body() {
    std::unique_lock lock(lock_);
    for (;;) {
        changed_.wait(lock, [&] { return quit_ || work_; });
        if (quit_) return;
        work_ = false;
        TMPEGVideoFrameInfoList list = std::move(list_);
        list_ = TMPEGVideoFrameInfoList{};
        lock.unlock();
        try {
            hooks_.EncodeGOP(list);
        } catch (...) {
            // busy_ is still cleared below after a failure, which wakes the waiting caller so that
            // it raises.
            lock.lock();
            failure_.Record();
            lock.unlock();
        }
        list = TMPEGVideoFrameInfoList{}; // release the pictures outside the lock
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}

// ---- Analyse coordinator and sub-threads ----

TMPEGVideoEncoder_AnalyzePipelineThread::TMPEGVideoEncoder_AnalyzePipelineThread(
    int32_t threadCount, const TVideoPipelineHooks& hooks, TVideoGOPStage encodeStage)
    : hooks_(hooks), encodeStage_(std::move(encodeStage)) {
    // At least one sub-thread is made, even when threadCount is 0 or negative.
    for (int32_t i = 0; i < std::max(threadCount, 1); ++i)
        subs_.push_back(std::make_unique<TSubThread>());
    // Every TSubThread is created before any thread starts. unique_ptr keeps each address fixed
    // while Submit walks subs_.
    for (auto& sub : subs_) {
        TSubThread* s = sub.get();
        s->thread = std::thread([this, s] { Body(*s); });
    }
}

TMPEGVideoEncoder_AnalyzePipelineThread::~TMPEGVideoEncoder_AnalyzePipelineThread() {
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    turn_.notify_all();
    for (auto& sub : subs_)
        sub->thread.join();
}

bool TMPEGVideoEncoder_AnalyzePipelineThread::AnyBusy() const {
    for (const auto& sub : subs_)
        if (sub->busy) return true;
    return false;
}

void TMPEGVideoEncoder_AnalyzePipelineThread::Submit(TMPEGVideoFrameInfoList& list) {
    std::unique_lock lock(lock_);
    for (;;) {
        if (failure_.Failed()) failure_.Raise();
        for (auto& sub : subs_) {
            if (sub->busy) continue;
            sub->busy = true;
            sub->work = true;
            // Tickets follow submission order, and due_ is the next ticket allowed to encode. For
            // example, with lists 0, 1 and 2 on three sub-threads, if list 2 finishes deciding
            // first, it waits until due_ reaches 2.
            sub->ticket = nextTicket_++;
            sub->list = std::move(list);
            list = TMPEGVideoFrameInfoList{};
            lock.unlock();
            turn_.notify_all();
            return;
        }
        WaitReporting(workerFree_, lock, hooks_);
    }
}

void TMPEGVideoEncoder_AnalyzePipelineThread::WaitIdle() {
    std::unique_lock lock(lock_);
    while (AnyBusy() && !failure_.Failed())
        WaitReporting(workerFree_, lock, hooks_);
    if (failure_.Failed()) failure_.Raise();
}

void TMPEGVideoEncoder_AnalyzePipelineThread::Body(TSubThread& sub) {
    std::unique_lock lock(lock_);
    for (;;) {
        turn_.wait(lock, [&] { return quit_ || sub.work; });
        if (quit_) return;
        sub.work = false;
        TMPEGVideoFrameInfoList list = std::move(sub.list);
        sub.list = TMPEGVideoFrameInfoList{};
        const int64_t ticket = sub.ticket;
        lock.unlock();

        try {
            // A failed decision is recorded, and the turn wait below then returns at once because
            // failure_ is set.
            if (hooks_.DecideGOP) hooks_.DecideGOP(list);
        } catch (...) {
            lock.lock();
            failure_.Record();
            lock.unlock();
        }

        lock.lock();
        // Wait for this list's turn; a failure anywhere (this list's decision
        // included) means the turn may never come, so give up then.
        turn_.wait(lock, [&] { return quit_ || failure_.Failed() || due_ == ticket; });
        const bool encode = !quit_ && !failure_.Failed();
        lock.unlock();
        if (encode) {
            try {
                encodeStage_(list);
            } catch (...) {
                lock.lock();
                failure_.Record();
                lock.unlock();
            }
        }
        list = TMPEGVideoFrameInfoList{}; // release the pictures outside the lock
        lock.lock();
        // due_ moves only past the ticket that actually encoded. After a failure a sub-thread that
        // was not due leaves due_ alone, and no one waits on it anymore.
        if (due_ == ticket) ++due_;
        sub.busy = false;
        workerFree_.notify_all();
        turn_.notify_all();
        if (quit_) return;
    }
}

// ---- Both stages ----

TVideoEncodePipeline::TVideoEncodePipeline(bool encodeThread, int32_t analyzeThreads,
                                           const TVideoPipelineHooks& hooks)
    : hooks_(hooks), useEncodeThread_(encodeThread), analyzeThreads_(std::max(analyzeThreads, 0)) {}

TVideoEncodePipeline::~TVideoEncodePipeline() {
    analyze_.reset(); // its sub-threads may still hand lists to the encode thread
    encode_.reset();
}

// With an encode thread, this call blocks the due sub-thread until the encode thread is free, so
// lists reach it in ticket order. encode_ already exists here because Submit creates it before
// analyze_.
void TVideoEncodePipeline::EncodeStage(TMPEGVideoFrameInfoList& list) {
    if (!useEncodeThread_) {
        hooks_.EncodeGOP(list);
        return;
    }
    encode_->Submit(list);
}

void TVideoEncodePipeline::Submit(TMPEGVideoFrameInfoList& list) {
    if (drainFailure_.Failed()) drainFailure_.Raise();
    if (useEncodeThread_ && !encode_)
        encode_ = std::make_unique<TMPEGVideoEncoder_EncodePipelineThread>(hooks_);
    // With no analyse threads, the caller decides the list itself; the encode stage may still hand
    // it to the encode thread.
    if (analyzeThreads_ == 0) {
        if (hooks_.DecideGOP) hooks_.DecideGOP(list);
        EncodeStage(list);
        return;
    }
    if (!analyze_)
        analyze_ = std::make_unique<TMPEGVideoEncoder_AnalyzePipelineThread>(
            analyzeThreads_, hooks_, [this](TMPEGVideoFrameInfoList& l) { EncodeStage(l); });
    analyze_->Submit(list);
}

// Analyse is waited on first because its sub-threads still pass lists to encode; waiting on encode
// first could miss them. On failure both workers are destroyed and the failure is kept, so every
// later Submit or Drain raises it.
void TVideoEncodePipeline::Drain() {
    if (drainFailure_.Failed()) drainFailure_.Raise();
    try {
        if (analyze_) analyze_->WaitIdle();
        if (encode_) encode_->WaitIdle();
    } catch (...) {
        drainFailure_.Record();
        analyze_.reset();
        encode_.reset();
        throw;
    }
    analyze_.reset();
    encode_.reset();
}

} // namespace korvane
