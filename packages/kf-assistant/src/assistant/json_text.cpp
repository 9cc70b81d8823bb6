/*
 * Appends JSON values to a string the caller owns, and rewrites the text of numbers. Strings that
 * need no escaping are copied between quotes; the others and all other values go through the
 * serializer, which writes to that same string. json_number_text reads a number and prints it
 * anew, and plain_decimal can spell out the exponent form that this may give.
 */
#include "assistant/json_text.hpp"

#include <charconv>
#include <cstdint>

#include "kf_core/util/json.hpp"

namespace kf_core::assistant::detail {

namespace {

using Json = nlohmann::json;

// Printable ASCII without a quote or a reverse solidus: written as it stands.
bool written_as_is(std::string_view text) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

template <class Integer>
std::string integer_text(Integer value) {
  // A 64-bit integer takes at most 20 characters, sign included, so to_chars has room.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

}  // namespace

JsonTextWriter::JsonTextWriter(std::string& out)
    : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::detail::error_handler_t::replace) {}

void JsonTextWriter::string(std::string_view text) {
  // Plain text skips the Json value, which would hold its own copy of the string.
  if (written_as_is(text)) {
    out_ += '"';
    out_ += text;
    out_ += '"';
    return;
  }
  value(Json(text));
}

void JsonTextWriter::value(const Json& value) { serializer_.dump(value, false, false, 0); }

std::string json_number_text(std::string_view written) {
  const char* first = written.data();
  const char* last = first + written.size();
  if (written.find_first_of(".eE") == std::string_view::npos) {
    // Needs at least one character in written. An integer too large for 64 bits, such as
    // 18446744073709551616, fails here and goes on to the double.
    if (written.front() == '-') {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc{}) return integer_text(value);
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc{}) return integer_text(value);
    }
  }
  double value = 0;
  if (std::from_chars(first, last, value).ec == std::errc{}) return util::json::dump(Json(value));
  return util::json::dump(Json::parse(written, nullptr, false));  // a double that reads as (nearly) zero
}

std::string plain_decimal(std::string_view number) {
  constexpr long kMaxPlaces = 40;
  const std::size_t e = number.find_first_of("eE");
  if (e == std::string_view::npos) return {};
  std::string_view mantissa = number.substr(0, e);
  std::string_view exponent = number.substr(e + 1);
  const bool negative = mantissa.starts_with('-');
  if (negative) mantissa.remove_prefix(1);
  if (exponent.starts_with('+')) exponent.remove_prefix(1);
  long shift = 0;
  const auto [end, ec] = std::from_chars(exponent.data(), exponent.data() + exponent.size(), shift);
  // The exponent must be a number to its last character, and its bound also limits the zeros added
  // below.
  if (ec != std::errc{} || end != exponent.data() + exponent.size() || shift > kMaxPlaces || shift < -kMaxPlaces) return {};
  std::string digits;
  long point = -1;  // places before the decimal point in `digits`
  for (const char c : mantissa) {
    if (c == '.') {
      point = static_cast<long>(digits.size());
    } else if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else {
      return {};
    }
  }
  if (digits.empty()) return {};
  if (point < 0) point = static_cast<long>(digits.size());
  // 4.25e-3 has digits 425 and point 1 - 3 = -2, giving 0.00425; 1.5e+3 has digits 15 and point 4,
  // giving 1500; 1.234e2 has point 3, giving 123.4.
  point += shift;
  std::string out = negative ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= static_cast<long>(digits.size())) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point)).append(".").append(digits, static_cast<std::size_t>(point));
  }
  return out;
}

}  // namespace kf_core::assistant::detail
