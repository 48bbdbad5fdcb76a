#include "xls.h"

#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "biff.h"
#include "cell_text.h"
#include "sheet_grid.h"

namespace qv {
namespace {

// FreeXL reads from a path. The document lives in an anonymous memory file,
// reached through /proc, so nothing is written to disk and nothing is left
// behind.
class MemoryFile {
public:
    explicit MemoryFile(std::string_view bytes) {
        fd_ = ::memfd_create("qv-extractor-xls", MFD_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("memfd_create: " + std::string(std::strerror(errno)));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::runtime_error("memfd write: " + std::string(std::strerror(errno)));
            done += static_cast<std::size_t>(n);
        }
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
};

class Workbook {
public:
    explicit Workbook(const std::string& path) {
        const int rc = freexl_open(path.c_str(), &handle_);
        if (rc != FREEXL_OK) {
            handle_ = nullptr;
            if (rc == FREEXL_INSUFFICIENT_MEMORY) throw std::bad_alloc();
            if (rc == FREEXL_BIFF_WORKBOOK_NOT_FOUND)
                throw ContentError("unsupported_format",
                                   "Cartella di lavoro non trovata nel file: forse è protetta da password o non è un "
                                   "file Excel");
            throw ContentError("damaged", "File XLS danneggiato o non leggibile");
        }
    }
    ~Workbook() {
        if (handle_) freexl_close(handle_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    const void* get() const { return handle_; }

private:
    const void* handle_ = nullptr;
};

void check(int rc) {
    if (rc == FREEXL_INSUFFICIENT_MEMORY) throw std::bad_alloc();
    if (rc != FREEXL_OK) throw ContentError("damaged", "File XLS danneggiato o non leggibile");
}

}  // namespace

Extraction extract_xls(std::string_view bytes) {
    MemoryFile file(bytes);
    Workbook book(file.path());
    const void* h = book.get();
    unsigned int value = 0;
    if (freexl_get_info(h, FREEXL_BIFF_PASSWORD, &value) == FREEXL_OK && value == FREEXL_BIFF_OBFUSCATED)
        throw ContentError("encrypted", "Cartella di lavoro protetta da password: impossibile leggerla");
    unsigned int sheet_count = 0;
    check(freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &sheet_count));

    std::vector<Sheet> sheets;
    for (unsigned short index = 0; index < sheet_count; ++index) {
        Sheet sheet;
        const char* name = nullptr;
        check(freexl_get_worksheet_name(h, index, &name));
        sheet.name = name ? name : "Foglio " + std::to_string(index + 1);
        check(freexl_select_active_worksheet(h, index));
        unsigned int rows = 0;
        unsigned short columns = 0;
        check(freexl_worksheet_dimensions(h, &rows, &columns));
        for (unsigned int r = 0; r < rows && !sheet.cells_cut; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue cell;
                if (freexl_get_cell_value(h, r, c, &cell) != FREEXL_OK) continue;
                SheetCell out;
                out.row = r + 1;
                out.column = c + 1u;
                switch (cell.type) {
                case FREEXL_CELL_INT:
                    out.text = std::to_string(cell.value.int_value);
                    out.kind = CellKind::Number;
                    break;
                case FREEXL_CELL_DOUBLE:
                    out.text = format_number(cell.value.double_value);
                    out.kind = CellKind::Number;
                    break;
                case FREEXL_CELL_TEXT:
                case FREEXL_CELL_SST_TEXT:
                    out.text = cell.value.text_value ? cell.value.text_value : "";
                    break;
                case FREEXL_CELL_DATE:
                case FREEXL_CELL_DATETIME:
                case FREEXL_CELL_TIME:
                    out.text = cell.value.text_value ? cell.value.text_value : "";
                    out.kind = CellKind::Date;
                    break;
                default:
                    continue;
                }
                if (out.text.empty()) continue;
                if (sheet.cells.size() >= kMaxSheetCells) {
                    sheet.cells_cut = true;
                    break;
                }
                sheet.cells.push_back(std::move(out));
            }
        }
        sheets.push_back(std::move(sheet));
    }
    // Formula results, merged ranges and hidden sheets, which FreeXL does
    // not report.
    std::vector<BiffSheetFacts> facts = read_biff_facts(bytes);
    for (std::size_t i = 0; i < sheets.size() && i < facts.size(); ++i) {
        Sheet& sheet = sheets[i];
        sheet.hidden = facts[i].hidden;
        sheet.merges = std::move(facts[i].merges);
        for (SheetCell& cell : facts[i].formula_results) {
            if (cell.text.empty() || sheet.cells.size() >= kMaxSheetCells) continue;
            sheet.cells.push_back(std::move(cell));
        }
    }
    Extraction ex;
    add_sheet_tables(ex, sheets, "xls_biff");
    if (ex.tables.empty()) throw ContentError("empty_document", "Cartella di lavoro senza celle compilate");
    return ex;
}

}  // namespace qv
