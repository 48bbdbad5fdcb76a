#include "ocr.h"

#include <sys/stat.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <cstdlib>

namespace qv {
namespace {

constexpr const char* kLanguages = "ita+eng";

bool regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string ocr_data_dir() {
    const char* root = std::getenv("TAMSEL_KNOWLEDGE_OCR_ROOT");
    if (!root || !*root) return {};
    const std::string dir(root);
    if (regular_file(dir + "/ita.traineddata") && regular_file(dir + "/eng.traineddata")) return dir;
    return {};
}

Ocr::Ocr(std::string data_dir) : data_dir_(std::move(data_dir)) {}

Ocr::~Ocr() {
    if (api_) api_->End();
}

bool Ocr::ready() {
    if (!ready_) {
        api_ = std::make_unique<tesseract::TessBaseAPI>();
        const int rc = api_->Init(data_dir_.empty() ? nullptr : data_dir_.c_str(), kLanguages, tesseract::OEM_LSTM_ONLY);
        ready_ = rc == 0;
        if (*ready_) {
            api_->SetPageSegMode(tesseract::PSM_AUTO);
            // Keep the gaps between words, which show where columns are.
            api_->SetVariable("preserve_interword_spaces", "1");
        }
    }
    return *ready_;
}

std::vector<Word> Ocr::recognize(const Raster& gray, double scale) {
    std::vector<Word> words;
    if (!ready() || gray.channels != 1) return words;
    api_->SetImage(gray.pixels.data(), gray.width, gray.height, 1, gray.width);
    api_->SetSourceResolution(static_cast<int>(72.0 * scale + 0.5));
    if (api_->Recognize(nullptr) != 0) return words;
    std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
    if (!it) return words;
    do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        int x0, y0, x1, y1;
        if (!text || !it->BoundingBox(tesseract::RIL_WORD, &x0, &y0, &x1, &y1)) continue;
        Word w;
        w.text = text.get();
        w.x0 = x0 / scale;
        w.y0 = y0 / scale;
        w.x1 = x1 / scale;
        w.y1 = y1 / scale;
        w.space_after = !it->IsAtFinalElement(tesseract::RIL_TEXTLINE, tesseract::RIL_WORD);
        if (!w.text.empty()) words.push_back(std::move(w));
    } while (it->Next(tesseract::RIL_WORD));
    api_->Clear();
    return words;
}

}  // namespace qv
