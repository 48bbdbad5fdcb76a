#include "model_manager/model_status.h"

#include <nlohmann/json.hpp>

#include "model_manager/model_files.h"

namespace tamsel::model_manager {

Result<std::vector<ManagedModel>> get_managed_models(const AppHandle& app) {
    auto dir = models_dir(app);
    if (!dir) return std::move(dir).take_error();
    std::vector<ManagedModel> models;
    for (const ModelSpec& spec : catalogue()) {
        const std::filesystem::path path = model_path(*dir, spec);
        auto size = present_size(path);
        if (!size) return std::move(size).take_error();
        ManagedModel model{&spec, false, false, std::nullopt};
        if (*size) {
            auto digest = calculate_sha256(path);
            if (!digest) return std::move(digest).take_error();
            model.file_present = true;
            model.bytes_on_disk = *size;
            model.installed = *digest == spec.expected_sha256;
        }
        models.push_back(model);
    }
    return models;
}

Result<std::vector<QuickManagedModel>> get_managed_models_quick(const AppHandle& app) {
    auto dir = models_dir(app);
    if (!dir) return std::move(dir).take_error();
    std::vector<QuickManagedModel> models;
    for (const ModelSpec& spec : catalogue()) {
        auto size = present_size(model_path(*dir, spec));
        if (!size) return std::move(size).take_error();
        models.push_back({&spec, size->has_value()});
    }
    return models;
}

std::string to_json(const std::vector<ManagedModel>& models) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ManagedModel& m : models) {
        nlohmann::ordered_json entry;
        entry["id"] = m.spec->id;
        entry["name"] = m.spec->name;
        entry["fileName"] = m.spec->file_name;
        entry["downloadUrl"] = m.spec->download_url;
        entry["expectedSha256"] = m.spec->expected_sha256;
        entry["filePresent"] = m.file_present;
        entry["installed"] = m.installed;
        entry["bytesOnDisk"] = m.bytes_on_disk ? nlohmann::ordered_json(*m.bytes_on_disk) : nullptr;
        list.push_back(std::move(entry));
    }
    return list.dump();
}

std::string to_json(const std::vector<QuickManagedModel>& models) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const QuickManagedModel& m : models) {
        nlohmann::ordered_json entry;
        entry["id"] = m.spec->id;
        entry["name"] = m.spec->name;
        entry["filePresent"] = m.file_present;
        list.push_back(std::move(entry));
    }
    return list.dump();
}

Result<VerifiedModel> verified_model(const AppHandle& app, std::string_view id) {
    auto spec = find_model(id);
    if (!spec) return std::move(spec).take_error();
    auto dir = models_dir(app);
    if (!dir) return std::move(dir).take_error();
    std::filesystem::path path = model_path(*dir, **spec);
    auto size = present_size(path);
    if (!size || !*size) return fail("Modello " + std::string((*spec)->name) + " non installato");
    auto digest = calculate_sha256(path);
    if (!digest) return std::move(digest).take_error();
    if (*digest != (*spec)->expected_sha256) return fail("Modello GGUF non valido: checksum errato");
    return VerifiedModel{*spec, std::move(path)};
}

}  // namespace tamsel::model_manager
