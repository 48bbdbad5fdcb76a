/*
 * Creates a file exclusively under a fresh name, writes it, and either renames it onto its target
 * or removes it when the PendingFile is destroyed uncommitted. The caller runs create, write_all,
 * sync and commit in that order; commit sets committed_, the flag the destructor checks.
 * write_new_file writes a final path directly and removes it only when writing fails.
 */
#include "util/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/fs_ops.h"
#include "util/sys_error.h"

namespace tamsel {

Result<PendingFile> PendingFile::create(std::string_view dir, std::string_view name, mode_t mode) {
    std::string path(dir);
    // A dir already ending in '/' gets no second slash, so "a/" and "b" give "a/b"; an empty dir
    // leaves the name as given.
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    int fd = open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    // A negative result from open_path carries the error number negated.
    if (fd < 0) return fail(system_error_text(-fd));
    return PendingFile(std::move(path), UniqueFd(fd));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::move(other.fd_)), committed_(other.committed_) {
    other.committed_ = true;  // the moved-from object removes nothing
}

PendingFile::~PendingFile() {
    // The descriptor is closed first on every path, including a committed file whose descriptor
    // stayed open until now.
    fd_.reset();
    if (!committed_ && !path_.empty()) (void)remove_file(path_);
}

Status PendingFile::write_all(std::string_view data) {
    if (int err = tamsel::write_all(fd_.get(), data)) return fail(system_error_text(err));
    return ok_status();
}

Status PendingFile::sync() {
    if (::fsync(fd_.get()) != 0) return fail(last_system_error());
    return ok_status();
}

Status PendingFile::commit(std::string_view target) {
    // After a failed rename committed_ stays false, so the destructor still removes the temporary
    // file.
    if (int err = rename_path(path_, target)) return fail(system_error_text(err));
    committed_ = true;
    return ok_status();
}

Status write_new_file(std::string_view path, std::string_view data, mode_t mode) {
    int fd = open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
    if (fd < 0) return fail(system_error_text(-fd));
    UniqueFd file(fd);
    // On a write failure the descriptor is closed before the half-written file is removed.
    if (int err = tamsel::write_all(file.get(), data)) {
        file.reset();
        (void)remove_file(path);
        return fail(system_error_text(err));
    }
    return ok_status();
}

}  // namespace tamsel
