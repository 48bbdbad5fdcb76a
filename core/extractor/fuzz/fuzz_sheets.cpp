// libFuzzer target: the workbook readers (XLSX, ODS, XLS) and the DOCX table
// reader on any bytes; the first byte chooses the reader.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "extract.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static constexpr const char* kNames[] = {"f.xlsx", "f.ods", "f.xls", "f.docx"};
    const char* name = kNames[data[0] % 4];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        const qv::Deadline deadline(std::chrono::seconds(5));
        qv::Extraction ex = qv::extract_document(name, bytes, deadline);
        (void)qv::answer_json(ex, name, "0");
    } catch (const qv::ContentError&) {
    }
    return 0;
}
