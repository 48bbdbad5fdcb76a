#include "knowledge_structured/extraction_answer.h"

#include <array>

#include "util/path_form.h"
#include "util/strict_json.h"
#include "util/utf8.h"

namespace tamsel::knowledge_structured {
namespace {

constexpr std::array<std::string_view, 9> kExtensions{"pdf", "csv", "tsv", "xls", "ods",
                                                      "xlsx", "xlsm", "xlsb", "docx"};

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
    return "Estrazione non riuscita";
}

}  // namespace

bool structured_extension(std::string_view path) {
    auto ext = path_extension(path);
    if (!ext || !is_valid_utf8(*ext)) return false;
    for (std::string_view known : kExtensions)
        if (has_extension_ignoring_case(path, known)) return true;
    return false;
}

std::optional<nlohmann::json> read_answer_json(std::string_view bytes) {
    auto value = strict_json::parse(bytes, strict_json::kDefaultMaxDepth, strict_json::DuplicateKeys::keep_last);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Result<nlohmann::json> parse_result(std::string_view bytes, std::string_view file_name, std::string_view sha256) {
    if (bytes.empty() || bytes.size() > kMaxAnswerBytes) return fail("Dimensione risposta estrattore non valida");
    auto answer = read_answer_json(bytes);
    if (!answer) return fail("Risposta estrattore non valida");
    if (!answer->is_object() || !string_equals(*answer, "filename", file_name) ||
        !string_equals(*answer, "sha256", sha256))
        return fail("Risultato estrattore non corrispondente al file");
    if (string_equals(*answer, "status", "ok")) {
        if (non_empty_array(*answer, "tables") || non_empty_array(*answer, "texts")) return std::move(*answer);
        return fail("Nessun contenuto indicizzabile: indice precedente conservato");
    }
    return fail(issue_message(*answer));
}

}  // namespace tamsel::knowledge_structured
