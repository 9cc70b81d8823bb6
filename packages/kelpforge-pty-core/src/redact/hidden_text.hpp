#pragma once
// What a reader of a line does not see: terminal escape sequences, format characters
// (general category Cf) and combining marks. A secret must be found whatever of these
// stands before it, after it or inside it, so redact_line looks at a line three ways: as
// it is (a format character or escape is a word boundary there), with its escape
// sequences standing as single boundary characters (veiled), and with all of them taken
// out (joined).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpforge_pty_core::redact::hidden_text {

// A text whose escape sequences each stand as one private-use character (a string
// sequence as two, one for its introducer and one for its terminator, with its text
// between them, so that the target of a hyperlink is read too). Such a character is a
// word boundary and no white space, as the sequence's ESC is. The text's own characters
// of the placeholders' plane (all private use or noncharacters, read alike) stand as
// placeholders for themselves.
struct Veiled {
  std::string text;
  std::vector<std::string_view> sequences;  // what each placeholder stands for, in the source text
};

// Nothing when the text holds no escape sequence. `valid` must be well-formed UTF-8 and
// outlive the result.
std::optional<Veiled> veil_escape_sequences(std::string_view valid);

// The veiled text (as a redaction pass left it) with every placeholder that is left back
// as the sequence it stands for.
std::string unveil(std::string_view text, const Veiled& veiled);

struct Joined {
  // The visible text, then, each on a line of its own, the texts of its string sequences
  // (a hyperlink's target), themselves joined: a reader does not see them in the line, but
  // they leave with it.
  std::string text;
  // How many line feeds the visible text holds: what a redaction pass makes of `text`
  // up to the line feed after them is the visible part.
  std::size_t visible_line_feeds = 0;
  // Whether something was dropped after a redaction marker: what a hidden character glues
  // to the end of a replaced secret may be the rest of that secret, so it goes with it.
  bool absorbed = false;
};

// The text without its escape sequences, format characters and combining marks (string
// sequences' texts put after it), or nothing when it has none. Where they stood between a
// word and the beginning of a known secret (its vendor prefix), a space keeps the two
// apart. `valid` must be well-formed UTF-8.
std::optional<Joined> join(std::string_view valid);

// The visible part of a joined text after a redaction pass: up to the line feed that
// follows the visible text's own, or all of it.
std::string visible_part(std::string text, const Joined& joined);

}  // namespace kelpforge_pty_core::redact::hidden_text
