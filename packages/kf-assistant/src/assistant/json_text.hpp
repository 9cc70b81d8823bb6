#pragma once
// JSON values appended to a text as util::json::dump writes them: compact, UTF-8 kept as it
// is, invalid UTF-8 replaced. For writers that put a large JSON text together value by value
// instead of building its tree.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kf_core::assistant::detail {

class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out);
  JsonTextWriter(const JsonTextWriter&) = delete;
  JsonTextWriter& operator=(const JsonTextWriter&) = delete;

  // A string, quoted and escaped.
  void string(std::string_view text);
  void value(const nlohmann::json& value);

 private:
  std::string& out_;
  nlohmann::detail::serializer<nlohmann::json> serializer_;
};

// A JSON number as nlohmann reads it (an integer that fits 64 bits as a signed, with a
// minus sign, or unsigned integer, anything else as a double), as util::json::dump writes it.
std::string json_number_text(std::string_view written);

// A number in exponent form (as json_number_text writes a large or small double) written
// out in plain decimal digits, the way a person reads it ("4.111111111111111e+15" reads
// "4111111111111111"); empty when the text has no exponent or its digits would run past
// a few dozen places.
std::string plain_decimal(std::string_view number);

}  // namespace kf_core::assistant::detail
