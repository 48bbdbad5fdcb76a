#pragma once
// Decoding of plain-text documents whose encoding is not declared.
#include <string>
#include <string_view>

namespace qv {

enum class TextEncoding { Utf8, Utf8Bom, Utf16LeBom, Utf16BeBom, Windows1252 };

struct DecodedText {
    std::string text;  // UTF-8, without byte-order mark
    TextEncoding encoding;
};

// UTF-16 with a byte-order mark, UTF-8 with or without one, and otherwise
// (bytes that are not valid UTF-8) Windows-1252.
DecodedText decode_text(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
std::string windows1252_to_utf8(std::string_view bytes);
// Appends the UTF-8 form of `code_point` (an invalid one becomes U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace qv
