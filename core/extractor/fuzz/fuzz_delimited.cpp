// libFuzzer target: delimited text (CSV and TSV) of any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "delimited.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (bool tabs : {false, true}) {
        try {
            qv::Extraction ex = qv::extract_delimited(bytes, tabs);
            (void)qv::answer_json(ex, "f.csv", "0");
        } catch (const qv::ContentError&) {
        }
    }
    return 0;
}
