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
    // `compact_json` is the serialised success value.
    virtual void resolve(std::string compact_json) = 0;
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
