/*
 * Keeps each reply in a map from its path to the reply and its deadline. Every park and take first
 * drops the lapsed entries, so they go even when no timer sweeps.
 */
#include "parked_replies.h"

#include <algorithm>

#include "util/uuid.h"

namespace tamsel::shell {

namespace {

constexpr std::string_view kPrefix = "/.reply/";

}  // namespace

std::string ParkedReplies::park(Reply reply, Clock::time_point now) {
    expire(now);
    std::string path = std::string(kPrefix) + new_uuid_v4();
    // The path ends in a fresh random UUID; insert_or_assign would replace a reply already at the
    // same path.
    parked_.insert_or_assign(path, Parked{std::move(reply), now + kLifetime});
    return path;
}

// Only the prefix is checked, so any path of this form is routed here, and take answers nothing
// for one that is unknown.
bool ParkedReplies::is_parked_path(std::string_view path) { return path.starts_with(kPrefix); }

std::optional<Reply> ParkedReplies::take(std::string_view path, Clock::time_point now) {
    expire(now);
    auto it = parked_.find(path);
    if (it == parked_.end()) return std::nullopt;
    Reply reply = std::move(it->second.reply);
    parked_.erase(it);
    return reply;
}

std::size_t ParkedReplies::expire(Clock::time_point now) {
    // A deadline equal to now counts as lapsed: a reply parked at time t is gone at exactly t plus
    // 60 s.
    std::erase_if(parked_, [now](const auto& entry) { return entry.second.until <= now; });
    return parked_.size();
}

}  // namespace tamsel::shell
