#pragma once
// The resolver of one page message: usable and releasable on any thread, it
// hands exactly one reply to its sink, on the main thread. The first answer
// wins; a resolver released without an answer replies with an error, so that
// no promise of the page is left pending.
#include <atomic>
#include <memory>
#include <string>

#include "lib/command.h"

namespace tamsel::shell {

// One answer to the page, handed over as it was given: the page receives an
// object {ok: true, json: <the value's compact JSON>}, which it parses once,
// {ok: true, text: <a string value>}, which needs no parsing, or
// {ok: false, error: <the error text>}.
struct Reply {
    enum class Kind { json, text, error };
    Kind kind = Kind::error;
    std::string body;            // valid UTF-8
    std::shared_ptr<void> keep;  // released once the reply has been handed over

    static Reply json(std::string compact_json) { return {Kind::json, std::move(compact_json), nullptr}; }
    static Reply text(std::string text, std::shared_ptr<void> keep = nullptr) {
        return {Kind::text, std::move(text), std::move(keep)};
    }
    static Reply error(std::string error) { return {Kind::error, std::move(error), nullptr}; }
};

// Where the reply goes; used and destroyed on the main thread only. The sink
// owns the reply it is given and may release its body as soon as it has
// handed it on.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual void send(Reply reply) = 0;
};

// Queues `reply` for `sink` on the main thread; its body is made valid UTF-8
// first, on the calling thread.
void send_on_main(std::unique_ptr<ReplySink> sink, Reply reply);

class ChannelResolver final : public Resolver {
public:
    ChannelResolver(std::string command, std::unique_ptr<ReplySink> sink)
        : command_(std::move(command)), sink_(std::move(sink)) {}
    ~ChannelResolver() override;
    ChannelResolver(const ChannelResolver&) = delete;
    ChannelResolver& operator=(const ChannelResolver&) = delete;

    void resolve(std::string compact_json) override;
    void resolve_string(std::string text, std::shared_ptr<void> keep) override;
    void reject(std::string error) override;

private:
    void finish(Reply reply);

    std::string command_;
    std::unique_ptr<ReplySink> sink_;
    std::atomic<bool> answered_{false};
};

}  // namespace tamsel::shell
