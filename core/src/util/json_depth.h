#pragma once
#include <string_view>

namespace tamsel {

// The deepest nesting of arrays and objects in a JSON text, counting brackets
// outside strings. The JSON parser itself does not bound nesting, and a deep
// value would be costly to handle further on: readers of outside JSON test
// this first.
int json_nesting_depth(std::string_view text);

}  // namespace tamsel
