/*
 * Tests an extractor program's answer against the document's file name and SHA-256 digest, and
 * picks which paths count as structured documents. parse_result parses the bytes with strict_json,
 * keeping the last value of a repeated key. It then requires an object whose "filename" and
 * "sha256" strings match, and a "status" of "ok" with a non-empty "tables" or "texts" array;
 * otherwise it answers the first issue's message. parse_result_text first scans bytes already in
 * written form, comparing the captured top-level member texts with no tree built. It falls back to
 * parse_result and a compact dump for any other bytes and for every refused answer.
 */
#include "knowledge_structured/extraction_answer.h"

#include <array>

#include "util/canonical_json.h"
#include "util/path_form.h"
#include "util/strict_json.h"
#include "util/utf8.h"

namespace tamsel::knowledge_structured {
namespace {

// The extensions structured_extension accepts, each compared with has_extension_ignoring_case, so
// "Report.XLSX" matches "xlsx".
constexpr std::array<std::string_view, 9> kExtensions{"pdf", "csv", "tsv", "xls", "ods",
                                                      "xlsx", "xlsm", "xlsb", "docx"};

// False for a missing key and for a non-string value, so a numeric digest never matches.
bool string_equals(const nlohmann::json& object, const char* key, std::string_view expected) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

bool non_empty_array(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_array() && !it->empty();
}

// The message of a refused answer: the first issue that carries a text.
std::string issue_message(const nlohmann::json& answer) {
    auto issues = answer.find("issues");
    if (issues != answer.end() && issues->is_array())
        for (const auto& issue : *issues) {
            if (!issue.is_object()) continue;
            auto message = issue.find("message");
            if (message != issue.end() && message->is_string())
                return std::string(utf8_prefix(message->get_ref<const std::string&>(), kIssueMessageChars));
        }
    // Used when "issues" is missing, is not an array, or holds no object with a string "message".
    return "Estrazione non riuscita";
}

// The members of an answer's top-level object that the tests look at, as
// the exact text of their values in the written form.
struct TopMembers {
    std::string_view filename, sha256, status, tables, texts;
};

// Applied to a member's exact written text: "[]" has size 2, so only a non-empty array passes. An
// absent member is an empty view, and a string starting with '"' fails too.
bool non_empty_array_text(std::string_view value) { return value.size() > 2 && value.front() == '['; }

}  // namespace

bool structured_extension(std::string_view path) {
    auto ext = path_extension(path);
    // A path with no extension, or one that is not valid UTF-8, fails before any comparison.
    if (!ext || !is_valid_utf8(*ext)) return false;
    for (std::string_view known : kExtensions)
        if (has_extension_ignoring_case(path, known)) return true;
    return false;
}

std::optional<nlohmann::json> read_answer_json(std::string_view bytes) {
    // With keep_last, {"status":"failed","status":"ok"} reads as status "ok".
    auto value = strict_json::parse(bytes, strict_json::kDefaultMaxDepth, strict_json::DuplicateKeys::keep_last);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Result<nlohmann::json> parse_result(std::string_view bytes, std::string_view file_name, std::string_view sha256) {
    // The size test comes before parsing, so empty input and input over 25,165,824 bytes never
    // reach the parser.
    if (bytes.empty() || bytes.size() > kMaxAnswerBytes) return fail("Dimensione risposta estrattore non valida");
    auto answer = read_answer_json(bytes);
    if (!answer) return fail("Risposta estrattore non valida");
    if (!answer->is_object() || !string_equals(*answer, "filename", file_name) ||
        !string_equals(*answer, "sha256", sha256))
        return fail("Risultato estrattore non corrispondente al file");
    if (string_equals(*answer, "status", "ok")) {
        // Either array is enough; status "ok" with both arrays empty or missing is refused.
        if (non_empty_array(*answer, "tables") || non_empty_array(*answer, "texts")) return std::move(*answer);
        return fail("Nessun contenuto indicizzabile: indice precedente conservato");
    }
    // Reached for any status other than the string "ok", including a missing one.
    return fail(issue_message(*answer));
}

Result<std::string> parse_result_text(std::string bytes, std::string_view file_name, std::string_view sha256) {
    // The captured views point into `bytes`, which stays unchanged until it is returned.
    TopMembers top;
    auto capture = [&](std::string_view key, std::string_view value) {
        if (key == "filename") top.filename = value;
        else if (key == "sha256") top.sha256 = value;
        else if (key == "status") top.status = value;
        else if (key == "tables") top.tables = value;
        else if (key == "texts") top.texts = value;
    };
    // In the written form a string has one spelling, so the tests compare texts.
    if (!bytes.empty() && bytes.size() <= kMaxAnswerBytes && bytes.front() == '{' && is_valid_utf8(file_name) &&
        is_valid_utf8(sha256) && canonical_json::is_written_form(bytes, strict_json::kDefaultMaxDepth, capture)) {
        // dump() gives the one written spelling of the expected string, quotes included: a.pdf
        // becomes "a.pdf" in quotes. Checking UTF-8 first keeps dump() from throwing on invalid
        // input.
        if (top.filename != nlohmann::json(file_name).dump() || top.sha256 != nlohmann::json(sha256).dump())
            return fail("Risultato estrattore non corrispondente al file");
        // The status text includes its quotes, so only the string "ok" matches, not a bare token.
        if (top.status == "\"ok\"") {
            if (non_empty_array_text(top.tables) || non_empty_array_text(top.texts)) return bytes;
            return fail("Nessun contenuto indicizzabile: indice precedente conservato");
        }
        // A refused answer: its message comes from the parsed issues below.
    }
    // Reached for bytes not in written form and for refused answers, whose issue message needs the
    // parsed tree.
    auto value = parse_result(bytes, file_name, sha256);
    if (!value) return std::move(value).take_error();
    // dump() is compact, and nlohmann::json keeps object keys in a std::map, so they come out in
    // ascending byte order.
    return value->dump();
}

}  // namespace tamsel::knowledge_structured
