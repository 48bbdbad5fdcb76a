/*
 * Decides which downloads the page may start, and prepares and publishes the saved file, without
 * any GTK or WebKit calls. The name and folder helpers feed the save dialog, and under automation
 * the test seam answers in its place. A saved file is first written at a hidden temporary path
 * beside the target. It is then flushed and renamed over the target, and the folder is flushed
 * last.
 */
#include "download_policy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "channel_protocol.h"
#include "util/utf8_lossy.h"
#include "util/uuid.h"

namespace tamsel::shell {

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;

// Only the URI is lowered, so `scheme` must be given in lower case; "BLOB:x" then matches "blob:".
bool starts_with_scheme(std::string_view uri, std::string_view scheme) {
    if (uri.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = uri[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

// Cuts `text` (valid UTF-8) to at most `max` bytes without splitting a character.
std::string_view cut_utf8(std::string_view text, std::size_t max) {
    if (text.size() <= max) return text;
    // text[max] is the first byte left out; stepping back over continuation bytes ends the cut at
    // a character start. For example, with max 255 and a two-byte character at bytes 254 and 255,
    // text[255] is a continuation byte, so end becomes 254.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

std::string save_error(const std::filesystem::path& target, int err) {
    return "Impossibile salvare " + utf8_lossy(target.string()) + ": " + std::strerror(err);
}

// Flushes a file or folder to disk; answers the errno of the failure, or 0.
int flush(const std::filesystem::path& path, int flags) {
    // O_NOFOLLOW makes a symbolic link at `path` fail the flush instead of syncing what it points
    // to.
    int fd = ::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno;
    // The fsync error is the one reported; a failing close is not.
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

}  // namespace

bool is_page_made_address(std::string_view uri) {
    if (starts_with_scheme(uri, "data:")) return true;
    if (!starts_with_scheme(uri, "blob:")) return false;
    // Drops the five bytes of "blob:" so that the rest must itself be the page's own address.
    return is_own_page_uri(uri.substr(5));
}

bool is_page_download(NavigationKind kind, std::string_view target, std::string_view current) {
    return kind == NavigationKind::link_clicked && is_own_page_uri(current) && is_page_made_address(target);
}

std::string proposed_file_name(std::string_view suggested) {
    std::string text = utf8_lossy(suggested);
    std::string_view name = text;
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string clean;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        // Tabs are dropped here too, so the trim below meets only spaces.
        if (u < 0x20 || u == 0x7F) continue;
        clean += c;
    }
    std::string_view out = cut_utf8(trim_blanks(clean), kMaxFileNameBytes);
    // A name made only of dots, such as "." or "..", would name a folder, so it becomes "download"
    // as well.
    if (out.empty() || out.find_first_not_of('.') == std::string_view::npos) return "download";
    return std::string(out);
}

std::filesystem::path proposed_save_folder(const char* downloads, const std::filesystem::path& home) {
    std::error_code ec;
    // A null or empty `downloads`, or one whose test fails (`ec` swallows the error), falls back
    // to `home`.
    if (downloads && *downloads && std::filesystem::is_directory(downloads, ec)) return downloads;
    return home;
}

std::optional<SavePick> save_test_pick(bool automation, const char* variable_value) {
    if (!automation || variable_value == nullptr) return std::nullopt;
    SavePick pick;
    // An empty value leaves `path` unset, which the caller treats as a cancel.
    if (*variable_value != '\0') pick.path = std::filesystem::path(variable_value);
    return pick;
}

std::filesystem::path seam_save_target(const std::filesystem::path& picked, std::string_view proposed_name) {
    std::error_code ec;
    if (std::filesystem::is_directory(picked, ec)) return picked / std::string(proposed_name);
    return picked;
}

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    return target.parent_path() / (".tmp-" + new_uuid_v4());
}

Status publish_saved_file(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    auto discard = [&](int err) {
        ::unlink(temporary.c_str());
        return fail(save_error(target, err));
    };
    // The content must reach the disk before the rename makes it visible; on any failure the
    // temporary file is unlinked.
    if (int err = flush(temporary, 0); err != 0) return discard(err);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return discard(errno);
    // Best effort: the rename is done either way.
    (void)flush(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(), O_DIRECTORY);
    return ok_status();
}

}  // namespace tamsel::shell
