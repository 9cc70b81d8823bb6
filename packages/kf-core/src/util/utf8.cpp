/*
 * Decodes, checks, repairs and encodes UTF-8. decode_utf8_at holds the rules for well-formed
 * sequences, and the validating, repairing and tail-finding functions build on it, so they agree
 * on where a bad sequence ends. skip_ascii lets validation and repair pass over ASCII runs in
 * blocks and decode only from the first byte with its high bit set.
 */
#include "kf_core/util/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kf_core::util {
namespace {

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

// Returns how many bytes at the end are the start of a character that more input could complete,
// and 0 otherwise. At most three are examined, since a sequence has at most four. Text ending in
// E2 82 gives 2; with AC added the character is complete and the result is 0. ED A0 also gives 0:
// decoding stops after one byte, so the length differs from back.
std::size_t unfinished_utf8_tail(std::string_view text) {
  const std::size_t look = std::min<std::size_t>(3, text.size());
  for (std::size_t back = 1; back <= look; ++back) {
    const std::size_t at = text.size() - back;
    const auto lead = static_cast<unsigned char>(text[at]);
    if ((lead & 0xC0) == 0x80) continue;  // a continuation byte: the lead is further back
    // A lead byte whose sequence is well formed up to the end of the text, but short.
    const Utf8Sequence seq = decode_utf8_at(text, at);
    return in(lead, 0xC2, 0xF4) && !seq.well_formed && seq.length == back ? back : 0;
  }
  return 0;
}

std::size_t skip_ascii(std::string_view text, std::size_t pos) {
  const std::size_t n = text.size();
#if defined(__SSE2__)
  while (pos + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    // Bit k of the mask is the high bit of byte k, so the lowest set bit gives the first non-ASCII
    // byte.
    if (const int high = _mm_movemask_epi8(v); high != 0) return pos + static_cast<std::size_t>(__builtin_ctz(high));
    pos += 16;
  }
#endif
  while (pos + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + pos, 8);
    if (word & 0x8080808080808080ULL) break;
    pos += 8;
  }
  while (pos < n && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

// pos must be below text.size(), as the first byte is read unchecked. The length is at least 1
// even for malformed input, which is what keeps the callers' loops moving.
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t avail = text.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  char32_t cp;
  if (in(b0, 0xC2, 0xDF)) {
    need = 2, cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // A stray continuation byte, C0, C1 or anything from F5 up cannot start a sequence and is
    // skipped alone.
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= avail) return {kReplacementCharacter, i, false};
    const unsigned char b = s[i];
    const bool good = i == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    // The offending byte is not counted, so it is decoded afresh: E2 82 28 gives one bad sequence
    // of length 2, then an ordinary 28.
    if (!good) return {kReplacementCharacter, i, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need, true};
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  // At the end pos does not move, and the result is the same as for a bad sequence, so callers
  // tell the two apart by checking pos first.
  if (pos >= text.size()) return kInvalidCodePoint;
  const Utf8Sequence seq = decode_utf8_at(text, pos);
  pos += seq.length;
  return seq.well_formed ? seq.cp : kInvalidCodePoint;
}

bool is_valid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while ((pos = skip_ascii(text, pos)) < text.size()) {
    const Utf8Sequence seq = decode_utf8_at(text, pos);
    if (!seq.well_formed) return false;
    pos += seq.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t ascii_end = skip_ascii(text, pos);
    out.append(text.substr(pos, ascii_end - pos));
    pos = ascii_end;
    if (pos >= text.size()) break;
    const Utf8Sequence seq = decode_utf8_at(text, pos);
    // One replacement stands for the whole malformed sequence, not for each of its bytes.
    if (seq.well_formed) out.append(text.substr(pos, seq.length));
    else out.append(kReplacementCharacterUtf8);
    pos += seq.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC takes this branch: 0xE0 | 0x2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace kf_core::util
