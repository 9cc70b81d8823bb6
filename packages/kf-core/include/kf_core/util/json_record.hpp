#pragma once
// Reading a record (a struct with named fields in a declared order) from JSON: an object
// whose members carry the field names (members it does not name are ignored), or, where
// the record allows it, an array of exactly its field values in declared order. The texts
// follow the typed readers' wording and name the record as "struct {Name}":
//   "invalid type: <found>, expected struct {Name}"
//   "invalid length {n}, expected struct {Name} with {count} elements"   (too short)
//   "invalid length {n}, expected fewer elements in array"               (too long)
//   "missing field `{name}`"

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kf_core/util/json.hpp"

namespace kf_core::util::json {

std::string missing_field_text(std::string_view name);
std::string not_a_record_text(const Value& value, std::string_view record);

class RecordReader {
 public:
  template <class T>
  using Read = std::expected<T, std::string> (*)(const Value&);

  // An object, or an array of exactly field_count values.
  static std::expected<RecordReader, std::string> open(const Value& value, std::string_view record,
                                                       std::size_t field_count);
  // An object only.
  static std::expected<RecordReader, std::string> open_object(const Value& value, std::string_view record);

  // Field number index (0-based, declared order) under its name; nullptr when an object
  // lacks the member. A null member is returned as it is.
  [[nodiscard]] const Value* find(std::size_t index, std::string_view name) const;
  // The field; "missing field `{name}`" when an object lacks it.
  std::expected<const Value*, std::string> required(std::size_t index, std::string_view name) const;

  // A field that must be given (null is a value of the wrong type).
  template <class T>
  std::expected<T, std::string> required(std::size_t index, std::string_view name, Read<T> read) const {
    auto member = required(index, name);
    if (!member) return std::unexpected(member.error());
    return read(**member);
  }
  // Absent or null give none.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::size_t index, std::string_view name, Read<T> read) const {
    const Value* member = find(index, name);
    if (!member || member->is_null()) return std::optional<T>();
    return wrap(read(*member));
  }
  // Absent gives none; null is read (and refused by a reader that takes no null).
  template <class T>
  std::expected<std::optional<T>, std::string> defaulted(std::size_t index, std::string_view name, Read<T> read) const {
    const Value* member = find(index, name);
    if (!member) return std::optional<T>();
    return wrap(read(*member));
  }

 private:
  explicit RecordReader(const Value& value) : value_(&value) {}

  template <class T>
  static std::expected<std::optional<T>, std::string> wrap(std::expected<T, std::string> read) {
    if (!read) return std::unexpected(std::move(read.error()));
    return std::optional<T>(std::move(*read));
  }

  const Value* value_;
};

}  // namespace kf_core::util::json
