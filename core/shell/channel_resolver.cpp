/*
 * Hands each message's single answer to its sink: resolve, reject and the destructor all go
 * through finish, which lets only the first call post a reply.
 */
#include "channel_resolver.h"

#include "channel_protocol.h"
#include "main_queue.h"
#include "util/utf8_lossy.h"

namespace tamsel::shell {

void send_on_main(std::unique_ptr<ReplySink> sink, Reply reply) {
    // Done on the calling thread, so the main thread only hands the reply over.
    make_valid_utf8(reply.body);
    post_to_main([sink = std::move(sink), reply = std::move(reply)]() mutable { sink->send(std::move(reply)); });
}

ChannelResolver::~ChannelResolver() { finish(Reply::error(unanswered_error(command_))); }

void ChannelResolver::resolve(std::string compact_json) { finish(Reply::json(std::move(compact_json))); }

void ChannelResolver::resolve_string(std::string text, std::shared_ptr<void> keep) {
    finish(Reply::text(std::move(text), std::move(keep)));
}

void ChannelResolver::reject(std::string error) { finish(Reply::error(std::move(error))); }

void ChannelResolver::finish(Reply reply) {
    // The exchange returns the earlier value, so the sink is moved out exactly once; the
    // destructor after an answer does nothing.
    if (answered_.exchange(true)) return;
    send_on_main(std::move(sink_), std::move(reply));
}

}  // namespace tamsel::shell
