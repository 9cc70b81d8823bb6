/*
 * Decodes a JSON string literal in one forward pass, tolerating malformed content.
 * read_string_token copies plain runs whole, as found by plain_run_end, and handles the single
 * byte that stopped each run: closing quote, raw control character or backslash. Malformed parts
 * clear a flag but do not stop the scan, so the end of the token is still found; only text that
 * runs out gives kNone.
 */
#include "kf_core/util/json_string.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kf_core/util/hex.hpp"
#include "kf_core/util/utf8.hpp"

namespace kf_core::util::json {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// The first '"', '\\' or control character at or after `at`, or text.size(); sixteen (or
// eight) bytes at a time while none of them is one.
std::size_t plain_run_end(std::string_view text, std::size_t at) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (text.size() - at >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    // The unsigned minimum with 0x1F equals the byte itself exactly when the byte is at most 0x1F,
    // so bytes from 0x80 up are not taken for control characters.
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);
    const __m128i special = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), control);
    if (const int mask = _mm_movemask_epi8(special); mask != 0) return at + static_cast<std::size_t>(__builtin_ctz(mask));
    at += 16;
  }
#endif
  while (text.size() - at >= 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + at, 8);
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    const std::uint64_t quote = w ^ (kOnes * '"'), slash = w ^ (kOnes * '\\');
    const std::uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | (w - kOnes * 0x20);
    // Subtracting makes the high bit of a matching byte 1: 0x0A - 0x20 gives 0xEA, while 'A' gives
    // 0x21. ~w drops bytes that had that bit already. A borrow can mark a byte wrongly only next
    // to a real match, so the loop just breaks and the bytewise scan below finds the exact place.
    if (special & ~w & kHigh) break;
    at += 8;
  }
  while (at < text.size() && text[at] != '"' && text[at] != '\\' && static_cast<unsigned char>(text[at]) >= 0x20) ++at;
  return at;
}

// Four hex digits at text[at], or nothing.
std::optional<char32_t> hex4(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 4) return std::nullopt;
  const auto v = hex_number(text.substr(at, 4));
  if (!v) return std::nullopt;
  return static_cast<char32_t>(*v);
}

bool is_high_surrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// The character of one-letter escape, or 0 for a letter JSON has no escape for.
char short_escape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return 0;
  }
}

}  // namespace

// open is the index of the opening quote and must lie inside text, or the size subtractions in
// plain_run_end would wrap. With a null out the token is only measured and checked. When the text
// runs out, out keeps what was decoded so far.
StringToken read_string_token(std::string_view text, std::size_t open, std::string* out) {
  bool well_formed = true;
  std::size_t i = open + 1;
  for (;;) {
    const std::size_t run = i;
    i = plain_run_end(text, i);
    if (out) out->append(text.substr(run, i - run));
    if (i == text.size()) return {kNone, false};
    const char c = text[i];
    if (c == '"') return {i + 1, well_formed};
    if (c != '\\') {  // a raw control character
      well_formed = false;
      if (out) out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 == text.size()) return {kNone, false};
    const char letter = text[i + 1];
    i += 2;
    if (const char plain = short_escape(letter); plain != 0) {
      if (out) out->push_back(plain);
      continue;
    }
    // An unknown escape is kept as written: \q yields a backslash and q.
    if (letter != 'u') {
      well_formed = false;
      if (out) {
        out->push_back('\\');
        out->push_back(letter);
      }
      continue;
    }
    // On failure i stays just behind the u, so what follows is read as ordinary content and a
    // closing quote among it still ends the string.
    const auto unit = hex4(text, i);
    if (!unit) {
      well_formed = false;
      if (out) out->append("\\u");
      continue;
    }
    i += 4;
    char32_t cp = *unit;
    if (is_high_surrogate(cp)) {
      const auto low = text.substr(i, 2) == "\\u" ? hex4(text, i + 2) : std::nullopt;
      if (low && is_low_surrogate(*low)) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
        i += 6;
      } else {
        cp = kReplacementCharacter;
        well_formed = false;
      }
    } else if (is_low_surrogate(cp)) {
      cp = kReplacementCharacter;
      well_formed = false;
    }
    if (out) append_utf8(*out, cp);
  }
}

}  // namespace kf_core::util::json
