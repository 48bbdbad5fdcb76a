#pragma once
// The three language models the application knows, compiled in, and their
// lookup by id. Every list of this module follows the catalogue's order.
#include <cstdint>
#include <span>
#include <string_view>

#include "util/result.h"

namespace tamsel {

// One catalogue entry; immutable, every text static.
struct CatalogueModel {
    std::string_view id;               // the value of every command argument `modelId`
    std::string_view name;             // display name, also used in messages
    std::string_view file_name;        // name of the model file in the models directory
    std::string_view download_url;     // HTTPS address of the file
    std::string_view expected_sha256;  // published digest, 64 lowercase hex digits
    std::uint64_t max_bytes;           // largest accepted file size, in bytes
};

namespace model_manager {

inline constexpr std::string_view kUnknownModel = "Modello non presente nel catalogo";

// The catalogue in force (the compiled-in one unless a test build replaced it).
std::span<const CatalogueModel> catalogue();

// The entry whose id equals `id` byte for byte (no trimming, no case folding,
// no prefix match); the entry itself, never a copy.
Result<const CatalogueModel*> find_model(std::string_view id);

namespace testing {

// Test builds only: puts `entries` in place of the compiled-in catalogue for
// the life of the guard. `entries` must outlive it.
class CatalogueOverride {
public:
    explicit CatalogueOverride(std::span<const CatalogueModel> entries);
    ~CatalogueOverride();
    CatalogueOverride(const CatalogueOverride&) = delete;
    CatalogueOverride& operator=(const CatalogueOverride&) = delete;

private:
    std::span<const CatalogueModel> entries_;
    const std::span<const CatalogueModel>* previous_;
};

}  // namespace testing
}  // namespace model_manager
}  // namespace tamsel
