#pragma once
// Private keys that a tool writes over several lines, as a PEM file, a PGP private-key
// armor or a PuTTY key file is printed: the redaction rules see one line at a time and
// would replace only the BEGIN boundary (or nothing of a PuTTY key's private lines), so
// the key's body lines are hidden here, with the stream's state carried from one text to
// the next.

#include <string>
#include <string_view>

namespace kelpforge_pty_core::redact {

// Whether a stream of texts stands inside a private-key body whose end (an END boundary,
// or a PuTTY key's MAC line) has not come yet. One per stream (a job's standard output, its standard error), starting outside.
struct KeyBlockState {
  bool inside = false;
};

// The text with every private-key block that does not end on the line it begins on
// replaced, from its BEGIN boundary up to and including its END boundary, by one
// "[REDACTED-PRIVATE-KEY]"; a text that begins inside a block starts with the marker and
// loses everything up to the END boundary, or everything when none comes. What stands
// before BEGIN and after END stays. A block that begins and ends on one line is left as it
// is, for redact_line. A PuTTY key's private part counts as a block from its
// "Private-Lines: <n>" line up to and including its "Private-MAC:" (or "Private-Hash:")
// line. Any bytes are accepted.
std::string mask_key_blocks(std::string_view text, KeyBlockState& state);

// Whether mask_key_blocks could change the text: the state stands inside a body, or the
// text holds a BEGIN boundary or a PuTTY private-lines field. A cheap look first, for the
// many short texts (JSON strings, array elements) that hold no key.
[[nodiscard]] bool may_hold_key_block(std::string_view text, const KeyBlockState& state);

}  // namespace kelpforge_pty_core::redact
