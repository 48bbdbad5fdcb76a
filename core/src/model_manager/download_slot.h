#pragma once
// The one download slot of the process: which model is downloading and the
// token that cancels it. Its mutex is held only to read or fill the slot.
#include <optional>
#include <stop_token>
#include <string_view>

#include "util/result.h"

namespace tamsel::model_manager {

inline constexpr std::string_view kDownloadRunning = "Un download è già in corso";

// Holds the slot from a successful `take` to its destruction, on every path.
class DownloadGuard {
public:
    // Fills the empty slot with `model_id` (static text) and a new token;
    // "Un download è già in corso" when it is taken, whatever model holds it.
    static Result<DownloadGuard> take(std::string_view model_id);

    DownloadGuard(DownloadGuard&& other) noexcept : token_(std::move(other.token_)), owns_(other.owns_) {
        other.owns_ = false;
    }
    DownloadGuard& operator=(DownloadGuard&&) = delete;
    ~DownloadGuard();

    std::stop_token token() const { return token_; }

private:
    explicit DownloadGuard(std::stop_token token) : token_(std::move(token)), owns_(true) {}
    std::stop_token token_;
    bool owns_;
};

// Cancels the running download when it is the download of `id` (compared
// byte for byte): true then, false with no download or another model's.
// Unknown ids fail with the catalogue's message. Never waits.
Result<bool> cancel_managed_model(std::string_view id);

}  // namespace tamsel::model_manager
