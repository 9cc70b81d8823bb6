#pragma once
// The Unicode White_Space property (25 code points) and trimming by it, the one
// definition of "blank" that every part of the application shares.

#include <cstddef>
#include <string_view>

namespace kf_core::util {

bool is_unicode_white_space(char32_t cp);

// Trims leading and trailing White_Space code points from UTF-8 text. Invalid UTF-8
// is never white space, so it is left in place.
std::string_view trim_white_space(std::string_view text);

// True when the text is empty or consists only of White_Space code points.
bool is_blank(std::string_view text);

// Decodes one UTF-8 code point at text[pos]; on success advances pos. Returns nullopt-like
// U+FFFFFFFF (kInvalidCodePoint) for an invalid or truncated sequence and advances pos by one.
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
char32_t decode_utf8(std::string_view text, std::size_t& pos);

bool is_valid_utf8(std::string_view text);

}  // namespace kf_core::util
