/*
 * Checks the parts of an HTTP/1.1 request and lays them out as bytes. The builder copies names,
 * values, host and path without escaping, so check_request has to succeed before its output may be
 * sent. Default headers are written only where the caller has not set the same name, whatever its
 * case.
 */
#include <fmt/core.h>

#include "kf_core/net/http.hpp"
#include "kf_core/util/quoted_literal.hpp"
#include "kf_core/util/ascii.hpp"

namespace kf_core::net::http {

namespace {

bool has_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (util::ascii_iequals(n, name)) return true;
  return false;
}

// The characters HTTP allows in a header name. Space, colon and non-ASCII bytes are not among
// them, so a name cannot end early or run into its value.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The length 3 is given because the literal contains a NUL, at which a view built without a length
// would stop.
bool breaks_line(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// The cast matters where char is signed: bytes from 0x80 up would be negative there and count as
// control characters.
bool has_space_or_control(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return true;
  }
  return false;
}

template <class Json>
Request& set_json_body(Request& request, const Json& value) {
  try {
    // Compact output. Invalid UTF-8 inside strings is replaced instead of making dump throw.
    request.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    request.body = std::string();
  }
  request.headers.emplace_back("Content-Type", "application/json");
  return request;
}

}  // namespace

std::string_view method_text(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  // Reached only for a value outside the enumerators.
  return "GET";
}

Request& Request::header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

Request& Request::json_body(const util::json::Value& value) { return set_json_body(*this, value); }
Request& Request::json_body(const util::json::OrderedValue& value) { return set_json_body(*this, value); }

std::string build_request_bytes(const url::Url& url, const Request& request, std::string_view user_agent) {
  std::string out;
  out.reserve(256 + (request.body ? request.body->size() : 0));
  out += fmt::format("{} {} HTTP/1.1\r\n", method_text(request.method), url.path);
  if (!has_header(request.headers, "host")) out += fmt::format("Host: {}\r\n", url.host_header());
  if (!has_header(request.headers, "user-agent")) out += fmt::format("User-Agent: {}\r\n", user_agent);
  if (!has_header(request.headers, "accept")) out += "Accept: */*\r\n";
  // One exchange per connection, which also lets a response without a length end when the server
  // closes.
  out += "Connection: close\r\n";
  for (const auto& [name, value] : request.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // A body that is set but empty still gets "Content-Length: 0"; a request with no body gets no
  // such header.
  if (request.body && !has_header(request.headers, "content-length"))
    out += fmt::format("Content-Length: {}\r\n", request.body->size());
  out += "\r\n";
  if (request.body) out += *request.body;
  return out;
}

// Host and path may hold neither spaces nor controls, since a space would split the request line:
// "GET /a b HTTP/1.1" has four parts instead of three. Header values may contain spaces and tabs,
// but nothing that ends the line.
std::expected<void, Error> check_request(const url::Url& url, const Headers& headers, std::string_view user_agent) {
  if (url.host.empty() || has_space_or_control(url.host))
    return std::unexpected(Error::msg("invalid characters in URL host"));
  if (url.path.empty() || has_space_or_control(url.path))
    return std::unexpected(Error::msg("invalid characters in URL path"));
  if (breaks_line(user_agent)) return std::unexpected(Error::msg("invalid user agent: CR, LF or NUL"));
  for (const auto& [name, value] : headers) {
    bool name_ok = !name.empty();
    for (char c : name) name_ok = name_ok && is_token_char(c);
    if (!name_ok) return std::unexpected(Error::msg(fmt::format("invalid HTTP header name {}", util::quoted_literal(name))));
    if (breaks_line(value))
      return std::unexpected(Error::msg(fmt::format("invalid value for HTTP header {}: CR, LF or NUL", name)));
  }
  return {};
}

}  // namespace kf_core::net::http
