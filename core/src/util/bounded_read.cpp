/*
 * Reads a whole regular file under a byte limit and reports which step stopped it. The first
 * overload records the outcome in a BoundedRead, with the system's error number where there is one
 * and the fstat result once fstat has run. The second overload maps each outcome to the caller's
 * message, appending the system's text for the three outcomes that carry an error number.
 */
#include "util/bounded_read.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "util/fs_ops.h"
#include "util/sys_error.h"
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
    struct stat& st = r.status;
    if (::fstat(file.get(), &st) != 0) {
        r.outcome = O::status_failed;
        r.error_number = errno;
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.outcome = O::not_regular;
        return r;
    }
    // The reported size is checked before any allocation or read: with limit 100, a file reporting
    // 150 bytes stops here.
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        r.outcome = O::too_large_reported;
        return r;
    }
    // Room for the reported size plus the one extra byte the read may bring.
    r.bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    // Asks for at most limit + 1 bytes: with limit 100, a file that grew to 150 yields 101 bytes,
    // enough to see the growth without reading the rest.
    if (int err = read_at_most(file.get(), static_cast<std::size_t>(limit) + 1, r.bytes)) {
        r.outcome = O::read_failed;
        r.error_number = err;
        // A read failure returns no partial bytes.
        r.bytes.clear();
        return r;
    }
    if (r.bytes.size() > limit) r.outcome = O::too_large_read;
    return r;
}

Result<std::string> read_regular_file_bounded(std::string_view path, std::uint64_t limit,
                                              const BoundedReadMessages& m, FinalLink final_link,
                                              struct stat* status) {
    using O = BoundedRead::Outcome;
    auto with_error = [](std::string_view prefix, int err) { return fail(std::string(prefix) + system_error_text(err)); };
    BoundedRead r = read_regular_file_bounded(path, limit, final_link);
    // The stat is copied on every outcome; after a failed open it is still value-initialised.
    if (status) *status = r.status;
    switch (r.outcome) {
        case O::ok: return std::move(r.bytes);
        case O::open_failed: return with_error(m.open_failed, r.error_number);
        case O::status_failed: return with_error(m.status_failed, r.error_number);
        case O::not_regular: return fail(std::string(m.not_regular));
        case O::too_large_reported: return fail(std::string(m.too_large_reported));
        case O::read_failed: return with_error(m.read_failed, r.error_number);
        case O::too_large_read: return fail(std::string(m.too_large_read));
    }
    // Reached only for a value outside the listed outcomes, which is reported with the
    // read-failure message and no system text.
    return fail(std::string(m.read_failed));
}

}  // namespace tamsel
