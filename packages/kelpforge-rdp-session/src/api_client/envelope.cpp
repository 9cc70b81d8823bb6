#include "kelpforge_rdp_session/api_client/envelope.hpp"

#include <fmt/format.h>

namespace kelpforge_rdp_session::api_client {

namespace {

struct Reason {
  int status;
  std::string_view phrase;
};

// The IANA registry of HTTP status codes (RFC 9110 and its neighbours).
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::string status_text(int status) {
  for (const Reason& reason : kReasons) {
    if (reason.status == status) return fmt::format("{:03} {}", status, reason.phrase);
  }
  return fmt::format("{:03} <unknown status code>", status);
}

namespace detail {

std::optional<std::string> utf8_error(std::string_view text) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto invalid = [](std::size_t index, int length) {
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", length, index);
  };
  const auto incomplete = [](std::size_t index) {
    return fmt::format("incomplete utf-8 byte sequence from index {}", index);
  };
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    int width = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      width = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      width = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return invalid(i, 1);
    }
    // The second byte has the lead's own range; the others are plain continuation bytes.
    if (i + 1 >= n) return incomplete(i);
    if (at(i + 1) < low || at(i + 1) > high) return invalid(i, 1);
    for (int k = 2; k < width; ++k) {
      if (i + static_cast<std::size_t>(k) >= n) return incomplete(i);
      if (!is_continuation(at(i + static_cast<std::size_t>(k)))) return invalid(i, k);
    }
    i += static_cast<std::size_t>(width);
  }
  return std::nullopt;
}

api::SessionError api_failure(std::string text) { return api::SessionError(api::SessionError::Api{std::move(text)}); }

}  // namespace detail

}  // namespace kelpforge_rdp_session::api_client
