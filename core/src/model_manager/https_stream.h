#pragma once
// One streamed HTTPS GET over libcurl, raced against a cancellation token:
// the response head and then each chunk of the body go to a receiver as they
// arrive; a pending cancellation is always seen first and a chunk that comes
// with it is dropped.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsel::model_manager {

inline constexpr std::string_view kCancelledByUser = "Download annullato dall'utente";

class StreamReceiver {
public:
    virtual ~StreamReceiver() = default;
    // The final response's status (never 400 to 599: the client fails those
    // with its own text) and its Content-Length when it has one.
    virtual Status on_head(long status, std::optional<std::uint64_t> content_length) = 0;
    virtual Status on_chunk(const char* data, std::size_t size) = 0;
};

struct StreamOptions {
    std::chrono::milliseconds connect_timeout;
    std::chrono::milliseconds stall_limit;
    std::string ca_file;  // empty: the system's trust store
};

// Follows up to 10 redirects, to https only; uses no proxy, asks for no
// compression and sends no header of its own. Fails with "Download annullato
// dall'utente" once `cancel` is requested, with the receiver's own failure,
// with a stall message, or with the client's error text.
Status https_stream(const std::string& url, const StreamOptions& options, std::stop_token cancel,
                    StreamReceiver& receiver);

}  // namespace tamsel::model_manager
