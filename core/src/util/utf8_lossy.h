#pragma once
#include <string>
#include <string_view>

namespace tamsel {

// `bytes` as valid UTF-8: each maximal invalid subsequence becomes U+FFFD, as
// a standard text decoder (the WHATWG UTF-8 decoder) does.
std::string utf8_lossy(std::string_view bytes);

// `text` made valid UTF-8 in place as utf8_lossy does; valid text is left as
// it is, without a copy.
void make_valid_utf8(std::string& text);

}  // namespace tamsel
