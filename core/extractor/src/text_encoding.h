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

std::string windows1252_to_utf8(std::string_view bytes);
// Appends one UTF-16 code unit that is not part of a pair; a lone surrogate
// becomes U+FFFD.
void append_utf16_unit(std::string& out, char16_t unit);

}  // namespace qv
