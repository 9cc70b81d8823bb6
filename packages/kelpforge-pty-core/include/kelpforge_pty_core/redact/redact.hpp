#pragma once
// Redaction of one line of tool output. Any text is accepted and nothing fails: a line
// without secrets comes back unchanged with no hits. Bytes that are not well-formed
// UTF-8 come back as U+FFFD. If a pattern cannot finish on a line, the whole line becomes
// "[REDACTED-UNSCANNED]" with the single hit "UNSCANNED".

#include <string_view>

#include "kelpforge_pty_core/redact/redacted.hpp"

namespace kelpforge_pty_core::redact {

// One pass, and when it finds nothing in a line that carries combining marks, a second
// pass over the line without them.
Redacted redact_line(std::string_view line);

// One pass: the rule table in order, then social security numbers, then card numbers.
Redacted redact_line_inner(std::string_view text);

}  // namespace kelpforge_pty_core::redact
