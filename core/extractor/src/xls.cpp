/*
 * Turns a BIFF workbook into sheet tables by handing its bytes to FreeXL through an in-memory
 * file, then adding what read_biff_facts found on its own. read_biff_facts runs first: its date
 * cells decide which numeric cells print as dates. Its formula results, merged ranges and hidden
 * flags are added after FreeXL's cells. Each sheet is read by a row-major walk over FreeXL's
 * dimensions, capped at kMaxSheetCells, and add_sheet_tables builds the tables at the end.
 */
#include "xls.h"

#include <freexl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
    // Creates a fresh memory file and copies all of bytes into it. A write cut short by a signal
    // is retried, and partial writes loop until every byte is in; a failed create or write throws
    // runtime_error.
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
    // Copying is deleted so the descriptor is closed exactly once.
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    // The path opens the same file through this process's descriptor table, so it resolves only
    // while this object lives and fd_ is open.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
};

class Workbook {
public:
    // freexl_open's codes map to errors: a memory shortage to bad_alloc, a file without a workbook
    // stream to unsupported_format, anything else to damaged; handle_ is left null on failure.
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

// Packs the row above the column so keys sort row-major, the same order the loops in extract_xls
// visit cells: row 1 column 16,384 is 0x1_00004000, below row 2 column 1 at 0x2_00000001.
std::uint64_t cell_key(std::uint32_t row, std::uint32_t column) { return std::uint64_t{row} << 32 | column; }

void check(int rc) {
    if (rc == FREEXL_INSUFFICIENT_MEMORY) throw std::bad_alloc();
    if (rc != FREEXL_OK) throw ContentError("damaged", "File XLS danneggiato o non leggibile");
}

}  // namespace

Extraction extract_xls(std::string_view bytes) {
    BiffFacts facts = read_biff_facts(bytes);
    // When read_biff_facts supplies bytes in dates_as_numbers, FreeXL opens those instead of the
    // document's own; once copied into the memory file they are freed. file is declared before
    // book, so book closes FreeXL's handle while the path still resolves.
    MemoryFile file(facts.dates_as_numbers ? *facts.dates_as_numbers : bytes);
    facts.dates_as_numbers.reset();
    Workbook book(file.path());
    const void* h = book.get();
    unsigned int value = 0;
    // A workbook whose password flag reports this value is refused as encrypted before any sheet
    // is read.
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
        // The sheet's date cells in the order the loop below visits cells;
        // of a cell given twice, the last record holds.
        std::vector<DateCell> dates;
        // Date cells are matched by sheet position; a sheet beyond facts.sheets gets none, so its
        // numbers all print as numbers.
        if (index < facts.sheets.size()) dates = std::move(facts.sheets[index].date_cells);
        // stable_sort keeps records for the same cell in file order, which the scan below needs to
        // pick the last one.
        std::stable_sort(dates.begin(), dates.end(), [](const DateCell& a, const DateCell& b) {
            return cell_key(a.row, a.column) < cell_key(b.row, b.column);
        });
        // next_date only moves forward, since cells come in key order, so dates and cells merge in
        // one pass. Positions are compared with the 1-based out.row and out.column, so DateCell
        // coordinates must be 1-based too.
        std::size_t next_date = 0;
        // Room for the sheet's cells, bounded by the file's size: a cell
        // takes at least 6 bytes of its records.
        reserve_sheet_cells(sheet, std::min<std::uint64_t>(std::uint64_t{rows} * columns, bytes.size() / 6));
        for (unsigned int r = 0; r < rows && !sheet.cells_cut; ++r) {
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue cell;
                if (freexl_get_cell_value(h, r, c, &cell) != FREEXL_OK) continue;
                SheetCell out;
                out.row = r + 1;
                out.column = c + 1u;
                switch (cell.type) {
                case FREEXL_CELL_INT:
                case FREEXL_CELL_DOUBLE: {
                    // A number in a date or time format reads as the other
                    // readers write dates.
                    const bool integer = cell.type == FREEXL_CELL_INT;
                    const double value = integer ? cell.value.int_value : cell.value.double_value;
                    const std::uint64_t key = cell_key(out.row, out.column);
                    // Skips date entries before this cell, then steps onto the last entry for this
                    // same cell; if (2,3) is listed twice, the second entry sets the kind.
                    while (next_date < dates.size() && cell_key(dates[next_date].row, dates[next_date].column) < key)
                        ++next_date;
                    while (next_date + 1 < dates.size() &&
                           cell_key(dates[next_date + 1].row, dates[next_date + 1].column) == key)
                        ++next_date;
                    if (next_date < dates.size() && cell_key(dates[next_date].row, dates[next_date].column) == key)
                        out.text = serial_to_text(value, facts.date1904, dates[next_date].kind);
                    // An empty result from serial_to_text means the value did not convert, and the
                    // cell falls back to number text.
                    if (!out.text.empty()) {
                        out.kind = CellKind::Date;
                        break;
                    }
                    out.text = integer ? std::to_string(cell.value.int_value) : format_number(value);
                    out.kind = CellKind::Number;
                    break;
                }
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
                // Empty texts are dropped before the limit check, so they never count toward
                // kMaxSheetCells.
                if (out.text.empty()) continue;
                // The check precedes the push: the sheet holds exactly kMaxSheetCells cells when
                // the next filled one sets cells_cut, which also stops the row loop.
                if (sheet.cells.size() >= kMaxSheetCells) {
                    sheet.cells_cut = true;
                    break;
                }
                sheet.cells.push_back(std::move(out));
            }
        }
        release_spare_cells(sheet);
        sheets.push_back(std::move(sheet));
    }
    // Formula results, merged ranges and hidden sheets, which FreeXL does
    // not report.
    for (std::size_t i = 0; i < sheets.size() && i < facts.sheets.size(); ++i) {
        Sheet& sheet = sheets[i];
        // Extras are matched by position. Formula results obey the same cap but do not set
        // cells_cut.
        sheet.hidden = facts.sheets[i].hidden;
        sheet.merges = std::move(facts.sheets[i].merges);
        for (SheetCell& cell : facts.sheets[i].formula_results) {
            if (cell.text.empty() || sheet.cells.size() >= kMaxSheetCells) continue;
            sheet.cells.push_back(std::move(cell));
        }
    }
    Extraction ex;
    add_sheet_tables(ex, sheets, "xls_biff");
    // A workbook whose sheets yield no table is an error, not an empty answer.
    if (ex.tables.empty()) throw ContentError("empty_document", "Cartella di lavoro senza celle compilate");
    return ex;
}

}  // namespace qv
