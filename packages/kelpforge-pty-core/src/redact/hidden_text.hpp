#pragma once
// What a reader of a line does not see: terminal escape sequences, format characters
// (general category Cf) and combining marks. A secret must be found whatever of these
// stands before it, after it or inside it, so redact_line looks at a line three ways: as
// it is (a format character or escape is a word boundary there), with its escape
// sequences standing as single boundary characters (veiled), and with all of them taken
// out (joined).

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "redact/text_origins.hpp"
#include "text/terminal_escapes.hpp"

namespace kelpforge_pty_core::redact::hidden_text {

// A text whose escape sequences each stand as one private-use character (a string
// sequence as two, one for its introducer and one for its terminator, with its text
// between them, so that the target of a hyperlink is read too). Such a character is a
// word boundary and no white space, as the sequence's ESC is. The text's own characters
// of the placeholders' plane (all private use or noncharacters, read alike) stand as
// placeholders for themselves.
struct Veiled {
  std::string text;
  origins::Pieces pieces;  // where each part of `text` stands in the source text
};

// Nothing when the text holds no escape sequence. `valid` must be well-formed UTF-8. The
// pieces are made only when asked for.
// `sequences` are the text's escape sequences (escape_sequences).
std::optional<Veiled> veil_escape_sequences(std::string_view valid, std::span<const text::EscapeSequence> sequences,
                                            bool with_pieces = false);

struct Joined {
  // The visible text, then, each on a line of its own, the texts of its string sequences
  // (a hyperlink's target), themselves joined: a reader does not see them in the line, but
  // they leave with it.
  std::string text;
  // Where each part of `text` stands in the source text: the hidden characters as Hidden
  // pieces of no length, the spaces the look adds as Added pieces, the line feeds before
  // the sequences' texts as Break pieces.
  origins::Pieces pieces;
};

// The text without its escape sequences, format characters and combining marks (string
// sequences' texts put after it), or nothing when it has none. Where they stood between a
// word and the beginning of a known secret (its vendor prefix), a space keeps the two
// apart. `valid` must be well-formed UTF-8. The pieces are made only when asked for.
// `sequences` are the text's escape sequences (escape_sequences); the second form finds them.
std::optional<Joined> join(std::string_view valid, std::span<const text::EscapeSequence> sequences,
                           bool with_pieces = false);
std::optional<Joined> join(std::string_view valid);

// The escape sequences of a well-formed UTF-8 text, read once for the looks.
std::vector<text::EscapeSequence> escape_sequences(std::string_view valid);

// The joined look as a reader sees it, with what the looks replaced (`replaced`, in the
// line's order, not overlapping) in place: the visible text of `joined` (made from
// `valid`), each replaced stretch written once, and what a hidden character glues to the
// end of a replaced stretch taken with it, since it may be the rest of that secret.
struct Seen {
  std::string text;
  bool absorbed = false;  // something was taken with a replaced stretch
};
Seen assemble_visible(std::string_view valid, const Joined& joined, const origins::Entries& replaced);

// Whether every visible byte that `found` replaced is replaced in `replaced` too (both in
// the line's order, not overlapping). Bytes the joined look hides count as replaced, but
// not the texts of string sequences that it read after its Break.
bool covers(const Joined& joined, const origins::Entries& replaced, const origins::Entries& found);

}  // namespace kelpforge_pty_core::redact::hidden_text
