#pragma once
// The built page, compiled into the executable: every file of dist/ as
// Brotli-compressed bytes, with the hashes of its scripts for the content
// security policy. The generated source (tools/embed_assets.cpp) defines
// `embedded_assets()`.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

struct EmbeddedAsset {
    std::string_view path;  // "/" + path inside dist/, "/" between components
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;  // uncompressed
};

struct PageInlineHashes {
    std::string_view path;  // an HTML page of the table
    std::span<const std::string_view> hashes;
};

// A read-only view of constant data; the generated table lists its files in
// ascending byte order of their paths, which lets lookups search by halves.
class AssetTable {
public:
    AssetTable(std::span<const EmbeddedAsset> files, std::span<const std::string_view> script_hashes,
               std::span<const PageInlineHashes> page_hashes)
        : files_(files),
          script_hashes_(script_hashes),
          page_hashes_(page_hashes),
          sorted_(std::is_sorted(files.begin(), files.end(),
                                 [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.path < b.path; })) {}

    // The decompressed bytes of `path` (with its leading "/"), fresh for each
    // call; nothing when the table has no such path or it does not decompress.
    std::optional<std::string> get(std::string_view path) const;
    bool contains(std::string_view path) const;
    // The script hash list, followed by the page's own inline-script hashes
    // when `path` is an HTML page of the table.
    std::vector<std::string> script_hashes_for(std::string_view path) const;
    // Every path of the table, in the table's order.
    std::vector<std::string> paths() const;

    std::span<const EmbeddedAsset> files() const { return files_; }
    std::span<const std::string_view> script_hashes() const { return script_hashes_; }

private:
    const EmbeddedAsset* find(std::string_view path) const;
    std::span<const EmbeddedAsset> files_;
    std::span<const std::string_view> script_hashes_;
    std::span<const PageInlineHashes> page_hashes_;
    bool sorted_;
};

// Defined in the generated source of the build.
const AssetTable& embedded_assets();

}  // namespace tamsel
