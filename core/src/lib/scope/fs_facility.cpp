/*
 * Implements the page's directory listing and whole-file text reading. Each public function first
 * passes the path through FsScope::check, then opens the resolved path with open_without_links so
 * that no symbolic link is followed. open_error turns every failure into one Italian message, and
 * ELOOP becomes the scope's "path not allowed" refusal. read_dir walks the opened directory
 * through a duplicated descriptor and refuses the listing on a non-UTF-8 name. Both read_text_file
 * overloads share read_text, which bounds the read by max_bytes at three points and can hold a
 * ByteBudget share for the file's size.
 */
#include "lib/scope/fs_facility.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "util/unique_fd.h"
#include "util/utf8.h"
#include "util/utf8_lossy.h"

namespace tamsel {
namespace {

// Opens the absolute, resolved `path` refusing symbolic links anywhere along
// it. Sets errno and answers -1 on failure (ELOOP for a link).
int open_without_links(const std::string& path, int flags) {
    // O_CLOEXEC keeps the descriptor out of launched processes, and O_NOCTTY keeps a terminal
    // device from becoming the controlling terminal.
    flags |= O_CLOEXEC | O_NOCTTY;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // Only ENOSYS or EPERM from openat2 fall back to the component walk. Any other outcome,
    // including ELOOP for a link, is answered as is.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);

    // No openat2: walk the components one by one.
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return -1;
    // Starts just past the leading '/'. For "/a/b", "a" is opened as an O_PATH directory, then "b"
    // is found to be last and is opened with the caller's flags.
    std::size_t i = 1;
    for (;;) {
        while (i < path.size() && path[i] == '/') ++i;
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string comp = path.substr(i, j - i);
        // last is true when only slashes follow, so in "/a/" the component "a" is treated as the
        // final one.
        bool last = path.find_first_not_of('/', j) == std::string::npos;
        // An empty component arises only when nothing follows the slashes, that is for "/" itself.
        if (comp.empty()) return ::openat(dir.get(), ".", flags);  // the root itself
        if (last) return ::openat(dir.get(), comp.c_str(), flags | O_NOFOLLOW);
        // With O_NOFOLLOW and O_DIRECTORY a link in an intermediate position is not entered, so
        // the walk fails instead of leaving the path.
        UniqueFd next(::openat(dir.get(), comp.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) return -1;
        dir = std::move(next);
        i = j;
    }
}

std::string open_error(std::string_view what, std::string_view path, int err) {
    // ELOOP means a symbolic link was met on the way, so it is reported as the scope refusal
    // rather than as an I/O error.
    if (err == ELOOP) return path_not_allowed_error(path);
    return std::string(what) + " " + std::string(path) + ": " + std::strerror(err);
}

}  // namespace

Result<std::vector<DirEntry>> read_dir(const FsScope& scope, std::string_view path) {
    auto resolved = scope.check(path);
    if (!resolved) return std::move(resolved).take_error();
    UniqueFd fd(open_without_links(*resolved, O_RDONLY | O_DIRECTORY));
    if (fd.get() < 0) return fail(open_error("Impossibile leggere la cartella", path, errno));

    // fdopendir takes over the descriptor it is given, and closedir closes it. A duplicate is
    // therefore handed over, while fd stays with UniqueFd for the fstatat calls below.
    int dup_fd = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0) return fail(open_error("Impossibile leggere la cartella", path, errno));
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(dup_fd), &::closedir);
    if (!dir) {
        int err = errno;
        ::close(dup_fd);
        return fail(open_error("Impossibile leggere la cartella", path, err));
    }
    std::vector<DirEntry> entries;
    for (;;) {
        // readdir answers nullptr both at the end and on error; resetting errno to 0 tells the two
        // apart.
        errno = 0;
        dirent* d = ::readdir(dir.get());
        if (!d) {
            if (errno != 0) return fail(open_error("Impossibile leggere la cartella", path, errno));
            break;
        }
        std::string_view name = d->d_name;
        if (name == "." || name == "..") continue;
        // The page names every entry by text: a name that text cannot carry
        // unchanged would come back as another path, so the listing is refused.
        if (!is_valid_utf8(name)) {
            return fail("Impossibile leggere la cartella " + std::string(path) + ": il nome «" + utf8_lossy(name) +
                        "» contiene caratteri non validi (non UTF-8), rinominalo e riprova");
        }
        DirEntry e;
        e.name = std::string(name);
        unsigned char type = d->d_type;
        // On DT_UNKNOWN, fstatat without following links decides the type. An entry whose fstatat
        // fails ends up as neither directory, file nor link.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd.get(), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(st.st_mode)) type = DT_DIR;
                else if (S_ISREG(st.st_mode)) type = DT_REG;
                else if (S_ISLNK(st.st_mode)) type = DT_LNK;
            }
        }
        e.is_directory = type == DT_DIR;
        e.is_file = type == DT_REG;
        e.is_symlink = type == DT_LNK;
        entries.push_back(std::move(e));
    }
    return entries;
}

namespace {

Result<TextRead> read_text(const FsScope& scope, std::string_view path, ByteBudget* budget, std::size_t max_bytes) {
    auto resolved = scope.check(path);
    if (!resolved) return std::move(resolved).take_error();
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the S_ISREG test below then
    // refuses it.
    UniqueFd fd(open_without_links(*resolved, O_RDONLY | O_NONBLOCK));
    if (fd.get() < 0) return fail(open_error("Impossibile leggere il file", path, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(open_error("Impossibile leggere il file", path, errno));
    if (!S_ISREG(st.st_mode)) return fail("Non è un file regolare: " + std::string(path));

    // With the default of 48 MiB this reads "48 MiB"; the integer division drops any remainder
    // below one MiB.
    const std::string too_large =
        "File oltre il limite di lettura (" + std::to_string(max_bytes / (1024 * 1024)) + " MiB): " + std::string(path);
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return fail(too_large);
    const auto size = static_cast<std::size_t>(st.st_size);

    TextRead out;
    // The lease is sized from the fstat size and taken before the buffer is allocated.
    if (budget) out.lease = budget->take(size);

    // The bytes go straight into the text, which is then repaired in place
    // when it is not valid UTF-8: one buffer of the file's size in the common case.
    std::string& bytes = out.text;
    bytes.resize(size);
    std::size_t got = 0;
    for (;;) {
        // A full buffer means either the file has ended exactly there or it grew after fstat.
        if (got == bytes.size()) {
            // The file may grow after fstat: the limit holds for the bytes read too.
            if (bytes.size() >= max_bytes) {
                // At the limit, a one-byte probe tells end of file (n == 0) apart from a file that
                // grew past the limit (n > 0).
                char probe;
                ssize_t n = ::read(fd.get(), &probe, 1);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return fail(open_error("Impossibile leggere il file", path, errno));
                if (n > 0) return fail(too_large);
                break;
            }
            // Below the limit the buffer grows in steps of 64 KiB, capped at max_bytes, to take
            // the bytes added after fstat.
            bytes.resize(std::min(max_bytes, bytes.size() + 65536));
        }
        ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(open_error("Impossibile leggere il file", path, errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    // Trims the buffer to the bytes actually read, in case the file shrank after fstat.
    bytes.resize(got);
    // The UTF-8 byte-order mark EF BB BF is dropped before the text is repaired.
    if (std::string_view(bytes).starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);
    make_valid_utf8(bytes);
    // Each invalid byte grows into a replacement character: the limit holds for the text too.
    if (bytes.size() > max_bytes) return fail(too_large);
    return out;
}

}  // namespace

Result<std::string> read_text_file(const FsScope& scope, std::string_view path, std::size_t max_bytes) {
    // Without a budget no lease is taken, and only the text is handed on.
    auto read = read_text(scope, path, nullptr, max_bytes);
    if (!read) return std::move(read).take_error();
    return std::move(read->text);
}

Result<TextRead> read_text_file(const FsScope& scope, std::string_view path, ByteBudget& budget,
                                std::size_t max_bytes) {
    return read_text(scope, path, &budget, max_bytes);
}

}  // namespace tamsel
