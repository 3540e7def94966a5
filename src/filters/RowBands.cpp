/*
 * A single, lazily created pool of worker threads runs each row-band pass. Run publishes the body
 * and band count under m_ and bumps a generation number to wake the workers. It then takes bands
 * itself and waits until every band has reported back. Workers and the caller pull band indices
 * from one shared counter, so each band goes to whichever thread is free. pass_ lets only one pass
 * use the workers at a time, and makes Resize wait for a running pass.
 */
#include "filters/RowBands.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvane {

namespace {

using TBody = std::function<void(int32_t, int32_t)>;

class TBandPool {
public:
    TBandPool() {
        // hardware_concurrency may report 0, hence the max with 1; a single processor gives no
        // workers.
        const int32_t processors = int32_t(std::max(1u, std::thread::hardware_concurrency()));
        Start(std::min(processors - 1, 3));
    }
    ~TBandPool() { Stop(); }

    int32_t Workers() const { return int32_t(threads_.size()); }

    void Resize(int32_t workers) {
        std::lock_guard pass(pass_);
        Stop();
        Start(std::clamp(workers, 0, 16));
    }

    void Run(int32_t h, const TBody& body, bool parallel) {
        // Bands of at least 16 rows; a few per thread so a busy thread delays little.
        std::unique_lock pass(pass_, std::try_to_lock);
        // A pass that cannot take pass_ at once runs alone. Example: with 3 workers and h = 1080,
        // bands = min(12, 67) = 12; any h below 32 gives one band.
        const int32_t bands = pass && parallel ? std::min((Workers() + 1) * 3, h / 16) : 1;
        if (bands <= 1) {
            if (h > 0) body(0, h);
            return;
        }
        uint64_t generation;
        {
            std::lock_guard lock(m_);
            body_ = &body;
            h_ = h;
            bands_ = bands;
            next_ = 0;
            remaining_ = bands;
            error_ = nullptr;
            // A new generation wakes the sleeping workers, and Work's check keeps late workers
            // from taking bands once another pass has started.
            generation = ++generation_;
        }
        wake_.notify_all();
        Work(generation);
        std::unique_lock lock(m_);
        // remaining_ counts finished bands, so Run returns only after every thread is done calling
        // body, which it holds by pointer.
        done_.wait(lock, [&] { return remaining_ == 0; });
        body_ = nullptr;
        // Only the first exception is rethrown; later ones are dropped.
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
    }

private:
    void Start(int32_t workers) {
        stop_ = false;
        for (int32_t i = 0; i < workers; ++i)
            threads_.emplace_back([this] { Loop(); });
    }
    void Stop() {
        {
            std::lock_guard lock(m_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }

    void Loop() {
        // seen starts at 0, like generation_, so a new worker sleeps until the first pass.
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(m_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            Work(seen);
        }
    }

    // Takes bands of the given pass until none is left.
    void Work(uint64_t generation) {
        for (;;) {
            int32_t band, h, bands;
            const TBody* body;
            {
                std::lock_guard lock(m_);
                if (generation != generation_ || next_ >= bands_) return;
                band = next_++;
                h = h_, bands = bands_, body = body_;
            }
            // Integer division covers 0..h with no gap or overlap: h = 100 in 3 bands gives 0–33,
            // 33–66 and 66–100.
            const int32_t y0 = int32_t(int64_t(h) * band / bands),
                          y1 = int32_t(int64_t(h) * (band + 1) / bands);
            std::exception_ptr error;
            try {
                (*body)(y0, y1);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(m_);
            if (error && !error_) error_ = error;
            // A band is counted even when its body threw, so Run never waits forever.
            if (--remaining_ == 0) done_.notify_all();
        }
    }

    std::mutex pass_; // one pass at a time uses the workers
    std::mutex m_;
    std::condition_variable wake_, done_;
    std::vector<std::thread> threads_;
    const TBody* body_ = nullptr;
    int32_t h_ = 0, bands_ = 0, next_ = 0, remaining_ = 0;
    uint64_t generation_ = 0;
    bool stop_ = false;
    std::exception_ptr error_;
};

TBandPool& Pool() {
    static TBandPool pool;
    return pool;
}

} // namespace

void ForEachRowBand(int32_t h, const TBody& body, bool parallel) {
    Pool().Run(h, body, parallel);
}

void SetPictureFilterThreads(int32_t workers) {
    Pool().Resize(workers);
}

int32_t PictureFilterThreads() {
    return Pool().Workers();
}

} // namespace korvane
