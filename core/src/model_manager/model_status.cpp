/*
 * Reports the on-disk state of every catalogue model. The full list hashes each present file to
 * set `installed`, the quick list checks presence only, and `verified_model` checks one model by
 * id. Each entry holds a pointer to its catalogue item, and the `to_json` overloads turn the two
 * lists into the page's arrays. A failure to resolve the directory, look up a file or hash it
 * aborts the whole list.
 */
#include "model_manager/model_status.h"

#include <nlohmann/json.hpp>

#include "model_manager/model_files.h"

namespace tamsel::model_manager {

Result<std::vector<ManagedModel>> get_managed_models(const AppHandle& app) {
    auto dir = models_dir(app);
    if (!dir) return std::move(dir).take_error();
    std::vector<ManagedModel> models;
    for (const CatalogueModel& item : catalogue()) {
        const std::filesystem::path path = model_path(*dir, item);
        auto size = present_size(path);
        if (!size) return std::move(size).take_error();
        // Absent, or not a regular file, is the default: not present, not installed and no size.
        ManagedModel model{&item, false, false, std::nullopt};
        if (*size) {
            auto digest = calculate_sha256(path);
            if (!digest) return std::move(digest).take_error();
            model.file_present = true;
            model.bytes_on_disk = *size;
            // A present file whose digest differs is reported as present but not installed.
            model.installed = *digest == item.expected_sha256;
        }
        models.push_back(model);
    }
    return models;
}

Result<std::vector<QuickManagedModel>> get_managed_models_quick(const AppHandle& app) {
    auto dir = models_dir(app);
    if (!dir) return std::move(dir).take_error();
    std::vector<QuickManagedModel> models;
    for (const CatalogueModel& item : catalogue()) {
        auto size = present_size(model_path(*dir, item));
        if (!size) return std::move(size).take_error();
        models.push_back({&item, size->has_value()});
    }
    return models;
}

std::string to_json(const std::vector<ManagedModel>& models) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ManagedModel& m : models) {
        nlohmann::ordered_json entry;
        entry["id"] = m.item->id;
        entry["name"] = m.item->name;
        entry["fileName"] = m.item->file_name;
        entry["downloadUrl"] = m.item->download_url;
        entry["expectedSha256"] = m.item->expected_sha256;
        entry["filePresent"] = m.file_present;
        entry["installed"] = m.installed;
        // An absent size is written as JSON null rather than left out, so every entry carries the
        // same keys.
        entry["bytesOnDisk"] = m.bytes_on_disk ? nlohmann::ordered_json(*m.bytes_on_disk) : nullptr;
        list.push_back(std::move(entry));
    }
    return list.dump();
}

std::string to_json(const std::vector<QuickManagedModel>& models) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QuickManagedModel& m : models) {
        nlohmann::ordered_json entry;
        entry["id"] = m.item->id;
        entry["name"] = m.item->name;
        entry["filePresent"] = m.file_present;
        list.push_back(std::move(entry));
    }
    return list.dump();
}

Result<VerifiedModel> verified_model(const AppHandle& app, std::string_view id) {
    auto item = find_model(id);
    if (!item) return std::move(item).take_error();
    auto dir = models_dir(app);
    if (!dir) return std::move(dir).take_error();
    std::filesystem::path path = model_path(*dir, **item);
    auto size = present_size(path);
    // A failed lookup and a missing file both give the "not installed" text, while a hashing
    // failure below is passed on as it is.
    if (!size || !*size) return fail("Modello " + std::string((*item)->name) + " non installato");
    auto digest = calculate_sha256(path);
    if (!digest) return std::move(digest).take_error();
    // The comparison is exact, so the catalogue digest must be lowercase hex like the output of
    // calculate_sha256.
    if (*digest != (*item)->expected_sha256) return fail("Modello GGUF non valido: checksum errato");
    return VerifiedModel{*item, std::move(path)};
}

}  // namespace tamsel::model_manager
