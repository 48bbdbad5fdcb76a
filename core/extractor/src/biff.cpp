/*
 * Reads an Excel 97-2003 workbook out of its compound-file container and gathers the facts
 * described by BiffFacts. Compound's constructor parses the header and loads the allocation table,
 * directory and mini stream once. stream() then serves named streams by following sector chains.
 * read_biff_facts takes the Workbook (or Book) stream together with the file offset of each of its
 * sectors. It scans the globals records for sheets, formats, cell formats and the date mode, then
 * walks each sheet's records from the offset its BOUNDSHEET gave. The sector offsets map stream
 * positions back to file positions, so date formats can be zeroed in a copy of the file.
 */
#include "biff.h"

#include <cstring>
#include <optional>
#include <unordered_map>
#include <string>

#include "cell_text.h"
#include "number_format.h"
#include "text_encoding.h"

namespace qv {
namespace {

// Allocation-table markers: any value from kEndOfChain upward ends a chain, and a free-sector
// entry stops one as well.
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

// Little-endian reads that give 0 instead of reading past the end, so a truncated record decodes
// as zeros rather than failing.
std::uint16_t u16(std::string_view b, std::size_t at) {
    if (at + 2 > b.size()) return 0;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

std::uint32_t u32(std::string_view b, std::size_t at) {
    if (at + 4 > b.size()) return 0;
    return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

// A compound file (the container of .xls files): sectors chained through an
// allocation table, a directory of streams, small streams in a mini stream.
class Compound {
public:
    // A failed signature or sector-size check leaves ok_ false, and every later stream lookup then
    // returns nothing. The shifts are log2 sector sizes: 9 gives 512-byte sectors and 6 gives
    // 64-byte mini sectors. The accepted range 7 to 16 keeps a sector between 128 bytes and 64
    // KiB.
    explicit Compound(std::string_view b) : b_(b) {
        if (b.size() < 512 || b.substr(0, 8) != std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) return;
        const unsigned shift = u16(b, 30), mini_shift = u16(b, 32);
        if (shift < 7 || shift > 16 || mini_shift > shift) return;
        sector_ = std::size_t{1} << shift;
        mini_sector_ = std::size_t{1} << mini_shift;
        // Streams shorter than this cutoff are kept in the mini stream instead of in regular
        // sectors.
        cutoff_ = u32(b, 56);
        // The allocation table's sectors: 109 listed in the header, the rest
        // in a chain of list sectors.
        std::vector<std::uint32_t> fat_sectors;
        for (std::size_t i = 0; i < 109; ++i) {
            const std::uint32_t s = u32(b, 76 + 4 * i);
            if (s >= kEndOfChain) break;
            fat_sectors.push_back(s);
        }
        // Each list sector holds sector numbers in all but its last four bytes, which name the
        // next list sector. The guard ends a looping list after as many steps as the file has
        // sectors.
        std::uint32_t list = u32(b, 68);
        for (std::size_t guard = 0; list < kEndOfChain && guard < sector_count(); ++guard) {
            const std::string_view s = sector(list);
            if (s.empty()) return;
            for (std::size_t i = 0; i + 4 < sector_; i += 4) {
                const std::uint32_t f = u32(s, i);
                if (f < kEndOfChain) fat_sectors.push_back(f);
            }
            list = u32(s, sector_ - 4);
        }
        // Each table sector adds sector_/4 entries; a sector outside the file gives an empty view
        // and adds none.
        for (std::uint32_t f : fat_sectors) {
            const std::string_view s = sector(f);
            for (std::size_t i = 0; i + 4 <= s.size(); i += 4) fat_.push_back(u32(s, i));
        }
        directory_ = chain(u32(b, 48), fat_, false);
        // Fewer than 128 bytes means there is no root entry, and the root entry's start sector at
        // offset 116 names the mini stream.
        if (directory_.size() < 128) return;
        const std::string mini_fat_bytes = chain(u32(b, 60), fat_, false);
        for (std::size_t i = 0; i + 4 <= mini_fat_bytes.size(); i += 4) mini_fat_.push_back(u32(mini_fat_bytes, i));
        // The root entry's chain holds the mini stream.
        mini_stream_ = chain(u32(directory_, 116), fat_, false);
        ok_ = true;
    }

    // The stream's bytes; `sectors`, when given, receives the file offset of
    // each of its sectors (none for a stream kept in the mini stream).
    std::optional<std::string> stream(std::u16string_view name, std::vector<std::size_t>* sectors = nullptr) const {
        if (!ok_) return std::nullopt;
        // Directory entries are 128 bytes each. An entry holds a UTF-16 name of up to 64 bytes,
        // its byte length at 64 (terminator included), its type at 66 (2 marks a stream), its
        // start sector at 116 and its size at 120.
        for (std::size_t at = 0; at + 128 <= directory_.size(); at += 128) {
            const std::size_t name_bytes = u16(directory_, at + 64);
            if (name_bytes < 2 || name_bytes > 64 || directory_[at + 66] != 2) continue;
            std::u16string entry;
            // The stored length counts the terminating null, so the loop stops one unit short of
            // it: "Workbook" has length 18 and yields 8 characters.
            for (std::size_t i = 0; i + 2 < name_bytes; i += 2) entry += static_cast<char16_t>(u16(directory_, at + i));
            if (entry != name) continue;
            const std::uint32_t start = u32(directory_, at + 116);
            const std::size_t size = u32(directory_, at + 120);
            // The size picks the chain. Below the cutoff the chain runs through the mini table in
            // mini sectors; otherwise it runs through the main table, and only then are sector
            // offsets recorded.
            std::string data = size < cutoff_ ? chain(start, mini_fat_, true) : chain(start, fat_, false, sectors);
            // A chain that ends before the stated size makes the stream unreadable. A longer one
            // is cut back, since chains come in whole sectors.
            if (data.size() < size) return std::nullopt;
            data.resize(size);
            return data;
        }
        return std::nullopt;
    }

    std::size_t sector_size() const { return sector_; }

private:
    std::size_t sector_count() const { return sector_ ? b_.size() / sector_ : 0; }

    std::string_view sector(std::uint32_t n) const {
        // Numbering skips the header, which takes the file's first sector-sized block: with
        // 512-byte sectors, sector 0 starts at byte 512. A sector reaching past the end gives an
        // empty view.
        const std::size_t at = (static_cast<std::size_t>(n) + 1) * sector_;
        if (at + sector_ > b_.size()) return {};
        return b_.substr(at, sector_);
    }

    // The bytes of a chain; a chain that loops or leaves the file ends there.
    std::string chain(std::uint32_t start, const std::vector<std::uint32_t>& table, bool mini,
                      std::vector<std::size_t>* sectors = nullptr) const {
        std::string out;
        const std::size_t unit = mini ? mini_sector_ : sector_;
        std::uint32_t n = start;
        // Steps are capped at the table's size, so a cyclic chain stops after at most that many
        // sectors plus one.
        for (std::size_t steps = 0; n < kEndOfChain && n != kFreeSector && steps <= table.size(); ++steps) {
            if (mini) {
                // Mini sectors are offsets into the mini stream, not into the file, so no file
                // offsets can be reported for them.
                const std::size_t at = static_cast<std::size_t>(n) * unit;
                if (at + unit > mini_stream_.size()) break;
                out.append(mini_stream_, at, unit);
            } else {
                const std::string_view s = sector(n);
                if (s.empty()) break;
                if (sectors) sectors->push_back(static_cast<std::size_t>(s.data() - b_.data()));
                out.append(s);
            }
            // A sector number outside the table ends the chain after that sector's data has been
            // appended.
            if (n >= table.size()) break;
            n = table[n];
        }
        return out;
    }

    std::string_view b_;
    // sector_ stays 0 when the header is rejected; sector_size() reports that, and the date-format
    // copy is skipped as a result.
    std::size_t sector_ = 0, mini_sector_ = 64, cutoff_ = 4096;
    std::vector<std::uint32_t> fat_, mini_fat_;
    std::string directory_, mini_stream_;
    bool ok_ = false;
};

// An XLUnicodeString (16-bit count) or ShortXLUnicodeString (8-bit count)
// at `at` of a record's data.
std::string biff_string(std::string_view data, std::size_t at, bool short_count) {
    // The count is in characters. A flag byte follows it, and its low bit says whether the
    // characters are 16-bit units or single bytes, each byte taken as a UTF-16 unit of the same
    // value. Data that ends early yields the characters read so far.
    std::size_t count = short_count ? static_cast<unsigned char>(at < data.size() ? data[at] : 0) : u16(data, at);
    at += short_count ? 1 : 2;
    if (at >= data.size()) return {};
    const bool wide = data[at] & 1;
    ++at;
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (wide) {
            if (at + 2 > data.size()) break;
            append_utf16_unit(out, u16(data, at));
            at += 2;
        } else {
            if (at >= data.size()) break;
            append_utf16_unit(out, static_cast<unsigned char>(data[at]));
            ++at;
        }
    }
    return out;
}

struct Record {
    std::uint16_t type;
    std::string_view data;
};

// The record at `at`, or nothing past the end.
std::optional<Record> record_at(std::string_view stream, std::size_t at) {
    // A record is a 2-byte type and a 2-byte length followed by that many data bytes. A record
    // whose data would overrun the stream is treated as the end.
    if (at + 4 > stream.size()) return std::nullopt;
    const std::size_t length = u16(stream, at + 2);
    if (at + 4 + length > stream.size()) return std::nullopt;
    return Record{u16(stream, at), stream.substr(at + 4, length)};
}

}  // namespace

std::optional<std::string> compound_stream(std::string_view bytes, std::u16string_view name) {
    return Compound(bytes).stream(name);
}

BiffFacts read_biff_facts(std::string_view bytes) {
    BiffFacts out;
    const Compound file(bytes);
    std::vector<std::size_t> sectors;
    std::optional<std::string> stream = file.stream(u"Workbook", &sectors);
    if (!stream) {
        // A "Workbook" entry whose chain proved too short may already have pushed offsets, and
        // those would not match the "Book" stream.
        sectors.clear();
        stream = file.stream(u"Book", &sectors);
    }
    if (!stream) return out;
    const std::string_view s = *stream;

    // Workbook globals: sheets, number formats and cell formats, up to EOF.
    std::vector<std::pair<std::size_t, BiffSheetFacts>> sheets;
    std::unordered_map<std::uint16_t, NumberReading> formats;
    std::vector<std::uint16_t> xf_formats;
    std::vector<std::size_t> xf_offsets;  // where each cell format's number format is, in the stream
    std::size_t at = 0;
    // The globals run from offset 0 to the first EOF; an EOF as the very first record does not end
    // the scan.
    for (int records = 0;; ++records) {
        const auto r = record_at(s, at);
        if (!r) break;
        // Keeps where this record's data starts in the stream, so an XF's format index can be
        // located there later.
        const std::size_t data_at = at + 4;
        at += 4 + r->data.size();
        if (r->type == 0x000A && records > 0) break;  // EOF
        if (r->type == 0x0085 && r->data.size() >= 6) {  // BOUNDSHEET
            BiffSheetFacts facts;
            // BOUNDSHEET starts with the stream offset of the sheet's BOF record, where the sheet
            // pass below begins. Any nonzero value in the low two bits of byte 4 counts as hidden.
            facts.hidden = (r->data[4] & 0x03) != 0;
            sheets.emplace_back(u32(r->data, 0), std::move(facts));
        } else if (r->type == 0x041E && r->data.size() >= 5) {  // FORMAT
            // Maps a format index to how its pattern reads; a later FORMAT record with the same
            // index replaces an earlier one.
            formats[u16(r->data, 0)] = reading_of_format(biff_string(r->data, 2, false));
        } else if (r->type == 0x00E0 && r->data.size() >= 4) {  // XF
            // XFs are indexed in order of appearance. Bytes 2-3 hold the number-format index, and
            // that field's stream position is kept at the same index.
            xf_formats.push_back(u16(r->data, 2));
            xf_offsets.push_back(data_at + 2);
        } else if (r->type == 0x0022 && r->data.size() >= 2) {  // DATEMODE
            out.date1904 = u16(r->data, 0) == 1;
        }
    }
    // A FORMAT record from the file takes precedence over the built-in table; an XF index past the
    // recorded XFs reads as plain.
    auto reading_of_xf = [&](std::uint16_t xf) {
        if (xf >= xf_formats.size()) return NumberReading::Plain;
        const std::uint16_t id = xf_formats[xf];
        const auto it = formats.find(id);
        return it != formats.end() ? it->second : reading_of_builtin_format(id);
    };
    auto date_kind = [](NumberReading reading) -> std::optional<DateKind> {
        switch (reading) {
        case NumberReading::Date: return DateKind::Date;
        case NumberReading::Time: return DateKind::Time;
        case NumberReading::DateTime: return DateKind::DateTime;
        default: return std::nullopt;
        }
    };

    // The copy for FreeXL: date formats made general, byte by byte through
    // the sectors that hold the stream.
    const std::size_t unit = file.sector_size();
    // For each date or time XF, both bytes of its format index become zero in a copy that is made
    // only once. Each byte is mapped on its own because the two may straddle sectors. With
    // 512-byte sectors, stream position 1023 is byte 511 of the second sector and 1024 is byte 0
    // of the third.
    for (std::size_t xf = 0; xf < xf_formats.size(); ++xf) {
        if (!date_kind(reading_of_xf(static_cast<std::uint16_t>(xf)))) continue;
        // With no sector offsets (a stream kept in the mini stream) or no sector size, no copy is
        // made for any XF.
        if (sectors.empty() || unit == 0) break;
        if (!out.dates_as_numbers) out.dates_as_numbers.emplace(bytes);
        for (std::size_t k = xf_offsets[xf]; k < xf_offsets[xf] + 2; ++k)
            if (k / unit < sectors.size()) (*out.dates_as_numbers)[sectors[k / unit] + k % unit] = 0;
    }

    // Each sheet is read from its BOUNDSHEET offset up to its EOF. An offset outside the stream
    // still gives the sheet one entry, with no facts.
    for (auto& sheet : sheets) {
        BiffSheetFacts& facts = sheet.second;  // not a structured binding: older clang cannot capture one
        std::size_t pos = sheet.first;
        // The index of a formula cell awaiting its STRING record, or kNone.
        constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        std::size_t pending_string = kNone;
        // Row and column arrive 0-based and are stored 1-based.
        auto note_date = [&](std::uint16_t row, std::uint16_t column, std::uint16_t xf) {
            if (const auto kind = date_kind(reading_of_xf(xf))) facts.date_cells.push_back({row + 1u, column + 1u, *kind});
        };
        for (;;) {
            const auto r = record_at(s, pos);
            if (!r) break;
            pos += 4 + r->data.size();
            if (r->type == 0x000A) break;  // EOF of the sheet
            // NUMBER and RK both begin with row, column and XF index; only the cell's format
            // decides whether it is noted as a date.
            if (r->type == 0x0203 && r->data.size() >= 14) {  // NUMBER
                note_date(u16(r->data, 0), u16(r->data, 2), u16(r->data, 4));
            } else if (r->type == 0x027E && r->data.size() >= 10) {  // RK
                note_date(u16(r->data, 0), u16(r->data, 2), u16(r->data, 4));
            } else if (r->type == 0x00BD && r->data.size() >= 6) {  // MULRK: a row's run of RK values
                const std::uint16_t row = u16(r->data, 0), first = u16(r->data, 2);
                // MULRK holds 6-byte entries (an XF index and an RK value) after its row and first
                // column, then a 2-byte last column, and the condition leaves room for that
                // trailer. An 18-byte record gives two entries: 4 + 6 + 2 = 12 and 4 + 12 + 2 = 18
                // fit, while 24 does not.
                for (std::size_t i = 0; 4 + 6 * (i + 1) + 2 <= r->data.size(); ++i)
                    note_date(row, static_cast<std::uint16_t>(first + i), u16(r->data, 4 + 6 * i));
            } else if (r->type == 0x0006 && r->data.size() >= 14) {  // FORMULA
                SheetCell cell;
                cell.row = u16(r->data, 0) + 1u;
                cell.column = u16(r->data, 2) + 1u;
                // The cached result is 8 bytes at offset 6. It is a double, unless its last two
                // bytes are 0xFFFF: then it is a special result with its kind in the first byte
                // and its value in the third.
                const std::string_view value = r->data.substr(6, 8);
                // Cleared at every FORMULA, so a STRING record only fills the formula immediately
                // before it.
                pending_string = kNone;
                if (u16(value, 6) == 0xFFFF) {
                    const unsigned char kind = static_cast<unsigned char>(value[0]);
                    if (kind == 0) {
                        // A string result's text arrives in the following STRING record; until
                        // then the cell is stored with empty text.
                        pending_string = facts.formula_results.size();
                    } else if (kind == 1) {
                        cell.text = value[2] ? "VERO" : "FALSO";
                        cell.kind = CellKind::Bool;
                    } else if (kind == 2) {
                        static const std::unordered_map<int, const char*> errors = {
                            {0x00, "#NULL!"}, {0x07, "#DIV/0!"}, {0x0F, "#VALUE!"}, {0x17, "#REF!"},
                            {0x1D, "#NAME?"}, {0x24, "#NUM!"},   {0x2A, "#N/A"}};
                        const auto it = errors.find(static_cast<unsigned char>(value[2]));
                        // Error codes missing from the table are shown as "#ERR".
                        cell.text = it != errors.end() ? it->second : "#ERR";
                        cell.kind = CellKind::Error;
                    } else {
                        // An empty result is not recorded at all; pending_string has already been
                        // cleared above.
                        continue;  // an empty result
                    }
                } else {
                    double number;
                    std::memcpy(&number, value.data(), sizeof number);  // little-endian IEEE 754
                    const NumberReading reading = reading_of_xf(u16(r->data, 4));
                    if (const auto kind = date_kind(reading)) {
                        // A serial outside the range serial_to_text accepts gives empty text, and
                        // the cell then falls through to a plain number below.
                        cell.text = serial_to_text(number, out.date1904, *kind);
                        cell.kind = CellKind::Date;
                    }
                    if (cell.text.empty()) {
                        // A percent format scales the value: 0.125 becomes "12.5%".
                        cell.text = reading == NumberReading::Percent ? format_number(number * 100) + "%"
                                                                      : format_number(number);
                        cell.kind = CellKind::Number;
                    }
                }
                facts.formula_results.push_back(std::move(cell));
            } else if (r->type == 0x0207 && pending_string != kNone) {  // STRING: the text result of the formula before
                // The STRING record's data is a string with a 16-bit count, starting at offset 0.
                facts.formula_results[pending_string].text = biff_string(r->data, 0, false);
                pending_string = kNone;
            } else if (r->type == 0x00E5 && r->data.size() >= 2) {  // MERGECELLS
                const std::size_t count = u16(r->data, 0);
                // Each range takes 8 bytes after the 2-byte count. The loop stops at the stated
                // count or at the end of the data, whichever comes first. Values become 1-based,
                // and a range whose last row or column precedes its first is dropped.
                for (std::size_t i = 0; i < count && 2 + 8 * (i + 1) <= r->data.size(); ++i) {
                    const std::size_t o = 2 + 8 * i;
                    MergedRange m{u16(r->data, o) + 1u, u16(r->data, o + 4) + 1u, u16(r->data, o + 2) + 1u,
                                  u16(r->data, o + 6) + 1u};
                    if (m.row1 >= m.row0 && m.column1 >= m.column0) facts.merges.push_back(m);
                }
            }
        }
        // Sheets are appended in BOUNDSHEET order, which keeps them aligned with the workbook's
        // sheet order.
        out.sheets.push_back(std::move(facts));
    }
    return out;
}

}  // namespace qv
