#include "kf_core/util/json_number.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace kf_core::util::json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether a number of the JSON grammar is finite as a double.
bool finite_double(std::string_view number) {
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc{}) return ptr == number.data() + number.size();
  if (ec != std::errc::result_out_of_range) return false;
  // Overflow or underflow: told apart by the decimal exponent of the first significant digit.
  std::size_t i = number.front() == '-' ? 1 : 0;
  long exponent = 0;
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i) {
    significant = significant || number[i] != '0';
    if (significant) ++exponent;
  }
  if (i < number.size() && number[i] == '.') {
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      if (significant) continue;
      if (number[i] != '0') significant = true;
      else --exponent;
    }
  }
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) ++i;
    long e = 0;
    for (; i < number.size(); ++i) e = std::min<long>(e * 10 + (number[i] - '0'), 100'000'000);
    exponent += negative ? -e : e;
  }
  return !significant || exponent <= 0;
}

// How far the number grammar reaches from the start of the text: to the end of a whole
// token, or to where the text goes on as no token can.
struct NumberReach {
  std::size_t end;
  bool whole;  // text[0, end) is a whole token
};

NumberReach number_reach(std::string_view text) {
  std::size_t pos = 0;
  const auto digits = [&] {
    const std::size_t from = pos;
    while (pos < text.size() && is_digit(text[pos])) ++pos;
    return pos > from;
  };
  if (pos < text.size() && text[pos] == '-') ++pos;
  if (pos < text.size() && text[pos] == '0') {
    ++pos;
  } else if (!digits()) {
    return {pos, false};
  }
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!digits()) return {pos, false};
  }
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
    if (!digits()) return {pos, false};
  }
  return {pos, true};
}

}  // namespace

std::size_t number_token_length(std::string_view text) {
  const NumberReach reach = number_reach(text);
  if (!reach.whole) return 0;
  // An integer of up to 20 characters is exact or fits a double whatever it reads as.
  const std::string_view token = text.substr(0, reach.end);
  const bool integer = token.find_first_of(".eE") == std::string_view::npos;
  if ((!integer || token.size() > 20) && !finite_double(token)) return 0;
  return token.size();
}

bool begins_number_token(std::string_view text) { return number_reach(text).end == text.size(); }

}  // namespace kf_core::util::json
