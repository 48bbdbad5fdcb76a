#pragma once
// Strict reading of the JSON files that the core writes itself (records,
// bindings, cache metadata). Unlike a lenient reader, it refuses a key given
// twice in any object, bounds the nesting depth, refuses anything but white
// space after the value, and requires every key that a record lists (keys it
// does not list are read, bounded, and ignored). Error texts describe the
// fault and where it is: "missing field `documentId` at line 8 column 1".
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tamsel::strict_json {

inline constexpr std::size_t kDefaultMaxDepth = 128;

// The end of the run of characters from `pos` that a JSON string holds as
// they are: ASCII, neither a control character nor '"' nor '\\'.
inline std::size_t plain_run_end(std::string_view s, std::size_t pos) {
    while (pos < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[pos]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++pos;
    }
    return pos;
}

// What a key given twice in one object does.
enum class DuplicateKeys {
    refuse,     // the text is refused (the core's own files)
    keep_last,  // the later value replaces the earlier (answers of other programs)
};

// One JSON value followed by nothing but white space. Nesting deeper than
// `max_depth` is refused as it is met, so no deep value is ever built; strings
// must be valid UTF-8 without lone surrogates; numbers out of the range of a
// double are refused.
Result<nlohmann::json> parse(std::string_view text, std::size_t max_depth = kDefaultMaxDepth,
                             DuplicateKeys duplicates = DuplicateKeys::refuse);

enum class FieldKind {
    string,
    u32,      // a non-negative integer that fits 32 bits
    u64,      // a non-negative integer that fits 64 bits
    boolean,
    any,      // any value
};

struct FieldRule {
    std::string_view key;
    FieldKind kind;
};

struct RecordShape {
    std::string_view label;              // named in errors: "struct DocumentRecord"
    std::span<const FieldRule> fields;   // every one required
    bool accepts_array = false;          // also an array of the values in field order
};

// The record's values, one per field of the shape, in the shape's order.
Result<std::vector<nlohmann::json>> read_record(std::string_view text, const RecordShape& shape,
                                                std::size_t max_depth = kDefaultMaxDepth);

}  // namespace tamsel::strict_json
