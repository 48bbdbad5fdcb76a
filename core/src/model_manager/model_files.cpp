/*
 * Finds the models directory under the application's local data directory and inspects the model
 * files in it. A status lookup tells whether a regular file is present and how large it is. A
 * sequential read feeds the whole file to SHA-256. Every error comes back as a Result failure
 * carrying the system's text.
 */
#include "model_manager/model_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "util/fs_ops.h"
#include "util/sha256.h"
#include "util/sys_error.h"
#include "util/unique_fd.h"

namespace tamsel::model_manager {
namespace {

// One buffer of this size is allocated per digest and reused for every read of the file.
constexpr std::size_t kHashBlock = 128 * 1024;

}  // namespace

Result<std::filesystem::path> models_dir(const AppHandle& app) {
    const std::filesystem::path& data = app.dirs().local_data;
    // A relative path would resolve against the working directory, so only an absolute one is
    // accepted.
    if (data.empty() || !data.is_absolute()) return fail("Directory dati locali non disponibile");
    return data / "models";
}

Result<std::optional<std::uint64_t>> present_size(const std::filesystem::path& path) {
    struct stat st{};
    if (int err = stat_path(path.native(), st)) {
        // A missing file is no error; the empty optional means the file is not present.
        if (err == ENOENT) return std::optional<std::uint64_t>{};
        return fail("Impossibile leggere il modello locale: " + system_error_text(err));
    }
    if (!S_ISREG(st.st_mode)) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(st.st_size)};
}

Result<std::string> calculate_sha256(const std::filesystem::path& path) {
    int fd = open_path(path.native(), O_RDONLY);
    if (fd < 0) return fail(system_error_text(-fd));
    UniqueFd file(fd);
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kHashBlock);
    Sha256 digest;
    for (;;) {
        ssize_t n = ::read(file.get(), buffer.get(), kHashBlock);
        if (n < 0) {
            // An interrupted read is retried; a read of zero bytes is end of file and ends the
            // loop.
            if (errno == EINTR) continue;
            return fail(system_error_text(errno));
        }
        if (n == 0) break;
        digest.update(buffer.get(), static_cast<std::size_t>(n));
    }
    return digest.finish_hex();
}

}  // namespace tamsel::model_manager
