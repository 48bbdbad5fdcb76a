#pragma once
// PNG encoding into memory (no file).
#include <cstdint>
#include <string>

namespace qv {

// Encodes 8-bit RGB rows (`stride` bytes apart) as a PNG; throws on failure.
std::string encode_png_rgb(const std::uint8_t* pixels, int width, int height, std::size_t stride);

}  // namespace qv
