/*
 * Gives each test a uniquely named folder under the system's temporary directory and removes it,
 * with everything in it, when the TempTree is destroyed. The dir, file and link helpers resolve
 * paths against the canonical root and create any missing parent folders first, so a test can name
 * a deep path at once. The free functions read back what the tests wrote.
 */
#pragma once
// A fresh folder for one test, removed with everything in it afterwards.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel::testing {

class TempTree {
public:
    TempTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tamsel-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX of the buffer in place, so tmpl holds the created
        // folder's name afterwards.
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        // Resolved, so that the tests compare canonical paths.
        root_ = std::filesystem::canonical(tmpl);
    }
    ~TempTree() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Copies are forbidden so that no two objects remove the same folder.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::string& rel) const { return root_ / rel; }
    std::string str(const std::string& rel) const { return path(rel).string(); }

    std::filesystem::path dir(const std::string& rel) const {
        std::filesystem::create_directories(path(rel));
        return path(rel);
    }
    std::filesystem::path file(const std::string& rel, const std::string& content = "x") const {
        std::filesystem::create_directories(path(rel).parent_path());
        std::ofstream(path(rel), std::ios::binary) << content;
        return path(rel);
    }
    std::filesystem::path link(const std::string& rel, const std::filesystem::path& target) const {
        std::filesystem::create_directories(path(rel).parent_path());
        std::filesystem::create_symlink(target, path(rel));
        return path(rel);
    }

private:
    std::filesystem::path root_;
};

// The whole contents of a file ("" when it cannot be read).
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The names in a directory, sorted.
inline std::vector<std::string> dir_names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tamsel::testing
