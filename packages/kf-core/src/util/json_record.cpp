/*
 * Reads the fields of a record from a JSON value that is an object, keyed by name, or an array,
 * indexed by position. open accepts both shapes and open_object only objects, and a failure comes
 * back as message text. The resulting reader serves find and required, whose pointers lead into
 * the value and copy nothing.
 */
#include "kf_core/util/json_record.hpp"

#include <fmt/format.h>

namespace kf_core::util::json {

std::string missing_field_text(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string not_a_record_text(const Value& value, std::string_view record) {
  return fmt::format("invalid type: {}, expected struct {}", describe(value), record);
}

std::expected<RecordReader, std::string> RecordReader::open(const Value& value, std::string_view record,
                                                            std::size_t field_count) {
  if (value.is_object()) return RecordReader(value);
  if (!value.is_array()) return std::unexpected(not_a_record_text(value, record));
  // Only arrays are measured here: with field_count 3, two elements fail at once, while an object
  // lacking a field fails later, in required.
  if (value.size() < field_count) {
    return std::unexpected(
        fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, field_count));
  }
  if (value.size() > field_count) {
    return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
  }
  return RecordReader(value);
}

std::expected<RecordReader, std::string> RecordReader::open_object(const Value& value, std::string_view record) {
  if (value.is_object()) return RecordReader(value);
  return std::unexpected(not_a_record_text(value, record));
}

const Value* RecordReader::find(std::size_t index, std::string_view name) const {
  if (value_->is_array()) return index < value_->size() ? &(*value_)[index] : nullptr;
  const auto it = value_->find(name);
  return it == value_->end() ? nullptr : &*it;
}

std::expected<const Value*, std::string> RecordReader::required(std::size_t index, std::string_view name) const {
  const Value* member = find(index, name);
  // A member holding JSON null is still found; only an absent one is an error.
  if (!member) return std::unexpected(missing_field_text(name));
  return member;
}

}  // namespace kf_core::util::json
