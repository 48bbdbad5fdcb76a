#pragma once
// The wire format of the page's command channel, kept free of GTK and WebKit:
// the page posts JSON text {"cmd": name, "args": {...}}; the reply is an
// object made by the shell (channel_resolver.h).
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tamsel::shell {

inline constexpr std::string_view kScheme = "tamsel";
inline constexpr std::string_view kPageOrigin = "tamsel://localhost";
// Deepest nesting of arrays and objects accepted in a message.
inline constexpr int kMaxMessageDepth = 64;
// Larger than any request the page makes (a chat request with its passages is
// a few hundred kilobytes); a bigger message is refused unread. The page's
// side refuses it before posting; the shell tests the message's length before
// copying its text out of the page's script engine.
inline constexpr std::size_t kMaxMessageBytes = 16 * 1024 * 1024;
inline constexpr const char* kMessageTooLargeError = "malformed message: larger than 16 MiB";

struct ChannelMessage {
    std::string name;
    nlohmann::json args;  // an object when the page sent none
};

// Reads one message of the page. The error is an English description of what
// is wrong with the text.
Result<ChannelMessage> parse_channel_message(std::string_view text);

// A JSON string literal (also a JavaScript string literal) holding `text`;
// invalid UTF-8 is replaced, never refused.
std::string json_string_literal(std::string_view text);

// True when `uri` is a document of the application's own page origin.
bool is_own_page_uri(std::string_view uri);
// The address of the page file `page` (for example "index.html").
std::string page_uri(std::string_view page);

// "plugin:<facility>|<operation>" split into its two parts.
struct FacilityName {
    std::string facility;
    std::string operation;
};
bool is_facility_command(std::string_view name);
std::optional<FacilityName> split_facility_command(std::string_view name);

// The shell's own error texts.
std::string not_found_error(std::string_view command);
std::string not_allowed_error(std::string_view command);
std::string unanswered_error(std::string_view command);

}  // namespace tamsel::shell
