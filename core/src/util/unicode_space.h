#pragma once
// Unicode white space (the White_Space property): what "blank" and "trimmed"
// mean for source ids and extracted texts.
#include <string_view>

namespace tamsel {

bool is_unicode_whitespace(char32_t cp);

// `text` without the white space at both ends. Bytes that are not valid
// UTF-8 count as text, never as white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// True when `text` is empty or holds nothing but white space.
bool is_blank(std::string_view text);

}  // namespace tamsel
