/*
 * Reads the parts of an Office ZIP container under two caps on decompressed bytes, one per part
 * and one for the whole document, turns relationship targets into part names, and walks a part's
 * XML by local names. OfficeContainer owns the archive and a running count, read_bytes_, that
 * every read adds to, so later parts get only what earlier ones left. relationships() reads its
 * part through read(), so relationship lists count against the same total. XmlWalker wraps the
 * pull parser and reports an empty-element tag as a Start on one call and a matching End on the
 * next.
 */
#include "office_parts.h"

#include <algorithm>
#include <cstdint>

#include "answer.h"
#include "huge_pages.h"

namespace qv {
namespace {

// Strips the namespace prefix at the first colon: "table:table-cell" gives "table-cell"; a name
// with no colon comes back whole.
std::string_view local_part(std::string_view qualified) {
    const auto colon = qualified.find(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Any archive that fails to open becomes a "damaged" ContentError naming the format, so
// constructing an OfficeContainer throws before any part is read.
tamsel::ZipArchive open_zip(std::string_view bytes, const std::string& kind) {
    auto zip = tamsel::ZipArchive::open(bytes);
    if (!zip) throw ContentError("damaged", "File " + kind + " danneggiato o non leggibile");
    return std::move(zip).value();
}

}  // namespace

// Collects path segments, skipping empty ones and ".", with ".." dropping the last one kept (and
// doing nothing at the root). Example: base "xl/worksheets", target "../media/a.png" gives xl,
// worksheets, then pop, media, a.png, so "xl/media/a.png"; "/xl/a.xml" skips the base and gives
// "xl/a.xml".
std::string resolve_part_name(std::string_view base_dir, std::string_view target) {
    std::vector<std::string> parts;
    auto push_path = [&parts](std::string_view path) {
        std::size_t start = 0;
        // The `<=` lets an empty path run once: the piece is empty, nothing is kept, and npos ends
        // the loop.
        while (start <= path.size()) {
            const auto slash = path.find('/', start);
            const std::string_view piece = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
            if (piece == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (!piece.empty() && piece != ".") {
                parts.emplace_back(piece);
            }
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
    };
    if (!target.starts_with("/")) push_path(base_dir);
    push_path(target);
    std::string out;
    // Joins with "/" and never a leading slash; no segments gives an empty string.
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

OfficeContainer::OfficeContainer(std::string_view bytes, std::string kind)
    : zip_(open_zip(bytes, kind)), kind_(std::move(kind)) {}

bool OfficeContainer::has(std::string_view name) const { return zip_.find(name).has_value(); }

std::optional<std::string> OfficeContainer::read(std::string_view name) {
    const auto index = zip_.find(name);
    if (!index) return std::nullopt;
    auto info = zip_.info(*index);
    if (!info) throw ContentError("damaged", "File " + kind_ + " danneggiato o non leggibile");
    if (info->encrypted)
        throw ContentError("encrypted", "Documento protetto da password: impossibile leggerlo");
    // Cannot underflow: each successful read adds at most cap, and cap is never more than what is
    // left. Example: after 900 MiB read, left is 124 MiB, so cap is 124 MiB even though one part
    // may have 320 MiB.
    const std::size_t left = kMaxContainerBytes - read_bytes_;
    const std::size_t cap = std::min(kMaxPartBytes, left);
    auto entry = zip_.open_entry(*index);
    if (!entry) throw ContentError("damaged", "File " + kind_ + " danneggiato o non leggibile");
    std::string out;
    // Room for the size the archive declares, so that a large part is not
    // copied over and over as it grows; the read itself stays capped.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(info->size, cap)) + 1);
    advise_huge_pages(out.data(), out.capacity());
    // Asking for one byte past the cap is what tells a part that is too large apart from one that
    // ends exactly at the cap.
    if (!entry->read_at_most(cap + 1, out))
        throw ContentError("damaged", "File " + kind_ + " danneggiato o non leggibile");
    if (out.size() > cap)
        throw ContentError("too_large", "File " + kind_ + " troppo grande una volta decompresso: documento non indicizzato");
    // Only parts that passed the check are counted, so a thrown read leaves the remaining budget
    // unchanged.
    read_bytes_ += out.size();
    return out;
}

// A missing relationships part gives an empty list. Entries without Id or Target, or with
// TargetMode "External", are skipped; a missing Type becomes "". Malformed XML throws from next().
std::vector<OfficeContainer::Relationship> OfficeContainer::relationships(std::string_view rels_part,
                                                                        std::string_view base_dir) {
    std::vector<Relationship> out;
    const auto xml = read(rels_part);
    if (!xml) return out;
    XmlWalker walk(*xml, kind_);
    while (walk.next() != XmlWalker::Kind::Eof) {
        if (!walk.is_start("Relationship")) continue;
        const auto id = walk.attr("Id");
        const auto target = walk.attr("Target");
        const auto mode = walk.attr("TargetMode");
        if (!id || !target || (mode && *mode == "External")) continue;
        out.push_back({*id, walk.attr("Type").value_or(""), resolve_part_name(base_dir, *target)});
    }
    return out;
}

std::optional<std::string> OfficeContainer::relationship_target(std::string_view rels_part, std::string_view base_dir,
                                                                std::string_view type_suffix) {
    // The first relationship in the part's order whose type ends with the suffix wins, so whatever
    // URI precedes the suffix does not matter.
    for (const Relationship& r : relationships(rels_part, base_dir))
        if (std::string_view(r.type).ends_with(type_suffix)) return r.target;
    return std::nullopt;
}

XmlWalker::Kind XmlWalker::next() {
    using tamsel::xml::EventKind;
    // The previous call returned an empty-element tag as Start; this returns its End, undoing that
    // depth increment and clearing attributes so attr() finds nothing, while name_ still holds the
    // tag's name.
    if (pending_end_) {
        pending_end_ = false;
        attributes_.clear();
        --depth_;
        return kind_now_ = Kind::End;
    }
    for (;;) {
        auto event = parser_.next();
        // malformed() never returns, so the event is dereferenced only after it parsed.
        if (!event) malformed();
        switch (event->kind) {
        case EventKind::start:
        case EventKind::empty: {
            name_ = local_part(event->name);
            if (!tamsel::xml::parse_attributes(event->attributes, attributes_)) malformed();
            // Rebuilt in step with attributes_ so attr() can index both vectors with the same
            // position.
            local_names_.clear();
            for (const auto& a : attributes_) local_names_.push_back(local_part(a.name));
            pending_end_ = event->kind == EventKind::empty;
            ++depth_;
            return kind_now_ = Kind::Start;
        }
        case EventKind::end:
            name_ = local_part(event->name);
            attributes_.clear();
            // Keeps depth_ from going below zero.
            if (depth_ > 0) --depth_;
            return kind_now_ = Kind::End;
        case EventKind::text: {
            text_.clear();
            tamsel::xml::append_normalized(text_, event->text);
            return kind_now_ = Kind::Text;
        }
        case EventKind::cdata:
            // CDATA is taken as it stands, while plain text goes through append_normalized.
            text_.assign(event->text);
            return kind_now_ = Kind::Text;
        // A reference comes back as a Text event of its own holding just the resolved characters;
        // one that cannot be resolved is dropped by `continue`, and the next event is returned
        // instead.
        case EventKind::reference: {
            text_.clear();
            if (tamsel::xml::is_character_reference(event->name)) {
                auto ch = tamsel::xml::resolve_character_reference(event->name);
                if (!ch) continue;
                text_ = std::move(ch).value();
            } else {
                const std::string_view ch = tamsel::xml::predefined_entity(event->name);
                if (ch.empty()) continue;  // an entity of a DTD: never expanded
                text_.assign(ch);
            }
            return kind_now_ = Kind::Text;
        }
        case EventKind::eof:
            return kind_now_ = Kind::Eof;
        default:
            continue;  // declarations, comments, instructions, DOCTYPE
        }
    }
}

// Matches either the qualified name or the local one, so "r:id" and "id" both find an attribute
// written "r:id"; the first match in tag order wins. A value that fails to decode is returned raw
// rather than throwing.
std::optional<std::string> XmlWalker::attr(std::string_view name) const {
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
        const auto& a = attributes_[i];
        if (a.name == name || local_names_[i] == name) {
            // Most values have nothing to decode.
            if (a.raw_value.find('&') == std::string_view::npos && a.raw_value.find('\r') == std::string_view::npos)
                return std::string(a.raw_value);
            auto value = tamsel::xml::decode(a.raw_value);
            if (!value) return std::string(a.raw_value);
            return std::move(value).value();
        }
    }
    return std::nullopt;
}

// Every parse failure gets the same "damaged" message naming the format.
void XmlWalker::malformed() const {
    throw ContentError("damaged", "File " + kind_ + " danneggiato: XML non valido");
}

}  // namespace qv
