#include "test_catalogue.h"

#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>

#include "model_manager/catalogue.h"
#include "support/temp_tree.h"
#include "util/sha256.h"

namespace tamsel::testing {
namespace {

// A file that cannot be opened leaves `in` failed, so this throws rather than hashing empty text.
std::string file_digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return sha256_hex(bytes.str());
}

}  // namespace

void use_test_catalogue(const std::filesystem::path& data) {
    // Kept for the life of the process, as the compiled-in catalogue is.
    static std::string tiny_sha, broken_sha;
    static std::array<CatalogueModel, 2> entries;
    static std::once_flag once;
    std::call_once(once, [&] {
        tiny_sha = file_digest(data / "models" / "tiny-test-model.gguf");
        broken_sha = file_digest(data / "models" / "broken-test-model.gguf");
        entries = {{
            {kTinyModel, kTinyModelName, "tiny-test-model.gguf", "https://models.invalid/tiny-test-model.gguf",
             tiny_sha, 64 * 1024 * 1024},
            {kBrokenModel, "Broken Test Model", "broken-test-model.gguf",
             "https://models.invalid/broken-test-model.gguf", broken_sha, 1024},
        }};
        // Allocated and never deleted, so the override stays in force until the process exits; the
        // static pointer only keeps it reachable.
        static auto* in_force = new model_manager::testing::CatalogueOverride(entries);
        (void)in_force;
    });
}

const std::filesystem::path& test_model_data() {
    static TempTree tree;
    static const std::filesystem::path data = [] {
        auto models = tree.dir("data/models");
        std::filesystem::copy_file(TAMSEL_TINY_MODEL, models / "tiny-test-model.gguf");
        tree.file("data/models/broken-test-model.gguf", "GGUF but not really a model\n");
        use_test_catalogue(tree.path("data"));
        return tree.path("data");
    }();
    return data;
}

}  // namespace tamsel::testing
