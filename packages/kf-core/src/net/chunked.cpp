#include <algorithm>
#include <optional>

#include "kf_core/net/http.hpp"
#include "kf_core/util/hex.hpp"
#include "kf_core/util/unicode.hpp"
#include "net/chunked.hpp"

namespace kf_core::net::detail {

namespace {

// An optional "+" and one or more hexadecimal digits, within 64 bits.
std::optional<std::uint64_t> parse_chunk_size(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return util::hex_number(text);
}

enum class Step { Chunk, Last, NeedMore, Fault };

// Reads the size line at pos. On Chunk, `size` is the chunk size and `data` the offset
// of its first data byte.
Step size_line(std::string_view raw, std::size_t pos, std::uint64_t& size, std::size_t& data, const char** fault) {
  const auto crlf = raw.size() - pos < 2 ? std::string_view::npos : raw.find("\r\n", pos);
  if (crlf == std::string_view::npos) {
    *fault = "truncated chunk size";
    return Step::NeedMore;
  }
  std::string_view line = raw.substr(pos, crlf - pos);
  if (!util::is_valid_utf8(line)) {
    *fault = "non-utf8 chunk size";
    return Step::Fault;
  }
  if (const auto semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
  const auto parsed = parse_chunk_size(util::trim_white_space(line));
  if (!parsed) {
    *fault = "bad chunk size";
    return Step::Fault;
  }
  size = *parsed;
  data = crlf + 2;
  return size == 0 ? Step::Last : Step::Chunk;
}

}  // namespace

}  // namespace kf_core::net::detail

namespace kf_core::net::http {

using detail::Step;

std::expected<std::string, Error> decode_chunked(std::string_view raw, std::string_view host) {
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    std::uint64_t size = 0;
    std::size_t data = 0;
    const char* fault = nullptr;
    switch (detail::size_line(raw, pos, size, data, &fault)) {
      case Step::Last: return out;
      case Step::NeedMore:
      case Step::Fault: return std::unexpected(Error::InvalidResponse{std::string(host), fault});
      case Step::Chunk: break;
    }
    if (size > raw.size() - data)
      return std::unexpected(Error::InvalidResponse{std::string(host), "chunk longer than buffer"});
    out.append(raw.substr(data, static_cast<std::size_t>(size)));
    const std::size_t after = data + static_cast<std::size_t>(size);
    if (raw.size() - after < 2 || raw.substr(after, 2) != "\r\n")
      return std::unexpected(Error::InvalidResponse{std::string(host), "missing CRLF after chunk"});
    pos = after + 2;
  }
}

}  // namespace kf_core::net::http

namespace kf_core::net::detail {

bool chunked_body_complete(std::string_view raw, ChunkedScan& scan) {
  std::size_t& pos = scan.pos;
  for (;;) {
    // Skip what an earlier call has searched for the size line's CRLF already.
    const std::size_t from = std::max(pos, scan.searched > 0 ? scan.searched - 1 : 0);
    if (from >= raw.size() || raw.find("\r\n", from) == std::string_view::npos) {
      scan.searched = std::max(scan.searched, raw.size());
      return false;
    }
    std::uint64_t size = 0;
    std::size_t data = 0;
    const char* fault = nullptr;
    switch (size_line(raw, pos, size, data, &fault)) {
      case Step::Last:
      case Step::Fault: return true;
      case Step::NeedMore: return false;
      case Step::Chunk: break;
    }
    // Data and its CRLF not all here yet: wait for more.
    if (size > raw.size() - data || raw.size() - data - static_cast<std::size_t>(size) < 2) return false;
    const std::size_t after = data + static_cast<std::size_t>(size);
    if (raw.substr(after, 2) != "\r\n") return true;  // the decoder will refuse it
    pos = after + 2;
    scan.searched = pos;
  }
}

}  // namespace kf_core::net::detail
