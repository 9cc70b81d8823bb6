/*
 * Turns bytes into Base64 text and back, in the standard alphabet with padding required and in the
 * URL-safe one with padding refused. The entry points at the end only choose an alphabet or table
 * and a padding rule; the shared encode and decode do the work. Decoding is strict: it yields
 * either the whole result or one Base64Error for the first fault met in a fixed order of checks,
 * and whitespace counts as an invalid byte. The decode tables are computed from the alphabets the
 * encoder indexes, so both directions agree.
 */
#include "kf_core/util/base64.hpp"

#include <array>

#include <fmt/format.h>

#include "util/text_bytes.hpp"

namespace kf_core::util {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafeAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each symbol to its position in the alphabet and all other bytes to kInvalid. That includes
// '=', so decode has to test for padding before it looks a byte up.
constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardTable = make_table(kStandardAlphabet);
constexpr DecodeTable kUrlSafeTable = make_table(kUrlSafeAlphabet);

enum class Padding { Required, Forbidden };

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, Padding padding) {
  const std::size_t whole = in.size() / 3;
  const std::size_t rest = in.size() - whole * 3;
  // One leftover byte needs two symbols and two need three; required padding fills the group to
  // four. The single byte "f" becomes "Zg==" or, unpadded, "Zg".
  const std::size_t tail = rest == 0 ? 0 : (padding == Padding::Required ? 4 : rest + 1);
  std::string out(whole * 4 + tail, '\0');
  char* o = out.data();
  const std::uint8_t* p = in.data();
  for (std::size_t g = 0; g < whole; ++g, p += 3, o += 4) {
    const std::uint32_t n = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    o[0] = alphabet[(n >> 18) & 0x3F];
    o[1] = alphabet[(n >> 12) & 0x3F];
    o[2] = alphabet[(n >> 6) & 0x3F];
    o[3] = alphabet[n & 0x3F];
  }
  // With nothing left over, p is at the end of the input and must not be read.
  if (rest == 0) return out;
  std::uint32_t n = std::uint32_t{p[0]} << 16;
  if (rest == 2) n |= std::uint32_t{p[1]} << 8;
  o[0] = alphabet[(n >> 18) & 0x3F];
  o[1] = alphabet[(n >> 12) & 0x3F];
  if (rest == 2) o[2] = alphabet[(n >> 6) & 0x3F];
  if (padding == Padding::Required) {
    if (rest == 1) o[2] = kPad;
    o[3] = kPad;
  }
  return out;
}

std::unexpected<Base64Error> invalid_byte(std::size_t offset, char byte) {
  return std::unexpected<Base64Error>(Base64Error::InvalidByte{offset, static_cast<std::uint8_t>(byte)});
}

// Decodes in the order that decides which fault is reported when a text has several:
// a stray last byte first, then the leading complete groups of four from left to right,
// then the final group (padding placement, length, padding rule, unused low bits).
std::expected<std::vector<std::uint8_t>, Base64Error> decode(std::string_view in, const DecodeTable& table,
                                                             Padding padding) {
  std::vector<std::uint8_t> out;
  if (in.empty()) return out;

  const std::size_t rem = in.size() % 4;
  // A remainder of one can never decode. A foreign last byte is blamed first, so "AAAA" plus a
  // newline reports offset 4; a valid symbol goes on to fail as InvalidLength, and '=' as
  // InvalidByte.
  if (rem == 1) {
    const char last = in.back();
    if (last != kPad && table[static_cast<unsigned char>(last)] == kInvalid) return invalid_byte(in.size() - 1, last);
  }

  // The final group (one to four symbols) may hold padding; every group before it is plain.
  const std::size_t head = in.size() - (rem == 0 ? 4 : rem);
  out.resize(head / 4 * 3);
  // Leaves room for the final group's one to three bytes, so the push_back calls below need no
  // reallocation.
  out.reserve(head / 4 * 3 + 3);
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < head; i += 4, o += 3) {
    const std::uint8_t a = table[static_cast<unsigned char>(in[i])];
    const std::uint8_t b = table[static_cast<unsigned char>(in[i + 1])];
    const std::uint8_t c = table[static_cast<unsigned char>(in[i + 2])];
    const std::uint8_t d = table[static_cast<unsigned char>(in[i + 3])];
    if ((a | b | c | d) & 0x80) {  // kInvalid is the only value with the high bit set
      // The combined test shows only that one of the four is bad; this finds the leftmost. A '='
      // this early ends up here too.
      for (std::size_t k = 0; k < 4; ++k) {
        if (table[static_cast<unsigned char>(in[i + k])] == kInvalid) return invalid_byte(i + k, in[i + k]);
      }
    }
    const std::uint32_t n = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    o[0] = static_cast<std::uint8_t>(n >> 16);
    o[1] = static_cast<std::uint8_t>(n >> 8);
    o[2] = static_cast<std::uint8_t>(n);
  }

  std::array<std::uint8_t, 4> symbols{};
  std::size_t symbol_count = 0;
  std::size_t pad_count = 0;
  std::size_t first_pad = 0;
  char last_symbol = 0;
  for (std::size_t k = 0; head + k < in.size(); ++k) {
    const char c = in[head + k];
    if (c == kPad) {
      // A byte needs at least two symbols, so padding cannot start sooner.
      if (k < 2) return invalid_byte(head + k, c);
      if (pad_count == 0) first_pad = k;
      ++pad_count;
      continue;
    }
    // A symbol after padding puts the blame on the first '=', not on the symbol: "AA=A" reports
    // offset 2.
    if (pad_count > 0) return invalid_byte(head + first_pad, kPad);
    const std::uint8_t v = table[static_cast<unsigned char>(c)];
    if (v == kInvalid) return invalid_byte(head + k, c);
    symbols[symbol_count++] = v;
    last_symbol = c;
  }

  // A lone symbol carries six bits, too few for a byte.
  if (symbol_count < 2) {
    return std::unexpected<Base64Error>(Base64Error::InvalidLength{head + symbol_count});
  }
  // "AA==" and "AAA=" pass, while "AA" and "AA=" are refused.
  if (padding == Padding::Required && (symbol_count + pad_count) % 4 != 0) {
    return std::unexpected<Base64Error>(Base64Error::InvalidPadding{});
  }
  if (padding == Padding::Forbidden && pad_count > 0) {
    return std::unexpected<Base64Error>(Base64Error::InvalidPadding{});
  }

  const std::size_t byte_count = symbol_count * 6 / 8;
  // Packs the symbols from the top bit down. Absent ones stay zero, so they cannot trip the check
  // of unused bits.
  const std::uint32_t bits = (std::uint32_t{symbols[0]} << 26) | (std::uint32_t{symbols[1]} << 20) |
                             (std::uint32_t{symbols[2]} << 14) | (std::uint32_t{symbols[3]} << 8);
  // Covers every bit below the decoded bytes. "Zg" gives the byte 0x66 with four zero bits left
  // over; "Zh" leaves 0001 and is refused, so no two texts decode to the same bytes under one
  // padding rule.
  const std::uint32_t unused = ~std::uint32_t{0} >> (byte_count * 8);
  if ((bits & unused) != 0) {
    return std::unexpected<Base64Error>(
        Base64Error::InvalidLastSymbol{head + symbol_count - 1, static_cast<std::uint8_t>(last_symbol)});
  }
  for (std::size_t b = 0; b < byte_count; ++b) out.push_back(static_cast<std::uint8_t>(bits >> (24 - 8 * b)));
  return out;
}

}  // namespace

namespace {

// The offending byte is printed as a number: a newline at offset 4 reads "Invalid symbol 10,
// offset 4."
struct Base64Message {
  std::string operator()(const Base64Error::InvalidByte& e) const {
    return fmt::format("Invalid symbol {}, offset {}.", e.byte, e.offset);
  }
  std::string operator()(const Base64Error::InvalidLength& e) const {
    return fmt::format("Invalid input length: {}", e.length);
  }
  std::string operator()(const Base64Error::InvalidLastSymbol& e) const {
    return fmt::format("Invalid last symbol {}, offset {}.", e.byte, e.offset);
  }
  std::string operator()(const Base64Error::InvalidPadding&) const { return "Invalid padding"; }
};

}  // namespace

std::string Base64Error::message() const { return std::visit(Base64Message{}, value_); }

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kStandardAlphabet, Padding::Required);
}

std::string base64_encode(std::string_view bytes) { return base64_encode(detail::as_bytes(bytes)); }

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  return decode(text, kStandardTable, Padding::Required);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlSafeAlphabet, Padding::Forbidden);
}

std::string base64url_encode(std::string_view bytes) { return base64url_encode(detail::as_bytes(bytes)); }

// Refuses '+', '/' and any '=', so padded standard text does not pass here.
std::expected<std::vector<std::uint8_t>, Base64Error> base64url_decode(std::string_view text) {
  return decode(text, kUrlSafeTable, Padding::Forbidden);
}

}  // namespace kf_core::util
