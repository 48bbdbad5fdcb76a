#pragma once
#include <string>
#include <string_view>

namespace tamsel {

// `bytes` as valid UTF-8: each maximal invalid subsequence becomes U+FFFD, as
// a standard text decoder (the WHATWG UTF-8 decoder) does.
std::string utf8_lossy(std::string_view bytes);

// True when `bytes` is valid UTF-8 as a whole (no overlong form, surrogate or
// code point above U+10FFFF), so that it passes into text unchanged.
bool is_valid_utf8(std::string_view bytes);

}  // namespace tamsel
