#pragma once
// Redaction of one line of tool output. Any text is accepted and nothing fails: a line
// without secrets comes back unchanged with no hits. Bytes that are not well-formed
// UTF-8 come back as U+FFFD. If a pattern cannot finish on a line, the whole line becomes
// "[REDACTED-UNSCANNED]" with the single hit "UNSCANNED".

#include <string_view>

#include "kelpforge_pty_core/redact/redacted.hpp"

namespace kelpforge_pty_core::redact {

// One pass over the line as it is; one over it with each terminal escape sequence standing
// as a single boundary character, when it has any; and one over it with escape sequences,
// format characters (general category Cf) and combining marks taken out, when it has any,
// which is taken when it finds more than the other two. Each pass reads the line itself,
// and what each replaced is put back where it stands in the line. So a secret is found
// whether such characters stand before it, after it or inside it. A line without secrets
// keeps them all; where the last look found more, none of them is left.
Redacted redact_line(std::string_view line);

// One pass: the rule table in order, then social security numbers, then card numbers.
Redacted redact_line_inner(std::string_view text);

}  // namespace kelpforge_pty_core::redact
