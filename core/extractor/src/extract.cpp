#include "extract.h"

#include "delimited.h"
#include "docx.h"
#include "ods.h"
#include "pdf_text.h"
#include "xls.h"
#include "xlsx.h"

namespace qv {
namespace {

bool starts_with(std::string_view bytes, std::string_view magic) { return bytes.substr(0, magic.size()) == magic; }

constexpr std::string_view kZipMagic{"PK\x03\x04", 4};
constexpr std::string_view kCompoundMagic{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

}  // namespace

std::string lower_extension(std::string_view filename) {
    const auto dot = filename.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(filename.substr(dot + 1));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Office documents saved with a password are compound files holding an
// encrypted package, whatever their extension.
bool encrypted_office_package(std::string_view bytes) {
    static constexpr char kName[] = "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0";
    return starts_with(bytes, kCompoundMagic) &&
           bytes.find(std::string_view(kName, sizeof kName - 1)) != std::string_view::npos;
}

std::string detect_format(std::string_view filename, std::string_view bytes) {
    std::string ext = lower_extension(filename);
    // Workbooks are often saved under the other Excel extension; the bytes
    // tell which reader they need.
    if (ext == "xls" && starts_with(bytes, kZipMagic)) return "xlsx";
    if ((ext == "xlsx" || ext == "xlsm") && starts_with(bytes, kCompoundMagic)) return "xls";
    return ext;
}

Extraction extract_document(std::string_view filename, std::string_view bytes, const Deadline& deadline) {
    const std::string format = detect_format(filename, bytes);
    if ((format == "xls" || format == "docx" || format == "xlsx" || format == "xlsm" || format == "ods") &&
        encrypted_office_package(bytes))
        throw ContentError("encrypted", "Documento protetto da password: impossibile leggerlo");
    Extraction ex;
    if (format == "pdf") {
        ex = extract_pdf(bytes, deadline);
    } else if (format == "csv" || format == "tsv") {
        ex = extract_delimited(bytes, format == "tsv");
    } else if (format == "xlsx" || format == "xlsm") {
        ex = extract_xlsx(bytes);
    } else if (format == "ods") {
        ex = extract_ods(bytes);
    } else if (format == "docx") {
        ex = extract_docx(bytes);
    } else if (format == "xls") {
        ex = extract_xls(bytes);
    } else if (format == "xlsb") {
        throw ContentError("unsupported_format",
                           "Formato XLSB (cartella binaria di Excel) non supportato: salvare il file come XLSX");
    } else {
        throw ContentError("unsupported_format", "Formato del documento non supportato");
    }
    ex.format = format;
    return ex;
}

}  // namespace qv
