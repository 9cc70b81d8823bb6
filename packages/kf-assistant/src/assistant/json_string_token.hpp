#pragma once
// Quoted strings in a text that may or may not be JSON: where one ends, and what it says.

#include <cstddef>
#include <string>
#include <string_view>

namespace kf_core::assistant::detail {

// The index just after the closing quote of the string token that opens at `open`, or
// npos when it does not close.
std::size_t string_token_end(std::string_view text, std::size_t open);

// The text of a quoted string token (quotes included) as a reader of it would see it.
// Lenient, since the text around it may be no JSON at all: a surrogate without its pair
// reads as U+FFFD, an escape that JSON does not have stays as written.
std::string decode_string_token(std::string_view token);

}  // namespace kf_core::assistant::detail
