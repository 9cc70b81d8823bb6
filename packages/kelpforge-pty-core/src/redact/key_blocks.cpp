#include "kelpforge_pty_core/redact/key_blocks.hpp"

#include <optional>

namespace kelpforge_pty_core::redact {
namespace {

constexpr std::string_view kMarker = "[REDACTED-PRIVATE-KEY]";
constexpr std::string_view kLabel = "PRIVATE KEY-----";
constexpr std::string_view kKeyTypes[] = {"RSA ", "EC ", "DSA ", "OPENSSH ", "ENCRYPTED ", "PGP "};

struct Found {
  std::size_t begin;
  std::size_t end;
};

// The first encapsulation boundary "-----<word> [type ]PRIVATE KEY-----" in text at or
// after `from` (the boundaries of the PRIVATE-KEY rules).
std::optional<Found> find_boundary(std::string_view text, std::size_t from, std::string_view opening) {
  for (std::size_t at = text.find(opening, from); at != std::string_view::npos; at = text.find(opening, at + 1)) {
    std::string_view rest = text.substr(at + opening.size());
    for (std::string_view type : kKeyTypes) {
      if (rest.starts_with(type) && rest.substr(type.size()).starts_with(kLabel)) {
        rest.remove_prefix(type.size());
        break;
      }
    }
    if (rest.starts_with(kLabel)) return Found{at, text.size() - rest.size() + kLabel.size()};
  }
  return std::nullopt;
}

std::optional<Found> find_begin(std::string_view text, std::size_t from) { return find_boundary(text, from, "-----BEGIN "); }
std::optional<Found> find_end(std::string_view text, std::size_t from) { return find_boundary(text, from, "-----END "); }

}  // namespace

std::string mask_key_blocks(std::string_view text, KeyBlockState& state) {
  std::string out;
  out.reserve(text.size());
  if (state.inside) out.append(kMarker);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (state.inside) {
      const auto end = find_end(text, pos);
      if (!end) return out;
      state.inside = false;
      pos = end->end;
      continue;
    }
    const auto begin = find_begin(text, pos);
    if (!begin) break;
    const std::size_t line_end = std::min(text.find('\n', begin->end), text.size());
    if (const auto end = find_end(text.substr(0, line_end), begin->end)) {
      out.append(text.substr(pos, end->end - pos));  // the whole block on one line
      pos = end->end;
      continue;
    }
    out.append(text.substr(pos, begin->begin - pos)).append(kMarker);
    state.inside = true;
    pos = begin->end;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace kelpforge_pty_core::redact
