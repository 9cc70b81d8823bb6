#pragma once
// UTF-8 decoding by the well-formedness table of the Unicode standard, and the lossy repair
// every part of the application uses: each maximal ill-formed subpart (the longest prefix of
// a well-formed sequence, or else one byte) becomes one U+FFFD. A truncated sequence is thus
// one U+FFFD; an overlong form, a surrogate or a byte that never starts a sequence gives one
// U+FFFD per byte.

#include <cstddef>
#include <string>
#include <string_view>

namespace kf_core::util {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementCharacterUtf8 = "\xEF\xBF\xBD";

struct Utf8Sequence {
  char32_t cp;          // the code point; U+FFFD when !well_formed
  std::size_t length;   // bytes of the sequence, or of the maximal ill-formed subpart (>= 1)
  bool well_formed;
};

// The sequence starting at text[pos]; pos must be < text.size().
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t pos);

// Decodes one code point at text[pos] and advances pos past it. For ill-formed bytes returns
// kInvalidCodePoint and advances pos past the maximal ill-formed subpart (at least one byte).
inline constexpr char32_t kInvalidCodePoint = 0xFFFFFFFF;
char32_t decode_utf8(std::string_view text, std::size_t& pos);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The length of the unfinished UTF-8 sequence that ends the text (0 to 3 bytes): the
// beginning of a well-formed sequence whose last bytes are missing, as a text cut at a byte
// limit ends.
std::size_t unfinished_utf8_tail(std::string_view text);

// Index of the first byte >= 0x80 at or after pos, or text.size(); ASCII runs are skipped
// eight bytes at a time.
std::size_t skip_ascii(std::string_view text, std::size_t pos);

// The text with every maximal ill-formed subpart replaced by U+FFFD; valid text comes back as is.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

}  // namespace kf_core::util
