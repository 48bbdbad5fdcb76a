#pragma once
// Which files go to the extractor program, and the tests of its extraction
// answer (`ExtractionResult`). An answer is read as a generic JSON value: a
// key given twice in one object keeps its last value, nesting is bounded
// before any deep value is built, integers that fit 64 bits keep their exact
// value. Written back (into the cache, into a command's answer) it is compact
// JSON with the keys of every object in ascending byte order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tamsel::knowledge_structured {

inline constexpr std::size_t kMaxAnswerBytes = 25'165'824;
// Characters of an issue's message that reach the page.
inline constexpr std::size_t kIssueMessageChars = 240;

// True when the path's extension, read as UTF-8, is pdf, csv, tsv, xls, ods,
// xlsx, xlsm, xlsb or docx, ignoring ASCII case.
bool structured_extension(std::string_view path);

// An extractor program's answer as JSON: one value with nothing but white
// space around it (any value, not only an object), or nothing. Nesting deeper
// than 128 levels counts as no JSON.
std::optional<nlohmann::json> read_answer_json(std::string_view bytes);

// The tests of an extraction answer for the document named `file_name` whose
// bytes have the digest `sha256`, in their order: size, JSON, identity,
// content. Answers the value, or the first failed test's message (for an
// answer without status "ok", the first issue's message).
Result<nlohmann::json> parse_result(std::string_view bytes, std::string_view file_name, std::string_view sha256);

// The same tests, answering the accepted value in its written form (compact,
// keys sorted). Bytes already in that form (canonical_json.h), as the result
// cache holds them, are tested in one scan and answered as they are; any
// other answer is parsed and rewritten.
Result<std::string> parse_result_text(std::string bytes, std::string_view file_name, std::string_view sha256);

}  // namespace tamsel::knowledge_structured
