/*
 * Builds a whole ZIP archive in memory. Each entry gets a local header followed by its
 * raw-deflated or stored data, while a matching central directory record is gathered on the side
 * and appended after the last entry, followed by the end record. ZipEntryInput's chained setters
 * replace single header values (the CRC, the declared size, the method id or the encrypted bit)
 * while the data written stays the real bytes, so the headers can disagree with the contents.
 */
#pragma once
// A small ZIP writer for test fixtures: real archives, and archives that lie
// (wrong CRC, understated sizes, an encrypted flag, another method), which no
// ordinary zip tool would make.
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tamsel::testing {

struct ZipEntryInput {
    ZipEntryInput(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}
    // Each setter returns *this, so calls chain, as in ZipEntryInput("a",
    // "hi").stored().crc_value(0).
    ZipEntryInput& stored() { return deflate = false, *this; }
    ZipEntryInput& method_id(std::uint16_t m) { return method = m, *this; }
    ZipEntryInput& encrypted() { return encrypted_flag = true, *this; }
    ZipEntryInput& crc_value(std::uint32_t c) { return crc = c, *this; }
    ZipEntryInput& declared_size(std::uint32_t s) { return size = s, *this; }

    std::string name;
    std::string data;  // the uncompressed content
    bool deflate = true;
    std::optional<std::uint16_t> method;  // written as the method (the data stays as compressed)
    bool encrypted_flag = false;
    std::optional<std::uint32_t> crc;      // in place of the real CRC-32
    std::optional<std::uint32_t> size;     // declared uncompressed size
};

inline std::string deflate_raw(const std::string& data, int level = 6) {
    z_stream z{};
    // Window bits of -15 give raw deflate with no zlib header or checksum, the form a ZIP entry of
    // method 8 holds.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
    // The buffer is large enough for the whole stream, so one Z_FINISH call must end it; any other
    // result throws.
    std::string out(deflateBound(&z, data.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string zip_archive(const std::vector<ZipEntryInput>& entries) {
    std::string out, central;
    std::size_t total = 0;
    for (const auto& e : entries) total += e.data.size() + e.name.size() + 64;
    out.reserve(total);
    auto u16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>((v >> 8) & 0xff);
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xffff);
        u16(s, v >> 16);
    };
    for (const auto& e : entries) {
        std::string deflated = e.deflate ? deflate_raw(e.data) : std::string();
        const std::string& body = e.deflate ? deflated : e.data;
        std::uint32_t crc = e.crc.value_or(static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
        std::uint16_t flags = 0x0800 | (e.encrypted_flag ? 1 : 0);  // UTF-8 names
        // Only the declared uncompressed size can be overridden; the compressed size written below
        // is always the body's real length.
        std::uint32_t size = e.size.value_or(static_cast<std::uint32_t>(e.data.size()));
        std::uint32_t offset = static_cast<std::uint32_t>(out.size());

        // The local header is 30 bytes, so a stored entry named "a" holding "hello" takes 36 bytes
        // and the next entry's offset is 36.
        u32(out, 0x04034b50);
        u16(out, 20);
        u16(out, flags);
        u16(out, method);
        u16(out, 0);
        u16(out, 0x21);
        u32(out, crc);
        u32(out, static_cast<std::uint32_t>(body.size()));
        u32(out, size);
        u16(out, static_cast<std::uint32_t>(e.name.size()));
        u16(out, 0);
        out += e.name;
        out += body;

        // The central record repeats the local header's values and adds that header's offset,
        // which readers use to find the entry.
        u32(central, 0x02014b50);
        u16(central, 20);
        u16(central, 20);
        u16(central, flags);
        u16(central, method);
        u16(central, 0);
        u16(central, 0x21);
        u32(central, crc);
        u32(central, static_cast<std::uint32_t>(body.size()));
        u32(central, size);
        u16(central, static_cast<std::uint32_t>(e.name.size()));
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u16(central, 0);
        u32(central, 0);
        u32(central, offset);
        central += e.name;
    }
    std::uint32_t cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    // End record: both disk numbers are zero, the entry count is given for this disk and in total,
    // then the directory's size and offset and an empty comment, all in 16 or 32 bits with no
    // ZIP64 records.
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u16(out, static_cast<std::uint32_t>(entries.size()));
    u32(out, static_cast<std::uint32_t>(central.size()));
    u32(out, cd_offset);
    u16(out, 0);
    return out;
}

}  // namespace tamsel::testing
