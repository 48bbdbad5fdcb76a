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

// One JSON value followed by nothing but white space. Duplicate keys are
// refused at every depth; strings must be valid UTF-8 without lone surrogates.
Result<nlohmann::json> parse(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

enum class FieldKind {
    string,
    u32,      // a non-negative integer that fits 32 bits
    u64,      // a non-negative integer that fits 64 bits
    boolean,
    any,      // any value
};

struct FieldSpec {
    std::string_view key;
    FieldKind kind;
};

struct RecordShape {
    std::string_view label;              // named in errors: "struct DocumentRecord"
    std::span<const FieldSpec> fields;   // every one required
    bool accepts_array = false;          // also an array of the values in field order
};

// The record's values, one per field of the shape, in the shape's order.
Result<std::vector<nlohmann::json>> read_record(std::string_view text, const RecordShape& shape,
                                                std::size_t max_depth = kDefaultMaxDepth);

}  // namespace tamsel::strict_json
