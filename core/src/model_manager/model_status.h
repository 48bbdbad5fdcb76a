#pragma once
// The state of the catalogue models on disk: the two status lists the page
// asks for and the installation test the managed server's start relies on.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "model_manager/catalogue.h"
#include "util/result.h"

namespace tamsel::model_manager {

struct ManagedModel {
    const CatalogueModel* item;
    bool file_present;
    bool installed;  // present and its digest equals the catalogue's
    std::optional<std::uint64_t> bytes_on_disk;
};

struct QuickManagedModel {
    const CatalogueModel* item;
    bool file_present;
};

// Every present model file is hashed whole, one after another, on each call.
Result<std::vector<ManagedModel>> get_managed_models(const AppHandle& app);

// Presence only: three status lookups, no file read.
Result<std::vector<QuickManagedModel>> get_managed_models_quick(const AppHandle& app);

// Compact JSON arrays, keys in their fixed order.
std::string to_json(const std::vector<ManagedModel>& models);
std::string to_json(const std::vector<QuickManagedModel>& models);

struct VerifiedModel {
    const CatalogueModel* item;
    std::filesystem::path path;
};

// The catalogue entry and the path of its model file, only when a regular
// file stands there whose digest equals the catalogue's.
Result<VerifiedModel> verified_model(const AppHandle& app, std::string_view id);

}  // namespace tamsel::model_manager
