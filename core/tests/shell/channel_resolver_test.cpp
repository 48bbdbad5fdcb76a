// Replies to the page: exactly one per message, always on the main thread, in
// the order they were queued with everything else.
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "channel_resolver.h"
#include "main_queue.h"

namespace tamsel::shell {
namespace {

struct Delivery {
    std::string text;
    std::thread::id thread;
};

class ListSink final : public ReplySink {
public:
    explicit ListSink(std::vector<Delivery>& out) : out_(out) {}
    void send(const std::string& envelope) override { out_.push_back({envelope, std::this_thread::get_id()}); }

private:
    std::vector<Delivery>& out_;
};

// Runs what is queued for the main thread (this test's thread owns the default context).
void drain() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

TEST(ChannelResolver, FirstAnswerWinsAndNothingRunsInline) {
    std::vector<Delivery> got;
    {
        auto resolver = std::make_shared<ChannelResolver>("cmd", std::make_unique<ListSink>(got));
        resolver->resolve(R"({"a":1})");
        resolver->reject("late");
        resolver->resolve("2");
        EXPECT_TRUE(got.empty());  // queued, not sent from inside the call
    }
    drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].text, R"({"ok":true,"value":{"a":1}})");
}

TEST(ChannelResolver, EveryWayOfEndingAnswersOnce) {
    struct Case {
        const char* name;
        std::function<void(Resolver&)> act;
        const char* envelope;
    };
    for (const auto& c : std::vector<Case>{
             {"rejected", [](Resolver& r) { r.reject("Modello non trovato"); },
              R"({"ok":false,"error":"Modello non trovato"})"},
             {"dropped", [](Resolver&) {}, R"({"ok":false,"error":"command dropped ended without an answer"})"},
             {"not json", [](Resolver& r) { r.resolve("{unquoted:1}"); },
              R"({"ok":false,"error":"command not json answered with text that is not JSON"})"},
         }) {
        std::vector<Delivery> got;
        {
            ChannelResolver resolver(c.name, std::make_unique<ListSink>(got));
            c.act(resolver);
        }
        drain();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].text, c.envelope);
    }
}

TEST(ChannelResolver, AnswersFromWorkersArriveOnTheMainThreadInQueueOrder) {
    std::vector<Delivery> got;
    std::vector<std::string> order;
    auto resolver = std::make_shared<ChannelResolver>("work", std::make_unique<ListSink>(got));
    auto mark = [&order, &got](std::string what) {
        post_to_main([&order, &got, what] {
            order.push_back(what + (got.empty() ? " before" : " after") + " the answer");
        });
    };
    std::thread worker([mark, resolver]() mutable {
        mark("event");
        resolver->resolve("null");
        mark("next");
        resolver.reset();
    });
    worker.join();
    resolver.reset();
    drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(got[0].text, R"({"ok":true,"value":null})");
    EXPECT_EQ(order, (std::vector<std::string>{"event before the answer", "next after the answer"}));
}

TEST(ChannelResolver, ManyThreadsRacingStillAnswerOnce) {
    std::vector<Delivery> got;
    {
        auto resolver = std::make_shared<ChannelResolver>("race", std::make_unique<ListSink>(got));
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            threads.emplace_back([resolver, i] {
                if (i % 2) resolver->resolve(std::to_string(i));
                else resolver->reject("e" + std::to_string(i));
            });
        }
        for (auto& t : threads) t.join();
    }
    drain();
    EXPECT_EQ(got.size(), 1u);
}

}  // namespace
}  // namespace tamsel::shell
