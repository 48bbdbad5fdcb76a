#pragma once
// Answers too large to travel well inside the channel's reply object wait
// here until the page fetches them through its own scheme, once, at an
// address that names them with a random token. Served as a byte stream, a
// large text is never copied into the shell's script engine or serialised
// into one message: the page's engine decodes it itself. Kept free of GTK
// and WebKit; used on the main thread only.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "channel_resolver.h"

namespace tamsel::shell {

class ParkedReplies {
public:
    using Clock = std::chrono::steady_clock;

    // Answers at least this large are parked. Smaller ones travel inline,
    // which is quicker (one message instead of a stream in 8 KiB pieces) and
    // whose few copies cost little at that size.
    static constexpr std::size_t kMinBytes = 1024 * 1024;
    // A reply the page has not fetched by then is dropped (the page was
    // reloaded or closed meanwhile).
    static constexpr std::chrono::seconds kLifetime{60};

    static bool should_park(const Reply& reply) {
        return reply.kind != Reply::Kind::error && reply.body.size() >= kMinBytes;
    }

    // Keeps `reply` and answers the path (on the page's origin) to fetch it at.
    std::string park(Reply reply, Clock::time_point now);
    // True when `path` has the form of a parked reply's path.
    static bool is_parked_path(std::string_view path);
    // The reply parked at `path`, handed over once; nothing when it is
    // unknown, taken already or expired.
    std::optional<Reply> take(std::string_view path, Clock::time_point now);
    // Drops what has waited longer than the lifetime; answers what is left.
    std::size_t expire(Clock::time_point now);

private:
    struct Parked {
        Reply reply;
        Clock::time_point until;
    };
    std::map<std::string, Parked, std::less<>> parked_;
};

}  // namespace tamsel::shell
