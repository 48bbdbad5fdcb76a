#include "ocr.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <tesseract/capi.h>

#include <cstdlib>

namespace qv {
namespace {

constexpr const char* kLanguages = "ita+eng";
constexpr const char* kLibraries[] = {"libtesseract.so.5", "libtesseract.so"};

bool regular_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

template <class F>
bool bind(void* library, const char* name, F& fn) {
    fn = reinterpret_cast<F>(::dlsym(library, name));
    return fn != nullptr;
}

}  // namespace

// The C interface of the engine, looked up in the loaded library.
struct Ocr::Engine {
    void* library = nullptr;
    TessBaseAPI* api = nullptr;
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPIInit2) init = nullptr;
    decltype(&TessBaseAPIEnd) end = nullptr;
    decltype(&TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
    decltype(&TessBaseAPISetVariable) set_variable = nullptr;
    decltype(&TessBaseAPISetImage) set_image = nullptr;
    decltype(&TessBaseAPISetSourceResolution) set_resolution = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIGetIterator) get_iterator = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessResultIteratorDelete) iterator_delete = nullptr;
    decltype(&TessResultIteratorNext) iterator_next = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) iterator_text = nullptr;
    decltype(&TessResultIteratorGetPageIteratorConst) page_iterator = nullptr;
    decltype(&TessPageIteratorBoundingBox) bounding_box = nullptr;
    decltype(&TessPageIteratorIsAtFinalElement) at_final = nullptr;
    decltype(&TessDeleteText) delete_text = nullptr;

    bool load() {
        for (const char* name : kLibraries)
            if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        if (!library) return false;
        return bind(library, "TessBaseAPICreate", create) && bind(library, "TessBaseAPIDelete", destroy) &&
               bind(library, "TessBaseAPIInit2", init) && bind(library, "TessBaseAPIEnd", end) &&
               bind(library, "TessBaseAPISetPageSegMode", set_page_seg_mode) &&
               bind(library, "TessBaseAPISetVariable", set_variable) &&
               bind(library, "TessBaseAPISetImage", set_image) &&
               bind(library, "TessBaseAPISetSourceResolution", set_resolution) &&
               bind(library, "TessBaseAPIRecognize", recognize) &&
               bind(library, "TessBaseAPIGetIterator", get_iterator) && bind(library, "TessBaseAPIClear", clear) &&
               bind(library, "TessResultIteratorDelete", iterator_delete) &&
               bind(library, "TessResultIteratorNext", iterator_next) &&
               bind(library, "TessResultIteratorGetUTF8Text", iterator_text) &&
               bind(library, "TessResultIteratorGetPageIteratorConst", page_iterator) &&
               bind(library, "TessPageIteratorBoundingBox", bounding_box) &&
               bind(library, "TessPageIteratorIsAtFinalElement", at_final) &&
               bind(library, "TessDeleteText", delete_text);
    }

    ~Engine() {
        if (api) {
            end(api);
            destroy(api);
        }
        // The library stays loaded: its runtime's threads and exit handlers
        // may still refer to it.
    }
};

std::string ocr_data_dir() {
    const char* root = std::getenv("TAMSEL_KNOWLEDGE_OCR_ROOT");
    if (!root || !*root) return {};
    const std::string dir(root);
    if (regular_file(dir + "/ita.traineddata") && regular_file(dir + "/eng.traineddata")) return dir;
    return {};
}

void limit_ocr_threads() { ::setenv("OMP_THREAD_LIMIT", "1", 1); }

Ocr::Ocr(std::string data_dir) : data_dir_(std::move(data_dir)) {}

Ocr::~Ocr() = default;

bool Ocr::ready() {
    if (!ready_) {
        engine_ = std::make_unique<Engine>();
        ready_ = engine_->load() && (engine_->api = engine_->create()) != nullptr &&
                 engine_->init(engine_->api, data_dir_.empty() ? nullptr : data_dir_.c_str(), kLanguages,
                               tesseract::OEM_LSTM_ONLY) == 0;
        if (*ready_) {
            engine_->set_page_seg_mode(engine_->api, tesseract::PSM_AUTO);
            // Keep the gaps between words, which show where columns are.
            engine_->set_variable(engine_->api, "preserve_interword_spaces", "1");
        }
    }
    return *ready_;
}

std::vector<Word> Ocr::recognize(const Raster& gray, double scale) {
    std::vector<Word> words;
    if (!ready() || gray.channels != 1) return words;
    Engine& e = *engine_;
    e.set_image(e.api, gray.pixels.data(), gray.width, gray.height, 1, gray.width);
    e.set_resolution(e.api, static_cast<int>(72.0 * scale + 0.5));
    if (e.recognize(e.api, nullptr) != 0) return words;
    TessResultIterator* it = e.get_iterator(e.api);
    if (!it) return words;
    do {
        const TessPageIterator* page = e.page_iterator(it);
        char* text = e.iterator_text(it, tesseract::RIL_WORD);
        int x0, y0, x1, y1;
        if (text && e.bounding_box(page, tesseract::RIL_WORD, &x0, &y0, &x1, &y1)) {
            Word w;
            w.text = text;
            w.x0 = x0 / scale;
            w.y0 = y0 / scale;
            w.x1 = x1 / scale;
            w.y1 = y1 / scale;
            w.space_after = !e.at_final(page, tesseract::RIL_TEXTLINE, tesseract::RIL_WORD);
            if (!w.text.empty()) words.push_back(std::move(w));
        }
        if (text) e.delete_text(text);
    } while (e.iterator_next(it, tesseract::RIL_WORD));
    e.iterator_delete(it);
    e.clear(e.api);
    return words;
}

}  // namespace qv
