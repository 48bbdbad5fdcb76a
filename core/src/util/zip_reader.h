#pragma once
// A ZIP archive read from bytes in memory (over libzip), for the Office
// containers: DOCX, XLSX, ODS.
//
// - Entries are looked up by their exact stored name, byte for byte and
//   case-sensitive.
// - An entry that is encrypted, or compressed with any method but stored and
//   deflate, is refused before anything of it is read.
// - Reading takes a byte limit and stops there, so a header that understates
//   the size (a "zip bomb") cannot make a read unbounded; a damaged stream or
//   a CRC-32 mismatch is a read error.
//
// The archive reads the caller's bytes in place: they must outlive it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

struct zip;
struct zip_file;

namespace tamsel {

class ZipEntryReader;

class ZipArchive {
public:
    struct EntryInfo {
        std::string name;                // the stored name, raw bytes
        std::uint64_t size = 0;          // declared uncompressed size
        std::uint64_t compressed_size = 0;
        std::uint16_t method = 0;        // 0 stored, 8 deflate, ...
        bool encrypted = false;
    };

    // Opens the archive from its central directory; the error text is the
    // reader's own.
    static Result<ZipArchive> open(std::string_view bytes);

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    std::size_t entry_count() const;
    // The entry's description; fails for an index out of range.
    Result<EntryInfo> info(std::size_t index) const;
    // The index of the entry with exactly this stored name.
    std::optional<std::size_t> find(std::string_view name) const;

    // Opens an entry for reading; refused when encrypted or compressed with
    // an unsupported method. The reader must not outlive the archive.
    Result<ZipEntryReader> open_entry(std::size_t index);

private:
    struct Closer {
        void operator()(zip* z) const;
    };
    explicit ZipArchive(zip* z) : zip_(z) {}
    std::unique_ptr<zip, Closer> zip_;
};

class ZipEntryReader {
public:
    ZipEntryReader(ZipEntryReader&&) noexcept;
    ~ZipEntryReader();

    // Appends up to `max_bytes` decompressed bytes to `out`, stopping early
    // only at the end of the entry (where the CRC-32 is checked). A caller
    // that wants at most N bytes asks for N + 1 and refuses what is longer.
    Status read_at_most(std::size_t max_bytes, std::string& out);

private:
    friend class ZipArchive;
    struct Closer {
        void operator()(zip_file* f) const;
    };
    explicit ZipEntryReader(zip_file* f) : file_(f) {}
    std::unique_ptr<zip_file, Closer> file_;
};

}  // namespace tamsel
