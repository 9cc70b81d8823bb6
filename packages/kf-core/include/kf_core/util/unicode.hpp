#pragma once
// The Unicode White_Space property (25 code points) and trimming by it, the one
// definition of "blank" that every part of the application shares.

#include <cstddef>
#include <string_view>

#include "kf_core/util/utf8.hpp"

namespace kf_core::util {

[[nodiscard]] bool is_unicode_white_space(char32_t cp);

// Trims leading and trailing White_Space code points from UTF-8 text. Invalid UTF-8
// is never white space, so it is left in place.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty or consists only of White_Space code points.
[[nodiscard]] bool is_blank(std::string_view text);

}  // namespace kf_core::util
