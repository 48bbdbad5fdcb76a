#pragma once
// The file-system operations that the page may call (directory listing and
// whole-file text reading), each tested against the file-system facility
// scope (fs_scope.h) before it touches anything. The shell's facility router
// calls these from a worker thread and turns the results into the page's
// JSON ({name, isDirectory, isFile, isSymlink} per entry; the text as a
// string). Every error is one Italian text naming the path.
//
// After the scope test the operation opens the admitted, resolved path
// refusing every symbolic link along it (openat2 with RESOLVE_NO_SYMLINKS, or
// a component-by-component walk with O_NOFOLLOW where openat2 is missing): a
// link swapped in between the test and the open makes the operation fail
// instead of leaving the scope.
//
// Paths are absolute: the page always names them so (from the folder dialog
// and path joining), and there is no base-directory option.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/scope/fs_scope.h"
#include "util/byte_budget.h"
#include "util/result.h"

namespace tamsel {

// The largest text file the page may read whole; a larger one is refused
// before it is read, so that a huge file in a granted folder cannot exhaust
// memory.
inline constexpr std::size_t kMaxTextFileBytes = 48 * 1024 * 1024;

struct DirEntry {
    std::string name;  // valid UTF-8, the name's bytes unchanged
    bool is_directory = false;
    bool is_file = false;
    bool is_symlink = false;  // a link is neither directory nor file: it is not followed
};

// Lists one directory, in the order the file system reports its entries,
// without "." and "..". A directory holding a name that is not valid UTF-8 is
// refused with a message naming it (shown with U+FFFD in place of its bad
// bytes): the page could only receive another, lossy name.
Result<std::vector<DirEntry>> read_dir(const FsScope& scope, std::string_view path);

// Reads a regular file whole and decodes it as UTF-8: a leading byte-order
// mark is dropped and every invalid sequence becomes U+FFFD, as a standard
// text decoder does. Refused past `max_bytes` with "File oltre il limite di
// lettura (N MiB): <path>"; the limit holds for the file's reported size, for
// the bytes read and for the decoded text (each invalid byte grows into a
// three-byte replacement). Valid text is read into one buffer of the file's
// size and handed over without a copy.
Result<std::string> read_text_file(const FsScope& scope, std::string_view path,
                                   std::size_t max_bytes = kMaxTextFileBytes);

// A text read together with the share of a read budget that it holds.
struct TextRead {
    std::string text;
    ByteBudget::Lease lease;  // keep it until the text is gone
};

// As above, but before anything is allocated the file's size is taken from
// `budget`, waiting while other reads hold it, so that large files read at
// once stay within the budget.
Result<TextRead> read_text_file(const FsScope& scope, std::string_view path, ByteBudget& budget,
                                std::size_t max_bytes = kMaxTextFileBytes);

}  // namespace tamsel
