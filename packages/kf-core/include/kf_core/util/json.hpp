#pragma once
// Strict JSON reading on top of nlohmann::json: duplicate object members are refused,
// nesting depth is capped, and typed readers check integer ranges exactly and never
// take a float where an integer is asked. Writing never throws on invalid UTF-8
// (invalid bytes become U+FFFD).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kf_core::util::json {

using Value = nlohmann::json;
using OrderedValue = nlohmann::ordered_json;

inline constexpr std::size_t kDefaultMaxDepth = 128;

// Parses one JSON text. Errors are human-readable descriptions such as
// "duplicate field `name`", "nesting deeper than 128 levels" or the parser's own
// "syntax error at byte 12: ..." text.
std::expected<Value, std::string> parse_strict(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);
std::expected<OrderedValue, std::string> parse_strict_ordered(std::string_view text,
                                                              std::size_t max_depth = kDefaultMaxDepth);

// Typed readers. Their error texts describe the mismatch in one fixed form:
//   "invalid type: <what was found>, expected <what was asked>"
//   "invalid value: integer `<n>`, expected <what was asked>"
// where <what was found> is one of: null, boolean `true`, integer `5`, floating point `1.5`,
// string "abc", sequence, map; and <what was asked> is "a string", "u32", "u64", "i32",
// "i64", "a boolean", "a sequence", "a map".
std::expected<std::string, std::string> read_string(const Value& v);
std::expected<bool, std::string> read_bool(const Value& v);
std::expected<std::uint32_t, std::string> read_u32(const Value& v);
std::expected<std::uint64_t, std::string> read_u64(const Value& v);
std::expected<std::int32_t, std::string> read_i32(const Value& v);
std::expected<std::int64_t, std::string> read_i64(const Value& v);
// A byte string: an array of numbers 0-255, or a JSON string whose bytes are taken as they are.
std::expected<std::vector<std::uint8_t>, std::string> read_bytes(const Value& v);

// "<found>" part of the texts above, for callers that build their own mismatch message.
std::string describe(const Value& v);

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD, never thrown.
std::string dump(const Value& v);
std::string dump(const OrderedValue& v);
// Pretty JSON with the given indent.
std::string dump_pretty(const Value& v, int indent = 2);
std::string dump_pretty(const OrderedValue& v, int indent = 2);

}  // namespace kf_core::util::json
