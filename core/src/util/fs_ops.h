#pragma once
// Thin, errno-style wrappers of the file-system calls that the knowledge store
// makes, so that every caller can tell "not found" from other failures and
// quote the system's text (system_error_text). A path holding a NUL byte is
// refused with EINVAL rather than silently cut short at the NUL. Every
// descriptor opened here is close-on-exec.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace tamsel {

// 0 on success, else the error number.
int lstat_path(std::string_view path, struct stat& st);  // links not followed
int stat_path(std::string_view path, struct stat& st);   // links followed

// Every link resolved (realpath); fails when the path does not exist.
int canonical_path(std::string_view path, std::string& out);

// Creates the folder and any missing parents with `mode` (less the umask);
// an existing folder, or a link to one, is fine.
int make_directories(std::string_view path, mode_t mode);

// Creates one folder; EEXIST when anything is in its place.
int make_directory(std::string_view path, mode_t mode);

int rename_path(std::string_view from, std::string_view to);
int remove_file(std::string_view path);
// Removes a folder and everything in it, not following links inside it.
int remove_tree(std::string_view path);

// Opens `path` with `flags` | O_CLOEXEC | O_NOCTTY; the descriptor or -errno.
int open_path(std::string_view path, int flags, mode_t mode = 0);

// Writes all of `data` to `fd`; 0 or the error number.
int write_all(int fd, std::string_view data);

// Reads from `fd` until its end or until `max_bytes` are in `out`; 0 or the
// error number.
int read_at_most(int fd, std::size_t max_bytes, std::string& out);

// fsync of a folder, so that a rename inside it is durable.
int sync_directory(std::string_view path);

// A folder's entries one at a time, "." and ".." left out.
class DirectoryReader {
public:
    struct Entry {
        std::string name;
        unsigned char type = DT_UNKNOWN;  // as listed (DT_*), links not followed
    };

    // 0 or the error number of opening the folder.
    int open(std::string_view path);
    // 1 with an entry, 0 at the end, or -errno.
    int next(Entry& entry);
    // The entry's own type when the listing did not give it (lstat of the
    // entry); 0 or the error number.
    int resolve_type(Entry& entry);
    // The entry's own metadata (links not followed), looked up in the open
    // folder rather than through its whole path; 0 or the error number.
    int lstat_entry(const Entry& entry, struct stat& st);

private:
    struct Closer {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    std::unique_ptr<DIR, Closer> dir_;
};

// The DT_* type of a mode.
unsigned char type_of_mode(mode_t mode);

}  // namespace tamsel
