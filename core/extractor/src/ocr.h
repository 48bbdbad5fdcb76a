#pragma once
// Optical character recognition of page images with tesseract (Italian and
// English), one thread. The engine is loaded on first use, so documents that
// need no OCR do not pay for loading it, and its OpenMP runtime starts only
// after the program has capped it to one thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document.h"
#include "pdf_layout.h"

namespace qv {

class Ocr {
public:
    // `data_dir` holds ita.traineddata and eng.traineddata; empty for
    // tesseract's own default folder.
    explicit Ocr(std::string data_dir);
    ~Ocr();
    Ocr(const Ocr&) = delete;
    Ocr& operator=(const Ocr&) = delete;

    // False when the language data could not be loaded.
    bool ready();
    // The words of a gray page image, their boxes in points (pixels divided
    // by `scale`), in reading order.
    std::vector<Word> recognize(const Raster& gray, double scale);

private:
    struct Engine;
    std::string data_dir_;
    std::unique_ptr<Engine> engine_;
    std::optional<bool> ready_;
};

// The OCR data folder: $TAMSEL_KNOWLEDGE_OCR_ROOT when it holds the language
// data, else empty (tesseract's default folder).
std::string ocr_data_dir();

// Caps the OCR engine's OpenMP runtime to one thread; call before the first
// Ocr is used (the runtime reads the cap when it loads).
void limit_ocr_threads();

}  // namespace qv
