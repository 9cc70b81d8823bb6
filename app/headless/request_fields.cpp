/*
 * Checks the members of a request and turns them into the types the backend takes.
 * Session::invoke() runs these readers one after another and answers the first error text it gets,
 * before any work is posted. A default stands in only for an absent member, not for one of the
 * wrong type.
 */
#include "request_fields.hpp"

#include "kf_core/util/base64.hpp"

namespace kelpforge_headless {

using kf_core::util::json::Value;

// A member that is present but no string, null included, is an error even when there is a
// fallback.
std::expected<std::string, std::string> string_member(const Value& request, const char* key,
                                                      std::optional<std::string> fallback) {
  auto it = request.find(key);
  if (it == request.end()) {
    if (fallback) return *fallback;
    return std::unexpected("missing \"" + std::string(key) + "\"");
  }
  if (!it->is_string()) return std::unexpected("\"" + std::string(key) + "\" must be a string");
  return it->get<std::string>();
}

std::expected<kf_webview::Origin, std::string> read_origin(const Value& request) {
  bool top = true;
  if (auto it = request.find("top_frame"); it != request.end()) {
    if (!it->is_boolean()) return std::unexpected(std::string("\"top_frame\" must be a boolean"));
    top = it->get<bool>();
  }
  auto it = request.find("origin");
  if (it == request.end()) return kf_webview::Origin::local({}, top);
  if (!it->is_string()) return std::unexpected(std::string("\"origin\" must be a string"));
  const auto origin = it->get<std::string>();
  if (origin == "local") return kf_webview::Origin::local({}, top);
  // The prefix has 7 characters, so "remote:abc" gives "abc"; the rest is passed on unchecked.
  if (origin.starts_with("remote:")) return kf_webview::Origin::remote(origin.substr(7), top);
  return std::unexpected("unknown origin " + origin);
}

std::expected<kf_webview::Payload, std::string> read_payload(const Value& request) {
  kf_webview::Payload payload = Value::object();
  // Bytes win when both members are present, and "args" is then not looked at. Bad Base64 is an
  // error and does not fall back to "args".
  if (auto bytes = request.find("bytes_b64"); bytes != request.end()) {
    if (!bytes->is_string()) return std::unexpected(std::string("\"bytes_b64\" must be a string"));
    auto decoded = kf_core::util::base64_decode(bytes->get<std::string>());
    if (!decoded) return std::unexpected("\"bytes_b64\" is not Base64: " + decoded.error().message());
    payload = std::move(*decoded);
  } else if (auto args = request.find("args"); args != request.end()) {
    payload = *args;
  }
  return payload;
}

}  // namespace kelpforge_headless
