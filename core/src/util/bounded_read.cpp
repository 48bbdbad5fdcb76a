#include "util/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "util/fs_ops.h"
#include "util/unique_fd.h"

namespace tamsel {

BoundedRead read_regular_file_bounded(std::string_view path, std::uint64_t limit, FinalLink final_link) {
    using O = BoundedRead::Outcome;
    BoundedRead r;
    int flags = O_RDONLY | O_NONBLOCK | (final_link == FinalLink::refuse ? O_NOFOLLOW : 0);
    int fd = open_path(path, flags);
    if (fd < 0) {
        r.outcome = O::open_failed;
        r.error_number = -fd;
        return r;
    }
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        r.outcome = O::status_failed;
        r.error_number = errno;
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.outcome = O::not_regular;
        return r;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        r.outcome = O::too_large_reported;
        return r;
    }
    r.bytes.reserve(static_cast<std::size_t>(st.st_size));
    if (int err = read_at_most(file.get(), static_cast<std::size_t>(limit) + 1, r.bytes)) {
        r.outcome = O::read_failed;
        r.error_number = err;
        r.bytes.clear();
        return r;
    }
    if (r.bytes.size() > limit) r.outcome = O::too_large_read;
    return r;
}

}  // namespace tamsel
