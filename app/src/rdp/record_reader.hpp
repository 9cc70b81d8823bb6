#pragma once
// Reading an argument record: a JSON object whose members carry the field names (unknown
// members ignored), or a JSON array of exactly the field values in declared order. The
// texts follow the JSON reader's wording and name the record as "struct {Name}".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kelpforge_app_lib::rdp::commands {

class RecordReader {
 public:
  // Refuses a value that is neither an object nor an array of exactly field_count values.
  static std::expected<RecordReader, std::string> open(const nlohmann::json& value, std::string_view record,
                                                       std::size_t field_count);

  // Field number index (0-based, declared order) under its name.
  std::expected<std::string, std::string> string(std::size_t index, std::string_view name) const;
  // Absent or null give none.
  std::expected<std::optional<std::string>, std::string> optional_string(std::size_t index,
                                                                         std::string_view name) const;
  std::expected<std::optional<std::uint64_t>, std::string> optional_u64(std::size_t index,
                                                                        std::string_view name) const;

 private:
  RecordReader(const nlohmann::json& value) : value_(value) {}
  // The member, or nullptr when an object lacks it.
  const nlohmann::json* find(std::size_t index, std::string_view name) const;

  const nlohmann::json& value_;
};

}  // namespace kelpforge_app_lib::rdp::commands
