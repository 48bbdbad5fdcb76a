// Large answers wait for the page's one fetch, at an address nobody can guess,
// and not for ever.
#include <gtest/gtest.h>

#include <regex>

#include "parked_replies.h"

namespace tamsel::shell {
namespace {

using Clock = ParkedReplies::Clock;

// kMinBytes is inclusive. A body of exactly kMinBytes is parked and one byte less stays inline,
// whether the reply is text or JSON.
TEST(ParkedReplies, OnlyLargeAnswersAreParked) {
    const std::string large(ParkedReplies::kMinBytes, 'a');
    const std::string small(ParkedReplies::kMinBytes - 1, 'a');
    EXPECT_TRUE(ParkedReplies::should_park(Reply::text(large)));
    EXPECT_TRUE(ParkedReplies::should_park(Reply::json(large)));
    EXPECT_FALSE(ParkedReplies::should_park(Reply::text(small)));
    EXPECT_FALSE(ParkedReplies::should_park(Reply::error(large)));  // errors always travel inline
}

// park returns a path of /.reply/ followed by a random UUID, so the address cannot be guessed. The
// keep pointer rides along with the reply: it stays alive while parked and while the taker holds
// the reply, and is freed when the taker drops it.
TEST(ParkedReplies, EachIsHandedOverOnceAtItsOwnAddress) {
    ParkedReplies parked;
    const auto now = Clock::now();
    auto keep = std::make_shared<int>(0);
    std::weak_ptr<int> watch = keep;
    std::string first = parked.park(Reply::text("uno", std::move(keep)), now);
    std::string second = parked.park(Reply::json("[2]"), now);
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::regex_match(first, std::regex("/\\.reply/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                                   "[0-9a-f]{12}")))
        << first;
    EXPECT_TRUE(ParkedReplies::is_parked_path(first));
    EXPECT_FALSE(ParkedReplies::is_parked_path("/index.html"));

    auto taken = parked.take(first, now);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->kind, Reply::Kind::text);
    EXPECT_EQ(taken->body, "uno");
    // A second take of the same path and a take of an unknown path both give nothing.
    EXPECT_FALSE(parked.take(first, now).has_value());  // once only
    EXPECT_FALSE(parked.take("/.reply/unknown", now).has_value());
    EXPECT_FALSE(watch.expired());  // the taker holds it now
    taken.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(parked.take(second, now)->body, "[2]");
}

// expire returns how many entries are still parked. One second before kLifetime it returns 1. At
// exactly kLifetime it returns 0, and the dropped reply releases its kept object, so a late take
// finds nothing.
TEST(ParkedReplies, WhatIsNeverFetchedIsDroppedAfterItsLifetime) {
    ParkedReplies parked;
    const auto start = Clock::now();
    auto keep = std::make_shared<int>(0);
    std::weak_ptr<int> watch = keep;
    std::string path = parked.park(Reply::text("x", std::move(keep)), start);
    EXPECT_EQ(parked.expire(start + ParkedReplies::kLifetime - std::chrono::seconds(1)), 1u);
    EXPECT_EQ(parked.expire(start + ParkedReplies::kLifetime), 0u);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(parked.take(path, start).has_value());
}

}  // namespace
}  // namespace tamsel::shell
