#pragma once
// What the workbook and DOCX readers share: the parts of an Office ZIP
// container, read with a cap on each part and on all of them (against ZIP
// bombs), and a walk over a part's XML elements by local name.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/xml_pull.h"
#include "util/zip_reader.h"

namespace qv {

// Caps on decompressed bytes: one part, and every part of one document.
inline constexpr std::size_t kMaxPartBytes = 320u * 1024 * 1024;
inline constexpr std::size_t kMaxContainerBytes = 1024u * 1024 * 1024;

class OfficeContainer {
public:
    // Throws ContentError when the bytes are not a readable ZIP archive;
    // `kind` names the format in the message ("XLSX", "ODS", "DOCX").
    OfficeContainer(std::string_view bytes, std::string kind);

    bool has(std::string_view name) const;
    // The part's bytes, nothing when the archive has no such part. Throws
    // ContentError for an encrypted, damaged or oversized part.
    std::optional<std::string> read(std::string_view name);

    // The target of the package relationship of `type_suffix` (e.g.
    // "/officeDocument") in `rels_part`, resolved against `base_dir`.
    std::optional<std::string> relationship_target(std::string_view rels_part, std::string_view base_dir,
                                                   std::string_view type_suffix);
    struct Relationship {
        std::string id, type, target;  // the target resolved to a part name
    };
    // The internal relationships listed in `rels_part`.
    std::vector<Relationship> relationships(std::string_view rels_part, std::string_view base_dir);

private:
    tamsel::ZipArchive zip_;
    std::string kind_;
    std::size_t read_bytes_ = 0;
};

// Resolves a relationship target: "/xl/a.xml" from the root, "a.xml" or
// "../a.xml" from `base_dir`.
std::string resolve_part_name(std::string_view base_dir, std::string_view target);

// A walk over XML elements: empty-element tags are reported as a start
// followed by an end; entity references in text are resolved (the five
// predefined ones and character references; others are skipped, never
// expanded); a DTD is never read.
class XmlWalker {
public:
    enum class Kind { Start, End, Text, Eof };

    XmlWalker(std::string_view xml, std::string kind) : parser_(xml), kind_(std::move(kind)) {}

    // Advances; throws ContentError on malformed XML.
    Kind next();
    Kind kind() const { return kind_now_; }
    // The element's name without its namespace prefix (start and end).
    std::string_view name() const { return name_; }
    bool is_start(std::string_view local) const { return kind_now_ == Kind::Start && name_ == local; }
    bool is_end(std::string_view local) const { return kind_now_ == Kind::End && name_ == local; }
    // An attribute of the current start tag by qualified or local name.
    std::optional<std::string> attr(std::string_view name) const;
    // The decoded text of a text event.
    const std::string& text() const { return text_; }
    // Open elements, counting the current start tag.
    std::size_t depth() const { return depth_; }

private:
    [[noreturn]] void malformed() const;

    tamsel::xml::PullParser parser_;
    std::string kind_;
    Kind kind_now_ = Kind::Eof;
    std::string_view name_;
    std::vector<tamsel::xml::Attribute> attributes_;
    std::vector<std::string_view> local_names_;  // of attributes_, in their order
    std::string text_;
    bool pending_end_ = false;
    std::size_t depth_ = 0;
};

}  // namespace qv
