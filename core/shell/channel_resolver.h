#pragma once
// The resolver of one page message: usable and releasable on any thread, it
// hands exactly one reply envelope to its sink, on the main thread. The first
// answer wins; a resolver released without an answer replies with an error,
// so that no promise of the page is left pending.
#include <atomic>
#include <memory>
#include <string>

#include "lib/command.h"

namespace tamsel::shell {

// Where the reply goes; used and destroyed on the main thread only.
class ReplySink {
public:
    virtual ~ReplySink() = default;
    virtual void send(const std::string& envelope) = 0;
};

// Queues `envelope` for `sink` on the main thread.
void send_on_main(std::unique_ptr<ReplySink> sink, std::string envelope);

class ChannelResolver final : public Resolver {
public:
    ChannelResolver(std::string command, std::unique_ptr<ReplySink> sink)
        : command_(std::move(command)), sink_(std::move(sink)) {}
    ~ChannelResolver() override;
    ChannelResolver(const ChannelResolver&) = delete;
    ChannelResolver& operator=(const ChannelResolver&) = delete;

    void resolve(std::string compact_json) override;
    void reject(std::string error) override;

private:
    void finish(std::string envelope);

    std::string command_;
    std::unique_ptr<ReplySink> sink_;
    std::atomic<bool> answered_{false};
};

}  // namespace tamsel::shell
