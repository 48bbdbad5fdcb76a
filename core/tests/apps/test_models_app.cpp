// The application with a catalogue of three tiny stand-in models, for the
// end-to-end tests: the real catalogue's ids, names and file names, with
// contents of a fixed pattern that the test serves from an HTTPS server on
// loopback. The server's origin and its certificate, trusted by this build
// alone, come from the environment.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "lib/run.h"
#include "model_manager/catalogue.h"
#include "model_manager/download_settings.h"
#include "util/sha256.h"

namespace {

// Model `index` (0, 1, 2): (index + 1) MiB and 17 bytes, byte j being
// (31 j + 7 index) mod 251.
std::string model_content(std::size_t index) {
    std::string out((index + 1) * 1024 * 1024 + 17, '\0');
    for (std::size_t j = 0; j < out.size(); ++j) out[j] = static_cast<char>((31 * j + 7 * index) % 251);
    return out;
}

}  // namespace

int main() {
    const char* origin = std::getenv("TAMSEL_TEST_MODEL_ORIGIN");
    const char* ca_file = std::getenv("TAMSEL_TEST_MODEL_CA");
    if (!origin || !*origin || !ca_file || !*ca_file) {
        std::fprintf(stderr, "TAMSEL_TEST_MODEL_ORIGIN and TAMSEL_TEST_MODEL_CA must name the test model server\n");
        return 2;
    }
    using namespace tamsel;
    static std::deque<std::string> texts;  // the views below point into it
    static std::vector<CatalogueModel> models;
    const auto real = model_manager::catalogue();
    for (std::size_t i = 0; i < real.size(); ++i) {
        const std::string& url = texts.emplace_back(std::string(origin) + "/" + std::string(real[i].file_name));
        const std::string& digest = texts.emplace_back(sha256_hex(model_content(i)));
        models.push_back({real[i].id, real[i].name, real[i].file_name, url, digest, 64 * 1024 * 1024});
    }
    static model_manager::testing::CatalogueOverride catalogue(models);
    model_manager::DownloadSettings trusted;
    trusted.ca_file = ca_file;
    static model_manager::testing::DownloadSettingsOverride settings(trusted);
    run();
}
