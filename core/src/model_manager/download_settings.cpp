/*
 * Serves the download settings through an atomic pointer to the defaults, which a test guard can
 * replace and restore. It also measures the free space on a volume with statvfs.
 */
#include "model_manager/download_settings.h"

#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>

#include "util/sys_error.h"

namespace tamsel::model_manager {
namespace {

const DownloadSettings kDefaults{};
std::atomic<const DownloadSettings*> g_settings{&kDefaults};

}  // namespace

const DownloadSettings& download_settings() { return *g_settings.load(); }

Result<std::uint64_t> volume_available_space(const std::filesystem::path& path) {
    struct statvfs vfs{};
    if (::statvfs(path.c_str(), &vfs) != 0) return fail(system_error_text(errno));
    // f_bavail counts the blocks open to unprivileged users, in f_frsize units; for example, 1000
    // blocks of 4096 bytes give 4096000 bytes.
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

namespace testing {

// settings_ is filled before the exchange publishes its address, because members are set in
// declaration order.
DownloadSettingsOverride::DownloadSettingsOverride(DownloadSettings settings)
    : settings_(std::move(settings)), previous_(g_settings.exchange(&settings_)) {}

DownloadSettingsOverride::~DownloadSettingsOverride() { g_settings.store(previous_); }

}  // namespace testing
}  // namespace tamsel::model_manager
