/*
 * Installs a catalogue model. install_managed_model finds the entry, takes the single download
 * slot, and keeps an existing model file whose SHA-256 matches. Otherwise download streams the
 * file through https_stream into ModelReceiver, which checks status, size and free space on the
 * head, then writes and hashes each chunk into a part file. When the stream ends, download
 * compares the byte count with Content-Length and the digest with the catalogue, then publish
 * renames the part file over the final name. Each phase emits a progress event. A failure removes
 * the part file and emits "cancelled" or "error".
 */
#include "model_manager/model_download.h"

#include <sys/stat.h>

#include <charconv>
#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "model_manager/download_settings.h"
#include "model_manager/download_slot.h"
#include "model_manager/https_stream.h"
#include "model_manager/model_files.h"
#include "model_manager/part_writer.h"
#include "util/fs_ops.h"
#include "util/sys_error.h"

namespace tamsel::model_manager {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kGiB = 1'073'741'824.0;

// Two decimals; for example, 3221225472 bytes give "3.00".
std::string gib(std::uint64_t bytes) {
    char text[64];
    auto r = std::to_chars(text, text + sizeof text, static_cast<double>(bytes) / kGiB, std::chars_format::fixed, 2);
    return std::string(text, r.ptr);
}

// The size of a regular part file left by an interrupted run: truncated by
// this download, so its space is available to it.
std::uint64_t reusable_part_bytes(const std::filesystem::path& part) {
    struct stat st{};
    if (lstat_path(part.native(), st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

// Receives the response: tests the head, then writes, hashes and counts the
// body as it streams in.
class ModelReceiver final : public StreamReceiver {
public:
    ModelReceiver(AppHandle& app, const CatalogueModel& item, const std::filesystem::path& dir,
                  const std::filesystem::path& part, const DownloadSettings& settings)
        : app_(app), item_(item), dir_(dir), part_path_(part), settings_(settings) {}

    Status on_head(long status, std::optional<std::uint64_t> content_length) override {
        // Only 200 is accepted; for example, a 206 partial response fails here.
        if (status != 200) return fail("Risposta download inattesa");
        total_ = content_length;

        // A test's free-space function, when set, replaces the statvfs figure.
        auto available = settings_.available_space ? settings_.available_space(dir_) : volume_available_space(dir_);
        if (!available) return fail("Impossibile verificare lo spazio disponibile: " + available.error());
        // An old part file is truncated by create, so its bytes count as free for this download.
        const std::uint64_t usable = *available + reusable_part_bytes(part_path_);
        // Example: Content-Length 3000000000 needs 3000000000 + 536870912 = 3536870912 bytes. With
        // no length, max_bytes is used instead.
        const std::uint64_t required = total_.value_or(item_.max_bytes) + kFreeSpaceMargin;
        if (usable < required) return fail(insufficient_space_text(usable, required));
        // The size limit is checked after the space check, so too little space is reported first.
        if (total_ && *total_ > item_.max_bytes) return fail("Dimensione del download inattesa");

        // The part file is created only after every head check has passed.
        if (auto s = part_.create(part_path_); !s) return s;
        last_event_ = Clock::now();
        emit_progress(app_, item_, "downloading", 0, total_);
        return ok_status();
    }

    Status on_chunk(const char* data, std::size_t size) override {
        if (auto s = part_.write(data, size); !s) return s;
        count_ += size;
        // The chunk that crosses the limit is already written; the caller removes the part file on
        // this failure.
        if (count_ > item_.max_bytes) return fail("Download oltre la dimensione massima consentita");
        auto now = Clock::now();
        // At most one event per progress interval; chunks that arrive in between only update the
        // count.
        if (now - last_event_ >= settings_.progress_interval) {
            emit_progress(app_, item_, "downloading", count_, total_);
            last_event_ = now;
        }
        return ok_status();
    }

    PartWriter& part() { return part_; }
    std::uint64_t count() const { return count_; }
    std::optional<std::uint64_t> total() const { return total_; }
    std::string digest() { return part_.digest_hex(); }

private:
    AppHandle& app_;
    const CatalogueModel& item_;
    const std::filesystem::path& dir_;
    const std::filesystem::path& part_path_;
    const DownloadSettings& settings_;
    PartWriter part_;
    std::uint64_t count_ = 0;
    std::optional<std::uint64_t> total_;
    Clock::time_point last_event_;
};

// Makes the verified part file the model: one rename over whatever stands at
// the final name, so the old model stays until the new one takes its place.
Status publish(const std::filesystem::path& part, const std::filesystem::path& final_path,
               const std::filesystem::path& dir) {
    struct stat st{};
    // A directory at the final name is removed first, because rename cannot put a file in place of
    // a directory.
    if (lstat_path(final_path.native(), st) == 0 && S_ISDIR(st.st_mode))
        if (int err = remove_tree(final_path.native())) return fail(system_error_text(err));
    // A single rename, so readers see either the old file or the new one, never a partial file.
    if (int err = rename_path(part.native(), final_path.native())) return fail(system_error_text(err));
    // The new name itself reaches the disk; a failure here changes nothing
    // the user could act on.
    sync_directory(dir.native());
    return ok_status();
}

Status download(AppHandle& app, const CatalogueModel& item, const std::filesystem::path& dir,
                const std::filesystem::path& final_path, const std::filesystem::path& part_path,
                std::stop_token cancel) {
    const DownloadSettings& settings = download_settings();
    ModelReceiver receiver(app, item, dir, part_path, settings);
    StreamOptions options{settings.connect_timeout, settings.stall_limit, settings.ca_file};
    if (auto s = https_stream(std::string(item.download_url), options, cancel, receiver); !s) return s;

    // The part file is finished before the count and digest are read.
    if (auto s = receiver.part().finish(); !s) return s;
    const auto total = receiver.total();
    const std::uint64_t count = receiver.count();
    // Checked only when the server sent a Content-Length; without one, only the digest and
    // max_bytes guard the size.
    if (total && count != *total)
        return fail("Download incompleto: " + std::to_string(count) + "/" + std::to_string(*total) + " byte");
    emit_progress(app, item, "verifying", count, total);
    std::string digest = receiver.digest();
    // The digest must equal the catalogue's lowercase hex text exactly.
    if (digest != item.expected_sha256) return fail("Checksum SHA-256 non valido: " + digest);
    // Last cancellation check; a stop requested after this point no longer prevents publishing.
    if (cancel.stop_requested()) return fail(std::string(kCancelledByUser));
    if (auto s = publish(part_path, final_path, dir); !s) return s;
    emit_progress(app, item, "installed", count, total);
    return ok_status();
}

}  // namespace

std::string insufficient_space_text(std::uint64_t available, std::uint64_t required) {
    return "Spazio insufficiente: disponibili " + gib(available) + " GiB, richiesti almeno " + gib(required) + " GiB";
}

// Sends modelId, phase, downloadedBytes and totalBytes, with null when the total is unknown. Any
// exception from sending is swallowed.
void emit_progress(AppHandle& app, const CatalogueModel& item, std::string_view phase, std::uint64_t downloaded,
                   std::optional<std::uint64_t> total) {
    nlohmann::ordered_json payload;
    payload["modelId"] = item.id;
    payload["phase"] = phase;
    payload["downloadedBytes"] = downloaded;
    payload["totalBytes"] = total ? nlohmann::ordered_json(*total) : nullptr;
    try {
        app.events().emit_all(std::string(kProgressEvent), payload.dump());
    } catch (const std::exception&) {
        // A lost progress event does not change the download.
    }
}

Status install_managed_model(AppHandle& app, std::string_view id) {
    auto found = find_model(id);
    if (!found) return std::move(found).take_error();
    const CatalogueModel& item = **found;

    // item.id is the catalogue's static text, which outlives the slot that keeps a view of it.
    auto slot = DownloadGuard::take(item.id);
    if (!slot) return std::move(slot).take_error();
    // The guard holds the slot until this function returns, on every path, including the hash
    // check of an existing file.
    const DownloadGuard guard = std::move(slot).value();

    auto dir = models_dir(app);
    if (!dir) return std::move(dir).take_error();
    // The models directory is created with mode 0755, parents included, before the part file goes
    // there.
    if (int err = make_directories(dir->native(), 0755)) return fail(system_error_text(err));
    const std::filesystem::path final_path = model_path(*dir, item);
    std::filesystem::path part_path = final_path;
    part_path += ".part";

    // A file reported with size 0 skips the hash and is downloaded again.
    if (auto present = present_size(final_path); present && *present) {
        emit_progress(app, item, "verifying", 0, std::nullopt);
        auto digest = calculate_sha256(final_path);
        if (!digest) return std::move(digest).take_error();
        // A matching file counts as installed with no download. A mismatch falls through and is
        // replaced by a fresh download.
        if (*digest == item.expected_sha256) {
            emit_progress(app, item, "installed", 0, std::nullopt);
            return ok_status();
        }
    }

    Status result = download(app, item, *dir, final_path, part_path, guard.token());
    if (!result) {
        // Any failure removes the part file, whether it came from the stream, the checks or
        // publishing.
        remove_file(part_path.native());
        // The phase reflects whether a stop was requested, even when the failure itself came from
        // elsewhere.
        emit_progress(app, item, guard.token().stop_requested() ? "cancelled" : "error", 0, std::nullopt);
    }
    return result;
}

}  // namespace tamsel::model_manager
