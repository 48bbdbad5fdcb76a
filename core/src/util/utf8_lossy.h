#pragma once
#include <string>
#include <string_view>

namespace tamsel {

// `bytes` as valid UTF-8: each maximal invalid subsequence becomes U+FFFD, as
// a standard text decoder (the WHATWG UTF-8 decoder) does.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tamsel
