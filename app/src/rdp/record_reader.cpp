/*
 * Reads a record's fields by name from a JSON object or by position from an array. open() settles
 * the shape once, which lets find() index an array without a bounds check, and the typed readers
 * build on find(). A reader keeps a reference to the value, so the value must outlive it.
 */
#include "rdp/record_reader.hpp"

#include <fmt/format.h>

#include "kf_core/util/json.hpp"

namespace kelpforge_app_lib::rdp::commands {

namespace json = kf_core::util::json;

std::expected<RecordReader, std::string> RecordReader::open(const nlohmann::json& value, std::string_view record,
                                                            std::size_t field_count) {
  if (value.is_object()) return RecordReader(value);
  if (!value.is_array()) {
    return std::unexpected(fmt::format("invalid type: {}, expected struct {}", json::describe(value), record));
  }
  // Too few and too many values get different texts: for 4 fields, 3 values are told the struct
  // and its 4 elements, 5 values only that fewer were expected.
  if (value.size() < field_count) {
    return std::unexpected(
        fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, field_count));
  }
  if (value.size() > field_count) {
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  }
  return RecordReader(value);
}

const nlohmann::json* RecordReader::find(std::size_t index, std::string_view name) const {
  // In range as long as index is below the field_count given to open().
  if (value_.is_array()) return &value_[index];
  auto it = value_.find(name);
  return it == value_.end() ? nullptr : &*it;
}

std::expected<std::string, std::string> RecordReader::string(std::size_t index, std::string_view name) const {
  const nlohmann::json* member = find(index, name);
  // Only an object can get here; a null member counts as present and goes to read_string.
  if (!member) return std::unexpected(fmt::format("missing field `{}`", name));
  return json::read_string(*member);
}

std::expected<std::optional<std::string>, std::string> RecordReader::optional_string(std::size_t index,
                                                                                     std::string_view name) const {
  const nlohmann::json* member = find(index, name);
  // Null lets an array leave a field out without shifting the ones after it.
  if (!member || member->is_null()) return std::optional<std::string>();
  auto text = json::read_string(*member);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<std::uint64_t>, std::string> RecordReader::optional_u64(std::size_t index,
                                                                                    std::string_view name) const {
  const nlohmann::json* member = find(index, name);
  if (!member || member->is_null()) return std::optional<std::uint64_t>();
  auto number = json::read_u64(*member);
  if (!number) return std::unexpected(number.error());
  return std::optional<std::uint64_t>(*number);
}

}  // namespace kelpforge_app_lib::rdp::commands
