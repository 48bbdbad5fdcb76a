#pragma once
// The fixed figures of a model download, and the two things a test build
// replaces: the trust store of the HTTPS client and the free-space lookup.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "util/result.h"

namespace tamsel::model_manager {

using namespace std::chrono_literals;

inline constexpr std::uint64_t kFreeSpaceMargin = 536'870'912;  // 512 MiB

struct DownloadSettings {
    std::chrono::milliseconds connect_timeout = 30s;
    // No byte from the server for this long fails the download.
    std::chrono::milliseconds stall_limit = 60s;
    std::chrono::milliseconds progress_interval = 250ms;
    std::string ca_file;  // empty: the system's trust store
    // Bytes available to the user on the volume holding the path; empty: the
    // file system's own figure.
    std::function<Result<std::uint64_t>(const std::filesystem::path&)> available_space;
};

const DownloadSettings& download_settings();

// The file system's figure for the volume holding `path`; the failure is the
// system's text.
Result<std::uint64_t> volume_available_space(const std::filesystem::path& path);

namespace testing {

// Test builds only: `settings` rule every download for the life of the guard.
class DownloadSettingsOverride {
public:
    explicit DownloadSettingsOverride(DownloadSettings settings);
    ~DownloadSettingsOverride();
    DownloadSettingsOverride(const DownloadSettingsOverride&) = delete;
    DownloadSettingsOverride& operator=(const DownloadSettingsOverride&) = delete;

private:
    DownloadSettings settings_;
    const DownloadSettings* previous_;
};

}  // namespace testing
}  // namespace tamsel::model_manager
