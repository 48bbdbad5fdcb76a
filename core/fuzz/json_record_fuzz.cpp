// Fuzzes the strict JSON readers of the knowledge store's own files: records,
// bindings, cache metadata and generic values. A record that reads must write
// back to a text that reads as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "knowledge_cache/knowledge_cache.h"
#include "knowledge_registry/knowledge_registry.h"
#include "util/strict_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace reg = tamsel::knowledge_registry;
    namespace cache = tamsel::knowledge_cache;

    if (auto r = reg::parse_record(text)) {
        auto again = reg::parse_record(reg::record_json(*r).dump(2));
        if (!again || !(*again == *r)) std::abort();
    }
    if (auto b = reg::parse_binding(text)) {
        auto again = reg::parse_binding(reg::binding_json(*b).dump(2));
        if (!again || !(*again == *b)) std::abort();
    }
    if (auto m = cache::parse_metadata(text)) {
        auto again = cache::parse_metadata(cache::metadata_json(*m));
        if (!again || again->original_path != m->original_path || again->original_bytes != m->original_bytes ||
            again->content_sha256 != m->content_sha256)
            std::abort();
    }
    if (auto v = tamsel::strict_json::parse(text)) {
        auto again = tamsel::strict_json::parse(v->dump());
        if (!again || *again != *v) std::abort();
    }
    return 0;
}
