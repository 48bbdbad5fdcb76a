/*
 * Reads typed arguments from a command's JSON argument object and words the errors the page sees.
 * Each reader looks the key up, then checks the JSON type (and, for u32, the range), answering the
 * value or an argument_error text that names key and command. Type errors describe the value that
 * was found, with strings previewed in bounded, valid UTF-8.
 */
#include "lib/command.h"

#include <limits>

namespace tamsel {
namespace {

// The value as JSON text, cut to about 60 bytes at a character boundary, so
// that the error text stays valid UTF-8.
std::string quoted_preview(const nlohmann::json& v) {
    // The replace handler puts replacement characters where the value holds invalid UTF-8, so dump
    // does not throw. A text of at most 60 bytes is kept whole.
    std::string text = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (text.size() <= 60) return text;
    // Steps back over continuation bytes (10xxxxxx) so the cut lands on the start of a character;
    // the kept part is at most 57 bytes, plus three dots. Example: a 100-byte text whose byte 57
    // continues a two-byte character that starts at 56 keeps 56 bytes.
    std::size_t cut = 57;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...";
}

// The reader's description of a value of the wrong type.
std::string unexpected(const nlohmann::json& v) {
    // Numbers and booleans are quoted whole, strings are previewed, and arrays and objects are
    // named only by their kind.
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return "boolean `" + v.dump() + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + quoted_preview(v);
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

// The answered pointer points into msg.args and stays valid while the message's arguments are
// unchanged.
Result<const nlohmann::json*> lookup(const CommandMessage& msg, std::string_view key) {
    if (msg.args.is_object()) {
        auto it = msg.args.find(std::string(key));
        if (it != msg.args.end()) return &*it;
    }
    return fail(argument_error(msg.name, key, "missing required key " + std::string(key)));
}

}  // namespace

// Default for shells without a direct string path: encodes the text as a JSON string and resolves
// with it; keep is released when this returns.
void Resolver::resolve_string(std::string text, std::shared_ptr<void>) {
    resolve(nlohmann::json(std::move(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
           std::string(reason);
}

Result<std::string> arg_string(const CommandMessage& msg, std::string_view key) {
    auto found = lookup(msg, key);
    if (!found) return std::move(found).take_error();
    const nlohmann::json& v = **found;
    if (!v.is_string())
        return fail(argument_error(msg.name, key, "invalid type: " + unexpected(v) + ", expected a string"));
    return v.get<std::string>();
}

Result<std::vector<std::string>> arg_string_list(const CommandMessage& msg, std::string_view key) {
    auto found = lookup(msg, key);
    if (!found) return std::move(found).take_error();
    const nlohmann::json& v = **found;
    if (!v.is_array())
        return fail(argument_error(msg.name, key, "invalid type: " + unexpected(v) + ", expected a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
        if (!item.is_string())
            return fail(argument_error(msg.name, key, "invalid type: " + unexpected(item) + ", expected a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

Result<std::uint32_t> arg_u32(const CommandMessage& msg, std::string_view key) {
    auto found = lookup(msg, key);
    if (!found) return std::move(found).take_error();
    const nlohmann::json& v = **found;
    constexpr auto max = std::numeric_limits<std::uint32_t>::max();
    if (v.is_number_integer()) {  // signed or unsigned
        // Example: -1 and 4294967296 are integers out of range and get the invalid value text; 3.0
        // and "3" are not integers and get the invalid type text.
        bool in_range = v.is_number_unsigned() ? v.get<std::uint64_t>() <= max
                                               : v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= max;
        // Reading a non-negative signed value as uint64 keeps its value, so one cast serves both
        // cases.
        if (in_range) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
        return fail(argument_error(msg.name, key, "invalid value: integer `" + v.dump() + "`, expected u32"));
    }
    return fail(argument_error(msg.name, key, "invalid type: " + unexpected(v) + ", expected u32"));
}

}  // namespace tamsel
