#pragma once
// The system's own text for an error number, as the Italian messages of the
// core quote it after their colon: "No such file or directory (os error 2)".
#include <string>

namespace tamsel {

std::string system_error_text(int error_number);

// The same for the current value of errno.
std::string last_system_error();

}  // namespace tamsel
