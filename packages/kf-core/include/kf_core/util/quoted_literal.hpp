#pragma once
// A text written as a quoted string literal for messages: in double quotes, with a backslash
// before each backslash and double quote, NUL as \0, tab, line feed and carriage return as
// \t, \n and \r, and combining marks and other characters that do not print (controls,
// format characters, separators other than the space, unassigned and private-use code
// points) as \u{...} with the code point in lowercase hexadecimal. Bytes that are no UTF-8
// show as U+FFFD.

#include <string>
#include <string_view>

namespace kf_core::util {

std::string quoted_literal(std::string_view text);

}  // namespace kf_core::util
