// The JSON forms of records and bindings.
#include "knowledge_registry/knowledge_registry.h"
#include "util/strict_json.h"
#include "util/unicode_space.h"

namespace tamsel::knowledge_registry {
namespace {

using strict_json::FieldKind;

// The field order here fixes the indices that parse_record reads: schemaVersion is index 0 and
// originalSha256 is index 5. Reordering this table means changing those indices too.
constexpr strict_json::FieldRule kRecordFields[] = {
    {"schemaVersion", FieldKind::u32},   {"documentId", FieldKind::string},
    {"sourceId", FieldKind::string},     {"originalPath", FieldKind::string},
    {"cachedTextPath", FieldKind::string}, {"originalSha256", FieldKind::string},
};
constexpr strict_json::RecordShape kRecordShape{"struct DocumentRecord", kRecordFields};

constexpr strict_json::FieldRule kBindingFields[] = {
    {"schemaVersion", FieldKind::u32},
    {"sourceId", FieldKind::string},
    {"folderPath", FieldKind::string},
};
constexpr strict_json::RecordShape kBindingShape{"struct KnowledgeFolderBinding", kBindingFields};

}  // namespace

// Keys are set in the order of kRecordFields, and ordered_json keeps that order when dumped.
nlohmann::ordered_json record_json(const DocumentRecord& r) {
    nlohmann::ordered_json j;
    j["schemaVersion"] = r.schema_version;
    j["documentId"] = r.document_id;
    j["sourceId"] = r.source_id;
    j["originalPath"] = r.original_path;
    j["cachedTextPath"] = r.cached_text_path;
    j["originalSha256"] = r.original_sha256;
    return j;
}

// read_record answers the values in the order of the shape's fields. The gets below rely on the
// kinds the shape declares: u32 for the version and strings for the rest.
Result<DocumentRecord> parse_record(std::string_view text) {
    auto v = strict_json::read_record(text, kRecordShape);
    if (!v) return std::move(v).take_error();
    DocumentRecord r;
    r.schema_version = (*v)[0].get<std::uint32_t>();
    r.document_id = (*v)[1].get<std::string>();
    r.source_id = (*v)[2].get<std::string>();
    r.original_path = (*v)[3].get<std::string>();
    r.cached_text_path = (*v)[4].get<std::string>();
    r.original_sha256 = (*v)[5].get<std::string>();
    return r;
}

nlohmann::ordered_json binding_json(const KnowledgeFolderBinding& b) {
    nlohmann::ordered_json j;
    j["schemaVersion"] = b.schema_version;
    j["sourceId"] = b.source_id;
    j["folderPath"] = b.folder_path;
    return j;
}

// Follows the same scheme as parse_record with three fields. Checks of the version and source id
// are left to the binding reader.
Result<KnowledgeFolderBinding> parse_binding(std::string_view text) {
    auto v = strict_json::read_record(text, kBindingShape);
    if (!v) return std::move(v).take_error();
    KnowledgeFolderBinding b;
    b.schema_version = (*v)[0].get<std::uint32_t>();
    b.source_id = (*v)[1].get<std::string>();
    b.folder_path = (*v)[2].get<std::string>();
    return b;
}

// The limit counts bytes, not characters: 256 ASCII letters pass, while 86 three-byte characters
// (258 bytes) do not.
bool valid_source_id(std::string_view source_id) {
    return source_id.size() <= kMaxSourceIdBytes && !is_blank(source_id);
}

}  // namespace tamsel::knowledge_registry
