// libFuzzer target: PDF text, layout tables and the page image of any bytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const qv::Deadline deadline(std::chrono::seconds(5));
        qv::Extraction ex = qv::extract_pdf(bytes, deadline);
        (void)qv::answer_json(ex, "f.pdf", "0");
        (void)qv::render_pdf_page_json(bytes, "f.pdf", "0", 1);
    } catch (const qv::ContentError&) {
    }
    return 0;
}
