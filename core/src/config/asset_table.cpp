/*
 * Looks up and decompresses the files of the compiled-in asset table. find is the one lookup the
 * other members rely on. It searches by halves when the constructor found the paths in ascending
 * order, and scans every entry otherwise. get decompresses with Brotli into a string sized from
 * the recorded uncompressed size, and script_hashes_for joins the common script hashes with the
 * page's own.
 */
#include "config/asset_table.h"

#include <brotli/decode.h>

namespace tamsel {

const EmbeddedAsset* AssetTable::find(std::string_view path) const {
    if (sorted_) {
        auto it = std::lower_bound(files_.begin(), files_.end(), path,
                                   [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
        return it != files_.end() && it->path == path ? &*it : nullptr;
    }
    for (const EmbeddedAsset& a : files_)
        if (a.path == path) return &a;
    return nullptr;
}

bool AssetTable::contains(std::string_view path) const { return find(path) != nullptr; }

std::optional<std::string> AssetTable::get(std::string_view path) const {
    const EmbeddedAsset* asset = find(path);
    if (!asset) return std::nullopt;
    std::string out(asset->size, '\0');
    // decoded carries the buffer size into the decoder and the written count back out. A stream
    // that decodes to fewer bytes than recorded therefore counts as a failure, so a zero-padded
    // string is never returned.
    std::size_t decoded = out.size();
    const BrotliDecoderResult r = BrotliDecoderDecompress(
        asset->compressed_size, asset->compressed, &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
    if (r != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset->size) return std::nullopt;
    return out;
}

std::vector<std::string> AssetTable::script_hashes_for(std::string_view path) const {
    std::vector<std::string> out(script_hashes_.begin(), script_hashes_.end());
    // Only the first entry whose path matches is used; any later entry for the same path is
    // ignored.
    for (const PageInlineHashes& page : page_hashes_) {
        if (page.path != path) continue;
        out.insert(out.end(), page.hashes.begin(), page.hashes.end());
        break;
    }
    return out;
}

std::vector<std::string> AssetTable::paths() const {
    std::vector<std::string> out;
    out.reserve(files_.size());
    for (const EmbeddedAsset& a : files_) out.emplace_back(a.path);
    return out;
}

}  // namespace tamsel
