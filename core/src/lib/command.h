#pragma once
// One command message from the page and the reading of its arguments.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_handle.h"
#include "util/result.h"

namespace tamsel {

// Carries exactly one answer back to the page. Implementations may be called
// from any thread; the shell delivers the answer on the main thread.
class Resolver {
public:
    virtual ~Resolver() = default;
    // `compact_json` is the success value as a JSON serialiser wrote it; it is
    // passed on as it is, never parsed again on this side.
    virtual void resolve(std::string compact_json) = 0;
    // A success value that is one string, given as its text (bytes that are
    // not valid UTF-8 are replaced). The shell hands it to the page as a
    // string, with no JSON form in between, so that a large text is never
    // escaped or parsed; `keep` is released once the text has been handed
    // over (for instance the lease of a read budget).
    virtual void resolve_string(std::string text, std::shared_ptr<void> keep);
    // `error` reaches the page unchanged, as a plain string.
    virtual void reject(std::string error) = 0;
};

struct CommandMessage {
    std::string name;
    nlohmann::json args;  // the argument object (anything else reads as no keys)
    AppHandle* app = nullptr;
    std::shared_ptr<Resolver> resolver;
};

// The shell's argument error: names the key and the command and gives the reason.
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

Result<std::string> arg_string(const CommandMessage& msg, std::string_view key);
Result<std::vector<std::string>> arg_string_list(const CommandMessage& msg, std::string_view key);
Result<std::uint32_t> arg_u32(const CommandMessage& msg, std::string_view key);

}  // namespace tamsel
