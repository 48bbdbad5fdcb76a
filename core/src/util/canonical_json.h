#pragma once
// Recognising JSON text that is already in the core's written form: the
// compact serialisation of a parsed value (nlohmann's dump()), with no white
// space, the keys of every object in ascending byte order, strings escaped
// exactly as the writer escapes them and numbers as it writes them. Such text
// parses to a value whose serialisation is the text itself, so a reader can
// test it in one pass and pass it on as it is, without building the value: a
// large cached answer costs a scan instead of a parse and a rewrite.
//
// Text in any other form (valid or not) is simply not recognised; the caller
// then parses it the ordinary way.
#include <cstddef>
#include <functional>
#include <string_view>

namespace tamsel::canonical_json {

// Sees each member of the top-level object: its key (unescaped) and the
// exact text of its value.
using TopMember = std::function<void(std::string_view key, std::string_view value)>;

// True when `text` is one JSON value in the written form, nested at most
// `max_depth` arrays and objects deep (no allocation beyond the keys kept
// for the order test).
bool is_written_form(std::string_view text, std::size_t max_depth, const TopMember& on_top_member = {});

}  // namespace tamsel::canonical_json
