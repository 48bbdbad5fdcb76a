/*
 * Wraps the POSIX and std::filesystem calls declared in util/fs_ops.h so each one returns an error
 * number instead of throwing or leaving errno for the caller to read. open_path alone returns a
 * descriptor or a negated errno, and sync_directory and DirectoryReader::open turn that back into
 * a positive number. DirectoryReader holds an open folder as a DIR stream. open must succeed
 * before next, resolve_type or lstat_entry are called, and the last two look entries up relative
 * to that stream's descriptor.
 */
#include "util/fs_ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "util/path_form.h"
#include "util/unique_fd.h"

namespace tamsel {
namespace {

// A std::string_view can hold NUL bytes, but the C calls stop at the first one. Refusing such a
// path here keeps "a\0b" from acting on "a".
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace

int lstat_path(std::string_view path, struct stat& st) {
    if (has_nul(path)) return EINVAL;
    return ::lstat(std::string(path).c_str(), &st) == 0 ? 0 : errno;
}

int stat_path(std::string_view path, struct stat& st) {
    if (has_nul(path)) return EINVAL;
    return ::stat(std::string(path).c_str(), &st) == 0 ? 0 : errno;
}

int canonical_path(std::string_view path, std::string& out) {
    if (has_nul(path)) return EINVAL;
    // realpath of an empty path would fail anyway; ENOENT is given directly so the result does not
    // depend on the platform.
    if (path.empty()) return ENOENT;
    // With a null buffer, realpath allocates the result with malloc, so it is freed with std::free
    // when this scope ends, on every return.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(std::string(path).c_str(), nullptr), &std::free);
    if (!resolved) return errno;
    out = resolved.get();
    return 0;
}

int make_directory(std::string_view path, mode_t mode) {
    if (has_nul(path)) return EINVAL;
    return ::mkdir(std::string(path).c_str(), mode) == 0 ? 0 : errno;
}

// Tries mkdir first, and walks up only on ENOENT. For "a/b/c" with only "a" present: mkdir "a/b/c"
// fails with ENOENT, the call recurses on "a/b", which succeeds, and "a/b/c" is then retried.
int make_directories(std::string_view path, mode_t mode) {
    if (has_nul(path)) return EINVAL;
    if (path.empty()) return ENOENT;
    const std::string p(path);
    struct stat st {};
    if (::mkdir(p.c_str(), mode) == 0) return 0;
    int err = errno;
    if (err == ENOENT) {
        // Make the parent first, then try again.
        std::string_view parent = path;
        while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
        // Trailing slashes are dropped first, so "a/b/" yields the parent "a" rather than "a/b". A
        // name with no slash, such as "abc", has no parent to make, so ENOENT is returned.
        std::size_t slash = parent.rfind('/');
        if (slash == std::string_view::npos) return err;
        // A slash at position 0 makes "/" the parent of "/a", instead of the empty string.
        parent = parent.substr(0, slash == 0 ? 1 : slash);
        if (parent != path) {
            if (int perr = make_directories(parent, mode)) return perr;
            if (::mkdir(p.c_str(), mode) == 0) return 0;
            err = errno;
        }
    }
    // Any failure, EEXIST included, is forgiven when a directory is already there. stat follows
    // links, so a link to a folder also counts.
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return err;
}

int rename_path(std::string_view from, std::string_view to) {
    if (has_nul(from) || has_nul(to)) return EINVAL;
    return ::rename(std::string(from).c_str(), std::string(to).c_str()) == 0 ? 0 : errno;
}

int remove_file(std::string_view path) {
    if (has_nul(path)) return EINVAL;
    return ::unlink(std::string(path).c_str()) == 0 ? 0 : errno;
}

int remove_tree(std::string_view path) {
    if (has_nul(path)) return EINVAL;
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::string(path)), ec);
    // The std::error_code's value is passed through as the error number; it is 0 when remove_all
    // succeeded.
    return ec ? ec.value() : 0;
}

int open_path(std::string_view path, int flags, mode_t mode) {
    if (has_nul(path)) return -EINVAL;
    int fd;
    // open is retried when a signal interrupts it, so EINTR never reaches the caller.
    do {
        fd = ::open(std::string(path).c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // write may accept fewer bytes than asked. Only the written prefix is dropped, and the
        // loop sends the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int read_at_most(int fd, std::size_t max_bytes, std::string& out) {
    // Through a buffer of its own, so that a small file costs no large
    // zero-filled allocation; the caller reserves what the file reports.
    char buf[1 << 16];
    // Bytes already in `out` count against max_bytes. With max_bytes 100000 and `out` empty, the
    // reads ask for 65536 and then 34464 bytes.
    while (out.size() < max_bytes) {
        std::size_t want = std::min(sizeof buf, max_bytes - out.size());
        ssize_t n = ::read(fd, buf, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A read of 0 bytes is end of file. It ends the loop with success even if max_bytes was
        // not reached.
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return 0;
}

int sync_directory(std::string_view path) {
    int fd = open_path(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -fd;
    // The descriptor is closed when `dir` goes, whether or not fsync fails.
    UniqueFd dir(fd);
    return ::fsync(dir.get()) == 0 ? 0 : errno;
}

unsigned char type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return DT_REG;
    if (S_ISDIR(mode)) return DT_DIR;
    if (S_ISLNK(mode)) return DT_LNK;
    if (S_ISFIFO(mode)) return DT_FIFO;
    if (S_ISSOCK(mode)) return DT_SOCK;
    if (S_ISCHR(mode)) return DT_CHR;
    if (S_ISBLK(mode)) return DT_BLK;
    return DT_UNKNOWN;
}

int DirectoryReader::open(std::string_view path) {
    int fd = open_path(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -fd;
    DIR* d = ::fdopendir(fd);
    // On failure fdopendir does not take the descriptor, so it is closed here. errno is saved
    // first because close may change it.
    if (!d) {
        int err = errno;
        ::close(fd);
        return err;
    }
    // From here the DIR stream owns the descriptor and closes it through closedir.
    dir_.reset(d);
    return 0;
}

int DirectoryReader::next(Entry& entry) {
    for (;;) {
        // readdir returns null both at the end and on error, and changes errno only on error.
        // Clearing errno first is what tells the two apart.
        errno = 0;
        dirent* e = ::readdir(dir_.get());
        if (!e) return errno ? -errno : 0;
        std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        entry.name = std::string(name);
        // d_type may be DT_UNKNOWN on file systems that do not fill it; resolve_type fills it in
        // later.
        entry.type = e->d_type;
        return 1;
    }
}

int DirectoryReader::resolve_type(Entry& entry) {
    // A type the listing already gave is kept, and no system call is made.
    if (entry.type != DT_UNKNOWN) return 0;
    struct stat st {};
    if (int err = lstat_entry(entry, st)) return err;
    entry.type = type_of_mode(st.st_mode);
    return 0;
}

int DirectoryReader::lstat_entry(const Entry& entry, struct stat& st) {
    // fstatat with the folder's descriptor looks the name up inside the open folder, so the entry
    // is found even if the folder's path has since changed.
    return ::fstatat(::dirfd(dir_.get()), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace tamsel
