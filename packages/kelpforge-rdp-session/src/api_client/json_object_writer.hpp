#pragma once
// Writes one compact JSON object with its members in the order they are added; the
// request bodies of the API client need that order. Values are written by the JSON
// writer, which never fails (invalid UTF-8 becomes U+FFFD).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kf_core/util/json.hpp"

namespace kelpforge_rdp_session::api_client {

class JsonObjectWriter {
 public:
  JsonObjectWriter& value(std::string_view key, const kf_core::util::json::Value& v) {
    return raw(key, kf_core::util::json::dump(v));
  }
  JsonObjectWriter& text(std::string_view key, std::string_view v) {
    return value(key, kf_core::util::json::Value(std::string(v)));
  }
  JsonObjectWriter& number(std::string_view key, std::uint64_t v) {
    return value(key, kf_core::util::json::Value(v));
  }
  // A member whose value is already compact JSON text.
  JsonObjectWriter& raw(std::string_view key, std::string_view json) {
    out_.push_back(first_ ? '{' : ',');
    first_ = false;
    out_ += kf_core::util::json::dump(kf_core::util::json::Value(std::string(key)));
    out_.push_back(':');
    out_ += json;
    return *this;
  }
  // Optional members without a value are left out entirely.
  JsonObjectWriter& optional_text(std::string_view key, const std::optional<std::string_view>& v) {
    return v ? text(key, *v) : *this;
  }
  JsonObjectWriter& optional_number(std::string_view key, const std::optional<std::uint64_t>& v) {
    return v ? number(key, *v) : *this;
  }

  // The object's text; the writer is left empty.
  std::string finish() {
    if (first_) out_.push_back('{');
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

}  // namespace kelpforge_rdp_session::api_client
