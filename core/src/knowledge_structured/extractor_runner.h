#pragma once
// Finding and running the document extractor `qv-extractor`, once per
// document: the program's place in the resource directory, and one run that
// feeds it the document on standard input while its answer is read, within a
// time limit and an output limit.
//
// The run starts the program without a shell (each argument exactly as
// given), with the application's environment plus TAMSEL_KNOWLEDGE_OCR_ROOT,
// every signal at its default action and no descriptor but its three pipes.
// One thread writes the input and reads both outputs through poll(), so
// neither side can block the other, a program that never reads its input
// cannot hold the writer, and everything ends by the deadline. Standard output
// is read one byte past its limit, then the program is killed; standard error
// is kept only as far as the failure message needs. A program still running
// when the run ends, on any path, is killed and reaped. SIGPIPE is blocked on
// the running thread, so a program that closes its input never kills the app.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tamsel::knowledge_structured {

inline constexpr std::string_view kMissingExtractor =
    "Motore PDF/Excel non incluso in questa build: documento non indicizzato";
inline constexpr std::string_view kOcrRootVariable = "TAMSEL_KNOWLEDGE_OCR_ROOT";
inline constexpr std::size_t kMaxExtractionOutput = 25'165'824;
// Characters (Unicode scalar values) of standard error in a failure message.
inline constexpr std::size_t kStderrMessageChars = 280;

struct SidecarLimits {
    std::chrono::milliseconds time = std::chrono::seconds(120);
    std::size_t max_output = kMaxExtractionOutput;
    // The failure when standard output passes `max_output`.
    std::string_view output_too_large = "Risultato troppo grande per l'indice";
};

// "<resource dir>/extractor/qv-extractor" when that is a regular file (a
// link to one included), else the missing-program message.
Result<std::filesystem::path> sidecar_path(const std::filesystem::path& resource_dir);

// The resource folder of the OCR data, "<resource dir>/ocr".
std::filesystem::path ocr_root(const std::filesystem::path& resource_dir);

// Runs the program once for `input` and answers its whole standard output,
// or one Italian message: "--filename" and `file_name`, then for a page
// preview "--render-pdf-page", "--page" and the page number.
Result<std::string> invoke_sidecar(const std::filesystem::path& program, std::string_view file_name,
                                   const std::filesystem::path& ocr_root, std::string input,
                                   std::optional<std::uint32_t> page, const SidecarLimits& limits = {});

}  // namespace tamsel::knowledge_structured
