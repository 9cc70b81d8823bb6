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
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return std::string(digits, end);
}

}  // namespace

JsonTextWriter::JsonTextWriter(std::string& out)
    : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ', nlohmann::detail::error_handler_t::replace) {}

void JsonTextWriter::string(std::string_view text) {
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

}  // namespace kf_core::assistant::detail
