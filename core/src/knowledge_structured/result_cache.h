#pragma once
// The result cache of tested extraction answers, below the knowledge root:
//
//   structured-v1/<digest of the key text>.json    one compact answer
//   structured-v1/.tmp-<uuid>                       an answer being written
//
// The key text is a tag, ":", the document's SHA-256 and ":", its file name;
// the tag is "qv-pdf-fulltext-v2" for a name with the extension pdf (any
// case) and "qv-structured-sidecar-v1" for any other. It holds neither the
// source nor the path: the same bytes under the same name share one entry
// across sources, folders and runs.
//
// No lock: names derive from content, temporary names are unique, and
// publication is one rename. The first valid answer published for a key
// stays; an entry that no longer passes its tests (damaged, or replaced by a
// link) is replaced by the next tested answer. Every entry is tested again
// when it is read. The extracts are private: the folder is created 0700, the
// files 0600.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsel::knowledge_structured {

inline constexpr std::string_view kResultCacheDir = "structured-v1";

// "<knowledge root>/structured-v1/<digest of the key text>.json"; nothing on
// disk is touched.
std::string cache_path(std::string_view knowledge_root, std::string_view sha256, std::string_view file_name);

// The entry's answer in its written form (compact JSON text, keys sorted)
// after every test of parse_result for that file name and digest; nothing for
// a missing, linked, oversized, unreadable or failing entry.
std::optional<std::string> read_cache(std::string_view entry_path, std::string_view file_name,
                                      std::string_view sha256);

// Publishes a tested answer, in its written form, for that file name and
// digest at the entry path, unless a valid entry is there already. The error
// is one Italian message; callers may ignore it, since a failed publication
// only costs another extractor run.
Status persist_cache(std::string_view entry_path, std::string_view answer_text, std::string_view file_name,
                     std::string_view sha256);

}  // namespace tamsel::knowledge_structured
