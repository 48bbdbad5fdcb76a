#include "util/sys_error.h"

#include <cerrno>
#include <cstring>

namespace tamsel {

std::string system_error_text(int error_number) {
    char buf[256];
    // The GNU strerror_r: thread-safe, answers a pointer to the text.
    const char* text = ::strerror_r(error_number, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

std::string last_system_error() { return system_error_text(errno); }

}  // namespace tamsel
