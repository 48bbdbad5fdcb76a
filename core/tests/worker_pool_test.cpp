// The worker pool: bounded lanes, none held up by another's long waits, idle
// threads that go, and an end that never waits for a stalled task.
#include "util/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace tamsel {
namespace {

using namespace std::chrono_literals;

// A gate that tasks wait at until it opens; counts who waits and who got in.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        ++inside_;
        max_inside_ = std::max(max_inside_, inside_);
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --inside_;
        ++passed_;
        changed_.notify_all();
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Waits (bounded) until `n` tasks wait inside, or `n` have passed.
    bool wait_inside(int n) { return wait([&] { return inside_ == n; }); }
    bool wait_passed(int n) { return wait([&] { return passed_ == n; }); }
    int max_inside() {
        std::lock_guard lock(mutex_);
        return max_inside_;
    }

private:
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, pred);
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int inside_ = 0;
    int max_inside_ = 0;
    int passed_ = 0;
};

// Polls `probe` for up to ten seconds.
template <class Probe>
bool eventually(Probe probe) {
    for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;) {
        if (probe()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

TEST(WorkerPool, ALaneRunsAtMostItsCapAtOnceAndEveryTaskRuns) {
    WorkerPool pool({{"small", 3}});
    Gate gate;
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.submit(0, [&] { gate.pass(); }));
    ASSERT_TRUE(gate.wait_inside(3));
    EXPECT_EQ(pool.threads(0), 3u);
    EXPECT_EQ(pool.queued(0), 7u);
    gate.open();
    ASSERT_TRUE(gate.wait_passed(10));
    EXPECT_EQ(gate.max_inside(), 3);
    EXPECT_LE(pool.threads(0), 3u);
}

TEST(WorkerPool, LongWaitsInOneLaneDoNotHoldUpAnother) {
    WorkerPool pool({{"long", 2}, {"short", 1}});
    Gate stalled;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.submit(0, [&] { stalled.pass(); }));
    ASSERT_TRUE(stalled.wait_inside(2));
    EXPECT_EQ(pool.queued(0), 1u);  // the third long task waits for its own lane

    std::promise<std::thread::id> ran;
    ASSERT_TRUE(pool.submit(1, [&] { ran.set_value(std::this_thread::get_id()); }));
    auto done = ran.get_future();
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());

    stalled.open();
    EXPECT_TRUE(stalled.wait_passed(3));
}

TEST(WorkerPool, IdleThreadsEndAndComeBackWithWork) {
    WorkerPool pool({{"lane", 2}}, 20ms);
    std::atomic<int> runs = 0;
    ASSERT_TRUE(pool.submit(0, [&] { ++runs; }));
    EXPECT_TRUE(eventually([&] { return runs == 1 && pool.threads(0) == 0; }));
    ASSERT_TRUE(pool.submit(0, [&] { ++runs; }));
    EXPECT_TRUE(eventually([&] { return runs == 2; }));
}

TEST(WorkerPool, AFailingTaskIsReportedAndItsLaneCarriesOn) {
    WorkerPool pool({{"lane", 1}});
    std::promise<void> after;
    ASSERT_TRUE(pool.submit(0, [] { throw std::runtime_error("guasto"); }));
    ASSERT_TRUE(pool.submit(0, [&] { after.set_value(); }));
    EXPECT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(pool.submit(7, [] {}));  // no such lane
}

TEST(WorkerPool, EndingThePoolDoesNotWaitForAStalledTask) {
    auto pool = std::make_unique<WorkerPool>(std::vector<WorkerPool::Lane>{{"lane", 1}});
    Gate stalled;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> queued_holds = held;
    ASSERT_TRUE(pool->submit(0, [&] { stalled.pass(); }));
    ASSERT_TRUE(pool->submit(0, [held = std::move(held)] {}));
    ASSERT_TRUE(stalled.wait_inside(1));

    std::promise<void> ended;
    std::thread ender([&] {
        pool.reset();
        ended.set_value();
    });
    EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(queued_holds.expired());  // the queued task was dropped with what it held
    stalled.open();  // the stalled task still finishes, on its own
    EXPECT_TRUE(stalled.wait_passed(1));
    ender.join();
}

}  // namespace
}  // namespace tamsel
