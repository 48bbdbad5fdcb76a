// Fuzzes the DOCX extraction. An input that begins like a ZIP archive is the
// DOCX file itself; any other input is taken as the main document part and
// packed into an archive first, so that the XML walk is reached directly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "docx_extract/docx_extract.h"
#include "support/zip_writer.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string docx = input.rfind("PK", 0) == 0
                           ? input
                           : tamsel::testing::zip_archive({tamsel::testing::ZipEntryInput("word/document.xml", input).stored()});
    auto text = tamsel::docx_extract::extract_docx_text(docx);
    if (text) {
        // What an extraction answers is valid, non-blank UTF-8 without a final line feed.
        if (!tamsel::is_valid_utf8(*text) || tamsel::is_blank(*text) || text->back() == '\n') std::abort();
    } else if (text.error().empty()) {
        std::abort();
    }
    return 0;
}
