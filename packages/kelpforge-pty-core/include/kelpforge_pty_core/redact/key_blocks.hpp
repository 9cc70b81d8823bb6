#pragma once
// Private keys that a tool writes over several lines, as a PEM file is printed: the
// redaction rules see one line at a time and would replace only the BEGIN boundary, so
// the key's body lines are hidden here, with the stream's state carried from one text to
// the next.

#include <string>
#include <string_view>

namespace kelpforge_pty_core::redact {

// Whether a stream of texts stands inside a private-key block whose END boundary has not
// come yet. One per stream (a job's standard output, its standard error), starting outside.
struct KeyBlockState {
  bool inside = false;
};

// The text with every private-key block that does not end on the line it begins on
// replaced, from its BEGIN boundary up to and including its END boundary, by one
// "[REDACTED-PRIVATE-KEY]"; a text that begins inside a block starts with the marker and
// loses everything up to the END boundary, or everything when none comes. What stands
// before BEGIN and after END stays. A block that begins and ends on one line is left as it
// is, for redact_line. Any bytes are accepted.
std::string mask_key_blocks(std::string_view text, KeyBlockState& state);

}  // namespace kelpforge_pty_core::redact
