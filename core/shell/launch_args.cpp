/*
 * Reads the process's arguments from /proc/self/cmdline and checks them for --automation;
 * split_cmdline holds the parsing so it can run on any text.
 */
#include "launch_args.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tamsel::shell {

// Each NUL ends an argument. "prog\0--automation\0" yields "prog" and "--automation" with no empty
// last part, because the loop stops once the rest is empty. An empty argument in the middle stays
// as "".
std::vector<std::string> split_cmdline(std::string_view contents) {
    std::vector<std::string> parts;
    while (!contents.empty()) {
        auto nul = contents.find('\0');
        parts.emplace_back(contents.substr(0, nul));
        if (nul == std::string_view::npos) break;
        contents.remove_prefix(nul + 1);
    }
    // Drops the program name; empty contents give an empty list.
    if (!parts.empty()) parts.erase(parts.begin());
    return parts;
}

// A file that cannot be read gives empty contents, and so no arguments.
std::vector<std::string> launch_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return split_cmdline(contents);
}

// Only an exact match counts; "--automation=1" does not.
bool automation_requested(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--automation") != args.end();
}

}  // namespace tamsel::shell
