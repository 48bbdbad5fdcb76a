#include "channel_resolver.h"

#include <nlohmann/json.hpp>

#include "channel_protocol.h"
#include "main_queue.h"

namespace tamsel::shell {

void send_on_main(std::unique_ptr<ReplySink> sink, std::string envelope) {
    post_to_main([sink = std::move(sink), envelope = std::move(envelope)] { sink->send(envelope); });
}

ChannelResolver::~ChannelResolver() { finish(error_envelope(unanswered_error(command_))); }

void ChannelResolver::resolve(std::string compact_json) {
    if (answered_.load()) return;
    if (!nlohmann::json::accept(compact_json)) {
        finish(error_envelope("command " + command_ + " answered with text that is not JSON"));
        return;
    }
    finish(ok_envelope(compact_json));
}

void ChannelResolver::reject(std::string error) { finish(error_envelope(error)); }

void ChannelResolver::finish(std::string envelope) {
    if (answered_.exchange(true)) return;
    send_on_main(std::move(sink_), std::move(envelope));
}

}  // namespace tamsel::shell
