#pragma once
// Whole files as byte strings, for tests that look at or damage what the code
// under test wrote.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tamsel::testing {

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's content (creating it and its folders when missing).
inline void write_text(const std::filesystem::path& p, const std::string& s) {
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << s;
}

}  // namespace tamsel::testing
