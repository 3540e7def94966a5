/*
 * Drives TVideoEncodePipeline through hook functions that stand in for GOP analysis and GOP
 * encoding, over several mixes of encode thread and analysis thread counts. The tests require
 * lists to be encoded in submission order even when analyses finish out of order. A failure thrown
 * in either hook must reach the caller as EMPEGVideoEncoderError and keep being raised by Submit
 * and Drain. The progress hook must run while the caller waits, and a drained pipeline must accept
 * work again. A last test checks that the array pool hands back a returned array before allocating
 * a new one.
 */
#include "video/pipeline/PipelineThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Each list carries one frame whose display number equals the list's sequence number, so hooks can
// tell lists apart.
TMPEGVideoFrameInfoList MakeList(int64_t n) {
    TMPEGVideoFrameInfoList l;
    l.SequenceNumber = n;
    auto f = std::make_shared<TMPEGVideoFrameInfo>();
    f->DisplayNumber = n;
    l.Frames.push_back(f);
    return l;
}

// Records the order in which lists reach each stage.
struct TRecorder {
    // Hooks may run on worker threads at the same time, so every push is taken under the lock.
    std::mutex lock;
    std::vector<int64_t> decided, encoded;
    void Decided(int64_t n) {
        std::lock_guard g(lock);
        decided.push_back(n);
    }
    void Encoded(int64_t n) {
        std::lock_guard g(lock);
        encoded.push_back(n);
    }
};

struct TConfig {
    bool encodeThread;
    int32_t analyzeThreads;
};
// The first entry, with no encode thread and no analysis threads, runs every stage on the caller's
// thread.
const TConfig kConfigs[] = {{false, 0}, {true, 0}, {false, 1}, {true, 1}, {true, 2}, {false, 3}, {true, 4}};

TEST(Pipeline, EveryConfigurationEncodesInSubmissionOrder) {
    for (const TConfig& c : kConfigs) {
        SCOPED_TRACE(testing::Message() << c.encodeThread << "/" << c.analyzeThreads);
        TRecorder rec;
        TVideoPipelineHooks hooks;
        hooks.DecideGOP = [&](TMPEGVideoFrameInfoList& l) {
            // Later lists analyse faster, so analyses finish out of order.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (20 - l.SequenceNumber % 20)));
            // An encode that ran before its list was decided would see GOPIndex unset and fail the
            // check in EncodeGOP.
            l.Frames[0]->GOPIndex = 1; // analysed mark, read by the encode stage
            rec.Decided(l.SequenceNumber);
        };
        hooks.EncodeGOP = [&](TMPEGVideoFrameInfoList& l) {
            ASSERT_EQ(l.Frames.size(), 1u);
            EXPECT_EQ(l.Frames[0]->GOPIndex, 1);
            rec.Encoded(l.SequenceNumber);
        };
        TVideoEncodePipeline pipe(c.encodeThread, c.analyzeThreads, hooks);
        for (int64_t n = 0; n < 40; ++n) {
            TMPEGVideoFrameInfoList l = MakeList(n);
            pipe.Submit(l);
            // Threaded pipelines take the frames out of the caller's list; the unthreaded pipeline
            // may leave them in place.
            EXPECT_TRUE(l.Frames.empty() || !pipe.Threaded()); // items move to the worker
        }
        pipe.Drain();
        std::vector<int64_t> expect(40);
        for (int64_t n = 0; n < 40; ++n)
            expect[n] = n;
        // Encoding must follow submission order exactly; only the count of decisions is checked,
        // since their order depends on the sleeps.
        EXPECT_EQ(rec.encoded, expect);
        EXPECT_EQ(rec.decided.size(), 40u);
    }
}

TEST(Pipeline, SlowFirstAnalysisStillEncodesFirst) {
    TRecorder rec;
    std::promise<void> secondDecided;
    std::shared_future<void> secondDone = secondDecided.get_future().share();
    TVideoPipelineHooks hooks;
    hooks.DecideGOP = [&](TMPEGVideoFrameInfoList& l) {
        // Finishes only after the second; a pipeline that never decides the second
        // fails here instead of hanging the suite.
        if (l.SequenceNumber == 0) {
            // The decision for list 0 cannot finish until list 1 is decided, which needs two
            // analyses running at once.
            EXPECT_EQ(secondDone.wait_for(10s), std::future_status::ready);
        }
        rec.Decided(l.SequenceNumber);
        if (l.SequenceNumber == 1) secondDecided.set_value();
    };
    hooks.EncodeGOP = [&](TMPEGVideoFrameInfoList& l) { rec.Encoded(l.SequenceNumber); };
    TVideoEncodePipeline pipe(true, 2, hooks);
    for (int64_t n = 0; n < 2; ++n) {
        TMPEGVideoFrameInfoList l = MakeList(n);
        pipe.Submit(l);
    }
    pipe.Drain();
    // Decisions finish in reverse, yet encoding below must still start with list 0.
    EXPECT_EQ(rec.decided, (std::vector<int64_t>{1, 0}));
    EXPECT_EQ(rec.encoded, (std::vector<int64_t>{0, 1}));
}

// A failure on a worker must surface in the caller's thread, again and again,
// never as a hang.
TEST(Pipeline, WorkerFailuresStayRaised) {
    enum { kInDecide, kInEncode };
    for (int where : {kInDecide, kInEncode}) {
        for (const TConfig& c : kConfigs) {
            // Both failure cases skip the fully unthreaded configuration; the decide case also
            // skips configurations without analysis threads.
            if (!c.encodeThread && c.analyzeThreads == 0) continue;
            if (where == kInDecide && c.analyzeThreads == 0) continue;
            SCOPED_TRACE(testing::Message() << where << ": " << c.encodeThread << "/" << c.analyzeThreads);
            std::atomic<int> encoded{0};
            TVideoPipelineHooks hooks;
            hooks.WaitTimeout = 20ms;
            hooks.DecideGOP = [&](TMPEGVideoFrameInfoList& l) {
                if (where == kInDecide && l.SequenceNumber == 3)
                    throw std::runtime_error("disk full at list 3");
            };
            hooks.EncodeGOP = [&](TMPEGVideoFrameInfoList& l) {
                // The expected message for this code is "Illegal MPEG video stream", checked
                // below.
                if (where == kInEncode && l.SequenceNumber == 3) throw EMPEGVideoEncoderError(0xD061200E);
                ++encoded;
            };
            TVideoEncodePipeline pipe(c.encodeThread, c.analyzeThreads, hooks);
            int raised = 0;
            std::string message;
            // The failure may reach the caller from any later Submit or only from Drain, so each
            // call is caught and counted.
            for (int64_t n = 0; n < 30; ++n) {
                TMPEGVideoFrameInfoList l = MakeList(n);
                try {
                    pipe.Submit(l);
                } catch (const EMPEGVideoEncoderError& e) {
                    ++raised;
                    message = e.what();
                }
            }
            try {
                pipe.Drain();
            } catch (const EMPEGVideoEncoderError& e) {
                ++raised;
                message = e.what();
                if (where == kInEncode) {
                    EXPECT_EQ(e.Code, 0xD061200Eu);
                }
            }
            EXPECT_GE(raised, 1);
            // The runtime_error thrown by DecideGOP must arrive as an EMPEGVideoEncoderError that
            // keeps its message.
            EXPECT_EQ(message, where == kInDecide ? "disk full at list 3" : "Illegal MPEG video stream");
            EXPECT_THROW(pipe.Drain(), EMPEGVideoEncoderError); // still failed
            TMPEGVideoFrameInfoList l = MakeList(99);
            EXPECT_THROW(pipe.Submit(l), EMPEGVideoEncoderError);
            // Lists are encoded in order, so nothing after list 3 may be counted: at most lists 0,
            // 1 and 2.
            EXPECT_LE(encoded.load(), 3);
        }
    }
}

TEST(Pipeline, ProgressIsReportedWhileWaiting) {
    std::atomic<int> progress{0};
    std::promise<void> released;
    std::shared_future<void> release = released.get_future().share();
    std::once_flag once;
    TVideoPipelineHooks hooks;
    // With a 2 ms wait, three progress reports take only a few milliseconds of waiting.
    hooks.WaitTimeout = 2ms;
    hooks.NotifyProgress = [&] {
        // Progress keeps being counted after the third report, so call_once keeps the promise from
        // being set twice.
        if (++progress == 3) std::call_once(once, [&] { released.set_value(); });
    };
    hooks.EncodeGOP = [&](TMPEGVideoFrameInfoList& l) {
        // Busy until the caller has reported progress (or fail after ten seconds).
        if (l.SequenceNumber == 0) {
            EXPECT_EQ(release.wait_for(10s), std::future_status::ready);
        }
    };
    TVideoEncodePipeline pipe(true, 0, hooks);
    TMPEGVideoFrameInfoList a = MakeList(0), b = MakeList(1);
    pipe.Submit(a);
    // The second Submit waits for list 0, and that encode is held until three progress reports
    // have been made.
    pipe.Submit(b); // waits for list 0, which needs three progress reports
    pipe.Drain();
    EXPECT_GE(progress.load(), 3);
}

TEST(Pipeline, DrainWithoutWorkAndReuse) {
    int encoded = 0;
    TVideoPipelineHooks hooks;
    hooks.EncodeGOP = [&](TMPEGVideoFrameInfoList&) { ++encoded; };
    TVideoEncodePipeline pipe(true, 2, hooks);
    // A Drain with nothing submitted must return at once.
    pipe.Drain();
    // A drained pipeline starts its workers again for the next pass.
    for (int64_t n = 0; n < 3; ++n) {
        TMPEGVideoFrameInfoList l = MakeList(n);
        pipe.Submit(l);
    }
    pipe.Drain();
    EXPECT_EQ(encoded, 3);
}

TEST(MBInfoListPool, ReusesArrays) {
    // Every array the pool hands out holds 396 elements.
    TMBInfoListPool<int> pool(396);
    auto a = pool.Take();
    ASSERT_EQ(a->size(), 396u);
    int* raw = a->data();
    pool.Give(std::move(a));
    EXPECT_EQ(pool.FreeCount(), 1u);
    auto b = pool.Take();
    // The given-back array is handed out again with the same storage.
    EXPECT_EQ(b->data(), raw);
    auto c = pool.Take();
    // With the free list empty, Take allocates a new array.
    EXPECT_NE(c->data(), raw);
    EXPECT_EQ(pool.FreeCount(), 0u);
}

} // namespace
} // namespace korvane
