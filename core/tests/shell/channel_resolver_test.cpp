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

// The sending thread is recorded so tests can check that replies arrive on the main thread.
struct Delivery {
    Reply::Kind kind;
    std::string body;
    std::thread::id thread;
};

// Stores each reply in a vector the test owns, which must outlive every queued delivery.
class ListSink final : public ReplySink {
public:
    explicit ListSink(std::vector<Delivery>& out) : out_(out) {}
    void send(Reply reply) override {
        out_.push_back({reply.kind, std::move(reply.body), std::this_thread::get_id()});
    }

private:
    std::vector<Delivery>& out_;
};

// Runs what is queued for the main thread (this test's thread owns the default context).
void drain() {
    // Without blocking, runs pending main-context sources one at a time until none is left.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// The first resolve wins. The later reject and resolve_string are dropped, and nothing reaches the
// sink until drain runs the queue.
TEST(ChannelResolver, FirstAnswerWinsAndNothingRunsInline) {
    std::vector<Delivery> got;
    {
        auto resolver = std::make_shared<ChannelResolver>("cmd", std::make_unique<ListSink>(got));
        resolver->resolve(R"({"a":1})");
        resolver->reject("late");
        resolver->resolve_string("later", nullptr);
        EXPECT_TRUE(got.empty());  // queued, not sent from inside the call
    }
    drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].kind, Reply::Kind::json);
    EXPECT_EQ(got[0].body, R"({"a":1})");
}

TEST(ChannelResolver, EveryWayOfEndingAnswersOnceWithValidText) {
    struct Case {
        const char* name;
        std::function<void(Resolver&)> act;
        Reply::Kind kind;
        std::string body;
    };
    // dropped ends the resolver without any call, which produces an error naming the command.
    // Invalid UTF-8 in text or error bodies is replaced, not refused.
    for (const auto& c : std::vector<Case>{
             {"rejected", [](Resolver& r) { r.reject("Modello non trovato"); }, Reply::Kind::error,
              "Modello non trovato"},
             {"dropped", [](Resolver&) {}, Reply::Kind::error, "command dropped ended without an answer"},
             // Passed on unread: the page's side parses it, and says so when it cannot.
             {"verbatim", [](Resolver& r) { r.resolve("{unquoted:1}"); }, Reply::Kind::json, "{unquoted:1}"},
             {"text", [](Resolver& r) { r.resolve_string(std::string("a\0\"b", 4), nullptr); }, Reply::Kind::text,
              std::string("a\0\"b", 4)},
             {"bad bytes", [](Resolver& r) { r.resolve_string("caff\xC3 \xFF", nullptr); }, Reply::Kind::text,
              "caff\xEF\xBF\xBD \xEF\xBF\xBD"},
             {"bad error", [](Resolver& r) { r.reject("errore \xE2\x82"); }, Reply::Kind::error,
              "errore \xEF\xBF\xBD"},
         }) {
        std::vector<Delivery> got;
        {
            // The resolver is destroyed at the end of the block, which is what queues the answer
            // in the dropped case.
            ChannelResolver resolver(c.name, std::make_unique<ListSink>(got));
            c.act(resolver);
        }
        drain();
        ASSERT_EQ(got.size(), 1u) << c.name;
        EXPECT_EQ(got[0].kind, c.kind) << c.name;
        EXPECT_EQ(got[0].body, c.body) << c.name;
    }
}

TEST(ChannelResolver, WhatATextKeepsIsReleasedOnceTheTextIsHandedOver) {
    std::vector<Delivery> got;
    // keep stands for data the text needs. watch shows when the resolver lets it go.
    auto keep = std::make_shared<int>(1);
    std::weak_ptr<int> watch = keep;
    {
        ChannelResolver resolver("read", std::make_unique<ListSink>(got));
        resolver.resolve_string("testo", std::move(keep));
    }
    EXPECT_FALSE(watch.expired());  // still queued
    drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(watch.expired());

    // A losing answer lets go of what it keeps at once.
    auto lost = std::make_shared<int>(2);
    std::weak_ptr<int> lost_watch = lost;
    ChannelResolver late("late", std::make_unique<ListSink>(got));
    late.reject("first");
    late.resolve_string("second", std::move(lost));
    // The reject already won, so the losing text's keep is released at once, before any drain.
    EXPECT_TRUE(lost_watch.expired());
    drain();
}

// The worker posts a mark, answers, then posts another mark. The answer lands between the two, so
// it shares one queue with other posted work in the order it was queued.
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
        // Both references are dropped before drain, so delivery does not depend on the resolver
        // still existing.
        resolver.reset();
    });
    worker.join();
    resolver.reset();
    drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(got[0].body, "null");
    EXPECT_EQ(order, (std::vector<std::string>{"event before the answer", "next after the answer"}));
}

TEST(ChannelResolver, ManyThreadsRacingStillAnswerOnce) {
    std::vector<Delivery> got;
    {
        auto resolver = std::make_shared<ChannelResolver>("race", std::make_unique<ListSink>(got));
        std::vector<std::thread> threads;
        for (int i = 0; i < 8; ++i) {
            // Odd threads resolve and even ones reject, all racing on one resolver. Only one
            // answer may be delivered.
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
