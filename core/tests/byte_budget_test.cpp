// A byte budget shared by threads: shares wait their turn, in arrival order,
// and come back when their leases end.
#include "util/byte_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace tamsel {
namespace {

using namespace std::chrono_literals;

TEST(ByteBudget, SharesComeBackWhenTheirLeasesEnd) {
    ByteBudget budget(100);
    {
        auto a = budget.take(60);
        auto b = budget.take(40);
        EXPECT_EQ(budget.available(), 0u);
        ByteBudget::Lease moved = std::move(a);
        EXPECT_EQ(moved.bytes(), 60u);
        EXPECT_EQ(budget.available(), 0u);
        moved.reset();
        EXPECT_EQ(budget.available(), 60u);
    }
    EXPECT_EQ(budget.available(), 100u);
    // A share larger than the budget holds all of it, and still comes.
    EXPECT_EQ(budget.take(500).bytes(), 100u);
    EXPECT_EQ(budget.available(), 100u);
}

// Waits (bounded) until `budget` has `n` requests in line.
bool wait_for_waiting(const ByteBudget& budget, std::size_t n) {
    for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
        if (budget.waiting() == n) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(ByteBudget, ALargeShareIsNotOvertakenBySmallOnes) {
    ByteBudget budget(100);
    auto held = std::make_unique<ByteBudget::Lease>(budget.take(90));
    std::mutex mutex;
    std::vector<std::string> order;
    auto taker = [&](std::size_t bytes, std::string name) {
        return std::thread([&budget, &mutex, &order, bytes, name] {
            auto lease = budget.take(bytes);
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
    };

    std::thread large = taker(80, "large");
    ASSERT_TRUE(wait_for_waiting(budget, 1));
    std::thread small = taker(5, "small");  // would fit now, but comes second
    ASSERT_TRUE(wait_for_waiting(budget, 2));  // so it waits in line too
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(order.empty());
    }
    held.reset();
    large.join();
    small.join();
    EXPECT_EQ(order.size(), 2u);
    EXPECT_EQ(budget.available(), 100u);
    EXPECT_EQ(budget.waiting(), 0u);
}

TEST(ByteBudget, ALeaseMayOutliveItsBudget) {
    ByteBudget::Lease lease;
    {
        ByteBudget budget(10);
        lease = budget.take(10);
    }
    lease.reset();  // nothing to return to, and nothing breaks
    EXPECT_EQ(lease.bytes(), 0u);
}

}  // namespace
}  // namespace tamsel
