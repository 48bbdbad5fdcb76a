/*
 * Holds the compiled-in model catalogue and an atomic pointer to the span in force. catalogue()
 * reads through that pointer, so a test guard can swap in another span and restore the previous
 * one when it is destroyed. find_model scans the span in order and returns a pointer into it.
 */
#include "model_manager/catalogue.h"

#include <array>
#include <atomic>

namespace tamsel::model_manager {
namespace {

// Each address: the hub's host, the publishing account, the repository,
// "resolve", the pinned commit and the file name.
constexpr std::array<CatalogueModel, 3> kCatalogue{{
    {"qwen3-4b-instruct-2507", "Qwen3 4B Instruct 2507", "Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     "https://huggingface.co/bartowski/Qwen_Qwen3-4B-Instruct-2507-GGUF/resolve/"
     "d3037fec123e6fcf1b894f42ff01bd83d4622955/Qwen_Qwen3-4B-Instruct-2507-Q4_K_M.gguf",
     "2fde00ce69dd4899c70d020845e2638353015bba0fdf161b3eb965f2bca4464e", 3'000'000'000ULL},
    {"qwen35-4b", "Qwen3.5 4B", "Qwen3.5-4B-Q4_K_M.gguf",
     "https://huggingface.co/unsloth/Qwen3.5-4B-GGUF/resolve/0c82e2f4c9582ecd5f49c0f02a21b4d60c4ad603/"
     "Qwen3.5-4B-Q4_K_M.gguf",
     "2ebe6eb67cb92adeffc7073c48dd4e3baf79465ac650793dc751cad2b29cf219", 3'200'000'000ULL},
    {"qwen35-9b", "Qwen3.5 9B", "Qwen3.5-9B-Q4_K_M.gguf",
     "https://huggingface.co/unsloth/Qwen3.5-9B-GGUF/resolve/109cc54689457591da582bac7b62feb78bf3d6cb/"
     "Qwen3.5-9B-Q4_K_M.gguf",
     "ef6f244d63abcba4f8d30b7cbd9369e9e798fc33cf21109889373f59af329c93", 6'200'000'000ULL},
}};

// Has static storage because g_catalogue stores the address of this span object, not a copy of it.
constexpr std::span<const CatalogueModel> kCompiledIn{kCatalogue};

std::atomic<const std::span<const CatalogueModel>*> g_catalogue{&kCompiledIn};

}  // namespace

// Returns a copy of the span; the entries it points at must outlive the caller's use.
std::span<const CatalogueModel> catalogue() { return *g_catalogue.load(); }

Result<const CatalogueModel*> find_model(std::string_view id) {
    for (const CatalogueModel& item : catalogue())
        if (item.id == id) return &item;
    // Reached on no match, including an empty id.
    return fail(std::string(kUnknownModel));
}

namespace testing {

// entries_ is declared before previous_, so it is set before its address is published. Nested
// guards must be destroyed in reverse order to restore correctly.
CatalogueOverride::CatalogueOverride(std::span<const CatalogueModel> entries)
    : entries_(entries), previous_(g_catalogue.exchange(&entries_)) {}

CatalogueOverride::~CatalogueOverride() { g_catalogue.store(previous_); }

}  // namespace testing
}  // namespace tamsel::model_manager
