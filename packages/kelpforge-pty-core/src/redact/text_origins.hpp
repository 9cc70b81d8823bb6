#pragma once
// Where each part of a look's text stands in the line. A look (the line as it is, with its
// escape sequences veiled, or joined without its hidden characters) is a text made from the
// line; a pass over it replaces some of it. The pieces tell, for every byte of the look's
// text, which bytes of the line it stands for, so that what each look replaced can be put
// back into the line itself and the looks never read each other's markers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpforge_pty_core::redact::origins {

struct Piece {
  enum class Kind : std::uint8_t {
    Copy,      // the line's bytes [from, to), as they are
    Hidden,    // stands for hidden text [from, to): a placeholder, or nothing when taken out
    Added,     // a character the look adds before the line's byte `from` (from == to)
    Break,     // a line feed the look adds before the texts of string sequences (from == to)
    Redacted,  // what a pass wrote in place of the line's bytes [from, to)
  };
  Kind kind = Kind::Copy;
  std::size_t length = 0;  // bytes of the look's text
  std::size_t from = 0;
  std::size_t to = 0;
  std::uint64_t hits = 0;  // Redacted: the hits by rank (bit i: the i-th name of the hit order)
};

using Pieces = std::vector<Piece>;

// Kept among a Redacted piece's hits while it is built: it took in a Break.
inline constexpr std::uint64_t kAfterBreak = std::uint64_t{1} << 63;

// The line's bytes [from, to) stand as they are.
inline Piece copy(std::size_t from, std::size_t to) { return Piece{Piece::Kind::Copy, to - from, from, to, 0}; }

// One replacement of a pass: the bytes of the look's text it replaced, and how long the
// text is that it wrote.
struct Replacement {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t length = 0;
};

// The pieces of the text that the replacements (in order, not overlapping) made from the
// text `pieces` describe; each replacement becomes one Redacted piece that stands for every
// byte of the line the text it replaced stood for, and carries `hit` besides the hits of
// what it replaced.
void apply(Pieces& pieces, const std::vector<Replacement>& done, std::uint64_t hit);

// What a look replaced: the line's bytes and the text written in their place.
struct Entry {
  std::size_t from = 0;
  std::size_t to = 0;
  std::string text;
  std::uint64_t hits = 0;
  bool after_break = false;  // found in the texts of string sequences after the line feeds
};
using Entries = std::vector<Entry>;

// The Redacted pieces of a look's redacted text, in the line's order.
Entries entries(const Pieces& pieces, std::string_view text);

// Both lists as one, in the line's order without overlap: an entry inside another goes in
// it (the outer text stays), entries that overlap in part are joined, their texts one after
// the other. On equal ranges the entry of `first` stays.
Entries merge(Entries first, Entries second);

}  // namespace kelpforge_pty_core::redact::origins
