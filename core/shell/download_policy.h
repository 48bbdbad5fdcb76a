#pragma once
// Saving what the page offers as a download (a conversation export): the
// decisions and file steps, kept free of GTK and WebKit (downloads.cpp wires
// them to the view).
//
// The page builds such a file itself and starts the download with a link to a
// blob: address of its own origin or a data: address. The shell takes only
// those, and only from its own page; every other download is refused. It asks
// where to save with the system's save dialog, proposing the page's file name
// in the user's Downloads folder (else the home folder), has the engine write
// the file under a temporary name beside the chosen one and publishes it by
// one rename once it is complete, so that the chosen path never holds half a
// file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "navigation_policy.h"
#include "util/result.h"

namespace tamsel::shell {

// A blob: address of the page's own origin, or a data: address.
bool is_page_made_address(std::string_view uri);

// A link of the page, shown in `current`, that starts the download of a
// file the page made (`target`): the view then downloads instead of
// navigating. Forms, scripts moving the view and other pages never do.
bool is_page_download(NavigationKind kind, std::string_view target, std::string_view current);

// The file name the save dialog proposes for the page's suggestion: its last
// path component, without control characters and surrounding blanks, valid
// UTF-8 and at most 255 bytes; "download" when nothing usable is left.
std::string proposed_file_name(std::string_view suggested);

// The folder the save dialog opens in: `downloads` (the user's Downloads
// folder, null when the system names none) when it is an existing folder,
// else `home`.
std::filesystem::path proposed_save_folder(const char* downloads, const std::filesystem::path& home);

// The save dialog's test seam, like the folder dialog's: only in a process
// started with --automation, TAMSEL_TEST_SAVE_PICK (its value here, null when
// unset) answers the dialog without showing it. An empty value cancels; the
// name of an existing folder saves there under the proposed name; any other
// value is the file to save to. Nothing is returned when the dialog must show.
inline constexpr const char* kSavePickVariable = "TAMSEL_TEST_SAVE_PICK";
struct SavePick {
    std::optional<std::filesystem::path> path;  // nothing: cancelled
};
std::optional<SavePick> save_test_pick(bool automation, const char* variable_value);
// Where the seam's answer saves a file proposed as `proposed_name`.
std::filesystem::path seam_save_target(const std::filesystem::path& picked, std::string_view proposed_name);

// The temporary file the engine writes before the file is published at
// `target`: beside it (same folder, so the rename stays on one file system),
// hidden, under a unique name.
std::filesystem::path temporary_beside(const std::filesystem::path& target);

// Publishes the complete file `temporary` at `target`: flushed to disk,
// renamed over whatever `target` held, the folder flushed. On failure the
// temporary file is removed and `target` is left as it was. The error is an
// Italian text for the user.
Status publish_saved_file(const std::filesystem::path& temporary, const std::filesystem::path& target);

}  // namespace tamsel::shell
