/*
 * Opens a ZIP archive held in memory through libzip and reads its entries with a byte limit.
 * ZipArchive::open wraps the caller's buffer in a libzip source and opens it read-only; the
 * archive then owns that source, and the Closer discards it without writing anything back. Entries
 * are found by raw stored name or index, and open_entry checks info() before handing out a
 * ZipEntryReader. read_at_most pulls decompressed bytes in chunks into the caller's string. Each
 * libzip error is copied into a std::string before the zip_error_t that owns its text is released.
 */
#include "util/zip_reader.h"

#include <zip.h>

#include <cstring>

namespace tamsel {
namespace {

// zip_error_strerror returns text owned by the zip_error_t, so it is copied here before the caller
// runs zip_error_fini.
std::string error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    return text;
}

std::string archive_error(zip* z) { return error_text(zip_get_error(z)); }

}  // namespace

void ZipArchive::Closer::operator()(zip* z) const { zip_discard(z); }
void ZipEntryReader::Closer::operator()(zip_file* f) const { zip_fclose(f); }

Result<ZipArchive> ZipArchive::open(std::string_view bytes) {
    // libzip takes no bytes at all for a new, empty archive; here it is no archive.
    if (bytes.empty()) return fail("Not a zip archive");
    zip_error_t error;
    zip_error_init(&error);
    // The last-but-one argument 0 tells libzip not to free the buffer, which stays the caller's,
    // as the header requires.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!src) {
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip* z = zip_open_from_source(src, ZIP_RDONLY, &error);
    if (!z) {
        // On failure the archive did not take the source, so it is freed here; on success it
        // belongs to the archive.
        zip_source_free(src);
        std::string text = error_text(&error);
        zip_error_fini(&error);
        return fail(text);
    }
    zip_error_fini(&error);
    return ZipArchive(z);
}

ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::size_t ZipArchive::entry_count() const {
    zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
    // A negative count from libzip (its error value) reads as an empty archive.
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

Result<ZipArchive::EntryInfo> ZipArchive::info(std::size_t index) const {
    zip_stat_t st;
    zip_stat_init(&st);
    // ZIP_FL_ENC_RAW keeps the stored name's bytes as they are, with no conversion to UTF-8.
    if (zip_stat_index(zip_.get(), index, ZIP_FL_ENC_RAW, &st) != 0) return fail(archive_error(zip_.get()));
    EntryInfo out;
    if (st.valid & ZIP_STAT_NAME) out.name = st.name;
    if (st.valid & ZIP_STAT_SIZE) out.size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE) out.compressed_size = st.comp_size;
    if (st.valid & ZIP_STAT_COMP_METHOD) out.method = st.comp_method;
    // When the entry reports no encryption field, it counts as not encrypted.
    out.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    return out;
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
    // libzip takes a C string: a name with a NUL byte names no stored entry.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // The copy supplies the terminating NUL that libzip needs.
    zip_int64_t i = zip_name_locate(zip_.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW);
    if (i < 0) return std::nullopt;
    return static_cast<std::size_t>(i);
}

Result<ZipEntryReader> ZipArchive::open_entry(std::size_t index) {
    auto entry = info(index);
    if (!entry) return std::move(entry).take_error();
    if (entry->encrypted) return fail("encrypted entry");
    if (entry->method != ZIP_CM_STORE && entry->method != ZIP_CM_DEFLATE)
        return fail("compression method not supported");
    zip_file* f = zip_fopen_index(zip_.get(), index, 0);
    if (!f) return fail(archive_error(zip_.get()));
    return ZipEntryReader(f);
}

ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

// The buffer is at most 64 KiB and never larger than the request; a zero request still allocates
// one byte but reads nothing, since goal equals the current size. For example, 200000 bytes reads
// 65536 three times and then 3392. A return of 0 from zip_fread ends the entry before the goal.
// Bytes already in `out` are kept, and the new ones are appended after them.
Status ZipEntryReader::read_at_most(std::size_t max_bytes, std::string& out) {
    constexpr std::size_t kChunk = 1 << 16;
    const std::size_t goal = out.size() + max_bytes;
    std::unique_ptr<char[]> chunk(new char[std::min(kChunk, std::max<std::size_t>(max_bytes, 1))]);
    const std::size_t chunk_size = std::min(kChunk, std::max<std::size_t>(max_bytes, 1));
    while (out.size() < goal) {
        std::size_t want = std::min(chunk_size, goal - out.size());
        zip_int64_t n = zip_fread(file_.get(), chunk.get(), want);
        if (n < 0) return fail(error_text(zip_file_get_error(file_.get())));
        if (n == 0) break;
        out.append(chunk.get(), static_cast<std::size_t>(n));
    }
    return ok_status();
}

}  // namespace tamsel
