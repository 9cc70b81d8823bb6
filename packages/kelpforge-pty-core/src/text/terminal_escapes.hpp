#pragma once
// Terminal escape sequences in text: what a terminal acts on instead of showing. A tool's
// output may colour or link part of a secret; a reader sees the secret whole.

#include <cstddef>
#include <string_view>
#include <vector>

namespace kelpforge_pty_core::text {

struct EscapeSequence {
  std::size_t begin = 0;
  std::size_t end = 0;
  // A string sequence (OSC, DCS, SOS, PM, APC) carries a text between its introducer and
  // its terminator, such as the target of an OSC 8 hyperlink: [payload_begin, payload_end).
  // Empty for the others.
  std::size_t payload_begin = 0;
  std::size_t payload_end = 0;

  bool operator==(const EscapeSequence&) const = default;
};

// Whether the text holds an ESC or a C1 introducer (U+009B, U+009D, U+0090, U+0098,
// U+009E, U+009F): a quick test before find_escape_sequences.
[[nodiscard]] bool may_hold_escape_sequences(std::string_view text);

// Whether an escape sequence's introducer (ESC, or a C1 introducer) stands at text[pos].
[[nodiscard]] bool begins_escape_sequence(std::string_view text, std::size_t pos);

// The escape sequences of a well-formed UTF-8 text, in order, not overlapping:
//  - CSI (ESC "[" or U+009B): parameter bytes 0x30-0x3F, intermediate bytes 0x20-0x2F and
//    a final byte 0x40-0x7E; SGR colours are CSI sequences;
//  - string sequences (ESC "]", "P", "X", "^", "_" or U+009D, U+0090, U+0098, U+009E,
//    U+009F), ended by BEL, ESC "\" or U+009C;
//  - any other ESC: intermediate bytes 0x20-0x2F and a final byte 0x30-0x7E.
// An introducer whose sequence does not end as its kind requires (an OSC without a
// terminator, a CSI cut by another character) is a sequence of the introducer alone, so
// nothing after it is taken for part of a sequence it never completed.
std::vector<EscapeSequence> find_escape_sequences(std::string_view valid);

}  // namespace kelpforge_pty_core::text
