#pragma once
// Publication of a file by a unique temporary name and one rename, so that a
// reader sees the old content or the new one, never a part of either.
//
//   auto tmp = PendingFile::create(dir, ".tmp-" + new_uuid_v4() + ".part", 0666);
//   tmp->write_all(bytes); tmp->sync(); tmp->commit(target);
//
// The temporary file is created exclusively (it must not exist; a link in its
// place is refused) and close-on-exec. Until it is committed, the destructor
// removes it, so every failure path leaves nothing behind.
#include <sys/types.h>

#include <string>
#include <string_view>

#include "util/result.h"
#include "util/unique_fd.h"

namespace tamsel {

class PendingFile {
public:
    // The error text of a failure is the system's own (system_error_text).
    static Result<PendingFile> create(std::string_view dir, std::string_view name, mode_t mode);

    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;
    PendingFile(const PendingFile&) = delete;
    ~PendingFile();

    const std::string& path() const { return path_; }

    Status write_all(std::string_view data);
    // Flushes the file's data to the storage device.
    Status sync();
    // Renames the file onto `target`; the file then belongs to `target` and
    // is no longer removed. The descriptor stays open until destruction.
    Status commit(std::string_view target);

private:
    PendingFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
    std::string path_;
    UniqueFd fd_;
    bool committed_ = false;
};

// Writes a whole new file that must not exist yet (exclusive creation, final
// link refused); a file left half written by a failure is removed. The error
// text is the system's own.
Status write_new_file(std::string_view path, std::string_view data, mode_t mode);

}  // namespace tamsel
