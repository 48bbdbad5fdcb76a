#pragma once
// Where the model files live and how they are looked at: the models
// directory, a model's path, the presence test and the file digest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/app_handle.h"
#include "model_manager/catalogue.h"
#include "util/result.h"

namespace tamsel::model_manager {

// The folder `models` of the application's local data directory, resolved
// anew on every call; never created here.
Result<std::filesystem::path> models_dir(const AppHandle& app);

inline std::filesystem::path model_path(const std::filesystem::path& dir, const CatalogueModel& item) {
    return dir / std::string(item.file_name);
}

// The size of the regular file at `path`, following links; nothing when the
// path is absent or holds anything but a regular file. Another failure of the
// status lookup gives "Impossibile leggere il modello locale: " and the
// system's text.
Result<std::optional<std::uint64_t>> present_size(const std::filesystem::path& path);

// SHA-256 of the whole file at `path` (links followed) as 64 lowercase hex
// digits, read in 128 KiB blocks on the calling thread (a worker, never the
// main thread). A failure to open or read gives the system's text alone.
Result<std::string> calculate_sha256(const std::filesystem::path& path);

}  // namespace tamsel::model_manager
