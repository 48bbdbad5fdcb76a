#pragma once
// The answer of "plugin:http|fetch": the request's id with the response head.
// The HTTP client returns the id only after it has started the transfer, and
// the transfer may deliver the head (on its own thread) before that: whichever
// of the two comes second sends the answer. A failure is answered at once.
#include <memory>
#include <mutex>
#include <optional>

#include "facility.h"
#include "util/loopback_http.h"

namespace tamsel::shell {

class FetchAnswer {
public:
    explicit FetchAnswer(std::shared_ptr<Resolver> resolver) : resolver_(std::move(resolver)) {}

    void set_id(HttpRequestId id) {
        std::optional<HttpHead> head;
        {
            std::lock_guard lock(mutex_);
            id_ = id;
            head = std::move(head_);
            head_.reset();
        }
        if (head) resolve_json(*resolver_, http_head_to_json(id, *head));
    }

    void set_head(Result<HttpHead> head) {
        if (!head) {
            resolver_->reject(head.error());
            return;
        }
        std::optional<HttpRequestId> id;
        {
            std::lock_guard lock(mutex_);
            if (!id_) {
                head_ = std::move(*head);
                return;
            }
            id = id_;
        }
        resolve_json(*resolver_, http_head_to_json(*id, *head));
    }

private:
    std::shared_ptr<Resolver> resolver_;
    std::mutex mutex_;
    std::optional<HttpRequestId> id_;
    std::optional<HttpHead> head_;
};

}  // namespace tamsel::shell
