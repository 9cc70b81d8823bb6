#include "kelpforge_pty_core/redact/key_blocks.hpp"

#include <algorithm>
#include <optional>

namespace kelpforge_pty_core::redact {
namespace {

constexpr std::string_view kMarker = "[REDACTED-PRIVATE-KEY]";
constexpr std::string_view kLabel = "PRIVATE KEY-----";
constexpr std::string_view kPgpLabel = "PGP PRIVATE KEY BLOCK-----";
constexpr std::string_view kKeyTypes[] = {"RSA ", "EC ", "DSA ", "OPENSSH ", "ENCRYPTED ", "PGP "};
// A PuTTY key file's private part: the line that counts its lines, the lines, and the
// MAC (or, in the first version of the format, hash) line after them.
constexpr std::string_view kPuttyPrivate = "Private-Lines:";
constexpr std::string_view kPuttyEnds[] = {"Private-MAC:", "Private-Hash:"};

struct Found {
  std::size_t begin;
  std::size_t end;
};

std::optional<Found> earlier(std::optional<Found> a, std::optional<Found> b) {
  if (!a) return b;
  if (!b) return a;
  return b->begin < a->begin ? b : a;
}

std::size_t line_end(std::string_view text, std::size_t from) { return std::min(text.find('\n', from), text.size()); }

// The first encapsulation boundary "-----<word> [type ]PRIVATE KEY-----" or "-----<word>
// PGP PRIVATE KEY BLOCK-----" in text at or after `from` (the boundaries of the
// PRIVATE-KEY rules).
std::optional<Found> find_boundary(std::string_view text, std::size_t from, std::string_view opening) {
  for (std::size_t at = text.find(opening, from); at != std::string_view::npos; at = text.find(opening, at + 1)) {
    std::string_view rest = text.substr(at + opening.size());
    if (rest.starts_with(kPgpLabel)) return Found{at, at + opening.size() + kPgpLabel.size()};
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

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// "Private-Lines:", blanks, a count and nothing else up to the end of its line: the line
// before a PuTTY key's private lines (the field's name alone, as in code, is no such line).
std::optional<Found> find_putty_private(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find(kPuttyPrivate, from); at != std::string_view::npos;
       at = text.find(kPuttyPrivate, at + 1)) {
    std::size_t i = at + kPuttyPrivate.size();
    while (i < text.size() && blank(text[i])) ++i;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i == digits) continue;
    while (i < text.size() && blank(text[i])) ++i;
    if (i == text.size() || text[i] == '\n') return Found{at, i};
  }
  return std::nullopt;
}

// The MAC line that ends a PuTTY key's private part, up to the end of its line.
std::optional<Found> find_putty_end(std::string_view text, std::size_t from) {
  std::optional<Found> first;
  for (std::string_view end : kPuttyEnds) {
    const std::size_t at = text.find(end, from);
    if (at != std::string_view::npos) first = earlier(first, Found{at, line_end(text, at)});
  }
  return first;
}

// A search that remembers its last answer: asked again from a later point, it searches
// again only when that answer lies before the point, so a text with many blocks is read
// once by each search, not once per block.
class Search {
 public:
  using Find = std::optional<Found> (*)(std::string_view, std::size_t);
  Search(std::string_view text, Find find) : text_(text), find_(find) {}

  std::optional<Found> from(std::size_t pos) {
    if (!searched_ || (last_ && last_->begin < pos)) {
      last_ = find_(text_, pos);
      searched_ = true;
    }
    return last_;
  }

 private:
  std::string_view text_;
  Find find_;
  bool searched_ = false;
  std::optional<Found> last_;
};

std::optional<Found> find_pem_begin(std::string_view text, std::size_t from) {
  return find_boundary(text, from, "-----BEGIN ");
}
std::optional<Found> find_pem_end(std::string_view text, std::size_t from) {
  return find_boundary(text, from, "-----END ");
}

// Where key bodies begin (a PEM or PGP begin boundary, or a PuTTY private-lines line) and
// end. The stream only remembers that it is inside a body, not of which kind, so any of
// the ends closes it; none of them occurs inside another kind's body.
struct Searches {
  Search pem_begin, putty_begin, pem_end, putty_end;
  explicit Searches(std::string_view text)
      : pem_begin(text, find_pem_begin),
        putty_begin(text, find_putty_private),
        pem_end(text, find_pem_end),
        putty_end(text, find_putty_end) {}

  std::optional<Found> begin(std::size_t pos) { return earlier(pem_begin.from(pos), putty_begin.from(pos)); }
  std::optional<Found> end(std::size_t pos) { return earlier(pem_end.from(pos), putty_end.from(pos)); }
};

}  // namespace

bool may_hold_key_block(std::string_view text, const KeyBlockState& state) {
  return state.inside || text.find("-----BEGIN ") != std::string_view::npos ||
         text.find(kPuttyPrivate) != std::string_view::npos;
}

std::string mask_key_blocks(std::string_view text, KeyBlockState& state) {
  std::string out;
  out.reserve(text.size());
  if (state.inside) out.append(kMarker);
  Searches search(text);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (state.inside) {
      const auto end = search.end(pos);
      if (!end) return out;
      state.inside = false;
      pos = end->end;
      continue;
    }
    const auto begin = search.begin(pos);
    if (!begin) break;
    // A PEM or PGP block that also ends on its begin line is the rules' to replace; a
    // PuTTY private part never ends on the line that announces it.
    const bool boundary = text.substr(begin->begin).starts_with("-----");
    if (boundary) {
      if (const auto end = find_boundary(text.substr(0, line_end(text, begin->end)), begin->end, "-----END ")) {
        out.append(text.substr(pos, end->end - pos));  // the whole block on one line
        pos = end->end;
        continue;
      }
    }
    out.append(text.substr(pos, begin->begin - pos)).append(kMarker);
    state.inside = true;
    pos = begin->end;
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

}  // namespace kelpforge_pty_core::redact
