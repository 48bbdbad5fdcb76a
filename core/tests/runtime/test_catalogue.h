#pragma once
// The runtime tests' catalogue, compiled only into them: a tiny model that
// the real llama-server loads in a moment and answers with one fixed reply,
// and a file that passes its digest but is no model, so that the server
// started for it ends by itself.
#include <filesystem>

namespace tamsel::testing {

inline constexpr const char* kTinyModel = "tiny-test-model";
inline constexpr const char* kTinyModelName = "Tiny Test Model";
inline constexpr const char* kBrokenModel = "broken-test-model";

// A local data folder whose `models` holds both files, written once per
// process (the model is the build's copy of what tests/support/tiny-gguf.mjs
// writes), with the test catalogue in force for them.
const std::filesystem::path& test_model_data();

// Puts the test catalogue in force for the files under `data`/models (their
// digests as they are); for the stand-in application.
void use_test_catalogue(const std::filesystem::path& data);

}  // namespace tamsel::testing
