/*
 * Supplies helpers for handling an answer: a status code as text, a check that text is UTF-8, and
 * the making of an API error. status_text looks the code up in a fixed table, while utf8_error
 * walks the text and describes the first bad sequence, if there is one. The functions keep no
 * state between calls.
 */
#include "kelpforge_rdp_session/api_client/envelope.hpp"

#include <fmt/format.h>

#include "kf_core/util/utf8.hpp"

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

// A lead byte of a well-formed sequence of two to four bytes.
bool starts_multibyte(unsigned char byte) { return byte >= 0xC2 && byte <= 0xF4; }

}  // namespace

// A code in the table gives "404 Not Found"; one that is not, such as 299, gives "299 <unknown
// status code>". The number is padded to three digits, so 7 would read "007".
std::string status_text(int status) {
  for (const Reason& reason : kReasons) {
    if (reason.status == status) return fmt::format("{:03} {}", status, reason.phrase);
  }
  return fmt::format("{:03} <unknown status code>", status);
}

namespace detail {

// Returns nullopt for well-formed text, the empty one included. After each good sequence the index
// moves past it and skip_ascii runs again from there. The reported index is a byte offset, not a
// count of characters.
std::optional<std::string> utf8_error(std::string_view text) {
  for (std::size_t i = kf_core::util::skip_ascii(text, 0); i < text.size(); i = kf_core::util::skip_ascii(text, i)) {
    const kf_core::util::Utf8Sequence sequence = kf_core::util::decode_utf8_at(text, i);
    if (sequence.well_formed) {
      i += sequence.length;
      continue;
    }
    // Bytes that start a sequence and run to the end of the text were cut short.
    if (i + sequence.length == text.size() && starts_multibyte(static_cast<unsigned char>(text[i]))) {
      // With 4 bytes of text and a sequence of length 2 at index 2, 2 + 2 reaches the end: a lead
      // byte 0xE2 there is reported as incomplete, whereas 0xFF, which cannot start a sequence,
      // falls through to "invalid".
      return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", sequence.length, i);
  }
  return std::nullopt;
}

// Wraps the text in the Api case, the one without a separate error code.
api::SessionError api_failure(std::string text) { return api::SessionError(api::SessionError::Api{std::move(text)}); }

}  // namespace detail

}  // namespace kelpforge_rdp_session::api_client
