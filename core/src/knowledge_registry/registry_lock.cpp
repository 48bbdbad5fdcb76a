/*
 * Creates the registry folder and lock file when missing, then opens the lock file and refuses
 * anything but a regular file. It then waits on an exclusive flock, retrying when a signal
 * interrupts the wait. The returned RegistryLock owns the descriptor, so the lock ends when it is
 * destroyed.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "knowledge_registry/knowledge_registry.h"
#include "util/fs_ops.h"
#include "util/path_form.h"
#include "util/sys_error.h"

namespace tamsel::knowledge_registry {

Result<RegistryLock> lock_registry(std::string_view knowledge_root) {
    const std::string dir = child_path(knowledge_root, kRegistryDir);
    if (int err = make_directories(dir, 0777)) return fail("Creazione directory registro: " + system_error_text(err));
    // Close-on-exec (open_path): a child process must never inherit the lock.
    int fd = open_path(child_path(dir, kLockFile), O_RDWR | O_CREAT, 0666);
    if (fd < 0) return fail("Apertura lock registro: " + system_error_text(-fd));
    UniqueFd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail("Metadati lock registro: " + last_system_error());
    // Checked on the opened descriptor, so the file tested is the one that gets locked.
    if (!S_ISREG(st.st_mode)) return fail("File di blocco registro non valido");
    int rc;
    do {
        rc = ::flock(file.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail("Blocco registro fallito: " + last_system_error());
    return RegistryLock(std::move(file));
}

}  // namespace tamsel::knowledge_registry
