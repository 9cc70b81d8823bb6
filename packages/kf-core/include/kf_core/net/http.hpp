#pragma once
// One-shot HTTP/1.1 over a Stream: the request record and its serialiser, the response
// head reader, the chunked decoder and send().

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kf_core/error.hpp"
#include "kf_core/net/conn.hpp"
#include "kf_core/net/url.hpp"
#include "kf_core/util/json.hpp"

namespace kf_core::net::http {

using error::Error;
using Headers = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post, Put, Patch, Delete };
std::string_view method_text(Method method);  // "GET", "POST", "PUT", "PATCH", "DELETE"

struct Request {
  Method method = Method::Get;
  Headers headers;                  // written in this order after the client's own; names keep their case
  std::optional<std::string> body;  // bytes; absent: no body and no Content-Length

  // Appends (name, value); duplicates are not looked for.
  Request& header(std::string name, std::string value);
  // Sets the body to the value's compact JSON text (members in the value's own order)
  // and appends ("Content-Type", "application/json").
  Request& json_body(const util::json::Value& value);
  Request& json_body(const util::json::OrderedValue& value);
};

struct Response {
  std::uint16_t status = 0;
  Headers headers;   // as received, name and value trimmed
  std::string body;  // bytes, after chunked decoding or Content-Length truncation
};

struct ResponseHead {
  std::uint16_t status = 0;
  Headers headers;
};

// The request head and body: request line, Host (port left out when it is the scheme's
// default), User-Agent, Accept, "Connection: close", the request's headers in order,
// Content-Length when there is a body, blank line, body. Host, User-Agent, Accept and
// Content-Length are left out when the request carries its own (names compared without
// regard to ASCII case).
std::string build_request_bytes(const url::Url& url, const Request& request, std::string_view user_agent);

// Refuses a request that could not be written as meant: a header name that is empty or
// holds a separator or control character, a header value or user agent with CR, LF or
// NUL, a path or host with white space or control characters. Error::Msg naming the
// header (never its value).
std::expected<void, Error> check_request(const url::Url& url, const Headers& headers, std::string_view user_agent);

// Reads the head one byte per read (nothing after it is consumed), at most 65,537 bytes.
std::expected<ResponseHead, Error> read_response_head(conn::Stream& stream, std::string_view host);

// The head of the final response: interim 1xx answers (100 Continue, 103 Early Hints
// and the like) are read and passed over; 101 Switching Protocols is final. At most
// kMaxInterimResponses interim answers, then Error::InvalidResponse {host, "too many
// interim responses"}.
inline constexpr int kMaxInterimResponses = 16;
std::expected<ResponseHead, Error> read_final_response_head(conn::Stream& stream, std::string_view host);

// The head without its final "\r\n\r\n": status line and header lines.
std::expected<ResponseHead, Error> parse_response_head(std::string_view head, std::string_view host);

// "HTTP/<anything>" SP status [SP ...]; the status is an optional "+" and digits, <= 65535.
[[nodiscard]] std::optional<std::uint16_t> parse_status_line(std::string_view line);

// Decodes a chunked body; fails with Error::InvalidResponse {host, "truncated chunk
// size" | "non-utf8 chunk size" | "bad chunk size" | "chunk longer than buffer" |
// "missing CRLF after chunk"}.
std::expected<std::string, Error> decode_chunked(std::string_view raw, std::string_view host);

// Writes the request, reads the head and the body (chunked, Content-Length or until the
// end of the stream), at most body_cap bytes of it.
std::expected<Response, Error> send(conn::Stream& stream, const url::Url& url, const Request& request,
                                    std::string_view user_agent, std::size_t body_cap);

}  // namespace kf_core::net::http
