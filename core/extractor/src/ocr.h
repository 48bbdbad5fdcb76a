#pragma once
// Optical character recognition of page images with tesseract (Italian and
// English), one thread.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf_document.h"
#include "pdf_layout.h"

namespace tesseract {
class TessBaseAPI;
}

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
    std::string data_dir_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    std::optional<bool> ready_;
};

// The OCR data folder: $TAMSEL_KNOWLEDGE_OCR_ROOT when it holds the language
// data, else empty (tesseract's default folder).
std::string ocr_data_dir();

}  // namespace qv
