#include "text/terminal_escapes.hpp"

#include <algorithm>
#include <cstring>

namespace kelpforge_pty_core::text {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

enum class Kind { None, Csi, String, Other };

struct Introducer {
  Kind kind = Kind::None;
  std::size_t length = 0;
};

bool in(unsigned char c, unsigned char lo, unsigned char hi) { return c >= lo && c <= hi; }

// The introducer at text[pos], if any. C1 controls are two bytes in UTF-8: 0xC2 0x80-0x9F.
Introducer introducer_at(std::string_view text, std::size_t pos) {
  const auto c = static_cast<unsigned char>(text[pos]);
  if (c == kEsc) {
    if (pos + 1 >= text.size()) return {Kind::Other, 1};
    switch (text[pos + 1]) {
      case '[': return {Kind::Csi, 2};
      case ']': case 'P': case 'X': case '^': case '_': return {Kind::String, 2};
      default: return {Kind::Other, 1};
    }
  }
  if (c == 0xC2 && pos + 1 < text.size()) {
    switch (static_cast<unsigned char>(text[pos + 1])) {
      case 0x9B: return {Kind::Csi, 2};
      case 0x9D: case 0x90: case 0x98: case 0x9E: case 0x9F: return {Kind::String, 2};
      default: break;
    }
  }
  return {};
}

// The end of a CSI sequence whose parameters start at `pos`, or 0 when it is cut short.
std::size_t csi_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && in(static_cast<unsigned char>(text[pos]), 0x30, 0x3F)) ++pos;
  while (pos < text.size() && in(static_cast<unsigned char>(text[pos]), 0x20, 0x2F)) ++pos;
  if (pos < text.size() && in(static_cast<unsigned char>(text[pos]), 0x40, 0x7E)) return pos + 1;
  return 0;
}

// The end of another ESC sequence whose intermediates start at `pos`, or 0.
std::size_t other_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && in(static_cast<unsigned char>(text[pos]), 0x20, 0x2F)) ++pos;
  if (pos < text.size() && in(static_cast<unsigned char>(text[pos]), 0x30, 0x7E)) return pos + 1;
  return 0;
}

struct Terminator {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The terminator of a string sequence whose text starts at `pos`: BEL, ESC "\" or U+009C.
// Another introducer ends the search: it begins something else (and so no text is read
// more than once, however many introducers go unterminated).
bool find_terminator(std::string_view text, std::size_t pos, Terminator& out) {
  for (std::size_t i = pos; i < text.size(); ++i) {
    const char c = text[i];
    if (c == kBel) {
      out = {i, i + 1};
      return true;
    }
    if (c == kEsc) {
      if (i + 1 < text.size() && text[i + 1] == '\\') {
        out = {i, i + 2};
        return true;
      }
      return false;
    }
    if (static_cast<unsigned char>(c) == 0xC2 && i + 1 < text.size()) {
      if (static_cast<unsigned char>(text[i + 1]) == 0x9C) {
        out = {i, i + 2};
        return true;
      }
      if (introducer_at(text, i).kind != Kind::None) return false;
    }
  }
  return false;
}

}  // namespace

bool may_hold_escape_sequences(std::string_view text) {
  if (std::memchr(text.data(), kEsc, text.size()) != nullptr) return true;
  for (std::size_t at = text.find('\xC2'); at != std::string_view::npos; at = text.find('\xC2', at + 1)) {
    if (begins_escape_sequence(text, at)) return true;
  }
  return false;
}

bool begins_escape_sequence(std::string_view text, std::size_t pos) {
  return introducer_at(text, pos).kind != Kind::None;
}

std::vector<EscapeSequence> find_escape_sequences(std::string_view valid) {
  std::vector<EscapeSequence> out;
  // At most one sequence per ESC or C1 lead byte: room for all at once, so a line dense with
  // colour codes is not copied over as the list grows.
  out.reserve(static_cast<std::size_t>(std::count(valid.begin(), valid.end(), kEsc)) +
              static_cast<std::size_t>(std::count(valid.begin(), valid.end(), '\xC2')));
  std::size_t pos = 0;
  while (pos < valid.size()) {
    const char c = valid[pos];
    if (c != kEsc && c != '\xC2') {
      ++pos;
      continue;
    }
    const Introducer intro = introducer_at(valid, pos);
    if (intro.kind == Kind::None) {
      ++pos;
      continue;
    }
    const std::size_t after = pos + intro.length;
    EscapeSequence seq{pos, after};
    switch (intro.kind) {
      case Kind::Csi:
        if (const std::size_t end = csi_end(valid, after)) seq.end = end;
        break;
      case Kind::Other:
        if (const std::size_t end = other_end(valid, after)) seq.end = end;
        break;
      case Kind::String: {
        Terminator t;
        if (find_terminator(valid, after, t)) seq = {pos, t.end, after, t.begin};
        break;
      }
      case Kind::None: break;
    }
    out.push_back(seq);
    pos = seq.end;
  }
  return out;
}

}  // namespace kelpforge_pty_core::text
