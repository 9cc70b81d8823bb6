#include <algorithm>
#include <optional>

#include "kf_core/net/http.hpp"
#include "kf_core/util/unicode.hpp"
#include "kf_core/util/wipe.hpp"
#include "net/chunked.hpp"
#include "kf_core/util/ascii.hpp"

namespace kf_core::net::http {

namespace {

using error::IoError;

constexpr std::size_t kReadChunk = 16384;

// The first Content-Length only: trimmed, an optional "+", decimal, within 64 bits.
std::optional<std::uint64_t> content_length(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!util::ascii_iequals(name, "content-length")) continue;
    std::string_view text = util::trim_white_space(value);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
      n = n * 10 + digit;
    }
    return n;
  }
  return std::nullopt;
}

bool is_chunked(const Headers& headers) {
  for (const auto& [name, value] : headers)
    if (util::ascii_iequals(name, "transfer-encoding") && util::ascii_lower(value).find("chunked") != std::string::npos)
      return true;
  return false;
}

}  // namespace

std::expected<Response, Error> send(conn::Stream& stream, const url::Url& url, const Request& request,
                                    std::string_view user_agent, std::size_t body_cap) {
  if (auto ok = check_request(url, request.headers, user_agent); !ok) return std::unexpected(ok.error());

  {
    // The head carries the caller's credentials: wiped once written.
    std::string bytes = build_request_bytes(url, request, user_agent);
    auto w = stream.write_all(bytes);
    util::wipe(bytes);
    if (!w) return std::unexpected(Error::transport(url.host, w.error()));
    if (auto f = stream.flush(); !f) return std::unexpected(Error::transport(url.host, f.error()));
  }

  auto head = read_final_response_head(stream, url.host);
  if (!head) return std::unexpected(head.error());

  const bool chunked = is_chunked(head->headers);
  const std::optional<std::uint64_t> length = chunked ? std::nullopt : content_length(head->headers);
  // A response that cannot carry a body: nothing to wait for. Interim 1xx answers were
  // passed over, so 101 is the only 1xx here.
  const bool bodiless = head->status == 204 || head->status == 304 || head->status == 101;

  // Reading stops at the end of the stream, at the cap, at Content-Length bytes, or at
  // the last chunk: a server that keeps the connection open does not hold us up.
  std::string raw;
  std::size_t want = body_cap;
  if (length) want = static_cast<std::size_t>(std::min<std::uint64_t>(*length, body_cap));
  if (bodiless) want = 0;
  detail::ChunkedScan scan;
  bool ended = false;
  while (raw.size() < want) {
    const std::size_t n_max = std::min(kReadChunk, want - raw.size());
    const std::size_t old = raw.size();
    // Grown by doubling but never past what may be kept: the body costs at most its cap.
    if (raw.capacity() < old + n_max) raw.reserve(std::min(want, std::max(old + n_max, 2 * raw.capacity())));
    raw.resize(old + n_max);
    auto n = stream.read(std::span(reinterpret_cast<std::uint8_t*>(raw.data()) + old, n_max));
    if (!n) {
      raw.resize(old);
      if (n.error().kind() == IoError::Kind::Interrupted) continue;
      if (n.error().kind() == IoError::Kind::UnexpectedEof) {
        ended = true;
        break;
      }
      return std::unexpected(Error::transport("response body", n.error()));
    }
    raw.resize(old + *n);
    if (*n == 0) {
      ended = true;
      break;
    }
    if (chunked && detail::chunked_body_complete(raw, scan)) break;
  }

  Response response{.status = head->status, .headers = std::move(head->headers), .body = {}};
  if (chunked) {
    auto body = decode_chunked(raw, url.host);
    if (!body) return std::unexpected(body.error());
    response.body = std::move(*body);
  } else {
    if (length && ended && raw.size() < want)
      return std::unexpected(Error::InvalidResponse{url.host, "response body truncated"});
    response.body = std::move(raw);
  }
  return response;
}

}  // namespace kf_core::net::http
