#pragma once
// Small stand-ins for the catalogue models: deterministic contents with known
// digests, in a catalogue that replaces the compiled-in one for a test.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "model_manager/catalogue.h"
#include "util/sha256.h"

namespace tamsel::testing {

// `size` bytes of a repeatable pattern that differs per `seed`.
inline std::string model_bytes(std::size_t size, unsigned seed) {
    std::string out(size, '\0');
    std::uint64_t x = 0x9E3779B97F4A7C15ULL ^ (seed * 0xBF58476D1CE4E5B9ULL);
    for (std::size_t i = 0; i < size; i += sizeof x) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out.data() + i, &x, std::min(sizeof x, size - i));
    }
    return out;
}

struct TestModel {
    std::string id, name, file_name, url, content, digest;
    std::uint64_t max_bytes;
};

// A catalogue over `models`, which must outlive it; `models` is not changed
// afterwards, so the views stay valid.
class TestCatalogue {
public:
    explicit TestCatalogue(std::vector<TestModel> models) : models_(std::move(models)) {
        for (const TestModel& m : models_) specs_.push_back({m.id, m.name, m.file_name, m.url, m.digest, m.max_bytes});
        guard_.emplace(specs_);
    }
    const TestModel& model(std::size_t i) const { return models_[i]; }
    const CatalogueModel& item(std::size_t i) const { return specs_[i]; }

private:
    std::vector<TestModel> models_;
    std::vector<CatalogueModel> specs_;
    std::optional<model_manager::testing::CatalogueOverride> guard_;
};

inline TestModel test_model(std::string id, std::size_t size, unsigned seed, std::string url = {},
                            std::uint64_t max_bytes = 1 << 20) {
    std::string content = model_bytes(size, seed);
    std::string digest = sha256_hex(content);
    return {id, "Test " + id, id + ".gguf", std::move(url), std::move(content), std::move(digest), max_bytes};
}

}  // namespace tamsel::testing
