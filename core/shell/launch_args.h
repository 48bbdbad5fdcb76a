#pragma once
// The process's own command line, read once (the entry point takes no
// arguments).
#include <string>
#include <string_view>
#include <vector>

namespace tamsel::shell {

// The arguments after the program name, from /proc/self/cmdline.
std::vector<std::string> launch_arguments();
// Splits the NUL-separated contents of a cmdline file, dropping the program name.
std::vector<std::string> split_cmdline(std::string_view contents);

// "--automation" lets WebDriver drive the window. It is a test aid: the
// end-to-end tests start the application through WebKitWebDriver with it, and
// it also enables the shell's test seams. Never pass it in normal use.
bool automation_requested(const std::vector<std::string>& args);

}  // namespace tamsel::shell
