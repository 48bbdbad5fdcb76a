/*
 * Encodes an 8-bit RGB raster as PNG bytes in a std::string through libpng's custom write
 * callbacks. encode_png_rgb creates the write and info structs and lets write_png install the
 * appending callback and write the rows. A libpng error jumps back into write_png, which then
 * returns false, so the structs are still destroyed before the exception is thrown.
 */
#include "png_encode.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

namespace qv {
namespace {

// The I/O pointer is the output string that write_png registers, so every chunk libpng produces is
// appended in order.
void append_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), size);
}

// Output goes to memory, so there is nothing to flush.
void flush_nothing(png_structp) {}

// Used only for warnings; errors go to libpng's default handler, which jumps back to png_jmpbuf.
void ignore_message(png_structp, png_const_charp) {}

// Writes the image; false when libpng failed (it jumps back here).
bool write_png(png_structp png, png_infop info, std::string& out, const std::uint8_t* pixels, int width, int height,
               std::size_t stride) {
    // setjmp returns non-zero when libpng jumps back after an error; any bytes already appended
    // are then dropped, because the caller throws.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, &out, append_bytes, flush_nothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 6 of zlib's 0 to 9.
    png_set_compression_level(png, 6);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * stride));
    png_write_end(png, nullptr);
    return true;
}

}  // namespace

std::string encode_png_rgb(const std::uint8_t* pixels, int width, int height, std::size_t stride) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, ignore_message);
    if (!png) throw std::runtime_error("PNG: memoria insufficiente");
    png_infop info = png_create_info_struct(png);
    // A null info struct gives `false` without calling write_png.
    const bool written = info && write_png(png, info, out, pixels, width, height, stride);
    // Frees both structs on every path, including a null `info`.
    png_destroy_write_struct(&png, &info);
    if (!written) throw std::runtime_error("PNG: codifica non riuscita");
    return out;
}

}  // namespace qv
