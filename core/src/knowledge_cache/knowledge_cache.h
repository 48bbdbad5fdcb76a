#pragma once
// The verified DOCX text cache below the knowledge root, where every name is
// derived from content:
//
//   v1/<path key>/<version>/content.txt     the extracted text, UTF-8
//   v1/<path key>/<version>/metadata.json   its CacheMetadata
//
// The path key is the digest of the document path's text; the version is the
// digest of "<document digest>:<content digest>:v1". A version is written
// under a temporary name and put in place by one rename; nothing on disk is
// trusted when read back: every folder, file, size, digest and metadata value
// is tested again. No lock: names derive from content, temporary names are
// unique, publication is a rename. The extracted text is private: folders
// are created 0700, files 0600.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsel::knowledge_cache {

inline constexpr std::uint64_t kMaxTextBytes = 33'554'432;
inline constexpr std::uint64_t kMaxMetadataBytes = 16'384;
inline constexpr std::uint64_t kMaxOriginalBytes = 67'108'864;

inline constexpr std::string_view kCacheDir = "v1";
inline constexpr std::string_view kTextFile = "content.txt";
inline constexpr std::string_view kMetadataFile = "metadata.json";

// The digest text (64 lowercase hexadecimal digits) of a byte string.
std::string sha256_bytes(std::string_view bytes);

// The version name of a pair of document and content digests.
std::string version_name(std::string_view document_sha256, std::string_view content_sha256);

// "<knowledge root>/v1/<path key>" for a document path as the caller gives it.
std::string path_key_dir(std::string_view knowledge_root, std::string_view document_path);

// The description of one version, as stored in metadata.json.
struct SavedCacheMetadata {
    std::uint32_t schema_version = 1;
    std::string original_path;
    std::string original_format;
    std::uint64_t original_bytes = 0;
    std::string original_sha256;
    std::string content_sha256;
};

// Pretty-printed, two-space indentation, no final line feed.
std::string metadata_json(const SavedCacheMetadata& metadata);

// Reads metadata.json: all six keys once (others ignored), or an array of the
// six values in order. The error text is the reader's own.
Result<SavedCacheMetadata> parse_metadata(std::string_view text);

// Publishes the extracted text of a document as a version and answers the
// absolute path of its content.txt, or one Italian message.
Result<std::string> persist_docx_txt_from_bytes(std::string_view knowledge_root, std::string_view document_path,
                                                std::string_view document_bytes, std::string_view text);

// The text of a registered document after every check, or one message.
Result<std::string> read_verified_cached_docx_txt(std::string_view knowledge_root, std::string_view document_path,
                                                  std::string_view document_sha256,
                                                  std::string_view cached_text_path);

// Succeeds when `path`, links not followed, is a regular file of at most
// `limit` bytes.
Status regular_file(std::string_view path, std::uint64_t limit);

}  // namespace tamsel::knowledge_cache
