/*
 * Reads typed values out of parsed JSON without coercing between types, and words the errors for
 * those that do not fit. A wrong JSON type and a number out of range give different messages, and
 * both name what was expected. The integer readers share one template, which read_bytes also
 * reaches through read_u32 for its elements.
 */
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kf_core/util/json.hpp"
#include "kf_core/util/quoted_literal.hpp"

namespace kf_core::util::json {

namespace {

// NaN and the infinities are handled first, so that the ".0" below is added to finite numbers
// only.
std::string describe_float(double value) {
  if (std::isnan(value)) return "floating point `NaN`";
  if (std::isinf(value)) return value > 0 ? "floating point `inf`" : "floating point `-inf`";
  std::string text = fmt::format("{}", value);
  // A whole number formats without a point, so 1.0 comes out as "1" and would look like an integer
  // in the message; it becomes "1.0". Text with an exponent, such as "1e+20", is left alone.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return fmt::format("floating point `{}`", text);
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

template <class Int>
std::string invalid_value(Int value, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", value, expected);
}

// Reads an integer of type T; a JSON integer outside T's range is an invalid value, any
// other JSON type (floating point included, even 1.0) an invalid type.
template <class T>
std::expected<T, std::string> read_integer(const Value& v, std::string_view expected) {
  using Limits = std::numeric_limits<T>;
  // Must come before the is_number_integer test, which nlohmann also answers with true for
  // unsigned numbers. Read as signed there, a value above the int64 maximum would turn negative.
  if (v.is_number_unsigned()) {
    const auto value = v.get<Value::number_unsigned_t>();
    if (value > static_cast<std::uint64_t>(Limits::max())) return std::unexpected(invalid_value(value, expected));
    return static_cast<T>(value);
  }
  // The parser stores negative integers this way, but a Value built in code from a signed integer
  // can also hold zero or more here, so both signs are checked.
  if (v.is_number_integer()) {
    const auto value = v.get<Value::number_integer_t>();
    if (value < 0) {
      // For an unsigned T every negative value is out of range, and comparing with its minimum is
      // left out at compile time. For i32, -2147483648 passes and -2147483649 is refused.
      if constexpr (!Limits::is_signed) {
        return std::unexpected(invalid_value(value, expected));
      } else if (value < static_cast<std::int64_t>(Limits::min())) {
        return std::unexpected(invalid_value(value, expected));
      }
    } else if (static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(Limits::max())) {
      // The value is known not to be negative here, so both sides can be compared as uint64
      // without changing either.
      return std::unexpected(invalid_value(value, expected));
    }
    return static_cast<T>(value);
  }
  return std::unexpected(invalid_type(v, expected));
}

}  // namespace

// Scalars are described with their value, arrays and objects by kind alone, which keeps messages
// short for large containers.
std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<Value::number_integer_t>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<Value::number_unsigned_t>());
    case Value::value_t::number_float: return describe_float(v.get<double>());
    case Value::value_t::string: return "string " + quoted_literal(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    case Value::value_t::binary: return "byte array";
    case Value::value_t::discarded: return "discarded value";
  }
  // Reached only if type() matches none of the enumerators.
  return "unknown value";
}

std::expected<std::string, std::string> read_string(const Value& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get_ref<const std::string&>();
}

std::expected<bool, std::string> read_bool(const Value& v) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

std::expected<std::uint32_t, std::string> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
std::expected<std::uint64_t, std::string> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }
std::expected<std::int32_t, std::string> read_i32(const Value& v) { return read_integer<std::int32_t>(v, "i32"); }
std::expected<std::int64_t, std::string> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }

// Accepts a string, whose bytes are taken unchanged, or an array of integers from 0 to 255. The
// first element that does not fit ends the read, and the bytes gathered so far are dropped.
std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const Value& v) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    return std::vector<std::uint8_t>(s.begin(), s.end());
  }
  if (!v.is_array()) return std::unexpected("invalid type: " + describe(v) + ", expected a byte sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto n = read_u32(item);
    if (!n) return std::unexpected(n.error());
    // The range is narrowed in two steps, so the message depends on the element: 256 gets here and
    // is reported against u8, while -1 has already failed in read_u32 and is reported against u32.
    if (*n > 255) return std::unexpected("invalid value: integer `" + std::to_string(*n) + "`, expected u8");
    out.push_back(static_cast<std::uint8_t>(*n));
  }
  return out;
}

}  // namespace kf_core::util::json
