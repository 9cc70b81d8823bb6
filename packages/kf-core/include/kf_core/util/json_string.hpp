#pragma once
// JSON string tokens read straight from text: where one ends, what it says, and whether it is
// written as JSON has it. The one reader for the strict parsers built by hand and for the
// scanners of text that may be no JSON at all.

#include <cstddef>
#include <string>
#include <string_view>

namespace kf_core::util::json {

struct StringToken {
  // The index just after the closing quote; npos when the string does not close.
  std::size_t end;
  // Written as JSON has it: no raw control character, no escape but the nine of JSON, and
  // every \u escape a character or a surrogate pair. A surrogate without its pair is refused
  // here, as by every interoperable reader: it is no character and has no UTF-8 form.
  bool well_formed;
};

// Reads the string token whose opening quote is at text[open]. When `out` is given, the
// token's text is appended to it as a reader would see it, leniently where the token is not
// well formed: a raw control character stays, an escape that JSON does not have stays as
// written, a surrogate without its pair reads as U+FFFD.
StringToken read_string_token(std::string_view text, std::size_t open, std::string* out = nullptr);

}  // namespace kf_core::util::json
