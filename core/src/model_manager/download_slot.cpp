/*
 * Keeps the process's one download slot in an optional guarded by a mutex. DownloadGuard::take
 * fills the slot and returns the stop token, and the guard's destructor empties it.
 * cancel_managed_model requests a stop through the source stored in the slot, which shares its
 * state with the guard's token.
 */
#include "model_manager/download_slot.h"

#include <mutex>
#include <string>

#include "model_manager/catalogue.h"

namespace tamsel::model_manager {
namespace {

struct ActiveDownload {
    // A view, so it must point at text that outlives the slot, such as a catalogue id.
    std::string_view model_id;
    std::stop_source cancel;  // shares its state with the install's token
};

std::mutex g_mutex;
std::optional<ActiveDownload> g_active;

}  // namespace

Result<DownloadGuard> DownloadGuard::take(std::string_view model_id) {
    // Created outside the lock; the copy stored in the slot and the token returned share one stop
    // state.
    std::stop_source cancel;
    {
        std::lock_guard lock(g_mutex);
        if (g_active) return fail(std::string(kDownloadRunning));
        g_active = ActiveDownload{model_id, cancel};
    }
    return DownloadGuard(cancel.get_token());
}

DownloadGuard::~DownloadGuard() {
    // A moved-from guard has owns_ false and leaves the slot alone.
    if (!owns_) return;
    std::lock_guard lock(g_mutex);
    g_active.reset();
}

Result<bool> cancel_managed_model(std::string_view id) {
    auto item = find_model(id);
    // An unknown id fails before the lock is taken.
    if (!item) return std::move(item).take_error();
    std::lock_guard lock(g_mutex);
    // Compared against the stored view byte for byte.
    if (!g_active || g_active->model_id != id) return false;
    g_active->cancel.request_stop();
    return true;
}

}  // namespace tamsel::model_manager
