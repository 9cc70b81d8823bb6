/*
 * Reads response heads from a stream and parses them into a status and a list of headers. Bytes
 * are collected up to the blank line, then split into lines, and interim answers are passed over
 * until the final head arrives. Whatever follows the head stays unread in the stream for the next
 * reader.
 */
#include <fmt/core.h>

#include "kf_core/net/http.hpp"
#include "kf_core/util/quoted_literal.hpp"
#include "kf_core/util/unicode.hpp"

namespace kf_core::net::http {

namespace {

// One more than 64 KiB. The end of the head is tested before the size, so a head that completes
// exactly at this length is still accepted.
constexpr std::size_t kMaxHeadBytes = 65537;

}  // namespace

// For "HTTP/1.1 200 OK" the first space is at 8, the rest is "200 OK" and the code "200". The
// reason phrase may be absent, but a second space right after the version leaves an empty code,
// which is refused.
std::optional<std::uint16_t> parse_status_line(std::string_view line) {
  const auto first_space = line.find(' ');
  const std::string_view version = line.substr(0, first_space);
  if (version.size() < 5 || !version.starts_with("HTTP/")) return std::nullopt;
  if (first_space == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(first_space + 1);
  std::string_view code = rest.substr(0, rest.find(' '));
  if (!code.empty() && code.front() == '+') code.remove_prefix(1);
  if (code.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : code) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so the value stays below 655360 and cannot overflow.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::expected<ResponseHead, Error> parse_response_head(std::string_view head, std::string_view host) {
  const std::string text = util::to_valid_utf8(head);
  const std::string_view all(text);

  std::size_t pos = 0;
  auto next_line = [&]() -> std::string_view {
    const auto end = all.find("\r\n", pos);
    const std::string_view line = all.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // One past the size marks the end, because the size itself is still a valid start for a last,
    // empty line.
    pos = end == std::string_view::npos ? all.size() + 1 : end + 2;
    return line;
  };

  const std::string_view status_line = next_line();
  const auto status = parse_status_line(status_line);
  if (!status) {
    return std::unexpected(
        Error::InvalidResponse{std::string(host), fmt::format("bad status line: {}", util::quoted_literal(status_line))});
  }

  ResponseHead result{.status = *status, .headers = {}};
  while (pos <= all.size()) {
    const std::string_view line = next_line();
    // Splits at the first colon, so a value such as "a:80" stays whole. Lines without a colon are
    // skipped.
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    result.headers.emplace_back(std::string(util::trim_white_space(line.substr(0, colon))),
                                std::string(util::trim_white_space(line.substr(colon + 1))));
  }
  return result;
}

std::expected<ResponseHead, Error> read_response_head(conn::Stream& stream, std::string_view host) {
  std::string head;
  head.reserve(512);
  for (;;) {
    std::uint8_t byte = 0;
    auto n = stream.read(std::span(&byte, 1));
    if (!n) {
      if (n.error().kind() == error::IoError::Kind::Interrupted) continue;
      return std::unexpected(Error::transport(std::string(host), n.error()));
    }
    if (*n == 0)
      return std::unexpected(Error::InvalidResponse{std::string(host), "connection closed before headers complete"});
    head.push_back(static_cast<char>(byte));
    if (head.ends_with("\r\n\r\n")) break;
    if (head.size() >= kMaxHeadBytes)
      return std::unexpected(Error::InvalidResponse{std::string(host), "response headers exceeded 64 KiB"});
  }
  // Drops the blank line's CR LF CR LF, which the parser does not need.
  head.resize(head.size() - 4);
  return parse_response_head(head, host);
}

std::expected<ResponseHead, Error> read_final_response_head(conn::Stream& stream, std::string_view host) {
  for (int interim = 0;; ++interim) {
    auto head = read_response_head(stream, host);
    if (!head) return head;
    const bool is_interim = head->status >= 100 && head->status < 200 && head->status != 101;
    if (!is_interim) return head;
    // With a limit of 2, two interim answers are passed over and a third is an error.
    if (interim == kMaxInterimResponses)
      return std::unexpected(Error::InvalidResponse{std::string(host), "too many interim responses"});
  }
}

}  // namespace kf_core::net::http
