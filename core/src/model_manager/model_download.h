#pragma once
// The verified download of a catalogue model: one HTTPS GET streamed into
// "<file>.part", with the free-space test, the size limit, a check that every
// announced byte arrived and the SHA-256 of the catalogue, then published
// under the final name by one rename. Progress goes to the page as the event
// "model-download-progress".
#include <cstdint>
#include <optional>
#include <string_view>

#include "lib/app_handle.h"
#include "model_manager/catalogue.h"
#include "util/result.h"

namespace tamsel::model_manager {

inline constexpr std::string_view kProgressEvent = "model-download-progress";

// Sends one progress event to every window; a failure to send is ignored.
void emit_progress(AppHandle& app, const CatalogueModel& item, std::string_view phase, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total);

// Installs the model `id`, holding the process's one download slot until its
// last event has gone out. Succeeds at once, without network access, when the
// file in place already has the catalogue digest.
Status install_managed_model(AppHandle& app, std::string_view id);

// "Spazio insufficiente: ..." for the two byte counts, in GiB with two
// decimals and a decimal point whatever the process locale.
std::string insufficient_space_text(std::uint64_t available, std::uint64_t required);

}  // namespace tamsel::model_manager
